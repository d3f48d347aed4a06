#pragma once

#include <memory>
#include <string_view>

#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// Creates messages by type name like create_message, remembering each
// type's generated prototype once it has been found. A receiver then skips
// the generated pool's lookup (which takes the pool's lock on every call)
// and never copies the name out of the frame. Names that find no type are
// not remembered, so a peer cannot make it grow.
//
//   prototype_cache_t prototypes;            // one per endpoint
//   message_ptr_t m = prototypes.create(name);
//
// Any number of threads may call create at once.
class prototype_cache_t {
 public:
  prototype_cache_t();
  ~prototype_cache_t();
  prototype_cache_t(const prototype_cache_t&) = delete;
  prototype_cache_t& operator=(const prototype_cache_t&) = delete;

  // Same result as create_message(std::string(full_name)).
  message_ptr_t create(std::string_view full_name) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::pb
