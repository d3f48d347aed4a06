// Every message type of every schema file in proto/ can be created by its
// full name and survives a frame round trip byte for byte, filled with a
// value in every field.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/pb/codec.h"
#include "tests/proto/proto_test_util.h"
#include "tests/support/frame_round_trip.h"

namespace {

using namespace proto_test;
using test_support::decode_frame;
using test_support::frame_bytes;

// Schema files of the project, by the name they were compiled under.
std::vector<std::string> schema_files() {
  std::vector<std::string> names;
  // Only direct entries of the proto directory are scanned, and only the bare file name is kept.
  // The first test looks each name up in the generated pool, so a file registered there under a
  // path prefix would not be found by this name.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TAPIR_SOURCE_DIR) + "/proto")) {
    if (entry.path().extension() == ".proto") names.push_back(entry.path().filename().string());
  }
  // directory_iterator yields entries in no specified order, so sorting fixes the order in which
  // files are visited and failures are reported.
  std::sort(names.begin(), names.end());
  return names;
}

// Depth-first pre-order walk that appends a type before its nested types. For A containing B,
// which contains C, the list reads A, B, C.
void collect(const Descriptor* type, std::vector<const Descriptor*>& out) {
  out.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) collect(type->nested_type(i), out);
}

// Collects every message declared in the file at any nesting level; enum types are not collected.
std::vector<const Descriptor*> message_types(const FileDescriptor* file) {
  std::vector<const Descriptor*> types;
  for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), types);
  return types;
}

// Fills fields with values that differ from field to field; nested messages
// get their fields too, down to a depth after which only required fields
// are set (so recursive types stay finite and every message is complete).
class filler_t {
 public:
  // Walks fields in declaration order, drawing from the shared counter as it goes, so a fresh
  // filler produces the same message each time for a given type. Repeated fields get two distinct
  // elements, so a reordering would also break the byte-for-byte comparison. Fields of one oneof
  // are set in turn, leaving only the last one set.
  void fill(Message& message, int depth) {
    const Descriptor* type = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      // Past max_depth only required fields are filled, but that still recurses into required
      // message fields. The fill ends only if no chain of required message fields loops back to
      // its own type.
      if (depth > max_depth && !field->is_required()) continue;
      if (field->is_repeated()) {
        for (int k = 0; k < 2; ++k) add(message, r, field, depth);
      } else {
        set(message, r, field, depth);
      }
    }
  }

 private:
  // The top message is depth 0, so optional fields are filled on levels 0 through 3, and from
  // level 4 on only required fields are set.
  static constexpr int max_depth = 3;

  // Pre-increment makes the first value 1. Every call advances the counter, so each field, element
  // and string in one fill gets its own number.
  std::uint64_t next() { return ++counter_; }

  std::string text() { return "text " + std::to_string(next()) + " \xE4\xB8\xAD"; }
  // Bytes values embed a NUL and a 0xFF byte, so the round trip must carry arbitrary binary data
  // and not only text.
  std::string bytes() {
    std::string b = "b";
    b += '\0';
    b += static_cast<char>(0xFF);
    return b + std::to_string(next());
  }
  // Picks a declared value by counter modulo the value count; for example, n = 5 with 3 values
  // selects index 2. Only declared values are used.
  const google::protobuf::EnumValueDescriptor* enum_value(const EnumDescriptor* e) {
    return e->value(static_cast<int>(next() % static_cast<std::uint64_t>(e->value_count())));
  }

  // Each singular value comes from one counter draw, scaled per type. For n = 3, int32 gets
  // -23757, int64 gets -(3 << 33) and uint64 gets (3 << 40) + 3, so the 64-bit fields hold values
  // that do not fit in 32 bits.
  void set(Message& m, const Reflection* r, const FieldDescriptor* f, int depth) {
    const std::uint64_t n = next();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, -static_cast<std::int32_t>(n * 7919)); break;
      case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, -static_cast<std::int64_t>(n << 33)); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, static_cast<std::uint32_t>(n * 104729)); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, (n << 40) + n); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, 0.5 + static_cast<double>(n)); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&m, f, 0.25f + static_cast<float>(n)); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, n % 2 == 1); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->SetEnum(&m, f, enum_value(f->enum_type())); break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(&m, f, f->type() == FieldDescriptor::TYPE_BYTES ? bytes() : text());
        break;
      // The drawn n goes unused for message fields. MutableMessage creates the submessage, so it
      // is present even when its own fill sets nothing.
      case FieldDescriptor::CPPTYPE_MESSAGE: fill(*r->MutableMessage(&m, f), depth + 1); break;
    }
  }

  // Uses formulas that differ from set, so repeated elements do not mirror singular values. The
  // shifts by 35 and 50 again push 64-bit elements beyond 32 bits.
  void add(Message& m, const Reflection* r, const FieldDescriptor* f, int depth) {
    const std::uint64_t n = next();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: r->AddInt32(&m, f, static_cast<std::int32_t>(n)); break;
      case FieldDescriptor::CPPTYPE_INT64: r->AddInt64(&m, f, static_cast<std::int64_t>(n) << 35); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->AddUInt32(&m, f, static_cast<std::uint32_t>(n)); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->AddUInt64(&m, f, n << 50); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->AddDouble(&m, f, -1.5 * static_cast<double>(n)); break;
      case FieldDescriptor::CPPTYPE_FLOAT: r->AddFloat(&m, f, -0.75f * static_cast<float>(n)); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->AddBool(&m, f, n % 2 == 0); break;
      case FieldDescriptor::CPPTYPE_ENUM: r->AddEnum(&m, f, enum_value(f->enum_type())); break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->AddString(&m, f, f->type() == FieldDescriptor::TYPE_BYTES ? bytes() : text());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE: fill(*r->AddMessage(&m, f), depth + 1); break;
    }
  }

  // Shared by the whole recursive fill; a new filler_t per type restarts numbering at 1.
  std::uint64_t counter_ = 0;
};

