/*
 * Checks how handler_table_t routes a decoded message: dispatch looks up the handler registered
 * for the message's concrete type, calls it with the session and a typed pointer, and returns its
 * reply. Without such a handler it calls the default handler, which returns nothing, or throws
 * runtime_error naming the type when no default is set. Registering again replaces the earlier
 * handler for that type or the earlier default, and handlers may take the message alone.
 * Exceptions from either kind of handler reach the caller unchanged, and each table keeps its own
 * registrations.
 */
#include <gtest/gtest.h>

#include <functional>

#include "framework/pb/codec.h"
#include "framework/pb/handler_table.h"
#include "protobuf/common.pb.h"

namespace tapir::pb {
namespace {

// The table only passes the session pointer on; a stand-in object whose
// address identifies it is enough here (never dereferenced).
session_ptr_t fake_session() {
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int while pointing at its address. Each call
  // therefore yields a distinct, non-null pointer kept alive by its own control block.
  return session_ptr_t(owner, reinterpret_cast<network::session_t*>(owner.get()));
}

std::shared_ptr<session_type> session_type_of(remote_session_type t) {
  auto m = std::make_shared<session_type>();
  m->set_type(t);
  return m;
}

TEST(handler_table, registered_handler_gets_the_typed_message_and_its_reply_returns) {
  handler_table_t table;
  const session_ptr_t session = fake_session();
  session_ptr_t seen_session;
  table.reg_handler<session_type>(
      [&](const session_ptr_t& s, const std::shared_ptr<session_type>& m) -> message_ptr_t {
        // Recording s lets the test compare it with the pointer given to dispatch.
        seen_session = s;
        auto reply = std::make_shared<failed>();
        reply->set_msg("type " + std::to_string(m->type()));
        return reply;
      });
  message_ptr_t reply = table.dispatch(session, session_type_of(arena_session));
  ASSERT_TRUE(reply);
  // arena_session's value is 19, so the reply text shows the handler read the typed message's
  // field.
  EXPECT_EQ(static_cast<failed&>(*reply).msg(), "type 19");
  EXPECT_EQ(seen_session, session);
}

TEST(handler_table, handler_returning_nothing_gives_no_reply) {
  handler_table_t table;
  int calls = 0;
  table.reg_handler<heartbeat>([&](const session_ptr_t&, const std::shared_ptr<heartbeat>&) {
    ++calls;
    return nullptr;
  });
  // A null reply from the handler comes back as an empty pointer, and the handler still ran
  // exactly once.
  EXPECT_FALSE(table.dispatch(nullptr, std::make_shared<heartbeat>()));
  EXPECT_EQ(calls, 1);
}

TEST(handler_table, later_registration_replaces_and_releases_the_earlier) {
  handler_table_t table;
  auto first_state = std::make_shared<int>(0);
  std::weak_ptr<int> first_alive = first_state;
  int second_calls = 0;
  table.reg_handler<heartbeat>([first_state](const std::shared_ptr<heartbeat>&) {
    ++*first_state;
    return message_ptr_t();
  });
  // After this reset, the registered lambda's copy is the only owner. The weak pointer therefore
  // expires exactly when the table drops that handler.
  first_state.reset();
  ASSERT_FALSE(first_alive.expired());
  table.reg_handler<heartbeat>([&](const std::shared_ptr<heartbeat>&) {
    ++second_calls;
    return message_ptr_t();
  });
  EXPECT_TRUE(first_alive.expired());
  table.dispatch(nullptr, std::make_shared<heartbeat>());
  table.dispatch(nullptr, std::make_shared<heartbeat>());
  EXPECT_EQ(second_calls, 2);
}

TEST(handler_table, each_table_calls_only_its_own_handlers) {
  handler_table_t connector_table, server_table;
  std::string calls;
  connector_table.reg_handler<heartbeat>([&](const std::shared_ptr<heartbeat>&) {
    calls += "connector ";
    return message_ptr_t();
  });
  server_table.reg_handler<heartbeat>([&](const std::shared_ptr<heartbeat>&) {
    calls += "server ";
    return message_ptr_t();
  });
  server_table.reg_handler<ok>([&](const std::shared_ptr<ok>&) {
    calls += "server-ok ";
    return message_ptr_t();
  });
  connector_table.set_default_handler(
      [&](const session_ptr_t&, const message_ptr_t& m) { calls += "connector-default:" + m->GetTypeName() + " "; });
  connector_table.dispatch(nullptr, std::make_shared<heartbeat>());
  server_table.dispatch(nullptr, std::make_shared<heartbeat>());
  // Registered on the server only: the connector's default takes it.
  connector_table.dispatch(nullptr, std::make_shared<ok>());
  // The string records calls in order, so a handler reached through the wrong table would show up
  // in it.
  EXPECT_EQ(calls, "connector server connector-default:ok ");
}

TEST(handler_table, default_handler_gets_the_same_session_and_never_replies) {
  handler_table_t table;
  const session_ptr_t session = fake_session();
  session_ptr_t seen;
  message_ptr_t seen_message;
  table.set_default_handler([&](const session_ptr_t& s, const message_ptr_t& m) {
    seen = s;
    seen_message = m;
  });
  auto message = std::make_shared<ok>();
  EXPECT_FALSE(table.dispatch(session, message));
  EXPECT_EQ(seen, session);
  EXPECT_EQ(seen_message, message);
  // On a connector the session is empty, and stays so.
  seen = session;
  table.dispatch(nullptr, message);
  EXPECT_FALSE(seen);
}

TEST(handler_table, set_default_handler_replaces_the_earlier) {
  handler_table_t table;
  std::string calls;
  table.set_default_handler([&](const session_ptr_t&, const message_ptr_t&) { calls += "first "; });
  table.set_default_handler([&](const session_ptr_t&, const message_ptr_t&) { calls += "second "; });
  table.dispatch(nullptr, std::make_shared<ok>());
  EXPECT_EQ(calls, "second ");
}

TEST(handler_table, unhandled_type_without_default_names_the_type) {
  handler_table_t table;
  table.reg_handler<ok>([](const std::shared_ptr<ok>&) { return message_ptr_t(); });
  struct row {
    message_ptr_t message;
    const char* text;
  };
  // Each text is "not find this message[", then the message's type name, then "]", regardless of
  // the field values.
  const row rows[] = {
      {std::make_shared<heartbeat>(), "not find this message[heartbeat]"},
      {session_type_of(console_session), "not find this message[session_type]"},
  };
  for (const row& r : rows) {
    try {
      table.dispatch(nullptr, r.message);
      ADD_FAILURE() << "no exception for " << r.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
  }
}

TEST(handler_table, handler_exceptions_pass_through_unchanged) {
  handler_table_t table;
  table.reg_handler<ok>([](const std::shared_ptr<ok>&) -> message_ptr_t {
    throw std::logic_error("handler failed");
  });
  // The default throws a non-standard type, so the check covers exceptions that no std::exception
  // handler would catch.
  table.set_default_handler([](const session_ptr_t&, const message_ptr_t&) { throw 42; });
  EXPECT_THROW(
      {
        try {
          table.dispatch(nullptr, std::make_shared<ok>());
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "handler failed");
          throw;
        }
      },
      std::logic_error);
  EXPECT_THROW(table.dispatch(nullptr, std::make_shared<heartbeat>()), int);
}

// A service object whose member function takes only the message.
struct service_t {
  std::string seen;
  message_ptr_t on_session_type(const std::shared_ptr<session_type>& m) {
    seen += std::to_string(m->type()) + " ";
    auto reply = std::make_shared<ok>();
    return reply;
  }
};

TEST(handler_table, bound_member_function_taking_only_the_message) {
  handler_table_t table;
  service_t service;
  table.reg_handler<session_type>(
      std::bind(&service_t::on_session_type, &service, std::placeholders::_1));
  message_ptr_t reply = table.dispatch(fake_session(), session_type_of(voice_session));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->GetDescriptor(), ok::descriptor());
  // voice_session's value is 2, and the trailing space comes from on_session_type's own
  // formatting.
  EXPECT_EQ(service.seen, "2 ");
}

TEST(handler_table, message_created_by_name_finds_the_handler_of_its_class) {
  handler_table_t table;
  int calls = 0;
  table.reg_handler<failed>([&](const std::shared_ptr<failed>& m) {
    calls += m->msg() == "x";
    return message_ptr_t();
  });
  // create_message returns a base message_ptr_t, yet dispatch still finds the failed handler.
  // Lookup therefore goes by the message's runtime type, not the pointer's static type.
  message_ptr_t m = create_message("failed");
  static_cast<failed&>(*m).set_msg("x");
  table.dispatch(nullptr, m);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tapir::pb
