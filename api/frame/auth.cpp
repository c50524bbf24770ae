#include "api/frame/auth.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <charconv>
#include <stdexcept>

namespace tarvo::api::auth {

std::string new_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the OS random number generator is unavailable");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = hex[raw[i] >> 4];
    out[2 * i + 1] = hex[raw[i] & 15];
  }
  return out;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

std::string register_device_token(AuthState& a, std::string name) {
  std::string t = new_token();
  std::unique_lock lock(a.devices_lock);
  a.device_tokens.push_back({t, std::move(name)});
  return t;
}

std::optional<std::string> find_device_token(const AuthState& a, std::string_view token) {
  std::shared_lock lock(a.devices_lock);
  std::optional<std::string> found;
  // Every entry is compared, so the time does not tell which one matched.
  for (const auto& e : a.device_tokens)
    if (tokens_equal(e.token, token)) found = e.name;
  return found;
}

std::string open_session(AuthState& a, std::int64_t user_id, std::string device_name,
                         std::optional<std::int64_t> device_id) {
  std::string t = new_token();
  std::unique_lock lock(a.sessions_lock);
  a.sessions.push_back({t, user_id, std::move(device_name), device_id, Clock::now()});
  return t;
}

std::optional<Touched> touch_session(AuthState& a, std::string_view token,
                                     std::optional<Clock::duration> idle_limit) {
  std::unique_lock lock(a.sessions_lock);
  // Taken under the lock, so a session's last use only moves forward.
  const auto now = Clock::now();
  std::optional<Touched> out;
  bool locked = false;
  for (auto& s : a.sessions) {
    if (!tokens_equal(s.token, token)) continue;
    out = Touched{s.user_id, s.device_name, s.device_id, now - s.last_use};
    locked = idle_limit && out->idle > *idle_limit;
    s.last_use = now;
  }
  if (locked) {
    // Dropped under the lock that records the use: a request that comes
    // with this one or after it finds no session to refresh.
    std::erase_if(a.sessions, [&](const Session& s) { return tokens_equal(s.token, token); });
    return std::nullopt;
  }
  return out;
}

std::optional<std::int64_t> peek_session(const AuthState& a, std::string_view token) {
  std::shared_lock lock(a.sessions_lock);
  for (const auto& s : a.sessions)
    if (tokens_equal(s.token, token)) return s.user_id;
  return std::nullopt;
}

std::optional<SessionSender> peek_sender(const AuthState& a, std::string_view token) {
  std::shared_lock lock(a.sessions_lock);
  for (const auto& s : a.sessions)
    if (tokens_equal(s.token, token)) return SessionSender{s.user_id, s.device_id};
  return std::nullopt;
}

void drop_session(AuthState& a, std::string_view token) {
  std::unique_lock lock(a.sessions_lock);
  std::erase_if(a.sessions, [&](const Session& s) { return tokens_equal(s.token, token); });
}

void drop_user_sessions(AuthState& a, std::int64_t user_id) {
  std::unique_lock lock(a.sessions_lock);
  std::erase_if(a.sessions, [&](const Session& s) { return s.user_id == user_id; });
}

void drop_user_sessions_except(AuthState& a, std::int64_t user_id, std::string_view keep) {
  std::unique_lock lock(a.sessions_lock);
  std::erase_if(a.sessions,
                [&](const Session& s) { return s.user_id == user_id && !tokens_equal(s.token, keep); });
}

void drop_all_sessions(AuthState& a) {
  std::unique_lock lock(a.sessions_lock);
  a.sessions.clear();
}

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char c : *authorization)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  if (!authorization->starts_with("Bearer ")) return std::nullopt;
  return std::string(authorization->substr(7));
}

}  // namespace tarvo::api::auth

// ---- The extractors -----------------------------------------------------

#include "api/frame/lib.h"
#include "core/people/devices.h"
#include "core/people/users.h"
#include "core/shop/settings.h"

