// testing/slow_disk.h
//
// A slow disk made by the file layer's hook (core/store/disk_seam.h): the
// reads of one thread that reach the system wait until let go, as a read
// behind a slow disk's queue does, and the reads of background threads
// (db::BackgroundReads) are counted, with those made while a till request
// was in flight. Set as the hook for its life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/store/disk_seam.h"

namespace tarvo::testing {

class SlowDisk : public db::DiskHook {
 public:
  SlowDisk();
  ~SlowDisk();
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

  // The calling thread's reads wait from now until release().
  void hold_this_thread();
  // A read of that thread waits, within `at_most`.
  bool wait_until_held(std::chrono::milliseconds at_most);
  void release();

  int background_reads() const;
  int background_reads_beside_tills() const;

  void opened(db::DiskFile&) override {}
  void deleted(std::string_view) override {}
  int call(db::DiskFile&, const db::DiskCall&, const db::MakeDiskCall& make) override { return make(); }
  int read(db::DiskFile& file, std::int64_t at, int n, const db::MakeDiskCall& make) override;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id held_;
  bool holding_ = false;
  bool waiting_ = false;
  int background_ = 0;
  int beside_tills_ = 0;
};

}  // namespace tarvo::testing
