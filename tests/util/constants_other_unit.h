/*
 * Accessors returning another source file's copies of two constants.
 */
#pragma once

#include <string>

namespace constants_other_unit {

const std::wstring& console_svr_startup_event_name();
const std::wstring& main_service_name();

}  // namespace constants_other_unit
