#pragma once

#include <memory>

namespace google::protobuf {
class Message;
}

namespace tapir::pb {

// Decoded and outgoing messages are shared between the codec, the handlers
// and pending writes.
using message_ptr_t = std::shared_ptr<google::protobuf::Message>;

}  // namespace tapir::pb
