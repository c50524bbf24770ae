#include "api/ledger_check.h"

#include <sqlite3.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <span>
#include <exception>
#include <functional>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "api/frame/routes.h"
#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/shop/rights.h"
#include "core/store/lock_report.h"
#include "core/store/wal.h"

namespace tarvo::api::ledger_check {

namespace {

std::mutex g_mutex;
std::condition_variable g_done;
int g_running = 0;
bool g_stopping = false;
// A posting in parts is running on its thread.
bool g_posting = false;
// Sources of the first part; later parts are sized to hold the mutex
// about kPartHold, and the thread rests half as long between parts (at
// least kPartRest). Holds of 8 ms with as long a rest left the posting
// idle half the time and made each part's own cost (the reads of its
// documents, its lists) a larger share of it; a till request waits at
// most one hold.
constexpr std::size_t kFirstPart = 200;
constexpr auto kPartHold = std::chrono::milliseconds(15);
constexpr auto kPartRest = std::chrono::milliseconds(5);
// Variants whose kept stock is taken again in the first hold of the end.
constexpr std::size_t kFirstStockPart = 2000;
// Old marks of the tracking taken off its list under one hold.
constexpr std::size_t kClearsPerHold = 5000;
// Changes made while the parts ran that the last sync takes in at once.
constexpr std::int64_t kLeftToSync = 100;
// Marks written under one hold of the database mutex: a few milliseconds.
constexpr std::size_t kMarksPerHold = 2000;
// Changes the sync of a books read posts in its own hold; a longer list
// is posted first in parts of about kBacklogHold each.
constexpr std::int64_t kBacklogAtOnce = 100;
constexpr std::size_t kFirstBacklogPart = 50;
constexpr auto kBacklogHold = std::chrono::milliseconds(10);
// The read connections of the checks under way, for stop_checks.
std::set<sqlite3*> g_readers;
// The shared connection's page cache while a part runs, at least: a
// smaller size comes back after each part and frees the journal pages past
// it; a larger one (the till's working set) is left as it is.
constexpr std::int64_t kPartCacheKib = 8 * 1024;

// The connection's cache set to kPartCacheKib for one part: lowering it
// frees the pages past it at once; the old size comes back after (and a
// smaller one frees the part's pages past it).
class PartCache {
 public:
  explicit PartCache(Db& db) : db_(db) {
    auto was = db_.one<std::int64_t>("PRAGMA cache_size");
    if (!was || !*was) return;
    // Never lower: the pages it would drop are the least recently used,
    // the till's working set (negative sizes are KiB, positive pages).
    if ((**was < 0 ? -**was : **was * 4) >= kPartCacheKib) return;
    was_ = **was;
    (void)db_.exec_script(fmt::format("PRAGMA cache_size = -{}", kPartCacheKib));
  }
  ~PartCache() {
    if (was_) (void)db_.exec_script(fmt::format("PRAGMA cache_size = {}", *was_));
  }
  PartCache(const PartCache&) = delete;
  PartCache& operator=(const PartCache&) = delete;

