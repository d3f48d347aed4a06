#pragma once

// A stand-in main server's grant of a prize request: the request echoed
// back in the answer, as the real one does when it grants.
// (Header only: its users link the generated messages themselves.)

#include <memory>

#include "framework/pb/message_ptr.h"
#include "over_watch.pb.h"

namespace test_support {

inline std::shared_ptr<arena::report_rewards_ack> grant_of(const arena::report_rewards_req& req) {
  auto ack = std::make_shared<arena::report_rewards_ack>();
  ack->mutable_ack()->CopyFrom(req);
  return ack;
}

// As an auto reply: every prize asked for is granted, nothing else answered.
inline tapir::pb::message_ptr_t grant_every_prize(const tapir::pb::message_ptr_t& m) {
  const auto* req = dynamic_cast<const arena::report_rewards_req*>(m.get());
  return req ? grant_of(*req) : nullptr;
}

}  // namespace test_support
