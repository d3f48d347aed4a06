// The relay as a process when the main server drops the link or stops
// reading: what the local services send to the main server afterwards
// arrives on the new connection behind the login, and a main server that
// reads nothing costs the relay a bounded amount of memory.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "charge_svr.pb.h"
#include "common.pb.h"
#include "framework/net/client_context.h"
#include "tests/net/link_peer.h"
#include "tests/support/fake_peer.h"
#include "tests/support/service_test.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net_test::link_peer_t;

constexpr std::uint16_t main_port = 22201;
constexpr std::uint16_t relay_port = 22202;

// Sanitizers keep freed memory aside and shadow what is used: the process's
// size says nothing about the relay's own bound there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Resident size of a process in bytes; 0 when it cannot be read.
std::size_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

class deskhub_link_e2e : public test_support::service_test_t {
 protected:
  deskhub_link_e2e() : service_test_t("deskhub", relay_port, "deskhub_link") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(service_test_t::SetUp());
    main_ = std::make_unique<link_peer_t>(main_port);
    ASSERT_TRUE(main_->listening());
    proc_ = start_service();
    ASSERT_TRUE(main_->wait_for("session_type", 1));
    ASSERT_TRUE(test_support::wait_port_open(relay_port));
    recharge_ = std::make_unique<test_support::fake_client_t>();
    ASSERT_TRUE(recharge_->connect(relay_port));
    session_type announcement;
    announcement.set_type(recharge_session);
    ASSERT_TRUE(recharge_->send(announcement));
  }
  void TearDown() override {
    recharge_.reset();
    proc_.reset();
    service_test_t::TearDown();
  }

  // The relay sends it on to the main server (its routing field's default).
  static charge_svr::member_online member(const std::string& ip, std::size_t name_size = 0) {
    charge_svr::member_online m;
    m.set_ip_addr(ip);
    m.set_realname(std::string(name_size, 'n'));
    return m;
  }

  // Types received on one connection, heartbeats left out; member_online as
  // "member:<ip>".
  std::vector<std::string> on_connection(std::size_t connection) const {
    std::vector<std::string> out;
    for (const auto& r : main_->received()) {
      if (r.connection != connection || r.type == "heartbeat") continue;
      if (r.type == "charge_svr.member_online") {
        out.push_back("member:" +
                      std::static_pointer_cast<charge_svr::member_online>(r.message)->ip_addr());
      } else {
        out.push_back(r.type);
      }
    }
    return out;
  }

  std::unique_ptr<link_peer_t> main_;
  std::unique_ptr<test_support::child_process_t> proc_;
  std::unique_ptr<test_support::fake_client_t> recharge_;
};

TEST_F(deskhub_link_e2e, message_after_a_dropped_link_follows_the_new_login) {
  constexpr std::size_t drops = 3;
  for (std::size_t drop = 1; drop <= drops; ++drop) {
    SCOPED_TRACE(drop);
    // A link that has proved itself is reconnected at once when it drops.
    std::this_thread::sleep_for(network::link_proven_after);
    const auto dropped = std::chrono::steady_clock::now();
    main_->close_connection();
    ASSERT_TRUE(main_->wait_for("session_type", drop + 1));
    std::this_thread::sleep_until(dropped + 1500ms);
    ASSERT_TRUE(recharge_->send(member("10.0.0." + std::to_string(drop))));
    ASSERT_TRUE(main_->wait_for("charge_svr.member_online", drop));
  }
  for (std::size_t drop = 1; drop <= drops; ++drop) {
    const std::vector<std::string> expected = {"session_type",
                                               "member:10.0.0." + std::to_string(drop)};
    EXPECT_EQ(on_connection(drop + 1), expected);
  }
  std::cout << "deskhub: " << main_->count("charge_svr.member_online") << " of " << drops
            << " messages sent after a dropped link arrived\n";
  EXPECT_EQ(main_->connections(), drops + 1);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return log_text().find("error[End of file]") != std::string::npos; }, 30s))
      << log_text();
}

// The main server takes the login and reads nothing more, while a local
// service sends it four times the cap.
TEST_F(deskhub_link_e2e, stalled_main_server_costs_at_most_the_cap) {
  main_->pause_reading();
  const std::size_t before = resident_bytes(proc_->pid());
  ASSERT_GT(before, 0u);
  std::size_t peak = before;
  constexpr std::size_t name_size = 16 * 1024;
  const std::size_t frames = 4 * network::client_send_limit / name_size;
  for (std::size_t i = 0; i < frames; ++i) {
    ASSERT_TRUE(recharge_->send(member("stalled", name_size)));
    if (i % 64 == 0) peak = std::max(peak, resident_bytes(proc_->pid()));
  }
  const std::string line = "error [connector[core server connector] closed: ";
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        peak = std::max(peak, resident_bytes(proc_->pid()));
        return log_text().find(line) != std::string::npos;
      },
      30s))
      << log_text();
  std::cout << "deskhub: resident " << before / 1024 / 1024 << " MiB before, peak "
            << peak / 1024 / 1024 << " MiB, after " << frames * name_size / 1024 / 1024
            << " MiB sent to a main server that reads nothing\n";
  if (!sanitized) {
    EXPECT_LT(peak - before, network::client_send_limit + (16u << 20));
  }

  // Reading again: the link works, the login first on the connection.
  main_->resume_reading();
  ASSERT_TRUE(recharge_->send(member("marker")));
  std::size_t marked = 0;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        for (const auto& r : main_->received()) {
          if (r.type == "charge_svr.member_online" &&
              std::static_pointer_cast<charge_svr::member_online>(r.message)->ip_addr() == "marker")
            marked = r.connection;
        }
        return marked != 0;
      },
      60s));
  EXPECT_EQ(on_connection(marked).front(), "session_type");
  EXPECT_EQ(main_->bad_frames(), 0u);
  // A connection given up young is tried again after a pause: the main server
  // may read one it still holds to its end, where a frame was cut off when it
  // was given up; only there.
  EXPECT_LE(main_->cut_frames(), main_->connections() - 1);
}

}  // namespace
