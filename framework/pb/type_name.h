#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace tapir::pb {

// The message's full type name, the same string as
// message.GetDescriptor()->full_name(). Asking the descriptor goes through
// a once-flag in the generated code on every call, a good part of what
// encoding a small frame costs; the name of a generated class is therefore
// remembered by the message's C++ type. Any thread may call it.
const std::string& full_type_name(const google::protobuf::Message& message);

}  // namespace tapir::pb
