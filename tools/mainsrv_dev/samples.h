#pragma once

#include <memory>
#include <string>

#include "protobuf/client.pb.h"
#include "protobuf/core.pb.h"
#include "protobuf/over_watch.pb.h"

namespace tapir::dev {

// What the stand-in main server sends the services, read once at start and
// only read afterwards (every send encodes at once, so sharing is safe).
struct samples_t {
  // To arena after its announcement, in this order.
  std::shared_ptr<arena::basic_config> basic_config;
  std::shared_ptr<arena::activilys> activilys;
  std::shared_ptr<client::center_user_login> center_user_login;
  // To a console (the relay) after its announcement.
  std::shared_ptr<core::netbar_info> netbar_info;
};

// Reads basic_config.txt, activilys.txt, center_user_login.txt and
// netbar_info.txt from dir; throws std::runtime_error for a missing or bad
// file.
samples_t load_samples(const std::string& dir);

}  // namespace tapir::dev
