#pragma once

// Maps a message type to the service's handler for it, per endpoint.
//
//   table.reg_handler<core::netbar_info>(
//       [this](const session_ptr_t& s, const std::shared_ptr<core::netbar_info>& m) {
//         return on_netbar_info(s, m);   // reply, or nullptr for none
//       });
//   table.reg_handler<heartbeat>(std::bind(&svc_t::on_heartbeat, this, std::placeholders::_1));
//   table.set_default_handler([this](const session_ptr_t& s, const message_ptr_t& m) { ... });
//   message_ptr_t reply = table.dispatch(session, message);
//
// Filled before the endpoint starts, only read afterwards (no lock).

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/pb/message_ptr.h"

namespace network {
class session_t;
}

namespace tapir::pb {

// Empty for messages that came through a connector.
using session_ptr_t = std::shared_ptr<network::session_t>;

// Handler of one message type: returns the reply, or an empty pointer.
template <typename Msg>
using message_handler_t =
    std::function<message_ptr_t(const session_ptr_t&, const std::shared_ptr<Msg>&)>;

// Handler for every type without one of its own; never replies.
using default_handler_t = std::function<void(const session_ptr_t&, const message_ptr_t&)>;

class reg_handler_base_t {
 public:
  virtual ~reg_handler_base_t() = default;
  virtual message_ptr_t handle(const session_ptr_t& session, const message_ptr_t& message) = 0;
};

namespace detail {

template <typename F, typename Msg>
constexpr bool takes_session_v =
    std::is_invocable_v<F&, const session_ptr_t&, const std::shared_ptr<Msg>&>;

// A callable that takes (session, message) is kept as it is; one that takes
// only the message (a member function bound to its object) drops the session.
template <typename Msg, typename F>
message_handler_t<Msg> make_message_handler(F&& f) {
  using fn_t = std::decay_t<F>;
  if constexpr (takes_session_v<fn_t, Msg>) {
    return message_handler_t<Msg>(std::forward<F>(f));
  } else {
    static_assert(std::is_invocable_v<fn_t&, const std::shared_ptr<Msg>&>,
                  "a handler takes (session, message) or (message) and returns the reply");
    return [fn = fn_t(std::forward<F>(f))](const session_ptr_t&,
                                           const std::shared_ptr<Msg>& message) mutable {
      return message_ptr_t(fn(message));
    };
  }
}

}  // namespace detail

template <typename Msg, typename F>
class reg_handler_holder_t : public reg_handler_base_t {
 public:
  explicit reg_handler_holder_t(F handler)
      : handler_(detail::make_message_handler<Msg>(std::move(handler))) {}

  message_ptr_t handle(const session_ptr_t& session, const message_ptr_t& message) override {
    // The table's key guarantees the type.
    return handler_(session, std::static_pointer_cast<Msg>(message));
  }

 private:
  message_handler_t<Msg> handler_;
};

class handler_table_t {
 public:
  // A later registration of the same type replaces the earlier one.
  template <typename Msg, typename F>
  void reg_handler(F handler) {
    static_assert(std::is_base_of_v<google::protobuf::Message, Msg>,
                  "handlers are registered for generated message classes");
    handlers_[Msg::descriptor()] =
        std::make_shared<reg_handler_holder_t<Msg, std::decay_t<F>>>(std::move(handler));
  }

  void set_default_handler(default_handler_t handler) { default_handler_ = std::move(handler); }

  // The registered handler's reply; else the default handler's call and no
  // reply. Throws std::runtime_error "not find this message[<name>]" when
  // neither exists; a handler's exception passes through.
  message_ptr_t dispatch(const session_ptr_t& session, const message_ptr_t& message) const;

 private:
  // Declared first so it is destroyed last, after the default handler.
  std::map<const google::protobuf::Descriptor*, std::shared_ptr<reg_handler_base_t>> handlers_;
  default_handler_t default_handler_;
};

}  // namespace tapir::pb
