#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "framework/net/frame_buffer.h"

namespace network {

class session_t;
using session_ptr_t = std::shared_ptr<session_t>;

// Callables the endpoints give their transports. The transports know a frame
// only by its 8-byte header; decoding happens above them.

// Every failure a transport reports; only the code, not which operation.
using error_callback_t = std::function<void(const std::error_code&)>;
// Size of the frame header (8).
using header_size_fn_t = std::function<std::uint32_t()>;
// Total frame length announced by the header bytes; 0 when invalid.
using frame_length_fn_t = std::function<std::uint32_t(const char* header)>;

// Client side: one complete received frame (its first length bytes),
// readable only during the call.
using frame_callback_t = std::function<void(const char* frame, std::uint32_t length)>;
// Client side: builds the frame the periodic sender writes (the heartbeat).
using frame_builder_t = std::function<frame_buffer_t()>;
// Client side: called after a failed write; true asks for a reconnect.
using disconnect_callback_t = std::function<bool()>;
// Client side: after every successful connect; also the services' on-connected
// and on-disconnected.
using connect_callback_t = std::function<void()>;

// Whether debug lines are wanted; an endpoint given one skips building the
// text of a debug line nobody will keep. Empty: always wanted.
using debug_enabled_fn_t = std::function<bool()>;

// Server side: one complete frame of a session (its first length bytes),
// where the read put it: readable only during the call.
using session_frame_callback_t =
    std::function<void(const session_ptr_t&, const char* frame, std::uint32_t length)>;
// Server side: a session's send would have queued more than
// session_send_limit bytes; queued_bytes were waiting. The session is being
// closed.
using session_overflow_callback_t =
    std::function<void(const session_ptr_t&, std::size_t queued_bytes)>;
// Server side: on-session-connected and on-session-closed.
using session_callback_t = std::function<void(session_ptr_t)>;

// Smallest total length refused on receipt: a peer announcing this much or
// more is cut off instead of making us allocate for it.
constexpr std::uint32_t frame_length_limit = 10485760;  // 0xA00000

// Most bytes that may wait to be sent on one server session. A peer that
// stops reading is cut off here instead of growing our memory without end.
constexpr std::size_t session_send_limit = std::size_t(32) << 20;

// Most bytes one socket read takes (into a buffer each I/O thread keeps).
constexpr std::size_t read_step_max = 65536;

}  // namespace network
