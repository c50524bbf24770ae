// api/frame/auth.h
//
// Bearer credentials of the API. Sessions (one signed-in user on one device)
// and the in-memory device tokens (the main device's) live only in memory,
// each table behind its own read-write lock, so every session ends with the
// process. Tokens are 32 random bytes as 64 lower-case hex characters and are
// compared in constant time. The extractors at the bottom turn a request's
// token into the signed-in user or the device; every failure to identify
// the caller is the same 401.
//
// The table locks are never held together, nor while the database mutex is
// waited for. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame/error.h"
#include "core/base/actor.h"

namespace tarvo::api {

struct AppState;

namespace auth {

using Clock = std::chrono::steady_clock;

struct Session {
  std::string token;
  std::int64_t user_id = 0;
  std::string device_name;
  std::optional<std::int64_t> device_id;
  Clock::time_point last_use;
};

struct DeviceTokenEntry {
  std::string token;
  std::string name;
};

struct AuthState {
  mutable std::shared_mutex sessions_lock;
  std::vector<Session> sessions;
  mutable std::shared_mutex devices_lock;
  std::vector<DeviceTokenEntry> device_tokens;
};

struct Touched {
  std::int64_t user_id = 0;
  std::string device_name;
  std::optional<std::int64_t> device_id;
  Clock::duration idle{};
};

// A fresh token stored nowhere. Throws std::runtime_error when the system's
// generator cannot deliver (no token may be issued then).
std::string new_token();
std::string register_device_token(AuthState& a, std::string name);
std::optional<std::string> find_device_token(const AuthState& a, std::string_view token);
std::string open_session(AuthState& a, std::int64_t user_id, std::string device_name,
                         std::optional<std::int64_t> device_id);
// Records a use of the session and answers its idle time before it. A
// session idle past `idle_limit` (none: it never locks) is dropped instead,
// under the same lock, and nothing is answered.
std::optional<Touched> touch_session(AuthState& a, std::string_view token,
                                     std::optional<Clock::duration> idle_limit);
std::optional<std::int64_t> peek_session(const AuthState& a, std::string_view token);
// The user and the device (none: the main device) of a session, without
// recording a use.
struct SessionSender {
  std::int64_t user_id = 0;
  std::optional<std::int64_t> device_id;
};
std::optional<SessionSender> peek_sender(const AuthState& a, std::string_view token);
void drop_session(AuthState& a, std::string_view token);
void drop_user_sessions(AuthState& a, std::int64_t user_id);
// Every session of the user but the one with `keep` (a password change
// ends the owner's other sessions).
void drop_user_sessions_except(AuthState& a, std::int64_t user_id, std::string_view keep);
void drop_all_sessions(AuthState& a);

// Same length and every byte equal, in time that does not depend on where
// the first difference lies.
bool tokens_equal(std::string_view a, std::string_view b);
// The token of an Authorization value "Bearer <token>" (nothing trimmed), or
// none for an absent header, a value with a byte outside tab and 0x20..0x7E,
// or another scheme.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization);

// What the session extractor gives a handler: the acting user.
using SessionUser = Actor;

struct DeviceAuth {
  std::optional<std::int64_t> device_id;
  std::optional<std::int64_t> user_id;
  std::string name;
};

// The session check: token, then the idle limit, the touch that applies it,
// device and user in one read on a pooled reader (never the database
// mutex). An invalid session is dropped.
std::expected<SessionUser, ApiError> session_user(AppState& s,
                                                  std::optional<std::string_view> authorization);
// The device check: an in-memory device token, else a paired device by the
// digest of its token (its visit recorded at most every 30 seconds).
std::expected<DeviceAuth, ApiError> device_auth(AppState& s,
                                                std::optional<std::string_view> authorization,
                                                const std::string& client_ip);

// The redaction's question: the Authorization value names a session of a
// user who exists and is the owner. Every failure on the way says no.
bool caller_is_owner(AppState& s, std::optional<std::string_view> authorization);

}  // namespace auth
}  // namespace tarvo::api
