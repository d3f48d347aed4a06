// The full type name the encoder writes, remembered per generated class.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/dynamic_message.h>

#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "protobuf/core.pb.h"
#include "tests/pb/frame_bytes.h"
#include "tests/support/frame_round_trip.h"

namespace tapir::pb {
namespace {

using test::bytes_of;
using test::hex;
using test_support::encode_frame;

// The reference is compared by address with the descriptor's own full_name, so every call hands
// back that same string. A nested type gets its dotted path.
TEST(type_name, is_the_descriptors_full_name_every_time) {
  const heartbeat hb;
  const core::push_official_announcement::info info;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&full_type_name(hb), &heartbeat::descriptor()->full_name());
    EXPECT_EQ(full_type_name(hb), "heartbeat");
    EXPECT_EQ(full_type_name(info), "core.push_official_announcement.info");
  }
}

// One dynamic message class serves many types: each keeps its own name,
// whichever was named first.
TEST(type_name, dynamic_messages_of_different_types_keep_their_names) {
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> hb(
      factory.GetPrototype(heartbeat::descriptor())->New());
  std::unique_ptr<google::protobuf::Message> st(
      factory.GetPrototype(session_type::descriptor())->New());
  // Three rounds exercise the remembered name after the first lookup, alternating between the two
  // types so that neither's name can stand in for the other's.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(full_type_name(*hb), "heartbeat");
    EXPECT_EQ(full_type_name(*st), "session_type");
  }
  // And the generated classes of those types are not mistaken for them.
  EXPECT_EQ(full_type_name(session_type()), "session_type");
  EXPECT_EQ(full_type_name(*hb), "heartbeat");
}

TEST(type_name, dynamic_message_encodes_like_the_generated_class) {
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> st(
      factory.GetPrototype(session_type::descriptor())->New());
  st->GetReflection()->SetEnumValue(st.get(), session_type::descriptor()->FindFieldByName("type"),
                                    arena_session);
  // The frame from the dynamic message must equal the bytes of the generated session_type, so the
  // encoder's name lookup works the same for either class.
  EXPECT_EQ(hex(bytes_of(encode_frame(*st))),
            "4f 05 af 41 1e 00 00 00 0c 00 00 00 " + hex("session_type") + " 02 00 00 00 08 13");
}

TEST(type_name, threads_naming_at_once_agree) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Eight threads name the same three types 1000 times each. Each thread counts mismatches in
    // its own slot of wrong, so no slot is written by two threads and no lock is needed.
    threads.emplace_back([t, &wrong] {
      const heartbeat hb;
      const session_type st;
      const core::push_official_announcement::info info;
      for (int i = 0; i < 1000; ++i) {
        wrong[t] += full_type_name(hb) != "heartbeat";
        wrong[t] += full_type_name(st) != "session_type";
        wrong[t] += full_type_name(info) != "core.push_official_announcement.info";
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tapir::pb