 private:
  Db& db_;
  std::optional<std::int64_t> was_;
};

// A restore puts another file in place; its marks would land on books
// the comparison never read.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stopping() {
  if (stop::requested()) return true;
  std::lock_guard hold(g_mutex);
  return g_stopping;
}

// The parts of a posting under way, each a short hold of the mutex.
void post_history(const AppState& state, const std::filesystem::path& file,
                  const struct stat& before, Db& reader) {
  std::size_t most = kFirstPart;
  // One part under the mutex; false when the posting cannot go on.
  auto hold = [&](std::size_t size, const std::function<Result<bool>(Db&)>& part) {
    stop::hold_point("books.part");
    // While a backup copies the file the WAL cannot start over: each part's
    // pages would stay in it (gigabytes over a long history) until the copy
    // ends, so the parts wait for it.
    if (!db::LongSnapshot::wait_for_none([] { return stopping(); })) return false;
    bool go_on = false;
    auto held = std::chrono::steady_clock::duration{};
    state.with_db([&](Db& db) {
      struct stat now {};
      if (::stat(file.c_str(), &now) != 0 || !same_file(before, now)) return;
      const auto t0 = std::chrono::steady_clock::now();
      Result<bool> r = [&] {
        PartCache small(db);
        return part(db);
      }();
      held = std::chrono::steady_clock::now() - t0;
      if (!r) {
        spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(r.error()));
        return;
      }
      go_on = *r;
    });
    if (!go_on || stopping()) return false;
    // The next part as large as fits the hold, within reason, and a rest
    // for the till. It at most doubles: sources further on may cost
    // far more each than these did (an invoice of many lines, a busy day's
    // drawer), and a part sized on a cheap run would hold the mutex for
    // many times the hold.
    const double ratio = std::chrono::duration<double>(kPartHold).count() /
                         std::max(std::chrono::duration<double>(held).count(), 1e-4);
    most = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(size) * std::min(ratio, 2.0)),
                                   20, 5000);
    std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(held / 2, kPartRest));
    return true;
  };
  // The tracking's old list first, before the listing's snapshot.
  for (std::int64_t left = 1; left > 0;) {
    const std::size_t size = kClearsPerHold;
    if (!hold(size, [&](Db& db) -> Result<bool> {
          TRY(left, ledger::clear_listed(db, size));
          return true;
        }))
      return;
  }
  most = kFirstPart;
  {
    std::lock_guard hold(g_mutex);
    if (g_stopping) return;
    g_readers.insert(reader.raw());
  }
  const time::Date today = time::today();
  auto backlog = ledger::posting_backlog(reader, today);
  {
    std::lock_guard hold(g_mutex);
    g_readers.erase(reader.raw());
  }
  if (stopping()) return;
  if (!backlog) {
    spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(backlog.error()));
    return;
  }
  ::malloc_trim(0);
  for (;;) {
    auto part = backlog->next(most);
    if (!part) {
      spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(part.error()));
      return;
    }
    if (part->empty()) break;
    const bool go_on = hold(part->size(), [&](Db& db) -> Result<bool> {
      TRY(auto posted, ledger::post_part(db, today, std::span(*part), false));
      return posted.has_value();
    });
    if (!go_on) return;
  }
  // The sales and changes made meanwhile, a part at a time too, until few
  // are left for the sync.
  for (std::int64_t left = kLeftToSync + 1; left > kLeftToSync;) {
    const std::size_t size = most;
    const bool go_on = hold(size, [&](Db& db) -> Result<bool> {
      TRY(auto listed, ledger::post_listed_part(db, today, size));
      if (listed) left = *listed;
      return listed.has_value();
    });
    if (!go_on) return;
  }
  // The end in holds of its own: each variant's kept stock taken again a
  // part at a time (on 100,000 variants the whole of it, with the sync
  // after it, held the mutex a quarter of a second), then the kept value
  // and the state, then the sync.
  most = kFirstStockPart;
  std::int64_t after = 0;
  for (bool left = true; left;) {
    const std::size_t size = most;
    if (!hold(size, [&](Db& db) -> Result<bool> {
          TRY(left, ledger::refill_stock_part(db, after, size));
          return true;
        }))
      return;
  }
  if (!hold(most, [&](Db& db) -> Result<bool> {
        TRY(ledger::end_posting(db, true));
        return true;
      }))
    return;
  state.with_db([&](Db& db) {
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0 || !same_file(before, now)) return;
    if (auto r = ledger::sync(db); !r)
      spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(r.error()));
  });
  ::malloc_trim(0);
}

// Books of no state of this tracking, under the mutex: a posting in parts
// goes on or begins (true) when the history is long; short books are
// posted at once by the sync's whole rebuild (false).
Result<bool> begin_or_post(Db& db) {
  TRY(bool under_way, ledger::posting_under_way(db));
  if (under_way) return true;
  TRY(bool parts, ledger::posting_takes_parts(db));
  if (!parts) {
    TRY(ledger::sync(db));
    return false;
  }
  TRY(ledger::begin_posting(db));
  return true;
}

void check(const AppState& state, bool startup) {
  const std::filesystem::path file = state.db->path;
  struct stat before {};
  if (::stat(file.c_str(), &before) != 0) return;
  auto reader = ledger::open_reader(file);
  if (!reader) {
    spdlog::warn("ledger check: {}", tarvo::error::diagnostic(reader.error()));
    return;
  }
  {
    auto current = ledger::tracking_current(*reader);
    if (!current) {
      spdlog::warn("ledger check: {}", tarvo::error::diagnostic(current.error()));
      return;
    }
    // Books of no state of this tracking are posted again in parts: the
    // listing of what differs is this check's comparison.
    if (!*current) {
      {
        std::lock_guard hold(g_mutex);
        if (g_stopping || g_posting) return;
        g_posting = true;
      }
      bool begun = false;
      state.with_db([&](Db& db) {
        auto go = begin_or_post(db);
        if (!go) spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(go.error()));
        begun = go && *go;
      });
      if (begun) post_history(state, file, before, *reader);
      std::lock_guard hold(g_mutex);
      g_posting = false;
      return;
    }
    if (startup) return;
  }
  {
    std::lock_guard hold(g_mutex);
    if (g_stopping) return;
    g_readers.insert(reader->raw());
  }
  auto drift = ledger::compare_books(*reader, time::today());
  bool stopped = false;
  {
    std::lock_guard hold(g_mutex);
    g_readers.erase(reader->raw());
    stopped = g_stopping;
  }
  if (stopped) return;
  if (!drift) {
    spdlog::warn("ledger check: {}", tarvo::error::diagnostic(drift.error()));
    return;
  }
  // The comparison's copies of the books go back to the system before the
  // marks are written.
  ::malloc_trim(0);
  // A part at a time, each a short hold of the mutex, so a long list never
  // holds up a till.
  for (std::size_t at = 0;;) {
    bool go_on = false;
    state.with_db([&](Db& db) {
      struct stat now {};
      if (::stat(file.c_str(), &now) != 0 || !same_file(before, now)) return;
      auto marked = ledger::mark_drift(db, *drift, at, kMarksPerHold);
      if (!marked) {
        spdlog::warn("ledger check: {}", tarvo::error::diagnostic(marked.error()));
        return;
      }
      go_on = true;
    });
    at += kMarksPerHold;
    if (!go_on || at >= drift->sources.size() || stop::requested()) break;
    {
      std::lock_guard hold(g_mutex);
      if (g_stopping) return;
    }
  }
  // Books up to date when the check read them: a difference means a write
  // the tracking missed.
  if (drift->current && !drift->sources.empty())
    spdlog::warn("ledger check: {} sources differed from their rules, first {}; the next read "
                 "of the books adjusts them",
                 drift->sources.size(), drift->sources.front());
}

