#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "client.pb.h"
#include "common.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "framework/logger/level.h"
#include "framework/net/session.h"
#include "tapir_http.pb.h"
#include "voice_cli.pb.h"

namespace tapir::deskhub {

using session_ptr_t = std::shared_ptr<network::session_t>;
// Ordered by the session object's address.
using session_set_t = std::set<session_ptr_t>;
using state_t = console::server_status_state_type;

// The relay's shared state: which local session announced which service
// type (the registry), and the last known state a console must be shown
// when it connects (the cache). Called from the server's I/O threads and the
// connector's I/O thread; every call is atomic.
//
// Two mutexes, one for the registry and one for the cache, never held
// together. Cached messages never leave the object: getters hand out deep
// copies, setters copy into the cache.
class relay_data_t {
 public:
  explicit relay_data_t(log_callback_t log);
  relay_data_t(const relay_data_t&) = delete;
  relay_data_t& operator=(const relay_data_t&) = delete;

  // --- registry ---

  // Registers the session under type and tags it with the type. A session
  // has one registration: announcing another type moves it there. Always true.
  bool add_session(remote_session_type type, const session_ptr_t& session);
  // The announced type of a session; 0 (with a debug line) when it never
  // announced one.
  remote_session_type session_type_of(const session_ptr_t& session) const;
  // True when the session has announced a type; logs nothing.
  static bool has_announced(const session_ptr_t& session);
  // Takes the session out of its type's set; the type's entry stays.
  void remove_session(const session_ptr_t& session);
  // Calls fn with the set of type, under the registry mutex; false when the
  // type never had a session.
  bool for_each_session(remote_session_type type,
                        const std::function<void(const session_set_t&)>& fn);
  // Forgets every registration (the sessions are not closed).
  void clear();

  // --- cache: whole messages ---

  void set_all_broadcast(const console::all_broadcast& m);
  void set_netbar_info(const core::netbar_info& m);
  void set_failed(const failed& m);
  void set_music_playlist(const tapir_http::music_playlist_ack& m);
  void set_evasion_setting(const console::evasion_setting_ack& m);
  void set_music_state(const voice_cli::music_state& m);
  void set_music_volume(const voice_cli::music_volume& m);
  void set_announcement(const core::push_official_announcement& m);
  void set_pc_info_map(const client::pc_info_map& m);
  // Replaced by the main server's message only.
  void set_http_svr_info(const core::http_svr_info& m);

  std::shared_ptr<console::all_broadcast> get_all_broadcast() const;
  std::shared_ptr<console::online_info> get_online_info() const;
  std::shared_ptr<core::http_svr_info> get_http_svr_info() const;
  std::shared_ptr<core::netbar_info> get_netbar_info() const;
  std::shared_ptr<failed> get_failed() const;
  std::shared_ptr<tapir_http::music_playlist_ack> get_music_playlist() const;
  std::shared_ptr<console::evasion_setting_ack> get_evasion_setting() const;
  std::shared_ptr<voice_cli::music_state> get_music_state() const;
  std::shared_ptr<voice_cli::music_volume> get_music_volume() const;
  std::shared_ptr<core::push_official_announcement> get_announcement() const;
  std::shared_ptr<client::pc_info_map> get_pc_info_map() const;

  // --- cache: the status and the counts ---

  // Marks the status as the relay's own (from console_session), then copies it.
  std::shared_ptr<console::server_status> get_status();
  state_t main_svr_state() const;
  void set_main_svr_state(state_t state);
  void set_voice_state(state_t state);
  void set_proxy_state(state_t state);
  void set_console_state(state_t state);
  void set_ranking_list_state(state_t state);
  // The status reported by the recharge service becomes the cached one, but
  // the states the relay knows better (main server, voice, console, proxy)
  // keep their cached values. Everything else, the ranking state included,
  // is taken as it arrived, set or not.
  void update_from_charge(const console::server_status& received);

  // Counts reported by local sessions.
  void set_online_counts(std::uint32_t online, std::uint32_t total);
  // Count reported by the main server.
  void set_loggin_client_num(std::uint32_t logged_in);

 private:
  log_callback_t log_;

  mutable std::mutex registry_mutex_;
  std::map<remote_session_type, session_set_t> registry_;

  mutable std::mutex state_mutex_;
  console::all_broadcast all_broadcast_;
  console::server_status status_;
  console::online_info online_info_;
  core::netbar_info netbar_info_;
  core::http_svr_info http_svr_info_;
  tapir_http::music_playlist_ack music_playlist_;
  failed failed_;
  console::evasion_setting_ack evasion_setting_;
  voice_cli::music_state music_state_;
  voice_cli::music_volume music_volume_;
  core::push_official_announcement announcement_;
  client::pc_info_map pc_info_map_;
};

}  // namespace tapir::deskhub
