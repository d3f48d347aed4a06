/*
 * Tests the timing advertisement. run speaks one promotional voice when activities are enabled
 * inside their time window and returns the next period in ticks. arm schedules runs on the
 * environment's timing thread from the stored configuration. The fixture builds the advertiser
 * from the environment's log, voice function, timer and data, so voices and log lines land in the
 * same capture.
 */
#include <gtest/gtest.h>

#include "arena/timing_broadcast.h"
#include "arena_env.h"
#include "tests/support/wait.h"

namespace {

using arena_test::arena_env_t;
using tapir::arena::timing_broadcast_t;

// 30 minutes come to 18000000000 ticks, more than 32 bits can hold.
constexpr std::int64_t ticks_per_minute = 600000000;

// Builds a configuration that is open all day, with the given enable flag and timing voice
// settings.
std::shared_ptr<::arena::basic_config> config(bool enable, bool timing, std::uint32_t minutes) {
  auto c = std::make_shared<::arena::basic_config>();
  c->set_enable(enable);
  c->set_start_time(0);
  c->set_stop_time(86399);
  c->set_timing_voice_enable(timing);
  c->set_timing_voice_duration(minutes);
  return c;
}

class timing_broadcast : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env.opened); }
  arena_env_t env;
  timing_broadcast_t ad{env.log, env.voice_fn(), &env.timing, &env.data};
};

TEST_F(timing_broadcast, run_speaks_only_while_active_and_keeps_the_period) {
  // The returned period is minutes times ticks_per_minute, whether or not anything is spoken.
  EXPECT_EQ(ad.run(config(true, true, 30), 30), 30 * ticks_per_minute);
  auto voices = env.capture.voices();
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].theme, "");
  EXPECT_TRUE(voices[0].hosts.empty());
  EXPECT_TRUE(voices[0].times.empty());
  EXPECT_EQ(voices[0].contents, std::vector<std::string>{"ARENA定时活动宣传播报"});
  EXPECT_TRUE(env.capture.logged(logger::debug, "timing broadcast send data ok!duration minute[30]"));

  env.capture.clear();
  // With activities disabled there is no voice and no log line, yet the period stays the same.
  EXPECT_EQ(ad.run(config(false, true, 30), 30), 30 * ticks_per_minute);
  auto shut = config(true, true, 30);
  shut->set_start_time(10);  // a window that never opens
  shut->set_stop_time(5);
  EXPECT_EQ(ad.run(shut, 30), 30 * ticks_per_minute);
  EXPECT_TRUE(env.capture.voices().empty());
  EXPECT_TRUE(env.capture.lines().empty());
}

TEST_F(timing_broadcast, zero_minutes_speaks_once_at_once) {
  env.data.set_config(config(true, true, 0));
  // With zero minutes the first run follows arm at once, and it runs only once.
  env.timing.start();
  ad.arm();
  EXPECT_TRUE(env.capture.logged(logger::info, "set timing broadcast duration minute[0]"));
  // The voice is recorded before its command is sent: wait for both.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return env.capture.voices().size() == 1 && !env.capture.sent_types().empty(); }));
  EXPECT_EQ(env.capture.sent_types(), std::vector<std::string>{"voice_cli.voice_cmd"});
}

TEST_F(timing_broadcast, a_new_configuration_rearms_or_ends_the_advertisement) {
  env.data.set_config(config(true, true, 30));
  ad.arm();
  EXPECT_TRUE(env.capture.logged(logger::info, "set timing broadcast duration minute[30]"));

  env.capture.clear();
  env.data.set_config(config(true, false, 0));  // would run at once if armed
  ad.arm();
  env.timing.start();
  // No line about setting the broadcast means arm scheduled nothing while the timing voice was
  // off.
  for (const auto& line : env.capture.lines()) EXPECT_EQ(line.text.find("set timing broadcast"), std::string::npos);
  // nothing was scheduled: a later zero-minute arming is the only run
  env.data.set_config(config(true, true, 0));
  ad.arm();
  ASSERT_TRUE(test_support::wait_until([&] { return env.capture.voices().size() == 1; }));
  // 200 ms without a second voice shows that the zero-minute arm ran only once.
  EXPECT_FALSE(test_support::wait_until([&] { return env.capture.voices().size() > 1; },
                                        std::chrono::milliseconds(200)));
}

TEST_F(timing_broadcast, huge_durations_do_not_turn_negative) {
  // 4294967295 minutes is logged as 2147483647, and no voice follows within 200 ms, so the delay
  // stays in the future instead of turning negative or immediate.
  env.data.set_config(config(true, true, 4294967295u));
  ad.arm();
  EXPECT_TRUE(env.capture.logged(logger::info, "set timing broadcast duration minute[2147483647]"));
  env.timing.start();
  EXPECT_FALSE(test_support::wait_until([&] { return !env.capture.voices().empty(); },
                                        std::chrono::milliseconds(200)));
}

}  // namespace
