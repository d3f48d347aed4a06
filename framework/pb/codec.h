#pragma once

// The frame codec: one protobuf message per frame, little-endian,
//   u32 adler32 of bytes 8..end | u32 total length | u32 name length | name |
//   u32 body length | body
// Encoding: frame_writer_t, write_message, finish_frame.
// Decoding: frame_reader_t, read_message.
// The transports only need frame_header_size and frame_length_from_header.

#include "framework/pb/adler32.h"
#include "framework/pb/create_message.h"
#include "framework/pb/frame_header.h"
#include "framework/pb/frame_reader.h"
#include "framework/pb/frame_writer.h"
#include "framework/pb/message_ptr.h"
#include "framework/pb/prototype_cache.h"
#include "framework/pb/share_message.h"
#include "framework/pb/type_name.h"
