#include "core/store/lock_report.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <sys/resource.h>

namespace tarvo::db {
namespace {

struct Registry {
  std::mutex m;
  std::map<sqlite3*, std::string> roles;
  std::string last;
  std::atomic<std::int64_t> refusals{0};
  // The holder of the shared mutex now (names live as long as their routes).
  std::atomic<const std::string*> holder{nullptr};
  std::atomic<std::int64_t> holds{0}, long_holds{0}, long_syncs{0}, unnamed{0};
  // When the last long hold or sync ended (steady clock, ns; none yet: 0).
  std::atomic<std::int64_t> last_long_ns{0};
};

void note_long_now(Registry& r) {
  r.last_long_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count(),
                       std::memory_order_relaxed);
}
// Never destroyed: connections held by objects of static life close after
// the statics of this file would have gone.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

thread_local const std::string* t_holder = nullptr;
thread_local int t_holds = 0;
// The ask of the calling thread's outermost request hold (the lock clock's).
thread_local std::optional<std::chrono::steady_clock::time_point> t_hold_asked;

struct Asks {
  std::mutex m;
  std::multiset<std::chrono::steady_clock::time_point> waiting;
  std::atomic<std::int64_t> busy_tries{0};
};
Asks& asks() {
  static Asks* a = new Asks;
  return *a;
}
// Held still by a test (steady clock, ns; none: 0).
std::atomic<std::int64_t> g_still_clock{0};
thread_local int t_after_scopes = 0;
thread_local int t_giving_way = 0;
thread_local std::vector<std::function<void()>> t_after;
std::atomic<std::int64_t> g_slow_steps_under_mutex{0};
// The calling thread's syncs, and the time of its long ones, so far.
thread_local std::int64_t t_syncs = 0;
thread_local std::int64_t t_long_sync_ns = 0;
std::mutex g_last_use_m;
HoldUse g_last_use;

HoldUse thread_use() {
  HoldUse u;
  rusage ru{};
  if (::getrusage(RUSAGE_THREAD, &ru) == 0) {
    u.cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    u.read_kib = ru.ru_inblock / 2;  // 512-byte blocks
    u.major_faults = ru.ru_majflt;
    u.preempted = ru.ru_nivcsw;
  }
  u.syncs = t_syncs;
  u.long_sync_ms = t_long_sync_ns / 1000000;
  return u;
}

void run_after_mutex() {
  while (!t_after.empty()) {
    auto work = std::move(t_after);
    t_after.clear();
    for (auto& fn : work) {
      try {
        fn();
      } catch (const std::exception& e) {
        spdlog::error("work left for after the shared mutex failed: {}", e.what());
      }
    }
  }
}

long long ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool is_lock_refusal(int rc) {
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

void forget_connection(sqlite3* h) {
  if (!h) return;
  Registry& r = registry();
  std::lock_guard g(r.m);
  r.roles.erase(h);
}

GivesWay::GivesWay() { ++t_giving_way; }
GivesWay::~GivesWay() { --t_giving_way; }

void note_failure(sqlite3* h, int rc, std::string_view sql) {
  if (!is_lock_refusal(rc) || t_giving_way > 0) return;
  const int extended = h ? sqlite3_extended_errcode(h) : rc;
  Registry& r = registry();
  std::string line;
  {
    std::lock_guard g(r.m);
    auto it = r.roles.find(h);
    // Loaded once: the hold may end, and store none, between two loads.
    const std::string* holder = r.holder.load(std::memory_order_acquire);
    line = "lock refused: " + std::string(sqlite3_errstr(extended)) + " (extended code " +
           std::to_string(extended) + ") on the " +
           (it == r.roles.end() ? std::string("connection") : it->second) + " connection in `" +
           std::string(sql) + "`; the shared mutex held by " + (holder ? *holder : std::string("nobody")) +
           "; others:";
    // Whether a connection is inside a transaction is one flag of its
    // handle: read from here it may be a moment old, never unsafe.
    for (const auto& [other, role] : r.roles) {
      if (other == h) continue;
      line += " " + role + (sqlite3_get_autocommit(other) ? " (idle)" : " (in a transaction)") + ";";
    }
    r.last = line;
  }
  r.refusals.fetch_add(1, std::memory_order_relaxed);
  spdlog::warn("{}", line);
}

Holder::Holder(const std::string& name) : before_(t_holder) { t_holder = &name; }
Holder::~Holder() { t_holder = before_; }

std::string_view current_holder() {
  static const std::string unnamed = "unnamed";
  return t_holder ? std::string_view(*t_holder) : std::string_view(unnamed);
}

std::chrono::steady_clock::time_point lock_clock() {
  const std::int64_t still = g_still_clock.load(std::memory_order_acquire);
  if (still == 0) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(still));
}

void hold_lock_clock(std::optional<std::chrono::steady_clock::time_point> at) {
  g_still_clock.store(at ? std::max<std::int64_t>(1, at->time_since_epoch() / std::chrono::nanoseconds(1)) : 0,
                      std::memory_order_release);
}

MutexAsk::MutexAsk() : asked_(std::chrono::steady_clock::now()), at_(lock_clock()) {
  Asks& a = asks();
  std::lock_guard g(a.m);
  a.waiting.insert(at_);
}

MutexAsk::~MutexAsk() {
  if (!waiting_) return;
  Asks& a = asks();
  std::lock_guard g(a.m);
  a.waiting.erase(a.waiting.find(at_));
}

MutexHold::MutexHold(std::chrono::steady_clock::time_point asked)
    : asked_(asked), taken_(std::chrono::steady_clock::now()), asked_before_(t_hold_asked) {
  before_ = registry().holder.exchange(t_holder, std::memory_order_acq_rel);
  if (!t_holder) registry().unnamed.fetch_add(1, std::memory_order_relaxed);
  ++t_holds;
  at_take_ = thread_use();
}

MutexHold::MutexHold(MutexAsk& ask) : MutexHold(ask.asked_) {
  {
    Asks& a = asks();
    std::lock_guard g(a.m);
    a.waiting.erase(a.waiting.find(ask.at_));
  }
  ask.waiting_ = false;
  if (!t_hold_asked) t_hold_asked = ask.at_;
}

std::chrono::steady_clock::time_point busy_wait_since(std::chrono::steady_clock::time_point first_try) {
  auto since = t_hold_asked.value_or(first_try);
  Asks& a = asks();
  std::lock_guard g(a.m);
  if (!a.waiting.empty()) since = std::min(since, *a.waiting.begin());
  return since;
}

std::size_t mutex_asks_waiting() {
  Asks& a = asks();
  std::lock_guard g(a.m);
  return a.waiting.size();
}

void note_busy_try() { asks().busy_tries.fetch_add(1, std::memory_order_relaxed); }
std::int64_t busy_tries() { return asks().busy_tries.load(std::memory_order_relaxed); }

MutexHold::~MutexHold() {
  Registry& r = registry();
  // Without an AfterMutex to run it once the mutex is let go, what was left
  // for after the hold runs at its end.
  if (t_holds == 1 && t_after_scopes == 0) run_after_mutex();
  --t_holds;
  t_hold_asked = asked_before_;
  r.holder.store(before_, std::memory_order_release);
  r.holds.fetch_add(1, std::memory_order_relaxed);
  const auto held = std::chrono::steady_clock::now() - taken_;
  if (held <= kLongHold) return;
  r.long_holds.fetch_add(1, std::memory_order_relaxed);
  note_long_now(r);
  HoldUse u = thread_use();
  u.cpu_us -= at_take_.cpu_us;
  u.read_kib -= at_take_.read_kib;
  u.major_faults -= at_take_.major_faults;
  u.syncs -= at_take_.syncs;
  u.long_sync_ms -= at_take_.long_sync_ms;
  u.preempted -= at_take_.preempted;
  {
    std::lock_guard g(g_last_use_m);
    g_last_use = u;
  }
  spdlog::warn(
      "the shared connection's mutex held {} ms by {} (it waited {} ms for it): {} ms on the processor, "
      "{} KiB read from the disk, {} pages faulted in, {} syncs ({} ms in long ones), {} times preempted",
      ms(held), current_holder(), ms(taken_ - asked_), u.cpu_us / 1000, u.read_kib, u.major_faults, u.syncs,
      u.long_sync_ms, u.preempted);
}

HoldUse last_long_hold_use() {
  std::lock_guard g(g_last_use_m);
  return g_last_use;
}

bool holding_shared_mutex() { return t_holds > 0; }

void after_mutex(std::function<void()> fn) {
  if (!holding_shared_mutex()) {
    fn();
    return;
  }
  t_after.push_back(std::move(fn));
}

void after_mutex_rewrite(const std::string& key, std::function<void()> write) {
  struct Rewrites {
    std::mutex m;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> asked_written;
  };
  static Rewrites* rewrites = new Rewrites;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(rewrites->m);
    seq = ++rewrites->asked_written[key].first;
  }
  after_mutex([key, seq, write = std::move(write)] {
    std::lock_guard lock(rewrites->m);
    auto& written = rewrites->asked_written[key].second;
    if (written > seq) return;
    written = seq;
    write();
  });
}

