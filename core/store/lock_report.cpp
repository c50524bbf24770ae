#include "core/store/lock_report.h"

#include <sqlite3.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <sys/resource.h>

#include "core/store/page_names.h"
#include "core/store/till_first.h"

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
  // When a hold last read from the disk (steady clock, ns; none yet: 0).
  std::atomic<std::int64_t> last_read_ns{0};
  // The last hold to end: its holder and length (ms), for a waiter's line.
  std::atomic<const std::string*> last_holder{nullptr};
  std::atomic<std::int64_t> last_held_ms{0};
  // What each holder read from the disk under the mutex (under `m`).
  std::map<std::string, ReadUnderMutex, std::less<>> reads;
};

void note_read_now(Registry& r) {
  r.last_read_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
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
struct RequestGate {
  std::mutex m;
  std::condition_variable changed;
  bool closed = false;
  int in_flight = 0, waiting = 0;
  std::atomic<std::int64_t> waits{0}, longest_us{0};
};
RequestGate& request_gate() {
  static RequestGate* g = new RequestGate;
  return *g;
}
thread_local int t_asks = 0;
// A wait at the gate ends by then however the worker goes (a busy lock's
// timeout).
constexpr auto kGateMost = std::chrono::seconds(5);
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
// The pages the calling thread read from the disk under the shared mutex,
// for the hold (and the request) that read them; a long run is cut, each
// hold's apart (a request of hundreds of holds, an import's, names the
// pages of its last as of its first).
constexpr std::size_t kPagesKept = 256;
thread_local std::vector<std::uint32_t> t_pages;
// Where the outer hold's pages begin in t_pages.
thread_local std::size_t t_hold_pages_from = 0;
thread_local std::int64_t t_pages_read = 0;
// The blocks the kernel's read-ahead counted on this thread during reads
// that waited for none (FileRead::waited_for_none): not the hold's.
thread_local std::int64_t t_blocks_excused = 0;

const std::string& name_of(const std::string* name) {
  static const std::string unnamed = "unnamed";
  return name ? *name : unnamed;
}

struct Trace {
  bool on = false;
  std::chrono::steady_clock::time_point began;
  const std::string* name = nullptr;
  std::chrono::steady_clock::duration worker{}, mutex_wait{}, held{}, sync_wait{}, send{};
  // At the requests' gate while the WAL started over.
  std::chrono::steady_clock::duration gate_wait{};
  // Reading its pages ahead on a reader, off the mutex (ReadAheadWatch).
  std::chrono::steady_clock::duration read_ahead{};
  std::int64_t takes = 0, read_kib = 0, syncs = 0, long_sync_ms = 0;
  // The longest wait for the mutex: who held it at the ask, the holds that
  // ended before it was taken, the last of them and its length.
  std::chrono::steady_clock::duration longest_wait{};
  const std::string* behind_first = nullptr;
  const std::string* behind_last = nullptr;
  std::int64_t behind_holds = 0, behind_last_ms = 0;
  std::size_t pages_from = 0;
  std::string method;
  // The thread's time given way to the tills (till_first.h) at its start.
  std::chrono::steady_clock::duration given_way_from{};
};
thread_local Trace t_trace;
std::mutex g_last_request_m;
std::string g_last_request;

long long ms_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::int64_t thread_blocks() {
  rusage ru{};
  return ::getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_inblock - t_blocks_excused : 0;
}

// "3 pages" when it read more than it kept.
std::string pages_note(std::size_t kept, std::int64_t read) {
  if (read <= static_cast<std::int64_t>(kept)) return {};
  return fmt::format(" ({} pages read, the first {} named)", read, kept);
}

HoldUse thread_use() {
  HoldUse u;
  rusage ru{};
  if (::getrusage(RUSAGE_THREAD, &ru) == 0) {
    u.cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    u.read_kib = (ru.ru_inblock - t_blocks_excused) / 2;  // 512-byte blocks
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

namespace {
// True when the ask is counted in flight (the caller's first, off the mutex).
bool pass_the_gate() {
  if (t_asks++ > 0 || holding_shared_mutex()) return false;
  RequestGate& g = request_gate();
  std::unique_lock l(g.m);
  if (g.closed) {
    const auto t0 = std::chrono::steady_clock::now();
    ++g.waiting;
    g.changed.wait_for(l, kGateMost, [&] { return !g.closed; });
    --g.waiting;
    const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    g.waits.fetch_add(1, std::memory_order_relaxed);
    for (std::int64_t seen = g.longest_us.load(); us > seen && !g.longest_us.compare_exchange_weak(seen, us);) {
    }
    if (t_trace.on) t_trace.gate_wait += std::chrono::microseconds(us);
  }
  ++g.in_flight;
  return true;
}
}  // namespace

bool close_request_gate(std::chrono::milliseconds most) {
  RequestGate& g = request_gate();
  std::unique_lock l(g.m);
  g.closed = true;
  if (g.changed.wait_for(l, most, [&] { return g.in_flight == 0; })) return true;
  g.closed = false;
  l.unlock();
  g.changed.notify_all();
  return false;
}

void open_request_gate() {
  RequestGate& g = request_gate();
  {
    std::lock_guard l(g.m);
    g.closed = false;
  }
  g.changed.notify_all();
}

bool request_gate_closed() {
  RequestGate& g = request_gate();
  std::lock_guard l(g.m);
  return g.closed;
}

GateWaits request_gate_waits() {
  RequestGate& g = request_gate();
  std::lock_guard l(g.m);
  return {g.waits.load(std::memory_order_relaxed), g.longest_us.load(std::memory_order_relaxed), g.waiting};
}

MutexAsk::MutexAsk()
    : counted_(pass_the_gate()), asked_(std::chrono::steady_clock::now()), at_(lock_clock()) {
  held_by_ = registry().holder.load(std::memory_order_acquire);
  holds_before_ = registry().holds.load(std::memory_order_relaxed);
  Asks& a = asks();
  std::lock_guard g(a.m);
  a.waiting.insert(at_);
}

MutexAsk::~MutexAsk() {
  --t_asks;
  if (counted_) {
    RequestGate& g = request_gate();
    bool last = false;
    {
      std::lock_guard l(g.m);
      last = --g.in_flight == 0 && g.closed;
    }
    if (last) g.changed.notify_all();
  }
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
  pages_from_ = t_pages.size();
  if (t_holds == 1) t_hold_pages_from = pages_from_;
  pages_read_ = t_pages_read;
}

MutexHold::MutexHold(MutexAsk& ask) : MutexHold(ask.asked_) {
  {
    Asks& a = asks();
    std::lock_guard g(a.m);
    a.waiting.erase(a.waiting.find(ask.at_));
  }
  ask.waiting_ = false;
  if (!t_hold_asked) t_hold_asked = ask.at_;
  if (t_trace.on && t_holds == 1) {
    Trace& t = t_trace;
    const auto waited = taken_ - asked_;
    t.mutex_wait += waited;
    ++t.takes;
    if (waited > t.longest_wait) {
      Registry& r = registry();
      t.longest_wait = waited;
      t.behind_first = ask.held_by_;
      t.behind_holds = r.holds.load(std::memory_order_relaxed) - ask.holds_before_;
      t.behind_last = r.last_holder.load(std::memory_order_acquire);
      t.behind_last_ms = r.last_held_ms.load(std::memory_order_relaxed);
    }
  }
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
  const auto held = std::chrono::steady_clock::now() - taken_;
  r.last_holder.store(t_holder, std::memory_order_release);
  r.last_held_ms.store(ms(held), std::memory_order_relaxed);
  r.holder.store(before_, std::memory_order_release);
  r.holds.fetch_add(1, std::memory_order_relaxed);
  // An inner hold's pages and time are the outer one's.
  const bool outer = t_holds == 0;
  const std::int64_t pages_read = outer ? t_pages_read - pages_read_ : 0;
  const bool long_hold = held > kLongHold;
  // A hold that waited on the disk for a read (a page, or the part of a
  // page a write does not cover) says the system's cache no longer holds
  // the file: the writes that follow read their pages ahead off the mutex.
  const bool read_disk = outer && (pages_read > 0 || thread_blocks() / 2 != at_take_.read_kib);
  if (read_disk) note_read_now(r);
  if (!long_hold && (!outer || (!read_disk && !t_trace.on))) {
    if (outer && !t_trace.on) t_pages.clear();
    return;
  }
  HoldUse u = thread_use();
  u.cpu_us -= at_take_.cpu_us;
  u.read_kib -= at_take_.read_kib;
  u.major_faults -= at_take_.major_faults;
  u.syncs -= at_take_.syncs;
  u.long_sync_ms -= at_take_.long_sync_ms;
  u.preempted -= at_take_.preempted;
  if (outer && t_trace.on) {
    t_trace.held += held;
    t_trace.read_kib += u.read_kib;
    t_trace.syncs += u.syncs;
    t_trace.long_sync_ms += u.long_sync_ms;
  }
  if (u.read_kib > 0 || pages_read > 0) {
    std::lock_guard g(r.m);
    ReadUnderMutex& read = r.reads[std::string(current_holder())];
    read.kib += u.read_kib;
    read.pages += pages_read;
  }
  std::vector<std::uint32_t> pages;
  if (outer) {
    pages.assign(t_pages.begin() + static_cast<std::ptrdiff_t>(std::min(pages_from_, t_pages.size())), t_pages.end());
    // A request keeps its first pages for its own line.
    if (!t_trace.on) t_pages.clear();
    else t_pages.resize(std::min(t_pages.size(), std::max(pages_from_, t_trace.pages_from + kPagesKept)));
  }
  if (!long_hold) {
    // A short hold that waited on the disk: the pages, named, so that a miss
    // of the working set is seen even where it cost little this time.
    if (read_disk) {
      std::string line = fmt::format("the shared connection's mutex, held {} ms by {}, read {} KiB from the disk{}",
                                     ms(held), current_holder(), u.read_kib, pages_note(pages.size(), pages_read));
      log_with_pages(std::move(line), std::move(pages));
    }
    return;
  }
  r.long_holds.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard g(g_last_use_m);
    g_last_use = u;
  }
  std::string line = fmt::format("the shared connection's mutex held {} ms by {} (it waited {} ms for it): {} ms on the "
                             "processor, {} KiB read from the disk, {} pages faulted in, {} syncs ({} ms in long "
                             "ones), {} times preempted{}",
                             ms(held), current_holder(), ms(taken_ - asked_), u.cpu_us / 1000, u.read_kib,
                             u.major_faults, u.syncs, u.long_sync_ms, u.preempted,
                             pages_note(pages.size(), pages_read));
  log_with_pages(std::move(line), std::move(pages));
}

FileRead::FileRead() {
  if (t_holds > 0) blocks_ = thread_blocks();
}

void FileRead::done(bool wal, sqlite3_file* real, std::int64_t at, int n) {
  if (blocks_ < 0 || thread_blocks() == blocks_) return;
  ++t_pages_read;
  if (t_pages.size() >= t_hold_pages_from + kPagesKept) return;
  // The database file's pages are all of one size, the first at 0 (a read
  // of its header is page 1's); a WAL's frame carries its page's number in
  // the 24 bytes before the page, after the WAL's own header of 32.
  constexpr std::int64_t kWalHeader = 32, kFrameHeader = 24;
  std::uint32_t page = 0;
  if (!wal) {
    page = n > 0 ? static_cast<std::uint32_t>(at / std::max(n, 512) + 1) : 0;
    if (n < 512) page = 1;
  } else if (at >= kWalHeader + kFrameHeader && real && real->pMethods) {
    unsigned char h[4] = {};
    if (real->pMethods->xRead(real, h, 4, at - kFrameHeader) == 0)
      page = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  }
  // Page 0: the WAL's own header.
  t_pages.push_back(page);
}

void FileRead::waited_for_none() {
  if (blocks_ < 0) return;
  t_blocks_excused += thread_blocks() - blocks_;
  blocks_ = -1;
}

std::int64_t thread_pages_read_under_mutex() { return t_pages_read; }

ReadUnderMutex read_under_mutex(std::string_view holder) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  auto it = r.reads.find(holder);
  return it == r.reads.end() ? ReadUnderMutex{} : it->second;
}

void request_began(std::chrono::steady_clock::duration worker_wait) {
  t_trace = Trace{};
  t_trace.on = true;
  t_trace.began = std::chrono::steady_clock::now();
  t_trace.worker = worker_wait;
  t_trace.pages_from = t_pages.size();
  t_trace.given_way_from = thread_time_given_way();
}

void request_named(std::string_view method, const std::string& name) {
  if (!t_trace.on || t_trace.name) return;
  t_trace.name = &name;
  t_trace.method = std::string(method);
}

void request_sent(std::chrono::steady_clock::duration took) {
  if (t_trace.on) t_trace.send += took;
}

SyncWait::SyncWait() : began_(std::chrono::steady_clock::now()) {}
SyncWait::~SyncWait() {
  if (t_trace.on) t_trace.sync_wait += std::chrono::steady_clock::now() - began_;
}

void request_ended() {
  Trace t = std::exchange(t_trace, Trace{});
  std::vector<std::uint32_t> pages;
  if (t.pages_from < t_pages.size())
    pages.assign(t_pages.begin() + static_cast<std::ptrdiff_t>(t.pages_from), t_pages.end());
  t_pages.clear();
  if (!t.on) return;
  const auto took = std::chrono::steady_clock::now() - t.began + t.worker;
  if (took <= kLongRequest) return;
  // A reader's wait for the tills is within its read, named apart.
  const auto given_way = thread_time_given_way() - t.given_way_from;
  t.read_ahead -= std::min(t.read_ahead, given_way);
  const auto named =
      t.worker + t.gate_wait + t.read_ahead + given_way + t.mutex_wait + t.held + t.sync_wait + t.send;
  std::string behind;
  if (t.takes > 0 && t.longest_wait >= std::chrono::milliseconds(1)) {
    behind = fmt::format(" (the longest {} ms, behind {}", ms_of(t.longest_wait), name_of(t.behind_first));
    if (t.behind_holds > 1)
      behind += fmt::format(" and {} holds more, the last {} ms by {}", t.behind_holds - 1, t.behind_last_ms,
                            name_of(t.behind_last));
    behind += ")";
  }
  std::string line =
      fmt::format("a request took {} ms: {} {}: {} ms waiting for a worker, {} ms for the shared connection's mutex "
                  "in {} take{}{}, {} ms holding it ({} KiB read from the disk, {} syncs, {} ms in long ones), "
                  "{} ms waiting for a commits' sync after it, {} ms sending the answer{}{}{}, {} ms elsewhere",
                  ms_of(took), t.method.empty() ? std::string_view("-") : std::string_view(t.method), name_of(t.name), ms_of(t.worker), ms_of(t.mutex_wait), t.takes, t.takes == 1 ? "" : "s", behind,
                  ms_of(t.held), t.read_kib, t.syncs, t.long_sync_ms, ms_of(t.sync_wait), ms_of(t.send),
                  ms_of(t.read_ahead) > 0
                      ? fmt::format(", {} ms reading its pages ahead off the mutex", ms_of(t.read_ahead))
                      : std::string(),
                  t.gate_wait > std::chrono::steady_clock::duration{}
                      ? fmt::format(", {} ms at the gate while the WAL started over", ms_of(t.gate_wait))
                      : std::string(),
                  ms_of(given_way) > 0 ? fmt::format(", {} ms giving way to the tills", ms_of(given_way))
                                       : std::string(),
                  ms_of(took > named ? took - named : std::chrono::steady_clock::duration{}));
  {
    std::lock_guard g(g_last_request_m);
    g_last_request = line;
  }
  log_with_pages(std::move(line), std::move(pages));
}

std::string last_request_line() {
  std::lock_guard g(g_last_request_m);
  return g_last_request;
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
  spdlog::warn("a sync of {} took {} ms for {}{}{}", file, ms(took), current_holder(),
               behind.empty() ? "" : ", behind ", behind);
}

void note_read_from_disk() { note_read_now(registry()); }
void forget_reads_from_disk() { registry().last_read_ns.store(0, std::memory_order_relaxed); }

ReadAheadWatch::ReadAheadWatch() : blocks_(thread_blocks()), began_(std::chrono::steady_clock::now()) {}
ReadAheadWatch::~ReadAheadWatch() {
  if (thread_blocks() != blocks_) note_read_now(registry());
  if (t_trace.on) t_trace.read_ahead += std::chrono::steady_clock::now() - began_;
}

bool slow_lately(std::chrono::steady_clock::time_point now) {
  const std::int64_t last = registry().last_read_ns.load(std::memory_order_relaxed);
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
