// Frames the reader refuses, with the exact error each gives.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "tests/pb/frame_bytes.h"
#include "tests/support/frame_round_trip.h"

namespace tapir::pb {
namespace {

using test::buffer_of;
using test::raw_frame;
using test::with_header;
using test_support::frame_bytes;

const char* const out_of_range_text = "sizeof(T) + pos_ > bufLen_";

std::string session_type_frame() {
  session_type st;
  st.set_type(arena_session);
  return frame_bytes(st);
}

// How a decode ended: the exception's kind and text, or "ok".
std::string decode_outcome(const network::frame_buffer_t& buffer, message_ptr_t* out = nullptr) {
  try {
    frame_reader_t reader(buffer);
    message_ptr_t message;
    reader.read_message(message);
    if (!message) return "ok but empty";
    if (out) *out = message;
    return "ok";
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  }
}

std::string payload_of(const std::string& frame) { return frame.substr(8); }

TEST(codec_refusal, refused_frames_give_their_exact_error) {
  const std::string hb = frame_bytes(heartbeat());
  const std::string st = session_type_frame();
  std::string bad_checksum = hb;
  bad_checksum[0] ^= 1;

  struct row {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string oor = std::string("out_of_range: ") + out_of_range_text;
  const row rows[] = {
      {"empty buffer", "", oor},
      {"one byte", "\xba", oor},
      {"seven header bytes", hb.substr(0, 7), oor},
      {"bad checksum", bad_checksum, "runtime_error: check sum error"},
      {"length word beyond the buffer", hb.substr(0, 24), oor},
      {"length word below the header", with_header(7, ""), oor},
      {"length word zero", with_header(0, payload_of(hb)), oor},
      {"bare header", with_header(8, ""), oor},
      {"name length runs past the frame", with_header(12 + 3, payload_of(hb).substr(0, 7)), oor},
      {"unknown type", raw_frame("no.such_type", ""),
       "runtime_error: create message error [no.such_type]"},
      {"empty type name", raw_frame("", ""), "runtime_error: create message error []"},
      {"required field missing", raw_frame("session_type", ""),
       "runtime_error: parse message error [session_type]"},
      {"truncated body", raw_frame("session_type", "\x08"),
       "runtime_error: parse message error [session_type]"},
      {"string field cut short", raw_frame("failed", "\x0a\x05" "ab"),
       "runtime_error: parse message error [failed]"},
      {"well-formed session_type", st, "ok"},
      // A name of the peer's choosing is quoted up to 256 bytes.
      {"256-byte type name", raw_frame(std::string(256, 'n'), ""),
       "runtime_error: create message error [" + std::string(256, 'n') + "]"},
      {"257-byte type name", raw_frame(std::string(257, 'n'), ""),
       "runtime_error: create message error [" + std::string(256, 'n') + "...(257 bytes)]"},
      {"300000-byte type name", raw_frame(std::string(300000, 'n'), ""),
       "runtime_error: create message error [" + std::string(256, 'n') + "...(300000 bytes)]"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(decode_outcome(buffer_of(r.bytes)), r.expected) << r.what;
  }
}

// The checksum is right, so the body length must fail on the frame's bound.
TEST(codec_refusal, body_length_past_the_frame_passes_the_checksum_first) {
  std::string payload;
  test::put_u32(payload, 6);
  payload += "failed";
  test::put_u32(payload, 5);
  payload += "ab";  // 3 bytes short
  const std::string frame = with_header(static_cast<std::uint32_t>(8 + payload.size()), payload);
  EXPECT_EQ(decode_outcome(buffer_of(frame)),
            std::string("out_of_range: ") + out_of_range_text);
}

TEST(codec_refusal, any_changed_byte_outside_the_length_word_fails_the_checksum) {
  const std::string frame = session_type_frame();
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i >= 4 && i < 8) continue;  // the length word moves the checked range instead
    for (int flip : {0x01, 0x80, 0xff}) {
      std::string changed = frame;
      changed[i] = static_cast<char>(changed[i] ^ flip);
      EXPECT_EQ(decode_outcome(buffer_of(changed)), "runtime_error: check sum error")
          << "byte " << i << " flip " << flip;
    }
  }
}

TEST(codec_refusal, failed_decode_leaves_the_out_parameter_alone) {
  message_ptr_t kept = std::make_shared<heartbeat>();
  frame_reader_t reader(buffer_of(raw_frame("session_type", "")));
  message_ptr_t out = kept;
  EXPECT_THROW(reader.read_message(out), std::runtime_error);
  EXPECT_EQ(out, kept);
}

TEST(codec_refusal, read_past_the_frame_reads_nothing) {
  frame_reader_t reader(buffer_of(frame_bytes(heartbeat())));  // 25 bytes
  char name[9];
  std::uint32_t n = 0;
  reader.read(n);
  reader.read(name, 9);
  char too_many[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_THROW(reader.read(too_many, 5), std::out_of_range);
  EXPECT_EQ(std::string(too_many, 5), "xxxxx");
  reader.read(n);  // the 4 bytes remain readable
  EXPECT_EQ(n, 0u);
  EXPECT_THROW(reader.read(n), std::out_of_range);
}

// A server session hands over its one read buffer, which keeps the size of
// the largest frame so far; the bytes after the current frame are leftovers.
class reused_buffer : public ::testing::Test {
 protected:
  // Writes frame over the start of the session's buffer, as the transport
  // does; the buffer never shrinks.
  void receive(const std::string& frame) {
    if (buffer_->size() < frame.size()) buffer_->resize(frame.size());
    std::copy(frame.begin(), frame.end(), buffer_->begin());
  }
  network::frame_buffer_t buffer_ = std::make_shared<network::buffer_t>(8);
};

TEST_F(reused_buffer, bare_header_after_a_longer_frame_does_not_repeat_it) {
  receive(session_type_frame());
  ASSERT_EQ(decode_outcome(buffer_), "ok");
  // A bare header: length 8, checksum of the empty range is 1.
  receive(with_header(8, ""));
  ASSERT_EQ(buffer_->size(), 30u);
  EXPECT_EQ(decode_outcome(buffer_), std::string("out_of_range: ") + out_of_range_text);
}

TEST_F(reused_buffer, name_running_into_leftovers_is_refused) {
  const std::string old_frame = session_type_frame();
  receive(old_frame);
  ASSERT_EQ(decode_outcome(buffer_), "ok");
  // A 12-byte frame whose name length word (12) points into the leftovers of
  // the previous frame, which spell the rest of a valid session_type frame.
  receive(with_header(12, old_frame.substr(8, 4)));
  EXPECT_EQ(decode_outcome(buffer_), std::string("out_of_range: ") + out_of_range_text);
}

TEST_F(reused_buffer, shorter_frame_after_a_longer_one_decodes_as_itself) {
  log_message lm;
  lm.set_file_name("x");
  lm.set_content(std::string(500, 'c'));
  receive(frame_bytes(lm));
  ASSERT_EQ(decode_outcome(buffer_), "ok");
  receive(frame_bytes(heartbeat()));
  message_ptr_t decoded;
  ASSERT_EQ(decode_outcome(buffer_, &decoded), "ok");
  EXPECT_EQ(decoded->GetDescriptor(), heartbeat::descriptor());
  receive(session_type_frame());
  ASSERT_EQ(decode_outcome(buffer_, &decoded), "ok");
  EXPECT_EQ(static_cast<session_type&>(*decoded).type(), arena_session);
}

TEST_F(reused_buffer, checksum_covers_the_frame_not_the_leftovers) {
  receive(std::string(200, '\x55'));
  receive(frame_bytes(heartbeat()));
  EXPECT_EQ(decode_outcome(buffer_), "ok");
}

}  // namespace
}  // namespace tapir::pb
