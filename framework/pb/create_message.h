#pragma once

#include <string>

#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// A new, empty message of the generated class named full_name ("heartbeat",
// "core.push_official_announcement.info"), or an empty pointer when no
// schema file linked into the program declares that type.
message_ptr_t create_message(const std::string& full_name);

// The generated class's prototype (default instance) that create_message
// makes its new message from, or nullptr in the same cases.
const google::protobuf::Message* generated_prototype(const std::string& full_name);

}  // namespace tapir::pb
