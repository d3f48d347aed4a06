/*
 * Polls a condition every 10 ms until a deadline, and probes loopback TCP ports by trying to
 * connect.
 */
#include "tests/support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace test_support {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // The steady clock keeps wall clock steps from moving the deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    // One last check after the deadline counts a condition that became true during the final
    // sleep.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

static bool can_connect(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful connect means something listens; the socket is closed at once either way.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool wait_port_open(unsigned short port, std::chrono::milliseconds timeout) {
  return wait_until([port] { return can_connect(port); }, timeout);
}

// Any failed connect counts as free, not just a refused one.
bool port_is_free(unsigned short port) { return !can_connect(port); }

}  // namespace test_support
