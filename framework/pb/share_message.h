#pragma once

#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// Takes ownership of a newly created message and shares it: the same as
// message_ptr_t(message), but the block that holds the reference counts
// comes from a short per-thread list of released ones rather than from
// malloc, which costs a received small frame nearly as much as its checksum.
// If no block can be had, the message is deleted and std::bad_alloc thrown.
message_ptr_t share_message(google::protobuf::Message* message);

}  // namespace tapir::pb
