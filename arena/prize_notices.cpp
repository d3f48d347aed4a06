/*
 * Builds the three notices sent for a granted prize: a console realtime message, an IM broadcast
 * to "all" and a rewards message. The user_msg_t send_* methods each build one and pass it to
 * impl_->send. The broadcast and rewards messages carry whole seconds taken from the tick clock.
 * Only the broadcast's text is converted to GBK: its fixed pieces are converted once in a
 * function-local static and joined with the converted computer, activity and prize names. The
 * other two messages carry the strings as given.
 */
#include "arena/prize_notices.h"

#include "arena/local_time.h"
#include "arena/text.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"

namespace tapir::arena {

namespace {

// Whole seconds; the fraction is dropped.
std::int64_t notice_time() { return now_ticks() / ticks_per_second; }

// The broadcast's fixed pieces in GBK, converted once.
struct im_pieces_t {
  std::string client_id = to_gbk("[公告]");
  std::string open = to_gbk("恭喜[");
  std::string after_computer = to_gbk("]号机的顾客在[");
  std::string after_activity = to_gbk("]活动中获得了[");
  std::string close = to_gbk("]");
};

const im_pieces_t& im_pieces() {
  // Built on first use; C++ guarantees a single initialisation even when several threads call at
  // once.
  static const im_pieces_t pieces;
  return pieces;
}

}  // namespace

std::shared_ptr<console::realtime_msg> make_realtime_msg(const std::string& computer,
                                                         const std::string& activity,
                                                         const std::string& prize) {
  auto msg = std::make_shared<console::realtime_msg>();
  // The inputs are used without conversion, unlike the broadcast's text.
  msg->set_description("[" + computer + "]号机在[" + activity + "]活动中获得了奖品[" + prize +
                       "]，请派发奖品");
  return msg;
}

std::shared_ptr<core::im_broadcast> make_im_broadcast(const std::string& computer,
                                                      const std::string& activity,
                                                      const std::string& prize) {
  const im_pieces_t& p = im_pieces();
  auto msg = std::make_shared<core::im_broadcast>();
  msg->set_client_id(p.client_id);
  // For computer 12, activity A and prize P, the content is open, 12, after_computer, A,
  // after_activity, P and close, in that order.
  msg->set_content(p.open + to_gbk(computer) + p.after_computer + to_gbk(activity) +
                   p.after_activity + to_gbk(prize) + p.close);
  // 17,000,000,005 ticks become 1,700 seconds; the remainder is dropped.
  msg->set_time(notice_time());
  msg->set_to_id("all");
  return msg;
}

std::shared_ptr<core::rewards_msg> make_rewards_msg(const std::string& computer,
                                                    const std::string& activity,
                                                    const std::string& prize) {
  auto msg = std::make_shared<core::rewards_msg>();
  msg->set_time(notice_time());
  msg->set_computer_name(computer);
  msg->set_rewards_name(prize);
  msg->set_activily_name(activity);
  return msg;
}

void user_msg_t::send_realtime_msg(const std::string& computer, const std::string& activity,
                                   const std::string& prize) {
  impl_->send(make_realtime_msg(computer, activity, prize));
}

void user_msg_t::send_im_broadcast(const std::string& computer, const std::string& activity,
                                   const std::string& prize) {
  impl_->send(make_im_broadcast(computer, activity, prize));
}

void user_msg_t::send_rewards_msg(const std::string& computer, const std::string& activity,
                                  const std::string& prize) {
  impl_->send(make_rewards_msg(computer, activity, prize));
}

}  // namespace tapir::arena