namespace tarvo::api::auth {

namespace {

void set_last_use(AuthState& a, std::string_view token, Clock::time_point t) {
  std::unique_lock lock(a.sessions_lock);
  for (auto& s : a.sessions)
    if (tokens_equal(s.token, token)) s.last_use = t;
}

// The idle time a session may reach and still be served: the lock's
// minutes and half a minute more. None when it never locks: 0 or below, or
// more minutes than the clock can count (no idle time reaches those).
std::optional<Clock::duration> idle_limit(std::int64_t minutes) {
  using namespace std::chrono;
  constexpr std::int64_t kMost =
      duration_cast<std::chrono::minutes>(Clock::duration::max()).count() / 2;
  if (minutes <= 0 || minutes > kMost) return std::nullopt;
  return std::chrono::minutes(minutes) + seconds(30);
}

}  // namespace

std::expected<SessionUser, ApiError> session_user(AppState& s,
                                                  std::optional<std::string_view> authorization) {
  auto token = bearer_token(authorization);
  if (!token) return std::unexpected(error::unauthorized());
  // A token that names no session needs no reader.
  if (!peek_session(*s.auth, *token)) return std::unexpected(error::unauthorized());

  Clock::time_point before{};
  std::optional<Touched> t;
  // None: the session is no longer valid.
  std::optional<Result<std::optional<SessionUser>>> out;
  // On a reader, in one read transaction: the check sees every commit made
  // before it, as under the mutex, and a till's request never waits for it.
  bool ran = s.with_reader([&](Db& db) {
    out.emplace([&]() -> Result<std::optional<SessionUser>> {
      TRY(std::int64_t minutes, settings::lock_after_minutes(db));
      // The limit is applied in the touch itself, where the use is
      // recorded: a session idle past it is refused on every request that
      // comes after it passed, however many come at once.
      before = Clock::now();
      t = touch_session(*s.auth, *token, idle_limit(minutes));
      if (!t) return std::optional<SessionUser>();
      std::string device = t->device_name;
      if (t->device_id) {
        // The device's name as it is now: a rename moves its open sale and
        // shift, and the session must follow them.
        auto d = devices::get(db, *t->device_id);
        if (!d) {
          if (d.error().is(ErrorKind::NotFound)) return std::optional<SessionUser>();
          return fail(std::move(d.error()));
        }
        if (d->revoked_at) return std::optional<SessionUser>();
        device = d->name;
      }
      auto u = users::require_active(db, t->user_id, device);
      if (!u) return std::optional<SessionUser>();  // gone, stopped or unreadable
      // Only the main device's in-memory token opens a session without a
      // device row.
      u->main_device = !t->device_id;
      u->device_id = t->device_id;
      return std::optional<SessionUser>(std::move(*u));
    }());
  });
  if (!ran || !out || !*out) {
    // A failed check must not count as a use: the idle clock runs on.
    if (t) set_last_use(*s.auth, *token, before - t->idle);
    if (!ran || !out) return std::unexpected(error::internal());
    return std::unexpected(error::from_core(out->error()));
  }
  if (!**out) {
    drop_session(*s.auth, *token);
    return std::unexpected(error::unauthorized());
  }
  return std::move(***out);
}

std::expected<DeviceAuth, ApiError> device_auth(AppState& s,
                                                std::optional<std::string_view> authorization,
                                                const std::string& client_ip) {
  auto token = bearer_token(authorization);
  if (!token) return std::unexpected(error::unauthorized());
  if (auto name = find_device_token(*s.auth, *token))
    return DeviceAuth{std::nullopt, std::nullopt, *name};
  if (token->size() != 64) return std::unexpected(error::unauthorized());
  // Read on a reader; the mutex only when this sight is to be written.
  std::optional<Result<devices::TokenLookup>> seen;
  bool ran = s.with_reader([&](Db& db) { seen.emplace(devices::look_up_token(db, *token, client_ip)); });
  if (!ran || !seen) return std::unexpected(error::internal());
  if (!*seen) return std::unexpected(error::from_core(seen->error()));
  std::optional<devices::Device> found = std::move((*seen)->device);
  if (found && (*seen)->sight_due) {
    std::optional<Result<std::optional<devices::Device>>> out;
    ran = s.with_db([&](Db& db) { out.emplace(devices::find_by_token(db, *token, client_ip)); });
    if (!ran || !out) return std::unexpected(error::internal());
    // Past a failed sync the sight goes unwritten; the device is still known.
    if (!*out && !out->error().is(ErrorKind::DiskFailed)) return std::unexpected(error::from_core(out->error()));
    if (*out) found = std::move(**out);
  }
  if (!found) return std::unexpected(error::unauthorized());
  const devices::Device& d = *found;
  return DeviceAuth{d.id, d.user_id, d.name};
}

bool caller_is_owner(AppState& s, std::optional<std::string_view> authorization) {
  if (!authorization || !guard::is_header_text(*authorization)) return false;
  std::string_view v = *authorization;
  if (v.size() < 7 || !v.starts_with("Bearer ")) return false;
  v.remove_prefix(7);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  auto id = peek_session(*s.auth, v);
  if (!id) return false;
  bool owner = false;
  s.with_reader([&](Db& db) {
    auto u = users::get(db, *id);
    if (!u) {
      error::from_core(u.error());  // raises its event for the 500 kinds
      return;
    }
    owner = u->role == Role::Owner;
  });
  return owner;
}

}  // namespace tarvo::api::auth
