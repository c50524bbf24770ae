/*
 * Counts the till requests in flight and makes marked background threads wait for that count to
 * reach zero, for a bounded time. The scopes keep nested counts per thread; TillRequest also
 * raises the shared count under a mutex and wakes the waiters when it ends. give_way_to_tills
 * checks cheaply without the lock, then again under it before waiting.
 */
#include "core/store/till_first.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/store/lock_report.h"

namespace tarvo::db {
namespace {

struct Tills {
  std::mutex m;
  std::condition_variable none;
  std::int64_t in_flight = 0;
};
Tills& tills() {
  // Never destroyed, so a thread still running at process exit can use the mutex.
  static Tills* t = new Tills;
  return *t;
}
// Read without the lock first: a read of the program's own costs one load
// when no till is in flight.
std::atomic<std::int64_t> g_in_flight{0};
std::atomic<std::int64_t> g_waits{0};
std::atomic<std::int64_t> g_at_most_ms{kGiveWayAtMost.count()};
thread_local int t_background = 0;
thread_local std::chrono::steady_clock::duration t_given_way{};
thread_local int t_till = 0;
thread_local int t_exact = 0;

}  // namespace

TillRequest::TillRequest() {
  ++t_till;
  Tills& t = tills();
  std::lock_guard g(t.m);
  ++t.in_flight;
  // A copy of the guarded count, stored under the lock so that copies land in order.
  g_in_flight.store(t.in_flight, std::memory_order_relaxed);
}

TillRequest::~TillRequest() {
  Tills& t = tills();
  {
    std::lock_guard g(t.m);
    --t.in_flight;
    g_in_flight.store(t.in_flight, std::memory_order_relaxed);
  }
  t.none.notify_all();
  --t_till;
}

// Marks the thread only: the request it reads for is already counted in flight.
TillReads::TillReads() { ++t_till; }
TillReads::~TillReads() { --t_till; }
bool in_till_request() { return t_till > 0; }

BackgroundReads::BackgroundReads() { ++t_background; }
BackgroundReads::~BackgroundReads() { --t_background; }

bool background_reads() { return t_background > 0; }

ExactReads::ExactReads() { ++t_exact; }
ExactReads::~ExactReads() { --t_exact; }
bool exact_reads() { return t_exact > 0; }

bool must_give_way() {
  return t_background > 0 && g_in_flight.load(std::memory_order_relaxed) > 0 && !holding_shared_mutex();
}

void give_way_to_tills() {
  if (!must_give_way()) return;
  Tills& t = tills();
  std::unique_lock g(t.m);
  // The last till may have ended since the unlocked check; then this is no wait and is not
  // counted.
  if (t.in_flight == 0) return;
  g_waits.fetch_add(1, std::memory_order_relaxed);
  const auto began = std::chrono::steady_clock::now();
  // Ends when no till is left or the bound has passed; the caller reads on either way.
  t.none.wait_for(g, give_way_at_most(), [&] { return t.in_flight == 0; });
  t_given_way += std::chrono::steady_clock::now() - began;
}

std::chrono::steady_clock::duration thread_time_given_way() { return t_given_way; }

std::chrono::milliseconds give_way_at_most() {
  return std::chrono::milliseconds(g_at_most_ms.load(std::memory_order_relaxed));
}

void set_give_way_at_most_for_tests(std::chrono::milliseconds at_most) {
  g_at_most_ms.store(at_most.count(), std::memory_order_relaxed);
}

std::int64_t till_requests_in_flight() { return g_in_flight.load(std::memory_order_relaxed); }
std::int64_t background_waits() { return g_waits.load(std::memory_order_relaxed); }

}  // namespace tarvo::db
