#pragma once

#include <string>

#include "deskhub/field_value.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}

namespace tapir::deskhub {

// Reads one field of any message by its exact name through reflection; an
// unset singular field gives its default. Handles uint32, uint64, enum (as
// its number) and string/bytes fields, singular or repeated. Throws
// std::runtime_error when the message has no such field or the field is of
// another kind. Never changes the message.
field_value_t read_field_by_name(const google::protobuf::Message& message, const std::string& name);

// The same for a field already looked up in the message's own descriptor.
field_value_t read_field(const google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor& field);

}  // namespace tapir::deskhub
