#pragma once

#include <cstdint>
#include <string>

namespace google::protobuf {
class Message;
}

namespace tapir::dev {

// Connects to host:port, writes the message as one frame and closes the
// connection. Throws std::runtime_error when it cannot connect or write.
void send_one_frame(const std::string& host, std::uint16_t port,
                    const google::protobuf::Message& message);

}  // namespace tapir::dev
