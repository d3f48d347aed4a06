#include "tools/send_match/send_frame.h"

#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "framework/pb/codec.h"

namespace tapir::dev {

void send_one_frame(const std::string& host, std::uint16_t port,
                    const google::protobuf::Message& message) {
  pb::frame_writer_t writer;
  writer.write_message(message);
  network::frame_buffer_t frame = pb::finish_frame(writer);

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  std::error_code ec;
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (!ec) asio::connect(socket, endpoints, ec);
  if (ec)
    throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                             ec.message());
  asio::write(socket, asio::buffer(*frame), ec);
  if (ec) throw std::runtime_error("cannot send: " + ec.message());
  // A plain close: the frame is already in the kernel's hands and the
  // service answers terminals through the main server, not here.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace tapir::dev
