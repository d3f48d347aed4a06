// Encoding and decoding of well-formed frames.

#include <gtest/gtest.h>

#include <random>

#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "tests/pb/frame_bytes.h"
#include "tests/support/frame_round_trip.h"

namespace tapir::pb {
namespace {

using test::bytes_of;
using test::hex;
using test_support::decode_frame;
using test_support::encode_frame;

// The frame is the checksum word, the length word, then a 4-byte little-endian length and the
// bytes for the name, then the same for the body, as raw_frame in frame_bytes.h builds it: 8 + 4 +
// 9 ("heartbeat") + 4 + 0 (empty body) = 25.
TEST(codec, heartbeat_encodes_to_the_known_25_bytes) {
  network::frame_buffer_t frame = encode_frame(heartbeat());
  EXPECT_EQ(hex(bytes_of(frame)),
            "ba 03 be 21 19 00 00 00 09 00 00 00 68 65 61 72 74 62 65 61 74 00 00 00 00");
  message_ptr_t decoded = decode_frame(frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->GetDescriptor(), heartbeat::descriptor());
}

// The layout is the same but with a two-byte body, so 8 + 4 + 12 + 4 + 2 = 30. Decoding must also
// restore the enum value, not just the type.
TEST(codec, session_type_encodes_to_the_known_30_bytes) {
  session_type st;
  st.set_type(arena_session);
  network::frame_buffer_t frame = encode_frame(st);
  EXPECT_EQ(hex(bytes_of(frame)),
            "4f 05 af 41 1e 00 00 00 0c 00 00 00 " + hex("session_type") + " 02 00 00 00 08 13");
  message_ptr_t decoded = decode_frame(frame);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->GetDescriptor(), session_type::descriptor());
  EXPECT_EQ(static_cast<session_type&>(*decoded).type(), arena_session);
}

TEST(codec, frame_is_exactly_as_long_as_its_length_word) {
  log_message lm;
  lm.set_file_name("a.log");
  lm.set_content(std::string(100000, 'x'));  // forces the buffer to grow
  network::frame_buffer_t frame = encode_frame(lm);
  // 16 is the 8-byte header plus the two 4-byte length words. The vector's size, the header's
  // length word and the reader's total_length must all agree.
  const std::size_t expected = 16 + std::string("log_message").size() + lm.ByteSizeLong();
  EXPECT_EQ(frame->size(), expected);
  EXPECT_EQ(frame_length_from_header(frame->data()), expected);
  frame_reader_t reader(frame);
  EXPECT_EQ(reader.total_length(), expected);
  message_ptr_t decoded;
  reader.read_message(decoded);
  EXPECT_EQ(static_cast<log_message&>(*decoded).content(), lm.content());
}

TEST(codec, empty_message_without_required_fields_round_trips) {
  network::frame_buffer_t frame = encode_frame(http_netbar_info());
  EXPECT_EQ(frame->size(), 16 + std::string("http_netbar_info").size());
  message_ptr_t decoded = decode_frame(frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->GetDescriptor(), http_netbar_info::descriptor());
  EXPECT_EQ(decoded->ByteSizeLong(), 0u);
}

// The writer does not check required fields, so the body is empty (16 + 12 bytes). Decoding such a
// frame fails with parse message error, as the refusal tests show.
TEST(codec, unset_required_field_is_encoded_all_the_same) {
  network::frame_buffer_t frame = encode_frame(session_type());
  EXPECT_EQ(frame->size(), 16 + std::string("session_type").size());
}

// The header's length covers the trailing bytes, so they pass the checksum. The reader parses only
// the body length's worth and leaves the rest.
TEST(codec, bytes_after_the_body_within_the_frame_are_ignored) {
  const std::string frame =
      test::raw_frame("failed", std::string("\x0a\x02hi", 4), std::string("trailing junk"));
  message_ptr_t decoded = decode_frame(test::buffer_of(frame));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(static_cast<failed&>(*decoded).msg(), "hi");
}

TEST(codec, write_string_appends_length_and_bytes) {
  frame_writer_t writer;
  writer.write_string("ab");
  writer.write_string(std::string(300, 'z'));
  writer.write_string("");
  // Each string costs 4 length bytes plus its own bytes: 8 header + (4 + 2) + (4 + 300) + (4 + 0)
  // = 322.
  EXPECT_EQ(writer.position(), 8u + 6 + 304 + 4);
  network::frame_buffer_t frame = finish_frame(writer);
  ASSERT_EQ(frame->size(), writer.position());
  frame_reader_t reader(frame);
  std::uint32_t n = 0;
  char two[2];
  reader.read(n);
  EXPECT_EQ(n, 2u);
  reader.read(two, 2);
  EXPECT_EQ(std::string(two, 2), "ab");
  reader.read(n);
  EXPECT_EQ(n, 300u);
}

TEST(codec, finished_writer_hands_its_frame_over_once) {
  frame_writer_t writer;
  writer.write_message(heartbeat());
  network::frame_buffer_t frame = finish_frame(writer);
  ASSERT_TRUE(frame);
  // finish_frame hands the buffer over, and a use count of 1 means the writer keeps no share.
  // Every later use of the writer throws logic_error instead of touching the frame.
  EXPECT_EQ(frame.use_count(), 1);
  EXPECT_EQ(writer.position(), 25u);
  EXPECT_THROW(finish_frame(writer), std::logic_error);
  EXPECT_THROW(writer.write_message(heartbeat()), std::logic_error);
  EXPECT_THROW(writer.write_string("x"), std::logic_error);
  EXPECT_EQ(frame->size(), 25u);
  // One allocation, exactly the frame's size.
  EXPECT_EQ(frame->capacity(), 25u);
}

TEST(codec, frame_length_from_header_bounds_the_length_word) {
  struct row {
    std::uint32_t word;
    std::uint32_t expected;
  };
  const row rows[] = {
      {0, 0},          {8, 8},           {25, 25}, {1073741824u, 1073741824u},
      {1073741825u, 0}, {4294967295u, 0},
  };
  for (const row& r : rows) {
    std::string header;
    // The checksum word is arbitrary here, since only the second word is read.
    test::put_u32(header, 0xdeadbeef);
    test::put_u32(header, r.word);
    EXPECT_EQ(frame_length_from_header(header.data()), r.expected) << r.word;
  }
  EXPECT_EQ(frame_header_size(), 8u);
}

// This computes Adler-32 from its definition, one byte at a time. For "a", a = 1 + 97 = 98 and b =
// 98, which gives 98 * 65536 + 98 = 6422626.
std::uint32_t adler32_by_definition(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char x : bytes) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return b * 65536 + a;
}

