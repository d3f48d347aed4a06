/*
 * Reads one protobuf field into field_value_t through the message's Reflection. read_field_by_name
 * resolves the name in the message's descriptor and hands the field to read_field. read_field
 * picks the variant alternative from the field's C++ type and whether the field repeats, and
 * read_list builds the vector for repeated fields.
 */
#include "deskhub/read_field_by_name.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <stdexcept>

namespace tapir::deskhub {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

template <typename T, typename Get>
std::vector<T> read_list(const Message& m, const Reflection& r, const FieldDescriptor& f, Get get) {
  // An empty repeated field gives n of 0 and an empty vector; reserve avoids regrowth while
  // appending.
  const int n = r.FieldSize(m, &f);
  std::vector<T> list;
  list.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) list.push_back(get(i));
  return list;
}

}  // namespace

field_value_t read_field_by_name(const Message& message, const std::string& name) {
  const auto* descriptor = message.GetDescriptor();
  // The lookup covers the message's own fields by exact name only; a dotted path into a nested
  // message finds nothing and throws.
  const FieldDescriptor* field = descriptor->FindFieldByName(name);
  if (field == nullptr) {
    throw std::runtime_error("message[" + descriptor->full_name() + "] not found this field name[" +
                             name + "]");
  }
  return read_field(message, *field);
}

field_value_t read_field(const Message& message, const FieldDescriptor& f) {
  const Reflection& r = *message.GetReflection();
  const bool repeated = f.is_repeated();

  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      if (repeated) {
        return field_value_t(read_list<std::uint32_t>(
            message, r, f, [&](int i) { return r.GetRepeatedUInt32(message, &f, i); }));
      }
      return field_value_t(r.GetUInt32(message, &f));
    case FieldDescriptor::CPPTYPE_UINT64:
      if (repeated) {
        return field_value_t(read_list<std::uint64_t>(
            message, r, f, [&](int i) { return r.GetRepeatedUInt64(message, &f, i); }));
      }
      return field_value_t(r.GetUInt64(message, &f));
    case FieldDescriptor::CPPTYPE_ENUM:
      if (repeated) {
        return field_value_t(read_list<std::uint32_t>(message, r, f, [&](int i) {
          // Enum numbers are int, so the cast wraps negative values: for example, -1 becomes
          // 4294967295.
          return static_cast<std::uint32_t>(r.GetRepeatedEnum(message, &f, i)->number());
        }));
      }
      return field_value_t(static_cast<std::uint32_t>(r.GetEnum(message, &f)->number()));
    // Covers bytes fields as well, since protobuf gives them the same C++ type as strings.
    case FieldDescriptor::CPPTYPE_STRING:
      if (repeated) {
        return field_value_t(read_list<std::string>(
            message, r, f, [&](int i) { return r.GetRepeatedString(message, &f, i); }));
      }
      return field_value_t(r.GetString(message, &f));
    // int32, int64, bool, float, double and message fields all end here.
    default:
      throw std::runtime_error("message[" + message.GetDescriptor()->full_name() +
                               "] doesn't support this type[" +
                               FieldDescriptor::CppTypeName(f.cpp_type()) + "]");
  }
}

}  // namespace tapir::deskhub
