#include "framework/pb/share_message.h"

#include <google/protobuf/message.h>

#include "framework/pb/kept_block_allocator.h"

namespace tapir::pb {

message_ptr_t share_message(google::protobuf::Message* message) {
  // shared_ptr deletes the message itself if it cannot get a block.
  return message_ptr_t(message, std::default_delete<google::protobuf::Message>(),
                       kept_block_allocator_t<google::protobuf::Message>());
}

}  // namespace tapir::pb
