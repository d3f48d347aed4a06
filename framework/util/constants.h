#pragma once

#include <string>

// Names of the suite's other programs and of its named events. Internal
// linkage: every source file that includes this carries its own copy.
namespace util {

static const std::wstring main_service_name = L"KTapir";
static const std::wstring proxy_service_name = L"KTapirProxySvr";
static const std::wstring lol_service_name = L"KTapirLOLSvr";
static const std::wstring charge_proxy_service_name = L"KTapirChargeProxy";

static const std::wstring main_update_event_name = L"Global\\main_update_event";
static const std::wstring main_svr_startup_event_name = L"Global\\main_svr_startup_event";
// Set by deskhub once its start has succeeded (util::set_startup_event).
static const std::wstring console_svr_startup_event_name = L"Global\\console_svr_startup_event";
static const std::wstring recharge_svr_startup_event_name = L"Global\\recahrge_svr_startup_event";

}  // namespace util
