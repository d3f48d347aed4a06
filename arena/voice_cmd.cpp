/*
 * Builds the voice service's JSON text by hand and wraps it in a voice_cli command. make_voice_cmd
 * calls make_voice_json, which writes the number lists with append_numbers and each text with
 * json_quote. json_quote first passes the text through with_valid_utf8 and then escapes it.
 */
#include "arena/voice_cmd.h"

#include <cstdio>

#include "arena/valid_utf8.h"

namespace tapir::arena {

namespace {

void append_numbers(std::string& out, const std::vector<std::uint32_t>& numbers) {
  // A comma goes before every element but the first, so {0,12} gives "0,12". An empty vector
  // writes nothing, which leaves "[]".
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(numbers[i]);
  }
}

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out;
  // This is only a lower bound: escapes and the 3-byte U+FFFD replacements can make the output
  // longer.
  out.reserve(text.size() + 2);
  out += '"';
  // Bytes are read as unsigned char, so UTF-8 bytes 0x80 and above reach the default case as
  // values of at least 0x20 and are copied unchanged.
  for (unsigned char c : with_valid_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string make_voice_json(const std::string& theme, const std::vector<std::uint32_t>& hosts,
                            const std::vector<std::uint32_t>& times,
                            const std::vector<std::string>& contents) {
  std::string json = "{ \"hosts\":[";
  append_numbers(json, hosts);
  json += "], \"contents\":[";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i != 0) json += ',';
    json += json_quote(contents[i]);
  }
  json += "],";
  // When the theme is empty, "pre_voice" follows "]," directly.
  if (!theme.empty()) {
    json += "\"theme\":";
    json += json_quote(theme);
    json += ',';
  }
  json += "\"pre_voice\":\"天下有情\",";
  json += "\"times\":[";
  append_numbers(json, times);
  json += "]}";
  return json;
}

std::shared_ptr<voice_cli::voice_cmd> make_voice_cmd(const std::string& theme,
                                                     const std::vector<std::uint32_t>& hosts,
                                                     const std::vector<std::uint32_t>& times,
                                                     const std::vector<std::string>& contents) {
  auto cmd = std::make_shared<voice_cli::voice_cmd>();
  cmd->set_cmd(voice_cli::voice_cmd::common);
  cmd->set_voice_json(make_voice_json(theme, hosts, times, contents));
  return cmd;
}

}  // namespace tapir::arena
