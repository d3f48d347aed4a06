// Random and mutated frames: the reader only ever yields a message or throws
// one of its documented errors, and never reads outside the frame.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "tests/pb/frame_bytes.h"

namespace tapir::pb {
namespace {

// The type name as the frame holds it, when the bytes reach that far.
std::string name_in(const std::string& frame) {
  if (frame.size() < 12) return {};
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(frame[8 + i])) << (8 * i);
  if (n > frame.size() - 12) return {};
  return frame.substr(12, n);
}

// The error texts carry the name exactly as read; what() is a C string, so a
// name holding a zero byte shows only up to it.
bool documented_runtime_error(const std::string& what, const std::string& frame) {
  if (what == "check sum error") return true;
  for (const char* prefix : {"create message error [", "parse message error ["}) {
    const std::string full = prefix + name_in(frame) + "]";
    if (what == full.c_str()) return true;
  }
  return false;
}

class fuzzer {
 public:
  explicit fuzzer(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  // A valid frame of one of the common message types, random content.
  std::string valid_frame() {
    frame_writer_t writer;
    switch (below(4)) {
      case 0: writer.write_message(heartbeat()); break;
      case 1: {
        session_type m;
        m.set_type(static_cast<remote_session_type>(1 + below(21)));
        writer.write_message(m);
        break;
      }
      case 2: {
        failed m;
        m.set_msg(random_bytes(below(40)));
        writer.write_message(m);
        break;
      }
      default: {
        log_message m;
        // A string field: the library complains about text that is not UTF-8.
        m.set_file_name(std::string(below(10), static_cast<char>('a' + below(26))));
        if (below(2)) m.set_content(random_bytes(below(300)));
        writer.write_message(m);
        break;
      }
    }
    return test::bytes_of(finish_frame(writer));
  }

  // Flips, overwrites, cuts, extends; sometimes fixes the checksum afterwards
  // so the mutation reaches the length, name and body checks.
  std::string mutate(std::string frame) {
    const std::uint32_t edits = 1 + below(4);
    for (std::uint32_t i = 0; i < edits; ++i) {
      switch (below(6)) {
        case 0:
          if (!frame.empty()) frame[below(frame.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1:
          if (!frame.empty()) frame[below(frame.size())] = static_cast<char>(rng_());
          break;
        case 2: frame.resize(below(frame.size() + 1)); break;
        case 3: frame += random_bytes(below(16)); break;
        case 4:
          // A length word (total, name or body) set to something near or far.
          if (frame.size() >= 16) {
            const std::size_t at = std::vector<std::size_t>{4, 8, frame.size() - 4}[below(3)];
            std::string word;
            const std::uint32_t choices[] = {0, 1, 7, 8, static_cast<std::uint32_t>(frame.size()),
                                             static_cast<std::uint32_t>(frame.size()) + 1,
                                             0x7fffffffu, 0xffffffffu,
                                             static_cast<std::uint32_t>(rng_())};
            test::put_u32(word, choices[below(9)]);
            frame.replace(at, 4, word);
          }
          break;
        default: break;
      }
    }
    if (frame.size() >= 8 && below(2)) fix_checksum(frame);
    return frame;
  }

  static void fix_checksum(std::string& frame) {
    std::uint32_t total = 0;
    for (int i = 0; i < 4; ++i) total |= static_cast<std::uint32_t>(static_cast<unsigned char>(frame[4 + i])) << (8 * i);
    if (total < 8 || total > frame.size()) return;
    std::string sum;
    test::put_u32(sum, adler32(frame.data() + 8, total - 8));
    frame.replace(0, 4, sum);
  }

 private:
  std::mt19937 rng_;
};

// "ok", "oor" or "error", or a description of what should never happen.
std::string outcome(const network::frame_buffer_t& buffer) {
  const std::string frame(buffer->begin(), buffer->end());
  try {
    frame_reader_t reader(buffer);
    message_ptr_t message;
    reader.read_message(message);
    return message ? "ok" : "empty message";
  } catch (const std::out_of_range& e) {
    return std::string(e.what()) == "sizeof(T) + pos_ > bufLen_" ? "oor" : std::string("oor: ") + e.what();
  } catch (const std::runtime_error& e) {
    return documented_runtime_error(e.what(), frame) ? "error" : std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool expected(const std::string& o) { return o == "ok" || o == "oor" || o == "error"; }

TEST(codec_fuzz, random_bytes) {
  fuzzer f(20240601);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = f.random_bytes(f.below(64));
    if (bytes.size() >= 8 && f.below(2)) {
      // Plausible length word so some inputs get past the header.
      std::string word;
      test::put_u32(word, static_cast<std::uint32_t>(8 + f.below(static_cast<std::uint32_t>(bytes.size()) - 7)));
      bytes.replace(4, 4, word);
      fuzzer::fix_checksum(bytes);
    }
    const std::string o = outcome(test::buffer_of(bytes));
    ASSERT_TRUE(expected(o)) << o << " for " << test::hex(bytes);
  }
}

TEST(codec_fuzz, mutated_frames) {
  fuzzer f(1950);
  int decoded = 0, refused = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string bytes = f.mutate(f.valid_frame());
    const std::string o = outcome(test::buffer_of(bytes));
    ASSERT_TRUE(expected(o)) << o << " for " << test::hex(bytes);
    (o == "ok" ? decoded : refused)++;
  }
  // Both sides of the reader are exercised.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(refused, 1000);
}

TEST(codec_fuzz, mutated_frames_in_a_reused_buffer) {
  fuzzer f(1106);
  auto buffer = std::make_shared<network::buffer_t>();
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = f.mutate(f.valid_frame());
    if (buffer->size() < bytes.size()) buffer->resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer->begin());
    const std::string o = outcome(buffer);
    ASSERT_TRUE(expected(o)) << o << " for " << test::hex(bytes);
    // Whatever the leftovers, a frame that lies within its bytes decodes as
    // it does alone.
    if (bytes.size() >= 8 && frame_length_from_header(bytes.data()) <= bytes.size()) {
      ASSERT_EQ(o, outcome(test::buffer_of(bytes))) << test::hex(bytes);
    }
  }
}

}  // namespace
}  // namespace tapir::pb
