#include "framework/pb/adler32.h"

#include <zlib.h>

namespace tapir::pb {

std::uint32_t adler32(const void* data, std::uint32_t length) {
  // zlib's routine is the published algorithm with the same start value.
  return static_cast<std::uint32_t>(
      ::adler32(1UL, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

}  // namespace tapir::pb
