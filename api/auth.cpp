/*
 * Issues random hex tokens for devices and user sessions, keeps them in AuthState, and turns an
 * Authorization header into a known caller. The device list and the session list each have their
 * own lock, held just for one search or change, so neither is held while the database is read.
 * session_user touches the session first, then checks the idle limit, the device and the user in
 * the database, and drops the session when one of them says no. caller_is_owner looks the session
 * up without touching it.
 */
#include "api/auth.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <charconv>
#include <stdexcept>

namespace tarvo::api::auth {

std::string new_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the rest until all 32 are in. Any other error throws, so no token is ever made from a
  // half-filled buffer.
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
  // Each byte gives two digits, high half first: 0xa7 puts 'a' at 2 * i and '7' at 2 * i + 1, so
  // 32 bytes fill the 64 characters exactly.
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = hex[raw[i] >> 4];
    out[2 * i + 1] = hex[raw[i] & 15];
  }
  return out;
}

// Differences are gathered with OR instead of returning at the first one, so the loop runs the
// full length wherever the strings differ. Only a difference in length ends it early.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

// Names are not checked for duplicates: registering one twice gives two tokens, and both are found
// afterwards. The token is made before the lock is taken, so lookups do not wait for the random
// bytes.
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

// The last use starts at the moment of opening, so the idle time counts from there. Earlier
// sessions of the same user stay, so one user can hold several.
std::string open_session(AuthState& a, std::int64_t user_id, std::string device_name,
                         std::optional<std::int64_t> device_id) {
  std::string t = new_token();
  std::unique_lock lock(a.sessions_lock);
  a.sessions.push_back({t, user_id, std::move(device_name), device_id, Clock::now()});
  return t;
}

std::optional<Touched> touch_session(AuthState& a, std::string_view token) {
  auto now = Clock::now();
  std::unique_lock lock(a.sessions_lock);
  std::optional<Touched> out;
  for (auto& s : a.sessions) {
    if (!tokens_equal(s.token, token)) continue;
    // The idle time must be taken before last_use is overwritten on the next line; the other way
    // round it would come out as zero and no session would ever time out.
    out = Touched{s.user_id, s.device_name, s.device_id, now - s.last_use};
    s.last_use = now;
  }
  return out;
}

// Leaves last_use alone, which is why a shared lock is enough and why asking does not prolong the
// session.
std::optional<std::int64_t> peek_session(const AuthState& a, std::string_view token) {
  std::shared_lock lock(a.sessions_lock);
  for (const auto& s : a.sessions)
    if (tokens_equal(s.token, token)) return s.user_id;
  return std::nullopt;
}

void drop_session(AuthState& a, std::string_view token) {
  std::unique_lock lock(a.sessions_lock);
  // An unknown token matches nothing, so dropping a session twice has no further effect.
  std::erase_if(a.sessions, [&](const Session& s) { return tokens_equal(s.token, token); });
}

void drop_user_sessions(AuthState& a, std::int64_t user_id) {
  std::unique_lock lock(a.sessions_lock);
  std::erase_if(a.sessions, [&](const Session& s) { return s.user_id == user_id; });
}

void drop_all_sessions(AuthState& a) {
  std::unique_lock lock(a.sessions_lock);
  a.sessions.clear();
}

// The prefix is case-sensitive and ends in exactly one space; what follows is kept as it stands.
// "Bearer " alone therefore gives an empty token, not nullopt.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  for (unsigned char c : *authorization)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  if (!authorization->starts_with("Bearer ")) return std::nullopt;
  return std::string(authorization->substr(7));
}

}  // namespace tarvo::api::auth

// ---- The extractors -----------------------------------------------------

#include "api/lib.h"

namespace tarvo::api::auth {

namespace {

// "security.lock_after_minutes" as a signed decimal, 10 when missing or not
// such a number.
Result<std::int64_t> lock_after_minutes(Db& db) {
  TRY(auto v, db.one<std::string>("SELECT value FROM settings WHERE key = ?1",
                                  "security.lock_after_minutes"));
  if (!v) return std::int64_t{10};
  std::string_view t = *v;
  // from_chars takes a leading minus but not a plus, so one plus is removed by hand: "+15" gives
  // 15.
  if (t.starts_with('+')) t.remove_prefix(1);
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be used up: "15m" stops at the m and falls back to 10, as does a number
  // too large for 64 bits.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::int64_t{10};
  return n;
}

Result<bool> device_active(Db& db, std::int64_t id) {
  TRY(auto v, db.one<bool>(
                  "SELECT EXISTS (SELECT 1 FROM devices WHERE id = ?1 AND revoked_at IS NULL)", id));
  return v.value_or(false);
}

// The acting user of an active user, or none.
Result<std::optional<SessionUser>> active_user(Db& db, std::int64_t id, const std::string& device) {
  TRY(Stmt st, db.prepare("SELECT id, name, role, active FROM users WHERE id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row || st.i64(3) == 0) return std::optional<SessionUser>();
  return std::optional<SessionUser>(SessionUser{st.i64(0), st.text(1), st.text(2) == "owner", device});
}

}  // namespace

std::expected<SessionUser, ApiError> session_user(AppState& s,
                                                  std::optional<std::string_view> authorization) {
  auto token = bearer_token(authorization);
  if (!token) return std::unexpected(error::unauthorized());
  auto t = touch_session(*s.auth, *token);
  if (!t) return std::unexpected(error::unauthorized());

  // Three layers, unwrapped in this order below: the outer optional is empty when the callback
  // never ran, the Result holds a database error, and the inner optional is empty when the session
  // must end.
  std::optional<Result<std::optional<SessionUser>>> out;
  bool ran = s.with_db([&](Db& db) {
    out.emplace([&]() -> Result<std::optional<SessionUser>> {
      TRY(std::int64_t minutes, lock_after_minutes(db));
      using namespace std::chrono;
      // A setting of 10 allows 10 * 60 + 30 = 630 seconds, so 625 idle seconds pass and 631 end
      // the session. Zero or a negative number turns the limit off.
      if (minutes > 0 && t->idle > seconds(minutes) * 60 + seconds(30))
        return std::optional<SessionUser>();
      if (t->device_id) {
        TRY(bool active, device_active(db, *t->device_id));
        if (!active) return std::optional<SessionUser>();
      }
      auto u = active_user(db, t->user_id, t->device_name);
      if (!u) return std::optional<SessionUser>();  // unreadable counts as gone
      return std::move(*u);
    }());
  });
  if (!ran || !out) return std::unexpected(error::internal());
  if (!*out) return std::unexpected(error::from_core(out->error()));
  if (!**out) {
    // Reached only when a check said no or the user could not be read. A failed read of the
    // setting or the device returned above and leaves the session in place.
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
  if (auto name = find_device_token(*s.auth, *token)) return DeviceAuth{std::nullopt, std::nullopt, *name};
  if (token->size() != 64) return std::unexpected(error::unauthorized());
  (void)client_ip;
  // Paired devices arrive with the devices module.
  return std::unexpected(error::unauthorized());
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
  // Stays false when the callback does not run, the query fails or the user has no row, so a
  // failure never makes an owner.
  bool owner = false;
  s.with_db([&](Db& db) {
    auto r = db.one<std::string>("SELECT role FROM users WHERE id = ?1", *id);
    if (!r) {
      error::from_core(r.error());  // raises its event for the 500 kinds
      return;
    }
    owner = *r && **r == "owner";
  });
  return owner;
}

}  // namespace tarvo::api::auth
