/*
 * Checks the order, the bound, the independence of tills and the containment of a failure, using
 * promises to hold a read at a known point instead of sleeping. Each test calls wait before it
 * looks at what the reads wrote, since they write through references to its locals.
 */
#include "api/frame/reads_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::api {
namespace {

using namespace std::chrono_literals;

// Bounds a wait that a fault would make endless; the figures never depend on it.
constexpr auto kHang = 120s;

TEST(ReadsAhead, AskedWhileOneRunsTheyRunAfterItInTurnUpToTheBound) {
  ReadsAhead ahead;
  std::mutex m;
  std::vector<int> ran;
  std::promise<void> started, release;
  auto gate = release.get_future().share();
  ahead.after("till 1", [&] {
    started.set_value();
    gate.wait();
    std::lock_guard g(m);
    ran.push_back(0);
  });
  ASSERT_EQ(started.get_future().wait_for(kHang), std::future_status::ready);
  // With a bound of 16 this asks for 18: 1 to 16 wait, 17 and 18 are dropped, and ran ends as 0 to
  // 16.
  const int asked = static_cast<int>(ReadsAhead::kWaitingAtMost) + 2;
  for (int n = 1; n <= asked; ++n)
    ahead.after("till 1", [&, n] {
      std::lock_guard g(m);
      ran.push_back(n);
    });
  release.set_value();
  ahead.wait();
  std::vector<int> kept(ReadsAhead::kWaitingAtMost + 1);
  std::iota(kept.begin(), kept.end(), 0);
  EXPECT_EQ(ran, kept);
}

TEST(ReadsAhead, TwoTillsReadSideBySide) {
  ReadsAhead ahead;
  std::promise<void> second_ran;
  auto second = second_ran.get_future().share();
  std::future_status first_saw = std::future_status::timeout;
  // The first waits for the second: one after the other, it never comes.
  ahead.after("till 1", [&] { first_saw = second.wait_for(kHang); });
  ahead.after("till 2", [&] { second_ran.set_value(); });
  ahead.wait();
  EXPECT_EQ(first_saw, std::future_status::ready);
}

TEST(ReadsAhead, AReadThatFailsEndsOnlyItself) {
  ReadsAhead ahead;
  ahead.after("till 1", [] { throw std::runtime_error("a reader failed"); });
  // The failed run is over before the next ask, so that one starts a fresh thread for the same
  // till.
  ahead.wait();
  bool ran = false;
  ahead.after("till 1", [&] { ran = true; });
  ahead.wait();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tarvo::api
