#pragma once

#include <memory>
#include <vector>

namespace network {

// One whole frame from its first byte, shared between the codec and a
// pending write (or a read in progress) so it lives until both are done.
using buffer_t = std::vector<char>;
using frame_buffer_t = std::shared_ptr<buffer_t>;

}  // namespace network
