/*
 * Finds the running executable's folder by reading the /proc/self/exe link and cutting the path
 * after its last slash, or gives "./" when the link can't be read.
 */
#include "framework/util/paths.h"

#include <unistd.h>

#include <string>

namespace util {

std::filesystem::path exe_dir() {
  std::string name(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", name.data(), name.size());
    if (n < 0) return "./";
    // readlink neither terminates nor reports truncation, so a result filling the whole buffer may
    // be cut short; the buffer then doubles (256, 512, …) and it reads again.
    if (static_cast<std::size_t>(n) < name.size()) {
      name.resize(static_cast<std::size_t>(n));
      break;
    }
    name.resize(name.size() * 2);
  }
  std::string::size_type slash = name.rfind('/');
  if (slash == std::string::npos) return "./";
  return name.substr(0, slash + 1);
}

}  // namespace util
