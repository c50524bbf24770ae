#include "api/ledger_check.h"

#include <sqlite3.h>
#include <malloc.h>
#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/base/time.h"
#include "core/books/sync.h"

namespace tarvo::api::ledger_check {

namespace {

std::mutex g_mutex;
std::condition_variable g_done;
int g_running = 0;
bool g_stopping = false;
// Marks written under one hold of the database mutex: a few milliseconds.
constexpr std::size_t kMarksPerHold = 2000;
// The read connections of the checks under way, for stop_checks.
std::set<sqlite3*> g_readers;

// A restore puts another file in place; its marks would land on books
// the comparison never read.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
  if (startup) {
    auto current = ledger::tracking_current(*reader);
    if (!current) {
      spdlog::warn("ledger check: {}", tarvo::error::diagnostic(current.error()));
      return;
    }
    if (*current) return;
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
    if (!go_on || at >= drift->sources.size()) break;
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

void spawn_startup_check(const AppState& state) { spawn(state, true); }

void wait_for_checks() {
  std::unique_lock hold(g_mutex);
  g_done.wait(hold, [] { return g_running == 0; });
}

void stop_checks() {
  std::unique_lock hold(g_mutex);
  g_stopping = true;
  for (sqlite3* reader : g_readers) sqlite3_interrupt(reader);
  g_done.wait(hold, [] { return g_running == 0; });
  g_stopping = false;
}

}  // namespace tarvo::api::ledger_check
