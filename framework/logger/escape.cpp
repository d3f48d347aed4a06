/*
 * Copies text to a log stream in runs and stops only at bytes below 0x20 to write their escape, so
 * a line with no control bytes costs a single write.
 */
#include "framework/logger/escape.h"

namespace logger {

void write_escaped(std::ostream& os, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (p != end && static_cast<unsigned char>(*p) >= 0x20) ++p;
    if (p != run) os.write(run, p - run);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '\r': os.write("\\r", 2); break;
      case '\n': os.write("\\n", 2); break;
      case '\t': os.write("\\t", 2); break;
      default: {
        // For example, byte 0x1b becomes hex[1] and hex[11], written as \x1b.
        const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
        os.write(escaped, sizeof escaped);
      }
    }
  }
}

}  // namespace logger
