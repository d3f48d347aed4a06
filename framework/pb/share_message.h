#pragma once

#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// Takes ownership of a newly created message and shares it: the same as
// message_ptr_t(message), but the block that holds the reference counts comes
// from kept_block_allocator_t rather than straight from malloc. If no block
// can be had, the message is deleted and std::bad_alloc thrown.
message_ptr_t share_message(google::protobuf::Message* message);

}  // namespace tapir::pb
