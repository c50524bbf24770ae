/*
 * Blocks the reads of one chosen thread on a condition variable until release(), and counts
 * background reads; one mutex guards the flags and counters that the threads share.
 */
#include "testing/slow_disk.h"

#include "core/store/till_first.h"

namespace tarvo::testing {

SlowDisk::SlowDisk() { db::set_disk_hook(this); }

SlowDisk::~SlowDisk() {
  // Lets a held read go before the hook is removed.
  release();
  db::set_disk_hook(nullptr);
}

void SlowDisk::hold_this_thread() {
  std::lock_guard g(m_);
  held_ = std::this_thread::get_id();
  holding_ = true;
}

bool SlowDisk::wait_until_held(std::chrono::milliseconds at_most) {
  std::unique_lock g(m_);
  return cv_.wait_for(g, at_most, [&] { return waiting_; });
}

void SlowDisk::release() {
  {
    std::lock_guard g(m_);
    holding_ = false;
  }
  cv_.notify_all();
}

int SlowDisk::background_reads() const {
  std::lock_guard g(m_);
  return background_;
}

int SlowDisk::background_reads_beside_tills() const {
  std::lock_guard g(m_);
  return beside_tills_;
}

int SlowDisk::read(db::DiskFile&, std::int64_t, int, const db::MakeDiskCall& make) {
  {
    std::unique_lock g(m_);
    if (db::background_reads()) {
      ++background_;
      if (db::till_requests_in_flight() > 0) ++beside_tills_;
    }
    if (holding_ && std::this_thread::get_id() == held_) {
      waiting_ = true;
      cv_.notify_all();
      cv_.wait(g, [&] { return !holding_; });
      waiting_ = false;
    }
  }
  // Made after the lock is given up, so one real read does not hold back other threads' reads or
  // the counters.
  return make();
}

}  // namespace tarvo::testing
