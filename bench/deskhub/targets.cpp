/*
 * Implements the three fan-out targets behind target_t, along with the receiver pool and the
 * blocking sender they share. Each target's open() adds receivers one at a time to the pool's
 * io_context, waits until each is registered or subscribed, then connects the sender. The
 * benchmark writes wrap(frame) through the sender and reads the results off the receivers. deskhub
 * and Redis run as child processes in temp folders of their own, while the raw forwarder runs
 * inside this process. close() drops the sender before the receivers.
 */
#include "bench/deskhub/targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "bench/deskhub/process_cpu.h"
#include "bench/deskhub/raw_forwarder.h"
#include "common.pb.h"
#include "framework/pb/frame_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fanout {

using namespace std::chrono_literals;

// --- receiver_pool_t --------------------------------------------------------

receiver_pool_t::receiver_pool_t(unsigned threads) : guard_(asio::make_work_guard(io_)) {
  std::vector<std::future<int>> ids;
  for (unsigned i = 0; i < threads; ++i) {
    // Each thread reports its own id before running io_. The constructor waits on every future, so
    // thread_ids() is complete when it returns.
    std::promise<int> id;
    ids.push_back(id.get_future());
    threads_.emplace_back([this, id = std::move(id)]() mutable {
      id.set_value(current_thread_id());
      // The work guard keeps run() from returning while no receiver has started reading.
      io_.run();
    });
  }
  for (auto& id : ids) thread_ids_.push_back(id.get());
}

receiver_pool_t::~receiver_pool_t() {
  // The receivers are cleared only after the threads are joined, so no read handler can run
  // against a destroyed receiver.
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  receivers_.clear();
}

receiver_t& receiver_pool_t::add(framing_t framing, std::size_t capacity) {
  // Held by unique_ptr so the returned reference stays valid as the vector grows.
  receivers_.push_back(std::make_unique<receiver_t>(io_, framing, capacity));
  return *receivers_.back();
}

// --- sender_t ---------------------------------------------------------------

sender_t::~sender_t() { close(); }

