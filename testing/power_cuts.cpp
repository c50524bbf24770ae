#include "testing/power_cuts.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/store/disk_seam.h"
#include "core/store/wal_writes.h"

namespace tarvo::testing {
namespace {

using db::DiskCall;
using db::DiskFile;

// One file's writes since its last sync: what each replaced, in order, and
// its size at that sync. Bytes past that size go with the cut anyway.
struct Unsynced {
  std::int64_t synced_size = 0;
  std::vector<std::pair<std::int64_t, std::string>> undo;
  // The writes a failed sync covered, and the bytes the file grew by:
  // Linux marks the pages it could not write clean, so none of them
  // reaches the disk by a later sync, until they are written again: a
  // later successful sync takes what was written since over them.
  std::vector<std::pair<std::int64_t, std::string>> lost;
  // The ranges [from, to) written or truncated away since the last sync.
  std::vector<std::pair<std::int64_t, std::int64_t>> written;
};

// What a successful sync puts on the disk over what was lost before.
void drop_written_from_lost(Unsynced& u) {
  for (const auto& [from, to] : u.written) {
    std::vector<std::pair<std::int64_t, std::string>> left;
    for (auto& [at, bytes] : u.lost) {
      const std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
      if (to <= at || from >= end) {
        left.emplace_back(at, std::move(bytes));
        continue;
      }
      if (from > at) left.emplace_back(at, bytes.substr(0, static_cast<std::size_t>(from - at)));
      if (to < end) left.emplace_back(to, bytes.substr(static_cast<std::size_t>(to - at)));
    }
    u.lost = std::move(left);
  }
  u.written.clear();
}

// A file by its canonical path: its unsynced writes, and what it holds now
// as the calls the hook saw left it, for the copy after a cut.
struct Watched {
  Watched() = default;
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  Unsynced unsynced;
  std::string image;
  bool known = true;  // false: the file could not be read when first seen
  // What each open file of it points to: those opened while the writes are
  // kept keep them; those opened after only follow the image.
  struct Handle {
    Watched* file;
    bool keeps;
  };
  Handle keeping{this, true}, following{this, false};
};

std::string canonical_name(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// What the file holds now, read through SQLite's own file.
void read_whole(Watched& w, const DiskFile& f) {
  w.image.resize(static_cast<std::size_t>(db::disk_file_size(f)));
  w.known = db::read_disk_file(f, w.image, 0);
}

// The image after a call made with result `rc`.
void follow(Watched& w, const DiskFile& f, const DiskCall& c, int rc) {
  if (c.kind == DiskCall::Kind::sync) return;
  if (rc != SQLITE_OK) {
    // Whatever part of it reached the file.
    read_whole(w, f);
    return;
  }
  const auto at = static_cast<std::size_t>(c.at);
  if (c.kind == DiskCall::Kind::truncate) {
    w.image.resize(at);
    return;
  }
  if (w.image.size() < at + c.bytes.size()) w.image.resize(at + c.bytes.size());
  std::copy(c.bytes.begin(), c.bytes.end(), w.image.begin() + static_cast<std::ptrdiff_t>(at));
}

struct PowerCuts final : db::DiskHook {
  // Recursive: the hook copies the files under it.
  std::recursive_mutex m;
  std::atomic<bool> on{false};
  std::atomic<bool> failing_syncs{false};
  std::atomic<bool> watching{false};        // any file in `files`
  std::map<std::string, Watched> files;     // by canonical path; nodes stay put
  std::function<void(std::int64_t)> hook;
  std::int64_t calls = 0;

  void opened(DiskFile& f) override {
    const bool keep = on.load(std::memory_order_acquire);
    if (!keep && !watching.load(std::memory_order_acquire)) return;
    const std::string key = canonical_name(f.name);
    std::lock_guard g(m);
    if (keep) {
      auto [it, added] = files.try_emplace(key);
      watching.store(true, std::memory_order_release);
      // A file first seen holds what the disk holds.
      if (added) {
        read_whole(it->second, f);
        it->second.unsynced.synced_size = static_cast<std::int64_t>(it->second.image.size());
      }
      f.hook_data = &it->second.keeping;
    } else if (auto it = files.find(key); it != files.end()) {
      f.hook_data = &it->second.following;
    }
  }

  void deleted(std::string_view name) override {
    if (!watching.load(std::memory_order_acquire)) return;
    const std::string key = canonical_name(name);
    std::lock_guard g(m);
    auto it = files.find(key);
    if (it == files.end()) return;
    if (on.load(std::memory_order_acquire)) {
      it->second.unsynced = {};
      it->second.known = true;
    }
    it->second.image.clear();
  }

  // The hook first, then what a write or a truncation of [at, end) replaces
  // is kept, and a sync forgets it all.
  int call(DiskFile& f, const DiskCall& c, const db::MakeDiskCall& make) override {
    const bool sync = c.kind == DiskCall::Kind::sync;
    auto made = [&] {
      return sync && failing_syncs.load(std::memory_order_acquire) ? SQLITE_IOERR_FSYNC : make();
    };
    auto* handle = static_cast<Watched::Handle*>(f.hook_data);
    if (!handle) return made();
    std::lock_guard g(m);
    Watched& w = *handle->file;
    if (!handle->keeps) {
      const int rc = made();
      follow(w, f, c, rc);
      return rc;
    }
    if (hook) hook(++calls);
    Unsynced& u = w.unsynced;
    if (!sync) {
      std::int64_t end = c.kind == DiskCall::Kind::write ? c.at + static_cast<std::int64_t>(c.bytes.size()) : INT64_MAX;
      end = std::min({end, u.synced_size, db::disk_file_size(f)});
      if (c.at < end) {
        std::string old(static_cast<std::size_t>(end - c.at), '\0');
        (void)db::read_disk_file(f, old, c.at);
        u.undo.emplace_back(c.at, std::move(old));
      }
      u.written.emplace_back(c.at, c.kind == DiskCall::Kind::write
                                       ? c.at + static_cast<std::int64_t>(c.bytes.size())
                                       : INT64_MAX);
    }
    const int rc = made();
    follow(w, f, c, rc);
    if (sync && rc == SQLITE_OK) {
      u.synced_size = db::disk_file_size(f);
      u.undo.clear();
      drop_written_from_lost(u);
    } else if (sync) {
      u.lost.insert(u.lost.end(), std::make_move_iterator(u.undo.begin()), std::make_move_iterator(u.undo.end()));
      u.undo.clear();
      u.written.clear();
      // What the file grew by since its last sync holds nothing on the disk.
      if (const std::int64_t size = db::disk_file_size(f); size > u.synced_size)
        u.lost.emplace_back(u.synced_size, std::string(static_cast<std::size_t>(size - u.synced_size), '\0'));
    }
    return rc;
  }
};

// Never destroyed: a connection may still reach the disk as the process ends.
PowerCuts& power_cuts() {
  static PowerCuts& p = *new PowerCuts;
  return p;
}

PowerCuts& hooked() {
  db::wal_writes_vfs();
  PowerCuts& p = power_cuts();
  db::set_disk_hook(&p);
  return p;
}

// The copy is a file of the test's own, which no connection has open.
bool write_file(const std::filesystem::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

}  // namespace

void keep_unsynced_writes(bool on) { hooked().on.store(on, std::memory_order_release); }

void fail_syncs(bool on) { hooked().failing_syncs.store(on, std::memory_order_release); }

void before_disk_call(std::function<void(std::int64_t)> hook) {
  PowerCuts& p = power_cuts();
  std::lock_guard g(p.m);
  p.hook = std::move(hook);
}

bool copy_after_power_cut(const std::filesystem::path& file, const std::filesystem::path& to) {
  PowerCuts& p = power_cuts();
  std::lock_guard g(p.m);
  for (const char* suffix : {"", "-wal"}) {
    const std::filesystem::path from = file.string() + suffix, into = to.string() + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(from, ec)) {
      std::filesystem::remove(into, ec);
      continue;
    }
    auto it = p.files.find(canonical_name(from));
    if (it == p.files.end() || !it->second.known) return false;
    std::string bytes = it->second.image;
    const Unsynced& u = it->second.unsynced;
    for (const auto* list : {&u.undo, &u.lost}) {
      for (auto undo = list->rbegin(); undo != list->rend(); ++undo) {
        const auto at = static_cast<std::size_t>(undo->first);
        if (bytes.size() < at + undo->second.size()) bytes.resize(at + undo->second.size());
        bytes.replace(at, undo->second.size(), undo->second);
      }
    }
    bytes.resize(static_cast<std::size_t>(u.synced_size));
    if (!write_file(into, bytes)) return false;
  }
  std::error_code ec;
  std::filesystem::remove(to.string() + "-shm", ec);
  return true;
}

}  // namespace tarvo::testing
