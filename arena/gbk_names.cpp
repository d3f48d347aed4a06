#include "arena/gbk_names.h"

#include "arena/text.h"

namespace tapir::arena {

std::string gbk_names_t::of(const std::string& utf8) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = converted_.find(utf8);
    if (found != converted_.end()) return found->second;
  }
  // Converted outside the lock; two threads converting one name agree.
  std::string gbk = to_gbk(utf8);
  std::lock_guard<std::mutex> lock(mutex_);
  if (converted_.size() >= max_names) converted_.clear();
  converted_.emplace(utf8, gbk);
  return gbk;
}

}  // namespace tapir::arena
