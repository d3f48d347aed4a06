/*
 * Fills each sample slot from a fixed file name in one folder, one shared pointer per message. The
 * first file that fails throws, and no samples_t is returned.
 */
#include "tools/mainsrv_dev/samples.h"

#include "tools/mainsrv_dev/text_file.h"

namespace tapir::dev {

namespace {

// Creates a fresh Msg and fills it from dir/file. Any exception from load_text_file passes
// straight through.
template <typename Msg>
std::shared_ptr<Msg> load(const std::string& dir, const char* file) {
  auto message = std::make_shared<Msg>();
  load_text_file(dir + "/" + file, *message);
  return message;
}

}  // namespace

samples_t load_samples(const std::string& dir) {
  samples_t samples;
  samples.basic_config = load<arena::basic_config>(dir, "basic_config.txt");
  samples.activilys = load<arena::activilys>(dir, "activilys.txt");
  samples.center_user_login = load<client::center_user_login>(dir, "center_user_login.txt");
  samples.netbar_info = load<core::netbar_info>(dir, "netbar_info.txt");
  return samples;
}

}  // namespace tapir::dev
