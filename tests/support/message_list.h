#pragma once

// Reading a list of sent or received messages.

#include <memory>
#include <string>
#include <vector>

#include "framework/pb/message_ptr.h"

namespace test_support {

// Full type names of the messages, in order.
inline std::vector<std::string> type_names(const std::vector<tapir::pb::message_ptr_t>& messages) {
  std::vector<std::string> names;
  for (const auto& m : messages) names.push_back(m->GetTypeName());
  return names;
}

// The messages of one generated type, in order.
template <typename Msg>
std::vector<std::shared_ptr<Msg>> messages_of(const std::vector<tapir::pb::message_ptr_t>& messages) {
  std::vector<std::shared_ptr<Msg>> out;
  for (const auto& m : messages) {
    if (auto typed = std::dynamic_pointer_cast<Msg>(m)) out.push_back(typed);
  }
  return out;
}

}  // namespace test_support
