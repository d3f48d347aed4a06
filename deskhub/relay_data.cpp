/*
 * Holds the relay's shared state: a registry mapping each announced session type to its sessions,
 * and a cache of the last messages and status that consoles need. registry_mutex_ guards the
 * registry and state_mutex_ guards the cache, and no method here holds both at once. Setters
 * replace a cached message wholesale under the lock, while getters return deep copies that callers
 * send after unlocking. A session's announced type lives in its context, which add_session sets
 * and the other registry methods read.
 */
#include "deskhub/relay_data.h"

#include "framework/logger/write_log.h"

namespace tapir::deskhub {

namespace {

using lock_t = std::lock_guard<std::mutex>;
using type_tag_t = network::context_holder_t<remote_session_type>;

constexpr auto normal = console::server_status_state_type_normal;
constexpr auto disconnect = console::server_status_state_type_disconnect;

// A copy that shares nothing with the cache, so it can be sent or changed
// after the mutex is released.
template <typename M>
std::shared_ptr<M> deep_copy(const M& cached) {
  auto copy = std::make_shared<M>();
  copy->CopyFrom(cached);
  return copy;
}

template <typename M>
void replace(M& cached, const M& received) {
  // Self-assignment guard: without it, Clear would empty the source before MergeFrom read it.
  if (&cached == &received) return;
  // Clear followed by MergeFrom leaves exactly the received fields; a field unset in received but
  // set in the cache ends up unset.
  cached.Clear();
  cached.MergeFrom(received);
}

// The type a session announced, or nullptr.
const remote_session_type* tag_of(const session_ptr_t& session) {
  // A session that never announced has no context. One registered by add_session carries a
  // context_holder_t whose value points at the stored type.
  if (!session || !session->context) return nullptr;
  return static_cast<const remote_session_type*>(session->context->value());
}

}  // namespace

relay_data_t::relay_data_t(log_callback_t log) : log_(std::move(log)) {
  // These are the defaults consoles see before any update: main server normal, music volume 70,
  // evasion enabled with timelong 300 and opt nodo.
  status_.set_main_svr_state(normal);
  music_volume_.set_volume(70);
  evasion_setting_.set_enable(true);
  evasion_setting_.set_evasion_timelong(300);
  evasion_setting_.set_opt(console::evasion_setting_ack_evasion_opt_nodo);
}

// --- registry ---

bool relay_data_t::add_session(remote_session_type type, const session_ptr_t& session) {
  lock_t lock(registry_mutex_);
  // One registration per session: a new announcement moves it, so a closed
  // session never lingers in the set of a type it announced earlier.
  if (const remote_session_type* earlier = tag_of(session); earlier && *earlier != type) {
    auto it = registry_.find(*earlier);
    if (it != registry_.end()) it->second.erase(session);
  }
  // operator[] creates the type's set on first use. Inserting a session already in the set changes
  // nothing, so repeating the same announcement does no harm.
  registry_[type].insert(session);
  // Replaces any earlier tag, still under the lock, after the registry has been updated.
  session->context = std::make_shared<type_tag_t>(type);
  return true;
}

remote_session_type relay_data_t::session_type_of(const session_ptr_t& session) const {
  if (const remote_session_type* type = tag_of(session)) return *type;
  write_log(log_, logger::debug, "when find session, is not exist[ip=%s]",
            session ? session->remote_address : std::string());
  // Returns type 0 for a session with no tag, so callers cannot tell it apart from a session that
  // announced the enum value 0.
  return static_cast<remote_session_type>(0);
}

bool relay_data_t::has_announced(const session_ptr_t& session) {
  return tag_of(session) != nullptr;
}

void relay_data_t::remove_session(const session_ptr_t& session) {
  const remote_session_type type = session_type_of(session);
  lock_t lock(registry_mutex_);
  auto it = registry_.find(type);
  // erase does nothing when the session is not in that type's set, for example when an untagged
  // session looks up type 0.
  if (it != registry_.end()) it->second.erase(session);
}

bool relay_data_t::for_each_session(remote_session_type type,
                                    const std::function<void(const session_set_t&)>& fn) {
  lock_t lock(registry_mutex_);
  auto it = registry_.find(type);
  // false means no session of that type ever registered. A type whose sessions have all been
  // removed keeps an empty set and returns true.
  if (it == registry_.end()) return false;
  // fn runs while registry_mutex_ is held, so it sees a stable set. It must not call add_session,
  // remove_session, for_each_session or clear on this object, since each would lock the same
  // std::mutex again.
  fn(it->second);
  return true;
}

void relay_data_t::clear() {
  lock_t lock(registry_mutex_);
  // Tags already stored on sessions stay, so has_announced still returns true for them afterwards.
  registry_.clear();
}

// --- cache: whole messages ---

void relay_data_t::set_all_broadcast(const console::all_broadcast& m) {
  lock_t lock(state_mutex_);
  replace(all_broadcast_, m);
}

void relay_data_t::set_netbar_info(const core::netbar_info& m) {
  lock_t lock(state_mutex_);
  replace(netbar_info_, m);
}

void relay_data_t::set_failed(const failed& m) {
  lock_t lock(state_mutex_);
  replace(failed_, m);
}

void relay_data_t::set_music_playlist(const tapir_http::music_playlist_ack& m) {
  lock_t lock(state_mutex_);
  replace(music_playlist_, m);
}

void relay_data_t::set_evasion_setting(const console::evasion_setting_ack& m) {
  lock_t lock(state_mutex_);
  replace(evasion_setting_, m);
}

void relay_data_t::set_music_state(const voice_cli::music_state& m) {
  lock_t lock(state_mutex_);
  replace(music_state_, m);
}

void relay_data_t::set_music_volume(const voice_cli::music_volume& m) {
  lock_t lock(state_mutex_);
  replace(music_volume_, m);
}

void relay_data_t::set_announcement(const core::push_official_announcement& m) {
  lock_t lock(state_mutex_);
  replace(announcement_, m);
}

void relay_data_t::set_pc_info_map(const client::pc_info_map& m) {
  lock_t lock(state_mutex_);
  replace(pc_info_map_, m);
}

void relay_data_t::set_http_svr_info(const core::http_svr_info& m) {
  lock_t lock(state_mutex_);
  replace(http_svr_info_, m);
}

std::shared_ptr<console::all_broadcast> relay_data_t::get_all_broadcast() const {
  lock_t lock(state_mutex_);
  return deep_copy(all_broadcast_);
}

std::shared_ptr<console::online_info> relay_data_t::get_online_info() const {
  lock_t lock(state_mutex_);
  return deep_copy(online_info_);
}

std::shared_ptr<core::http_svr_info> relay_data_t::get_http_svr_info() const {
  lock_t lock(state_mutex_);
  return deep_copy(http_svr_info_);
}

std::shared_ptr<core::netbar_info> relay_data_t::get_netbar_info() const {
  lock_t lock(state_mutex_);
  return deep_copy(netbar_info_);
}

std::shared_ptr<failed> relay_data_t::get_failed() const {
  lock_t lock(state_mutex_);
  return deep_copy(failed_);
}

std::shared_ptr<tapir_http::music_playlist_ack> relay_data_t::get_music_playlist() const {
  lock_t lock(state_mutex_);
  return deep_copy(music_playlist_);
}

std::shared_ptr<console::evasion_setting_ack> relay_data_t::get_evasion_setting() const {
  lock_t lock(state_mutex_);
  return deep_copy(evasion_setting_);
}

std::shared_ptr<voice_cli::music_state> relay_data_t::get_music_state() const {
  lock_t lock(state_mutex_);
  return deep_copy(music_state_);
}

std::shared_ptr<voice_cli::music_volume> relay_data_t::get_music_volume() const {
  lock_t lock(state_mutex_);
  return deep_copy(music_volume_);
}

std::shared_ptr<core::push_official_announcement> relay_data_t::get_announcement() const {
  lock_t lock(state_mutex_);
  return deep_copy(announcement_);
}

std::shared_ptr<client::pc_info_map> relay_data_t::get_pc_info_map() const {
  lock_t lock(state_mutex_);
  return deep_copy(pc_info_map_);
}

// --- cache: the status and the counts ---

std::shared_ptr<console::server_status> relay_data_t::get_status() {
  lock_t lock(state_mutex_);
  // Writes to the cache under the lock, which is why this method is not const; every copy says it
  // comes from console_session.
  status_.set_from_session_type(console_session);
  return deep_copy(status_);
}

state_t relay_data_t::main_svr_state() const {
  lock_t lock(state_mutex_);
  return status_.main_svr_state();
}

void relay_data_t::set_main_svr_state(state_t state) {
  lock_t lock(state_mutex_);
  status_.set_main_svr_state(state);
}

void relay_data_t::set_voice_state(state_t state) {
  lock_t lock(state_mutex_);
  status_.set_voice_state(state);
}

void relay_data_t::set_proxy_state(state_t state) {
  lock_t lock(state_mutex_);
  status_.set_proxy_state(state);
}

void relay_data_t::set_console_state(state_t state) {
  lock_t lock(state_mutex_);
  status_.set_console_state(state);
}

void relay_data_t::set_ranking_list_state(state_t state) {
  lock_t lock(state_mutex_);
  status_.set_ranking_list_state(state);
}

void relay_data_t::update_from_charge(const console::server_status& received) {
  // received is copied before the lock is taken. kept takes everything from the charge report
  // except the four states below, which stay as cached; for example, ranking_list_state comes from
  // received.
  console::server_status kept(received);
  lock_t lock(state_mutex_);
  kept.set_main_svr_state(status_.main_svr_state());
  kept.set_voice_state(status_.voice_state());
  kept.set_console_state(status_.console_state());
  kept.set_proxy_state(status_.proxy_state());
  // Swap moves kept into the cache without a second copy.
  status_.Swap(&kept);
}

void relay_data_t::set_online_counts(std::uint32_t online, std::uint32_t total) {
  lock_t lock(state_mutex_);
  online_info_.set_online_client_num(online);
  // Leaves loggin_client_num alone; that count is set only through set_loggin_client_num.
  online_info_.set_total_client_num(total);
}

void relay_data_t::set_loggin_client_num(std::uint32_t logged_in) {
  lock_t lock(state_mutex_);
  online_info_.set_loggin_client_num(logged_in);
}

}  // namespace tapir::deskhub
