/*
 * Checks the three prize notice builders on their own: the console realtime message in UTF-8, the
 * chat broadcast converted to GBK, and the rewards message kept in UTF-8. In each, the routing
 * session is left unset and reads as its default. The fixed GBK pieces are held as raw byte
 * strings, so the broadcast content can be compared byte for byte around the inserted names.
 */
#include <gtest/gtest.h>

#include "arena/prize_notices.h"
#include "console.pb.h"
#include "core.pb.h"
#include "tests/support/local_time.h"

namespace {

using namespace tapir::arena;
using test_support::seconds_now;

// Turns a list of byte values into a string with no encoding step.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

const std::string gbk_open = bytes({0xB9, 0xA7, 0xCF, 0xB2, 0x5B});
const std::string gbk_after_computer =
    bytes({0x5D, 0xBA, 0xC5, 0xBB, 0xFA, 0xB5, 0xC4, 0xB9, 0xCB, 0xBF, 0xCD, 0xD4, 0xDA, 0x5B});
const std::string gbk_after_activity =
    bytes({0x5D, 0xBB, 0xEE, 0xB6, 0xAF, 0xD6, 0xD0, 0xBB, 0xF1, 0xB5, 0xC3, 0xC1, 0xCB, 0x5B});
const std::string gbk_close = bytes({0x5D});

TEST(prize_notices, realtime_message) {
  // Brackets inside the activity name are copied as they are, not escaped.
  auto m = make_realtime_msg("12", "杀敌[周]", "饮料");
  EXPECT_EQ(m->description(), "[12]号机在[杀敌[周]]活动中获得了奖品[饮料]，请派发奖品");
  // sys_time and session_type are both left unset; session_type then reads as its default,
  // console_session.
  EXPECT_FALSE(m->has_sys_time());
  EXPECT_FALSE(m->has_session_type());
  EXPECT_EQ(m->session_type(), console_session);

  EXPECT_EQ(make_realtime_msg("", "", "")->description(), "[]号机在[]活动中获得了奖品[]，请派发奖品");
}

TEST(prize_notices, im_broadcast_is_gbk) {
  const std::int64_t before = seconds_now();
  // "活动" and "顾客" have their GBK bytes in the fixed pieces.
  auto m = make_im_broadcast("A1", "活动", "顾客");
  const std::int64_t after = seconds_now();

  EXPECT_EQ(m->client_id(), bytes({0x5B, 0xB9, 0xAB, 0xB8, 0xE6, 0x5D}));
  EXPECT_EQ(m->content(), gbk_open + "A1" + gbk_after_computer + bytes({0xBB, 0xEE, 0xB6, 0xAF}) +
                              gbk_after_activity + bytes({0xB9, 0xCB, 0xBF, 0xCD}) + gbk_close);
  EXPECT_EQ(m->to_id(), "all");
  EXPECT_GE(m->time(), before);  // seconds, not milliseconds
  EXPECT_LE(m->time(), after);
  EXPECT_FALSE(m->has_id());
  EXPECT_FALSE(m->has_ip());
  EXPECT_FALSE(m->has_session_type());
  EXPECT_EQ(m->session_type(), client_session);
}

TEST(prize_notices, im_broadcast_keeps_its_frame_for_empty_or_unconvertible_inputs) {
  const std::string frame = gbk_open + gbk_after_computer + gbk_after_activity + gbk_close;
  // With all inputs empty, only the fixed pieces remain, in their order.
  EXPECT_EQ(make_im_broadcast("", "", "")->content(), frame);
  // not UTF-8, and a character GBK lacks: each becomes empty on its own
  EXPECT_EQ(make_im_broadcast("\xff", "\xF0\x9F\x98\x80", "")->content(), frame);
  // Only the unconvertible activity drops out; the computer "7" and the customer "x" keep their
  // places.
  EXPECT_EQ(make_im_broadcast("7", "\xff", "x")->content(),
            gbk_open + "7" + gbk_after_computer + gbk_after_activity + "x" + gbk_close);
}

TEST(prize_notices, rewards_message_stays_utf8) {
  const std::int64_t before = seconds_now();
  auto m = make_rewards_msg("12", "杀敌挑战", "50积分");
  EXPECT_EQ(m->computer_name(), "12");
  EXPECT_EQ(m->activily_name(), "杀敌挑战");
  EXPECT_EQ(m->rewards_name(), "50积分");
  EXPECT_GE(m->time(), before);
  EXPECT_LE(m->time(), seconds_now());
  // An unset session_type reads as main_svr_session.
  EXPECT_FALSE(m->has_session_type());
  EXPECT_EQ(m->session_type(), main_svr_session);
}

}  // namespace
