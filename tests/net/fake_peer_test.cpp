// The fake peers that the service tests stand on.

#include "tests/support/fake_peer.h"

#include <gtest/gtest.h>

#include "protobuf/common.pb.h"
#include "tests/net/net_test_util.h"

namespace {

using tapir::pb::message_ptr_t;
using test_support::fake_client_t;
using test_support::fake_server_t;

// Only session_type messages get an automatic ok. The test then checks that reply_to reaches only
// the sender, that send_to_all counts both sessions, and that broken bytes close one session while
// the accepted count stays the same.
TEST(fake_peer, server_records_replies_and_reaches_every_session) {
  const std::uint16_t port = net_test::free_port();
  fake_server_t server(port);
  ASSERT_TRUE(server.listening());
  server.set_auto_reply([](const message_ptr_t& m) -> message_ptr_t {
    if (m->GetTypeName() != "session_type") return nullptr;
    return std::make_shared<ok>();
  });

  fake_client_t a, b;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  // Both sessions must exist before anything is sent, or send_to_all below could count fewer than
  // two.
  ASSERT_TRUE(server.wait_sessions(2));

  session_type hello;
  hello.set_type(voice_session);
  ASSERT_TRUE(a.send(hello));
  ASSERT_TRUE(a.inbox.wait_for<ok>(1));
  ASSERT_TRUE(server.inbox.wait_for<session_type>(1));
  EXPECT_EQ(server.inbox.last<session_type>()->type(), voice_session);

  // Answer the sender of a recorded message, then everyone.
  auto note = std::make_shared<failed>();
  note->set_msg("to a");
  // The first recorded session_type is the hello from a, so the failed note must reach a only; b's
  // count of failed stays at zero.
  ASSERT_TRUE(server.reply_to(server.inbox.of_type("session_type").at(0), note));
  ASSERT_TRUE(a.inbox.wait_for("failed", 1));
  EXPECT_EQ(server.send_to_all(std::make_shared<heartbeat>()), 2u);
  EXPECT_TRUE(a.inbox.wait_for<heartbeat>(1));
  EXPECT_TRUE(b.inbox.wait_for<heartbeat>(1));
  EXPECT_EQ(b.inbox.count("failed"), 0u);

  // Broken bytes from a client close its session on the server.
  ASSERT_TRUE(b.send_raw(net_test::header_of(0)));
  EXPECT_TRUE(b.wait_closed());
  EXPECT_TRUE(test_support::wait_until([&] { return server.session_count() == 1; }));
  // accepted_count counts every session ever taken, so it stays at 2 after b's session is closed,
  // while session_count drops to 1.
  EXPECT_EQ(server.accepted_count(), 2u);
}

// Leaving the inner scope destroys the server, which closes its client's connection; a later
// connect to the same port fails because nothing listens there any more.
TEST(fake_peer, destroying_the_server_cuts_its_clients_off) {
  const std::uint16_t port = net_test::free_port();
  fake_client_t client;
  {
    fake_server_t server(port);
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(server.wait_sessions(1));
  }
  EXPECT_TRUE(client.wait_closed());
  EXPECT_FALSE(client.connect(port));
}

}  // namespace
