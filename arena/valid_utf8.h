#pragma once

// Peers' texts (a computer name, a computer number) go into the voice
// service's JSON, which must be valid UTF-8 whatever the peer sent.

#include <string>
#include <string_view>

namespace tapir::arena {

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal subpart: a lead byte and the continuation bytes that still fit
// it). Overlong forms, surrogates and code points beyond U+10FFFF are
// ill-formed. Valid text comes back unchanged byte for byte.
std::string with_valid_utf8(std::string_view text);

}  // namespace tapir::arena
