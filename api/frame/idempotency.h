// api/frame/idempotency.h
//
// Replay of keyed writes. A POST, PUT, PATCH or DELETE that carries an
// "idempotency-key" header and a bearer token takes the keyed road: one
// request per (sender, key) at a time, in arrival order; a stored answer of
// the same method and path is replayed with "idempotent-replay: true"; the
// same key for another operation answers 409. The sender is the SHA-256 of
// the Authorization value, so a key never crosses senders. Answers that
// carry a secret are never stored.
//
// KeyLocks is shared by every request thread; a key's lock is held across
// the whole handling of its request, the database mutex only inside.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::api::idempotency {

// A lock that serves its waiters in arrival order.
class TicketLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

class KeyLocks {
 public:
  // The lock of a name, created when missing. Past 10,000 names every lock
  // nobody holds a handle to is dropped first.
  std::shared_ptr<TicketLock> key_lock(const std::string& name);
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<TicketLock>> map_;
};

inline constexpr std::size_t kMaxKeyBytes = 100;
inline constexpr std::size_t kMaxStoredBody = 2 * 1024 * 1024;

// The trimmed key of an "idempotency-key" value: only tab and 0x20..0x7E,
// 1 to 100 bytes after trimming spaces and tabs; else none.
std::optional<std::string> clean_key(std::optional<std::string_view> header);

// A stored status outside 100..999 replays as 200.
int replay_status(int stored);

}  // namespace tarvo::api::idempotency
