// bench/disk_load.h
//
// What the disk itself allows, beside a benchmark's figures. A request that
// syncs cannot be faster than one bare commit's sync, and on a disk that is
// idle between a till's requests that sync costs far more than back-to-back
// commits show: CommitFloor makes one small commit of its own (plain
// SQLite, its own file in the shop's folder, synced as the program's are)
// at the till's pace for as long as it lives. DiskWriter keeps the same
// disk busy as another program copying files would.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/timed.h"

namespace tarvo::bench {

inline constexpr std::chrono::milliseconds kTillPace{370};

class CommitFloor {
 public:
  explicit CommitFloor(const std::filesystem::path& dir, std::chrono::milliseconds pace = kTillPace)
      : file_(dir / "floor.db"), pace_(pace) {
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + end);
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("floor: cannot open " + file_.string());
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec("CREATE TABLE IF NOT EXISTS commits (at INTEGER, note TEXT)");
    worker_ = std::thread([this] { run(); });
  }
  ~CommitFloor() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    sqlite3_close(db_);
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + end);
  }
  CommitFloor(const CommitFloor&) = delete;
  CommitFloor& operator=(const CommitFloor&) = delete;

  // The commits' times since the last take, in ms.
  std::vector<double> take() {
    std::lock_guard g(m_);
    return std::exchange(times_, {});
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      die(std::string("floor: ") + sql + ": " + sqlite3_errmsg(db_));
  }
  void run() {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO commits VALUES (?1, 'a sale of three lines')", -1, &insert, nullptr);
    std::unique_lock g(m_);
    for (std::int64_t n = 0; !stop_; ++n) {
      g.unlock();
      const double ms = ms_of([&] {
        sqlite3_bind_int64(insert, 1, n);
        if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("floor: ") + sqlite3_errmsg(db_));
        sqlite3_reset(insert);
      });
      g.lock();
      times_.push_back(ms);
      wake_.wait_for(g, pace_, [&] { return stop_; });
    }
    sqlite3_finalize(insert);
  }

  std::filesystem::path file_;
  std::chrono::milliseconds pace_;
  sqlite3* db_ = nullptr;
  std::mutex m_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<double> times_;
  std::thread worker_;
};

// Writes a file of its own without a pause, 4 MiB at a time over its first
// GiB again and again, syncing every 64 MiB: the disk always has a queue.
class DiskWriter {
 public:
  explicit DiskWriter(const std::filesystem::path& dir) : file_(dir / "disk-writer.bin") {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) die("disk writer: cannot open " + file_.string());
    worker_ = std::thread([this] { run(); });
  }
  ~DiskWriter() {
    stop_ = true;
    worker_.join();
    ::close(fd_);
    std::filesystem::remove(file_);
  }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;
  // MiB written so far.
  std::int64_t mib() const { return written_ >> 20; }

 private:
  void run() {
    constexpr std::size_t kBlock = 4u << 20;
    constexpr std::int64_t kSpan = std::int64_t{1} << 30, kSyncEvery = std::int64_t{64} << 20;
    std::vector<char> block(kBlock);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::int64_t at = 0;
    while (!stop_) {
      if (::pwrite(fd_, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()))
        die("disk writer: a write failed");
      at = (at + static_cast<std::int64_t>(kBlock)) % kSpan;
      written_ += static_cast<std::int64_t>(kBlock);
      if (written_ % kSyncEvery == 0) (void)::fdatasync(fd_);
    }
  }

  std::filesystem::path file_;
  int fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::atomic<std::int64_t> written_ = 0;
  std::thread worker_;
};

// "p50 … p99 … max …" of a floor's commits.
inline std::string floor_figures(const std::vector<double>& v) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "n=%-5zu p50 %7.2f  p90 %7.2f  p99 %7.2f  max %7.2f", v.size(), pct(v, 0.5),
                pct(v, 0.9), pct(v, 0.99), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
  return buf;
}

}  // namespace tarvo::bench
