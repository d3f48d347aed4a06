// This file deliberately names no generated message class: a relay forwards
// types it never names, and they must still be known to create_message.
#include <gtest/gtest.h>

#include "framework/pb/create_message.h"

TEST(schema_link, every_schema_file_is_linked_without_naming_its_classes) {
  const char* const names[] = {"big_screen.rank_config", "charge_svr.charge_computer",
                               "lol.basic_config",       "activily.normal_rewards_ack",
                               "pubg.basic_config",      "voice.basic_config",
                               "voice_cli.voice_cmd",    "tapir_http.chat_login_req",
                               "heartbeat",              "core.netbar_info",
                               "arena.match_result",     "console.realtime_msg",
                               "client.center_user_login"};
  for (const char* name : names) {
    EXPECT_NE(tapir::pb::create_message(name), nullptr) << name;
  }
}