// The generated pool only knows files whose generated code is linked into this binary. An empty
// listing fails outright, so a wrong source path cannot make the loop pass with nothing checked.
TEST(frame_all_types, every_schema_file_is_linked_into_the_program) {
  const std::vector<std::string> files = schema_files();
  ASSERT_FALSE(files.empty());
  for (const std::string& name : files) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
  }
}

TEST(frame_all_types, every_type_is_created_by_name_and_round_trips_byte_for_byte) {
  int types = 0;
  for (const std::string& file_name : schema_files()) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(file_name);
    if (file == nullptr) continue;  // reported by the test above
    for (const Descriptor* type : message_types(file)) {
      SCOPED_TRACE(type->full_name());
      ++types;
      // The codec's factory is looked up purely by the full name string, the same way a decoder
      // finds a type.
      const tapir::pb::message_ptr_t created = tapir::pb::create_message(type->full_name());
      ASSERT_NE(created, nullptr);
      // An instance of the generated class, whose descriptor handlers key on.
      ASSERT_EQ(created->GetDescriptor(), type);
      // A freshly created message must serialize to zero bytes, proving it starts with no field
      // set.
      EXPECT_EQ(created->ByteSizeLong(), 0u);

      filler_t filler;
      filler.fill(*created, 0);
      // On failure, this prints which required fields the depth limit left unset.
      ASSERT_TRUE(created->IsInitialized()) << created->InitializationErrorString();

      const std::string frame = frame_bytes(*created);
      const tapir::pb::message_ptr_t decoded =
          decode_frame(std::make_shared<network::buffer_t>(frame.begin(), frame.end()));
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(decoded->GetDescriptor(), type);
      // Comparing serialized bodies checks field values. The next comparison checks that the frame
      // wrapper is rebuilt identically from the decoded copy.
      EXPECT_EQ(decoded->SerializeAsString(), created->SerializeAsString());
      EXPECT_EQ(frame_bytes(*decoded), frame);
    }
  }
  // Guards against the loops covering too few types, as happens when most files are missing from
  // the pool and skipped.
  EXPECT_GT(types, 100);
}

}  // namespace
