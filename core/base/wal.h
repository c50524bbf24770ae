// core/base/wal.h
//
// The WAL of the shared connection checkpointed off the request path. The
// connection's own auto-checkpoint is turned off; after each commit its WAL
// hook wakes a worker once the WAL holds `wake_pages` pages, and the worker
// runs a passive checkpoint on a connection of its own, so no till request
// waits on the fsyncs of a checkpoint. Should the WAL still reach
// `bound_pages` (the worker falling behind), the committing request runs a
// passive checkpoint itself, so the WAL never grows without bound. Frames a
// reader holds back (a backup's snapshot, a long report) are left to the
// worker: once the reader lets go, the commit's own checkpoint would copy
// the whole backlog while the till waits on the mutex. Stopping runs a full
// checkpoint. `synchronous` is left as the connection has it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::db {

struct WalLimits {
  int wake_pages = 1000;
  int bound_pages = 20000;
};

class WalCheckpointer {
 public:
  // `conn` is the shared connection of the database at `path`, used under
  // `conn_mutex`; it must outlive this object.
  static Result<std::unique_ptr<WalCheckpointer>> start(std::mutex& conn_mutex, Db& conn,
                                                        const std::filesystem::path& path,
                                                        WalLimits limits = {});
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Stops the worker, runs a full checkpoint and gives the connection back
  // its auto-checkpoint.
  ~WalCheckpointer();

  // Passive checkpoints the worker has run, and those commits ran at the bound.
  std::int64_t worker_checkpoints() const;
  std::int64_t commit_checkpoints() const;

 private:
  WalCheckpointer(std::mutex& conn_mutex, Db& conn, Db own, WalLimits limits);
  static int on_commit(void* self, sqlite3* h, const char* name, int pages);
  void run();

  std::mutex& conn_mutex_;
  Db& conn_;
  Db own_;
  WalLimits limits_;
  mutable std::mutex m_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::int64_t done_ = 0;
  // The last checkpoint that ran found frames a reader still held back.
  std::atomic<bool> held_back_ = false;
  std::atomic<std::int64_t> commit_done_ = 0;
  std::thread worker_;
};

}  // namespace tarvo::db
