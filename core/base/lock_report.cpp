/*
 * Keeps one process-wide table of connection handles and their roles, next to the name of whoever
 * holds the shared mutex, and turns a busy or locked result into a single report line. Callers
 * fill the table as connections open and close; note_failure reads it on a refusal, stores the
 * line, counts it and logs it. One mutex guards everything but the counter, which is atomic.
 */
#include "core/base/lock_report.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>

namespace tarvo::db {
namespace {

struct Registry {
  std::mutex m;
  std::map<sqlite3*, std::string> roles;
  std::string holder;
  std::string last;
  std::atomic<std::int64_t> refusals{0};
};
Registry& registry() {
  static Registry r;
  return r;
}

bool is_lock_refusal(int rc) {
  // Extended codes carry the primary one in their low byte: 517 & 0xff is 5, SQLITE_BUSY.
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

void name_connection(sqlite3* h, std::string_view role) {
  if (!h) return;
  Registry& r = registry();
  std::lock_guard g(r.m);
  r.roles[h] = std::string(role);
}

// Must run before the handle is closed: note_failure calls into every other registered handle, and
// a closed one would be a dangling pointer.
void forget_connection(sqlite3* h) {
  if (!h) return;
  Registry& r = registry();
  std::lock_guard g(r.m);
  r.roles.erase(h);
}

std::string connection_role(sqlite3* h) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  auto it = r.roles.find(h);
  return it == r.roles.end() ? "connection" : it->second;
}

void note_failure(sqlite3* h, int rc, std::string_view sql) {
  if (!is_lock_refusal(rc)) return;
  // Read at once, since a later call on h can replace its stored code.
  const int extended = h ? sqlite3_extended_errcode(h) : rc;
  Registry& r = registry();
  std::string line;
  {
    std::lock_guard g(r.m);
    auto it = r.roles.find(h);
    line = "lock refused: " + std::string(sqlite3_errstr(extended)) + " (extended code " +
           std::to_string(extended) + ") on the " +
           (it == r.roles.end() ? std::string("connection") : it->second) + " connection in `" +
           std::string(sql) + "`; the shared mutex held by " +
           (r.holder.empty() ? std::string("nobody") : r.holder) + "; others:";
    // Whether a connection is inside a transaction is one flag of its
    // handle: read from here it may be a moment old, never unsafe.
    for (const auto& [other, role] : r.roles) {
      if (other == h) continue;
      line += " " + role + (sqlite3_get_autocommit(other) ? " (idle)" : " (in a transaction)") + ";";
    }
    r.last = line;
  }
  // Counted and logged after the guard's scope ends, so a slow log sink holds up no other user of
  // the registry.
  r.refusals.fetch_add(1, std::memory_order_relaxed);
  spdlog::warn("{}", line);
}

void set_mutex_holder(std::string_view holder) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  r.holder = std::string(holder);
}

void clear_mutex_holder() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  r.holder.clear();
}

std::int64_t lock_refusals() { return registry().refusals.load(std::memory_order_relaxed); }

std::string last_lock_refusal() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  return r.last;
}

}  // namespace tarvo::db
