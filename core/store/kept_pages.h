// core/store/kept_pages.h
//
// Pages a connection's cache keeps whatever else it reads. SQLite's page
// cache lets the least recently used page go first when it is full: the
// till's working set walked into the shared connection's cache
// (sales/working_set.h) is pushed out page by page by what the tills, an
// import and the background work read past it, and each page it loses is
// read from the disk under the shared mutex at the next scan or pay.
//
// SQLite's own page cache is wrapped (SQLITE_CONFIG_PCACHE2, set before
// SQLite starts). A page of the connection's files fetched on a thread
// while a KeepPages scope lives there is kept (a statement's temporary
// tables, made and dropped within the scope, are not): when the pager lets it go it stays pinned in SQLite's
// cache, never chosen to make room. Its bytes remain the pager's: a change
// goes through the pager as ever; a page the pager drops (a rolled back
// change) or cuts off (another connection's commit empties the cache, the
// file shrinks) leaves the kept with it, so a kept page is never stale.
//
// A scope has a round; let_go_kept_before returns to SQLite every page of
// the connection not fetched in a scope of that round or a later one (the
// pages that left the set). A cache keeps at most 85% of its size: SQLite
// writes a transaction's pages to the WAL early once 90% of its cache is
// pinned, and the rest must always have room.
//
// Thread rule: a cache's pages are kept and let go only by calls on its own
// connection, made under whatever serializes that connection (for the
// shared one its mutex).
#pragma once

#include <cstdint>
#include <functional>

struct sqlite3;

namespace tarvo::db {

// Whether SQLite's cache is wrapped (false when SQLite started before it).
bool pages_can_be_kept();

// Keeps what `db` fetches on this thread while it lives. Scopes do not nest.
class KeepPages {
 public:
  KeepPages(sqlite3* db, std::uint64_t round);
  ~KeepPages();
  KeepPages(const KeepPages&) = delete;
  KeepPages& operator=(const KeepPages&) = delete;

  sqlite3* db() const { return db_; }
  std::uint64_t round() const { return round_; }

 private:
  sqlite3* db_;
  std::uint64_t round_;
};

// Lets go of `db`'s kept pages last fetched in a round before `round`.
void let_go_kept_before(sqlite3* db, std::uint64_t round);
// The pages `db`'s caches keep now, and the fetches in a scope so far of a
// page a cache had no room to keep (it is too small for what they read).
std::int64_t kept_pages(sqlite3* db);
std::int64_t pages_short_of_room(sqlite3* db);
// Whether a cache of `db` keeps the page `page` now: SQLite reads it from
// memory, whatever the system's cache holds.
bool keeps_page(sqlite3* db, unsigned page);

// Calls `then` each time a cache of `db` loses all its kept pages at once
// (another connection's commit empties the whole cache at the next read):
// on the thread using the connection, inside SQLite, so it only signals.
// One a connection; null forgets it, and once that returns no call runs.
void when_kept_pages_dropped(sqlite3* db, std::function<void()> then);

// Wraps SQLite's cache; called once before SQLite starts (sqlite.cpp). The
// SQLite result code.
int install_kept_pages();

}  // namespace tarvo::db