TEST(codec, adler32_matches_its_definition) {
  std::mt19937 rng(7);
  // All-0xff bytes make every running sum as large as possible for its length, which stresses any
  // deferred modulo in the adler32 under test.
  std::vector<std::string> inputs = {"", "a", "heartbeat", std::string(5552, '\xff'),
                                     std::string(5553, '\xff'), std::string(100000, '\xff'),
                                     // the largest run of whole blocks, then a short one
                                     std::string(86 * 64 + 63, '\xff'),
                                     std::string(2 * 86 * 64 + 63, '\xff')};
  for (std::size_t size : {1u, 15u, 16u, 17u, 4096u, 65536u, 70001u}) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (const std::string& s : inputs) {
    EXPECT_EQ(adler32(s.data(), static_cast<std::uint32_t>(s.size())), adler32_by_definition(s))
        << "length " << s.size();
  }
  // With no bytes, the result is the starting state a = 1, b = 0.
  EXPECT_EQ(adler32(nullptr, 0), 1u);

  // Every length around the vector blocks' edges, at unaligned starts.
  std::string pool(400, '\0');
  for (char& c : pool) c = static_cast<char>(rng());
  // Odd offsets into one pool give starts off any vector alignment. Each offset runs through every
  // length that still fits in the 400 bytes.
  for (std::size_t offset : {0u, 1u, 7u, 33u}) {
    for (std::size_t size = 0; size + offset <= pool.size(); ++size) {
      const std::string s = pool.substr(offset, size);
      ASSERT_EQ(adler32(pool.data() + offset, static_cast<std::uint32_t>(size)),
                adler32_by_definition(s))
          << "offset " << offset << " length " << size;
    }
  }
}

TEST(codec, create_message_knows_the_linked_schema_types) {
  message_ptr_t m = create_message("session_type");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetDescriptor(), session_type::descriptor());
  // Unknown and empty names yield an empty pointer rather than an exception.
  EXPECT_FALSE(create_message("no_such_message"));
  EXPECT_FALSE(create_message(""));
  // Enums and files are not message types.
  EXPECT_FALSE(create_message("remote_session_type"));
}

}  // namespace
}  // namespace tapir::pb
