// core/base/lock_report.h
//
// Every connection of the program is named by its role (the shared one,
// a pooled reader, the WAL worker's, a backup's copy), so that a lock
// refusal that still reaches a caller, SQLITE_BUSY or SQLITE_LOCKED, is
// logged with its extended code, the role, the statement, and what the
// other connections and the shared mutex were doing at that moment.
//
// Thread rule: any thread; the registry is under its own mutex and
// touched only at open, close and on a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tarvo::db {

// Connections are "connection" until named.
void name_connection(sqlite3* h, std::string_view role);
void forget_connection(sqlite3* h);
std::string connection_role(sqlite3* h);

// Called with each failure of a statement of `h`; logs only lock
// refusals (the primary code SQLITE_BUSY or SQLITE_LOCKED).
void note_failure(sqlite3* h, int rc, std::string_view sql);

// The holder of the shared connection's mutex, by its route or step, for
// what a refusal reports (set and cleared by the holder).
void set_mutex_holder(std::string_view holder);
void clear_mutex_holder();

// The lock refusals logged since the start (tests).
std::int64_t lock_refusals();
// The last refusal's report line (tests).
std::string last_lock_refusal();

}  // namespace tarvo::db