AfterMutex::AfterMutex() { ++t_after_scopes; }

AfterMutex::~AfterMutex() {
  --t_after_scopes;
  if (!holding_shared_mutex()) run_after_mutex();
}

void note_slow_step() {
  if (holding_shared_mutex()) g_slow_steps_under_mutex.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t slow_steps_under_mutex() { return g_slow_steps_under_mutex.load(std::memory_order_relaxed); }

void note_sync(std::string_view file, std::chrono::steady_clock::duration took, std::string_view behind) {
  if (took <= kLongHold) return;
  t_long_sync_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  registry().long_syncs.fetch_add(1, std::memory_order_relaxed);
  note_long_now(registry());
  spdlog::warn("a sync of {} took {} ms for {}{}{}", file, ms(took), current_holder(),
               behind.empty() ? "" : ", behind ", behind);
}

bool slow_lately(std::chrono::steady_clock::time_point now) {
  const std::int64_t last = registry().last_long_ns.load(std::memory_order_relaxed);
  if (last == 0) return false;
  const std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(last)};
  return now - at <= kSlowLately;
}

void note_sync_made() {
  ++t_syncs;
  if (!t_holder) registry().unnamed.fetch_add(1, std::memory_order_relaxed);
}

HoldCounts hold_counts() {
  Registry& r = registry();
  return {r.holds.load(std::memory_order_relaxed), r.long_holds.load(std::memory_order_relaxed),
          r.long_syncs.load(std::memory_order_relaxed), r.unnamed.load(std::memory_order_relaxed)};
}

std::int64_t lock_refusals() { return registry().refusals.load(std::memory_order_relaxed); }

std::string last_lock_refusal() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  return r.last;
}

}  // namespace tarvo::db
