/*
 * Routes a decoded message by its descriptor to the handler registered for that type; otherwise
 * the default handler runs, and the caller gets no reply.
 */
#include "framework/pb/handler_table.h"

namespace tapir::pb {

message_ptr_t handler_table_t::dispatch(const session_ptr_t& session,
                                        const message_ptr_t& message) const {
  const google::protobuf::Descriptor* type = message->GetDescriptor();
  // The map compares descriptor addresses, so only that exact descriptor matches.
  auto it = handlers_.find(type);
  if (it != handlers_.end()) return it->second->handle(session, message);
  if (!default_handler_) {
    throw std::runtime_error("not find this message[" + type->full_name() + "]");
  }
  default_handler_(session, message);
  return nullptr;
}

}  // namespace tapir::pb
