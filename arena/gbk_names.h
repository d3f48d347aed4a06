#pragma once

// GBK forms of the names the judgement logs. The same player and activity
// names come back in every match and every activity, so each is converted
// once; the table starts over when it grows past a bound, so a stream of new
// players cannot make it grow without end. Any thread.
//
//   gbk_names_t names;
//   write_log(log, logger::info, format, names.of(activity_name), names.of(player));

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tapir::arena {

class gbk_names_t {
 public:
  // The same text as to_gbk(utf8).
  std::string of(const std::string& utf8);

 private:
  static constexpr std::size_t max_names = 4096;

  std::mutex mutex_;
  std::unordered_map<std::string, std::string> converted_;
};

}  // namespace tapir::arena
