/*
 * Converts UTF-8 text to GBK by way of a wide string.
 */
#include "arena/text.h"

#include "framework/util/text.h"

namespace tapir::arena {

std::string to_gbk(const std::string& utf8) { return util::wide_to_gbk(util::utf8_to_wide(utf8)); }

}  // namespace tapir::arena