void spawn(const AppState& state, bool startup) {
  if (!state.db || state.db->path.empty()) return;
  {
    std::lock_guard hold(g_mutex);
    if (g_stopping) return;
    ++g_running;
  }
  auto ended = [] {
    std::lock_guard hold(g_mutex);
    if (--g_running == 0) g_done.notify_all();
  };
  try {
    std::thread([copy = state, startup, ended] {
      static const std::string kName = "the books' check";
      db::Holder holder(kName);
      try {
        check(copy, startup);
      } catch (...) {
        // A detached thread must never end the program.
        spdlog::warn("ledger check: {}", "unexpected fault");
      }
      ended();
    }).detach();
  } catch (const std::exception& e) {
    ended();
    spdlog::warn("ledger check: {}", e.what());
  }
}

}  // namespace

void spawn_check(const AppState& state) { spawn(state, false); }

void spawn_posting(const AppState& state) {
  {
    std::lock_guard hold(g_mutex);
    if (g_posting) return;
  }
  spawn(state, true);
}

void catch_up(const AppState& state, const Actor& actor) {
  std::size_t most = kFirstBacklogPart;
  const time::Date today = time::today();
  for (;;) {
    bool go_on = false;
    auto held = std::chrono::steady_clock::duration{};
    state.with_db([&](Db& db) {
      // The refused and the books of no tracking are left to books_ready.
      if (!permissions::require(db, actor, permissions::Permission::ViewReports)) return;
      auto left = ledger::listed_left(db, kBacklogAtOnce + 1);
      if (!left || *left <= kBacklogAtOnce) return;
      const auto t0 = std::chrono::steady_clock::now();
      auto posted = ledger::post_backlog_part(db, today, most);
      held = std::chrono::steady_clock::now() - t0;
      if (!posted) {
        spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(posted.error()));
        return;
      }
      go_on = posted->has_value() && **posted > kBacklogAtOnce;
    });
    if (!go_on || stop::requested()) return;
    // Sized as the first posting's parts, and a rest as long as half the
    // hold: a till waiting on the mutex takes it in between.
    const double ratio = std::chrono::duration<double>(kBacklogHold).count() /
                         std::max(std::chrono::duration<double>(held).count(), 1e-4);
    most = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(most) * std::min(ratio, 2.0)),
                                   10, 2000);
    std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
        held / 2, std::chrono::milliseconds(1), kBacklogHold));
  }
}

std::function<Status(Db&)> books_read(const AppState& state, const Actor& actor) {
  catch_up(state, actor);
  return [&state, &actor](Db& db) { return books_ready(state, db, actor); };
}

Status books_ready(const AppState& state, Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, permissions::Permission::ViewReports));
  TRY(bool under_way, ledger::posting_under_way(db));
  if (!under_way) {
    TRY(bool parts, ledger::posting_takes_parts(db));
    if (parts) {
      TRY(ledger::begin_posting(db));
      under_way = true;
    }
  }
  if (under_way) {
    spawn_posting(state);
    return fail(CoreError::conflict(std::string(ledger::books_updating_message())));
  }
  return routes::books_ready(db, actor);
}

void spawn_startup_check(const AppState& state) {
  // Books short enough for one part are posted before the server answers,
  // so a new shop's first read never hears they are being brought up to
  // date; only a long history is left to the thread.
  if (state.db)
    state.with_db([&](Db& db) {
      auto current = ledger::tracking_current(db);
      if (!current || *current) return;
      if (auto go = begin_or_post(db); !go)
        spdlog::warn("ledger posting: {}", tarvo::error::diagnostic(go.error()));
    });
  spawn(state, true);
}

void wait_for_checks() {
  std::unique_lock hold(g_mutex);
  g_done.wait(hold, [] { return g_running == 0; });
}

bool stop_checks(std::chrono::steady_clock::time_point until) {
  std::unique_lock hold(g_mutex);
  g_stopping = true;
  for (sqlite3* reader : g_readers) sqlite3_interrupt(reader);
  auto ended = [] { return g_running == 0; };
  if (until == std::chrono::steady_clock::time_point::max()) g_done.wait(hold, ended);
  else if (!g_done.wait_until(hold, until, ended)) return false;  // still stopping
  g_stopping = false;
  return true;
}

}  // namespace tarvo::api::ledger_check
