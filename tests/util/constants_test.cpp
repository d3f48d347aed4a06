/*
 * Checks the suite's service and event names against their literal values, and checks that a
 * second source file sees equal values at a different address. The different address shows that
 * each source file holds its own copy.
 */
#include "framework/util/constants.h"

#include <gtest/gtest.h>

#include "tests/util/constants_other_unit.h"

namespace {

TEST(constants, hold_the_suites_names) {
  EXPECT_EQ(util::main_service_name, L"KTapir");
  EXPECT_EQ(util::proxy_service_name, L"KTapirProxySvr");
  EXPECT_EQ(util::lol_service_name, L"KTapirLOLSvr");
  EXPECT_EQ(util::charge_proxy_service_name, L"KTapirChargeProxy");
  EXPECT_EQ(util::main_update_event_name, L"Global\\main_update_event");
  EXPECT_EQ(util::main_svr_startup_event_name, L"Global\\main_svr_startup_event");
  EXPECT_EQ(util::console_svr_startup_event_name, L"Global\\console_svr_startup_event");
  EXPECT_EQ(util::recharge_svr_startup_event_name, L"Global\\recahrge_svr_startup_event");
}

TEST(constants, every_source_file_has_its_own_equal_copy) {
  EXPECT_EQ(constants_other_unit::console_svr_startup_event_name(), util::console_svr_startup_event_name);
  EXPECT_EQ(constants_other_unit::main_service_name(), util::main_service_name);
  // The values above are equal, yet the addresses differ, so the two source files do not share one
  // object.
  EXPECT_NE(&constants_other_unit::console_svr_startup_event_name(), &util::console_svr_startup_event_name);
}

}  // namespace
