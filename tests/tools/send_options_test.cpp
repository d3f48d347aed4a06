// send-match's command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/send_match/options.h"

namespace {

using tapir::dev::parse_send_options;
using tapir::dev::send_options_t;
using tapir::dev::usage_error;

// The options read from args, or the usage error's text.
std::string outcome(std::vector<std::string> args, send_options_t* out = nullptr) {
  // The parser expects argv[0] to be the program name, as from a real command line.
  args.insert(args.begin(), "send-match");
  std::vector<char*> argv;
  // argv points into args' strings, so args must stay alive and unchanged while parsing.
  for (auto& a : args) argv.push_back(a.data());
  try {
    send_options_t options = parse_send_options(static_cast<int>(argv.size()), argv.data());
    if (out) *out = options;
    return "ok";
  } catch (const usage_error& e) {
    // The usage error's text is returned so cases compare it directly with the expected message.
    return e.what();
  }
}

TEST(send_options, reads_every_option_in_order) {
  send_options_t o;
  // --win then --loss: the later one leaves win false; --kills 0 gives a set value of 0, distinct
  // from absent.
  ASSERT_EQ(outcome({"--host", "10.0.0.2", "--port", "15600", "--file", "m.txt", "--kills", "0", "--win",
                     "--loss", "-h"},
                    &o),
            "ok");
  EXPECT_EQ(o.host, "10.0.0.2");
  EXPECT_EQ(o.port, 15600);
  EXPECT_EQ(o.file, "m.txt");
  EXPECT_EQ(o.kills, 0u);
  EXPECT_EQ(o.win, false);
  EXPECT_TRUE(o.help);

  // No arguments give the defaults, with no kills or result override.
  ASSERT_EQ(outcome({}, &o), "ok");
  EXPECT_EQ(o.port, 15501);
  EXPECT_FALSE(o.kills.has_value());
  EXPECT_FALSE(o.win.has_value());
  EXPECT_FALSE(o.help);
}

TEST(send_options, refuses_what_it_cannot_use) {
  // Ports 0 and 65536 fall just outside 1 to 65535; 4294967296 is one past the largest 32-bit
  // unsigned value.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"--win", "extra"}, "unknown option: extra"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "0"}, "bad port: 0"},
      {{"--port", "65536"}, "bad port: 65536"},
      {{"--port", "80x"}, "bad port: 80x"},
      {{"--port", ""}, "bad port: "},
      {{"--kills", "-1"}, "bad kills: -1"},
      {{"--kills", "4294967296"}, "bad kills: 4294967296"},
      // A sign after blanks is still a sign, not a huge number wrapped round.
      {{"--kills", " -0"}, "bad kills:  -0"},
      {{"--port", " -18446744073709551615"}, "bad port:  -18446744073709551615"},
  };
  // c.args.back() names the failing case; every case has at least one argument.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.args), c.error) << c.args.back();
}

}  // namespace
