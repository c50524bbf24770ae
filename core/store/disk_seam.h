// core/store/disk_seam.h
//
// A hook on the disk calls of the file layer (wal_writes.h): it sees each
// call on a database or WAL file that reaches the disk (a write, a
// truncation, a sync, a read) with the file, and makes the call or answers it with
// a result of its own in its place; it hears each such file opened and
// deleted. The program sets none, and a call then costs one relaxed atomic
// load; tests set one (testing/) to keep or fail what reaches the disk.
//
// Thread rule: the hook is called on whatever thread makes the call, for
// several files at once. It reads a file only through the DiskFile it is
// handed, on that thread: a descriptor of its own, once closed, would drop
// every POSIX lock the process holds on the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

struct sqlite3_file;

namespace tarvo::db {

// A database or WAL file as the hook sees it, while it is open.
struct DiskFile {
  std::string_view name;          // as SQLite opened it (empty for a nameless one)
  sqlite3_file* real = nullptr;   // SQLite's own file under the layer
  void* hook_data = nullptr;      // the hook's own, set when it hears the open
};

// What SQLite's own file holds now: [at, at + into.size()), false on a
// failure or a short read; and its size (0 on a failure).
bool read_disk_file(const DiskFile& file, std::span<char> into, std::int64_t at);
std::int64_t disk_file_size(const DiskFile& file);

struct DiskCall {
  enum class Kind { write, truncate, sync };
  Kind kind;
  std::int64_t at = 0;           // a write's offset, a truncation's new size
  std::span<const char> bytes;   // a write's
};

// Makes the call on the disk, at most once: SQLite's result code.
class MakeDiskCall {
 public:
  template <class Make>
  explicit MakeDiskCall(Make& make)
      : make_(&make), call_([](void* m) { return (*static_cast<Make*>(m))(); }) {}
  int operator()() const { return call_(make_); }

 private:
  void* make_;
  int (*call_)(void*);
};

class DiskHook {
 public:
  virtual void opened(DiskFile& file) = 0;
  virtual void deleted(std::string_view name) = 0;
  // The call's result: make()'s, or an SQLite code of its own without it.
  virtual int call(DiskFile& file, const DiskCall& call, const MakeDiskCall& make) = 0;
  // A read of `n` bytes at `at` that reaches the system (none the layer
  // serves itself): make()'s result (a slow disk's waits before it).
  virtual int read(DiskFile& file, std::int64_t at, int n, const MakeDiskCall& make) {
    (void)file;
    (void)at;
    (void)n;
    return make();
  }

 protected:
  ~DiskHook() = default;
};

// The hook must outlive every call that may be in it (null: none).
void set_disk_hook(DiskHook* hook);

// set_disk_hook's; read through disk_hook().
inline std::atomic<DiskHook*> g_disk_hook{nullptr};

inline DiskHook* disk_hook() {
  DiskHook* hook = g_disk_hook.load(std::memory_order_relaxed);
  if (hook) std::atomic_thread_fence(std::memory_order_acquire);
  return hook;
}

// A call on `file` that reaches the disk: through the hook, if one is set.
template <class Make>
int to_disk(DiskFile& file, const DiskCall& call, Make make) {
  DiskHook* hook = disk_hook();
  if (!hook) return make();
  return hook->call(file, call, MakeDiskCall(make));
}

// A read of `file` that reaches the system: through the hook, if one is set.
template <class Make>
int read_from_disk(DiskFile& file, std::int64_t at, int n, Make make) {
  DiskHook* hook = disk_hook();
  if (!hook) return make();
  return hook->read(file, at, n, MakeDiskCall(make));
}

}  // namespace tarvo::db
