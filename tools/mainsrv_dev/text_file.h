#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace tapir::dev {

// Reads a message in protobuf text format from a file, replacing what message
// held. Throws std::runtime_error naming the file, and for a syntax error its
// line and column, when the file cannot be read or does not parse as the
// message's type.
void load_text_file(const std::string& path, google::protobuf::Message& message);

}  // namespace tapir::dev
