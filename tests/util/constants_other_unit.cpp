// A second source file that includes the constants: it carries copies of
// its own.

#include "tests/util/constants_other_unit.h"

#include "framework/util/constants.h"

namespace constants_other_unit {

const std::wstring& console_svr_startup_event_name() { return util::console_svr_startup_event_name; }
const std::wstring& main_service_name() { return util::main_service_name; }

}  // namespace constants_other_unit
