#pragma once

#include <functional>
#include <memory>

namespace network {

// A scope on one thread during which connection writes are put off: a send
// whose push makes the calling thread its connection's writer registers the
// connection here instead of writing, and each registered connection is
// written once when the outermost scope ends (or at flush()). Frames sent in
// a row to one connection thus leave in one gathered write, and the peer is
// woken once for them. A scope opened while another is open on the same
// thread joins it. Frames sent by other threads meanwhile queue behind and go
// out with the same write.
//
//   {
//     network::write_batch_t batch;
//     for (const auto& m : messages) connector.send_msg(m);  // queued
//   }                                                        // written
//
// Senders (the transports) do:
//
//   if (write_batch_t::open()) write_batch_t::defer([self] { self->write_queued(); });
//   else write_queued();
//
// A sender is its connection's writer by then: when defer() or the write
// throws, the sender gives the connection up before the exception goes on,
// so that no connection waits for a writer that never comes.
//
// A registered write must stay callable until the scope ends: hold the
// connection by a shared pointer, or register only what outlives the scope.
class write_batch_t {
 public:
  using write_fn_t = std::function<void()>;

  write_batch_t();
  // The outermost scope writes every registered connection, also when an
  // exception leaves the scope; an exception of a write goes no further
  // (that write's connection has been given up).
  ~write_batch_t();
  write_batch_t(const write_batch_t&) = delete;
  write_batch_t& operator=(const write_batch_t&) = delete;

  // Writes what is registered so far; the scope stays open. A long batch
  // calls it now and then so that its first connections do not idle. Every
  // write runs even when one throws; the first exception is thrown after.
  void flush();

  // Whether a scope is open on this thread.
  static bool open();
  // Keeps a write for the end of this thread's open scope; with no scope
  // open, writes at once.
  static void defer(write_fn_t write);

 private:
  struct impl;
  // The outermost scope's registered writes; made at the first defer, so a
  // scope that sends nothing costs nothing. Empty in a joined scope.
  std::unique_ptr<impl> impl_;
  // Whether this scope opened the thread's batch (false: it joined one).
  bool outermost_;
};

}  // namespace network
