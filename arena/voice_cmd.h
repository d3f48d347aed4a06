#pragma once

// Voice announcements: every one is a voice_cli.voice_cmd whose voice_json
// names the texts the voice service speaks.
//
//   auto cmd = make_voice_cmd("", {0}, {}, {"12", "号机的玩家完成了守望先锋"});
//   send(cmd);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voice_cli.pb.h"

namespace tapir::arena {

// (theme, hosts, times, contents): sends one voice command to the main
// server. Called from several threads.
using voice_fn_t = std::function<void(const std::string& theme, const std::vector<std::uint32_t>& hosts,
                                      const std::vector<std::uint32_t>& times,
                                      const std::vector<std::string>& contents)>;

// The text as a JSON string: quoted, with '"', '\\' and control characters
// escaped and every ill-formed UTF-8 sequence replaced by U+FFFD; every other
// byte (valid UTF-8 included) copied as it is.
std::string json_quote(const std::string& text);

// The voice service's JSON text, byte for byte:
// { "hosts":[0,12], "contents":["a","b"],"theme":"T","pre_voice":"天下有情","times":[5,10]}
// The theme key is left out when the theme is empty.
std::string make_voice_json(const std::string& theme, const std::vector<std::uint32_t>& hosts,
                            const std::vector<std::uint32_t>& times,
                            const std::vector<std::string>& contents);

// A command of type common carrying make_voice_json; its routing field stays
// at the default (voice service).
std::shared_ptr<voice_cli::voice_cmd> make_voice_cmd(const std::string& theme,
                                                     const std::vector<std::uint32_t>& hosts,
                                                     const std::vector<std::uint32_t>& times,
                                                     const std::vector<std::string>& contents);

}  // namespace tapir::arena
