/*
 * Finds a message type by its full name in protobuf's generated pool and returns either its
 * default instance or a new empty message made from it. An unknown name gives null.
 */
#include "framework/pb/create_message.h"

#include <cstddef>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/pb/share_message.h"

namespace tapir::pb {

// Generated beside the schema classes; calling it links every schema file.
std::size_t linked_schema_files();

const google::protobuf::Message* generated_prototype(const std::string& full_name) {
  // The static runs linked_schema_files() once, on the first lookup, so every schema file is
  // linked before the pool is searched.
  static const std::size_t schema_files = linked_schema_files();
  (void)schema_files;
  const google::protobuf::Descriptor* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (descriptor == nullptr) return nullptr;
  return google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
}

message_ptr_t create_message(const std::string& full_name) {
  const google::protobuf::Message* prototype = generated_prototype(full_name);
  if (prototype == nullptr) return nullptr;
  return share_message(prototype->New());
}

}  // namespace tapir::pb
