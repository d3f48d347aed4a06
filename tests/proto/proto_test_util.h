#pragma once

// What the schema tests share: the reflection names they use (take them with
// "using namespace proto_test;"), messages made by name, a serialise-and-parse
// round trip, whether a message is filled in completely, and the outline of a
// schema file that peers compile against.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <vector>

namespace proto_test {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;

// A fresh message of the named type, made the way the frame reader does it;
// null when no such type is linked in.
inline std::unique_ptr<Message> new_message(const std::string& full_name) {
  const Descriptor* desc = DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (desc == nullptr) return nullptr;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(desc)->New());
}

// in after serialising it and parsing the bytes back; the parse must succeed.
template <typename M>
M reparsed(const M& in) {
  M out;
  EXPECT_TRUE(out.ParseFromString(in.SerializeAsString()));
  return out;
}

// The full name of the first field, at any depth, that is not set (a list:
// that is empty); "" when every field is.
inline std::string first_unset_field(const Message& msg) {
  const Reflection* r = msg.GetReflection();
  const Descriptor* desc = msg.GetDescriptor();
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    const bool set = f->is_repeated() ? r->FieldSize(msg, f) > 0 : r->HasField(msg, f);
    if (!set) return f->full_name();
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int n = 0; n < r->FieldSize(msg, f); ++n) {
        std::string missing = first_unset_field(r->GetRepeatedMessage(msg, f, n));
        if (!missing.empty()) return missing;
      }
    } else {
      std::string missing = first_unset_field(r->GetMessage(msg, f));
      if (!missing.empty()) return missing;
    }
  }
  return "";
}

// Whether every field is set, all the way down, so that a round trip covers
// each field of the type; a failure names the first one that is not.
inline ::testing::AssertionResult every_field_set(const Message& msg) {
  const std::string missing = first_unset_field(msg);
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << missing << " is not set";
}

// The message itself and every message nested in it, at any depth.
inline int count_messages(const Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += count_messages(d->nested_type(i));
  return n;
}

// The enums declared inside the message, at any depth.
inline int count_enums(const Descriptor* d) {
  int n = d->enum_type_count();
  for (int i = 0; i < d->nested_type_count(); ++i) n += count_enums(d->nested_type(i));
  return n;
}

// What a schema file declares, as peers compile it.
struct file_outline_t {
  const FileDescriptor* file;
  const char* package;
  std::vector<std::string> imports;  // in order
  int top_level;                     // messages; the file has no top-level enums
  int messages;                      // nested ones included
  int enums;                         // all nested
};

inline void expect_file_outline(const file_outline_t& c) {
  SCOPED_TRACE(c.file->name());
  EXPECT_EQ(c.file->package(), c.package);
  std::vector<std::string> imports;
  for (int i = 0; i < c.file->dependency_count(); ++i) imports.push_back(c.file->dependency(i)->name());
  EXPECT_EQ(imports, c.imports);
  EXPECT_EQ(c.file->enum_type_count(), 0);
  EXPECT_EQ(c.file->message_type_count(), c.top_level);
  int messages = 0;
  int enums = 0;
  for (int i = 0; i < c.file->message_type_count(); ++i) {
    messages += count_messages(c.file->message_type(i));
    enums += count_enums(c.file->message_type(i));
  }
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(enums, c.enums);
}

}  // namespace proto_test