bool sender_t::connect(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int fd = fd_;
  // Reads and discards until the peer closes or an error occurs, so replies such as Redis's answer
  // to each PUBLISH never fill the socket and stall write().
  drain_ = std::thread([fd] {
    char sink[64 * 1024];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  return true;
}

bool sender_t::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Loops over partial sends; MSG_NOSIGNAL makes a closed peer give an error return instead of
    // SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sender_t::close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  if (drain_.joinable()) drain_.join();
  ::close(fd_);
  fd_ = -1;
}

// --- targets ----------------------------------------------------------------

target_t::~target_t() = default;

void target_t::close() {
  sender.close();
  if (pool_) {
    for (auto& r : pool_->receivers()) r->close();
  }
  // Cleared so a second close() leaves the receivers alone.
  pool_ = nullptr;
}

namespace {

constexpr std::uint16_t main_port = 22201;
constexpr std::uint16_t relay_port = 22202;
// Messages the relay replays to every console when one announces itself.
constexpr std::size_t console_replay = 10;
constexpr char channel[] = "fanout";

// A session_type frame that tells the relay what kind of peer the connection is.
std::string announcement(remote_session_type type) {
  session_type msg;
  msg.set_type(type);
  tapir::pb::frame_writer_t writer;
  writer.write_message(msg);
  auto frame = tapir::pb::finish_frame(writer);
  return std::string(frame->data(), frame->size());
}

std::uint16_t free_port() {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor closes on return, leaving that port
  // for Redis to bind.
  asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

class relay_target_t : public target_t {
 public:
  relay_target_t() {
    if (!test_support::port_is_free(main_port) || !test_support::port_is_free(relay_port)) {
      std::fprintf(stderr, "deskhub: 22201 or 22202 is taken (run under the ports lock)\n");
      return;
    }
    // Stands in for the main server on 22201, which the relay connects to.
    main_ = std::make_unique<test_support::fake_server_t>(main_port);
    if (!main_->listening()) return;
    const std::string exe = test_support::install_copy(TAPIR_BIN_DIR "/deskhub", dir_.path());
    proc_ = std::make_unique<test_support::child_process_t>(exe, std::vector<std::string>{},
                                                            dir_.path(), dir_.file("output.txt"));
    ready_ = test_support::wait_port_open(relay_port) &&
             main_->inbox.wait_for<session_type>(1);
    if (!ready_) std::fprintf(stderr, "deskhub did not start:\n%s\n", proc_->output().c_str());
  }
  ~relay_target_t() override {
    if (proc_) proc_->stop(SIGTERM, 5s);
  }

  std::string name() const override { return "deskhub"; }
  bool ready() const override { return ready_; }
  std::string cpu_stat_path() const override {
    return proc_ ? process_stat_path(proc_->pid()) : std::string();
  }

  // Receivers are connected one after another, each awaited before the next, so every one is
  // registered before the sender exists.
  bool open(std::size_t n, receiver_pool_t& pool, std::size_t capacity) override {
    pool_ = &pool;
    const std::string console = announcement(console_session);
    for (std::size_t i = 0; i < n; ++i) {
      receiver_t& r = pool.add(framing_t::relay, capacity);
      if (!r.connect(relay_port) || !r.write(console)) return false;
      r.start();
      // Registered once its own replay has arrived.
      if (!test_support::wait_until([&] { return r.messages() >= console_replay; })) return false;
    }
    // Not a console, so it gets none of what it sends.
    return sender.connect(relay_port) && sender.write(announcement(lottery_session));
  }

  std::string wrap(const std::string& frame) const override { return frame; }

 private:
  test_support::temp_dir_t dir_{"deskhub-bench"};
  std::unique_ptr<test_support::fake_server_t> main_;
  std::unique_ptr<test_support::child_process_t> proc_;
  bool ready_ = false;
};

class redis_target_t : public target_t {
 public:
  // The port is chosen before Redis starts, so it can be passed on the command line.
  redis_target_t() : port_(free_port()) {
    // TAPIR_REDIS_SERVER names another server program (or, for a check of
    // this path, one that is not there).
    const char* override_exe = std::getenv("TAPIR_REDIS_SERVER");
    const std::string exe = override_exe ? override_exe : "/usr/bin/redis-server";
    if (!std::filesystem::exists(exe)) {
      missing_ = exe + " not found; install it with: sudo apt-get install redis-server";
      std::fprintf(stderr, "redis: %s\n", missing_.c_str());
      return;
    }
    // No persistence, loopback only, and no output-buffer limit for the
    // subscribers (a blast must not get them cut off).
    proc_ = std::make_unique<test_support::child_process_t>(
        exe,
        std::vector<std::string>{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                                 "", "--appendonly", "no", "--client-output-buffer-limit",
                                 "pubsub 0 0 0", "--dir", dir_.path(), "--logfile", ""},
        dir_.path(), dir_.file("output.txt"));
    ready_ = test_support::wait_port_open(port_);
    if (!ready_) std::fprintf(stderr, "redis did not start:\n%s\n", proc_->output().c_str());
  }
  ~redis_target_t() override {
    if (proc_) proc_->stop(SIGTERM, 5s);
  }

  std::string name() const override { return "redis"; }
  bool ready() const override { return ready_; }
  std::string cpu_stat_path() const override {
    return proc_ ? process_stat_path(proc_->pid()) : std::string();
  }

  bool open(std::size_t n, receiver_pool_t& pool, std::size_t capacity) override {
    pool_ = &pool;
    // With the 6-character channel this is "*2\r\n$9\r\nSUBSCRIBE\r\n$6\r\nfanout\r\n".
    const std::string subscribe = "*2\r\n$9\r\nSUBSCRIBE\r\n$" +
                                  std::to_string(sizeof channel - 1) + "\r\n" + channel + "\r\n";
    for (std::size_t i = 0; i < n; ++i) {
      receiver_t& r = pool.add(framing_t::resp, capacity);
      if (!r.connect(port_) || !r.write(subscribe)) return false;
      r.start();
      // Redis delivers a PUBLISH only to clients already subscribed, so each subscription must be
      // confirmed before the sender starts.
      if (!test_support::wait_until([&] { return r.subscribed(); })) return false;
    }
    // The Redis sender needs no announcement; what Redis answers is discarded by the drain thread.
    return sender.connect(port_);
  }

  std::string wrap(const std::string& frame) const override {
    return publish_command(channel, frame);
  }

 private:
  test_support::temp_dir_t dir_{"redis-bench"};
  std::uint16_t port_;
  std::unique_ptr<test_support::child_process_t> proc_;
  bool ready_ = false;
};

class raw_target_t : public target_t {
 public:
  std::string name() const override { return "raw forwarder"; }
  std::string key() const override { return "raw"; }
  bool ready() const override { return true; }
  // The forwarder is a thread of this process.
  std::string cpu_stat_path() const override {
    return forwarder_ ? own_thread_stat_path(forwarder_->thread_id()) : std::string();
  }

  bool open(std::size_t n, receiver_pool_t& pool, std::size_t capacity) override {
    pool_ = &pool;
    // Created for n receivers, each of which connects to its receiver port with no handshake.
    forwarder_ = std::make_unique<raw_forwarder_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      receiver_t& r = pool.add(framing_t::relay, capacity);
      if (!r.connect(forwarder_->receiver_port())) return false;
      r.start();
    }
    return sender.connect(forwarder_->sender_port());
  }

  std::string wrap(const std::string& frame) const override { return frame; }

  void close() override {
    // The forwarder ends once the sender is gone and it has passed on the
    // rest; the receivers read until then.
    sender.close();
    // Resetting the forwarder waits until it has passed the sender's rest on. The base close()
    // then closes the receivers, and its second sender.close() does nothing because the descriptor
    // is already -1.
    forwarder_.reset();
    target_t::close();
  }

 private:
  std::unique_ptr<raw_forwarder_t> forwarder_;
};

}  // namespace

// Each factory returns a target whose ready() should be checked before open().
std::unique_ptr<target_t> make_relay_target() { return std::make_unique<relay_target_t>(); }
std::unique_ptr<target_t> make_redis_target() { return std::make_unique<redis_target_t>(); }
std::unique_ptr<target_t> make_raw_target() { return std::make_unique<raw_target_t>(); }

}  // namespace fanout
