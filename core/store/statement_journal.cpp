/*
 * Serves a statement's journal through SQLite's file methods from a list of 64 KiB blocks, and
 * moves it to a temporary file when a write would end past 8 MiB. open_statement_journal builds
 * the Journal inside the file block SQLite passes in; reads, writes, truncation and syncs then
 * look at `real` first and pass the call on once it is set. The move goes one way: a journal on
 * disk stays there until closed. Journals share a mutex-guarded list of spare blocks and a
 * counter.
 */
#include "core/store/statement_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tarvo::db {
namespace {

constexpr sqlite3_int64 kJournalInMemory = 8 << 20;
constexpr std::size_t kBlock = 64 * 1024;

// Blocks a closed journal gave back, for the next: a sale's journal then
// writes into memory the process holds already instead of asking the
// system for more (and faulting it in) at every transaction.
constexpr std::size_t kSpareBlocks = 32;
struct SpareBlocks {
  SpareBlocks() { blocks.reserve(kSpareBlocks); }  // a close never allocates
  std::mutex m;
  std::vector<std::unique_ptr<char[]>> blocks;
};
SpareBlocks& spare_blocks() {
  static SpareBlocks s;
  return s;
}
// Takes a spare under the lock, or allocates after letting the lock go. The contents are not
// cleared: a spare still holds an earlier journal's bytes. A bad_alloc from here becomes
// SQLITE_IOERR_NOMEM in journal_write.
std::unique_ptr<char[]> take_block() {
  SpareBlocks& s = spare_blocks();
  {
    std::lock_guard g(s.m);
    if (!s.blocks.empty()) {
      auto b = std::move(s.blocks.back());
      s.blocks.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<char[]>(kBlock);
}
// Keeps blocks until the list holds 32 (2 MiB); clear() then frees the rest along with the emptied
// pointers.
void give_back(std::vector<std::unique_ptr<char[]>>& blocks) {
  SpareBlocks& s = spare_blocks();
  std::lock_guard g(s.m);
  for (auto& b : blocks)
    if (s.blocks.size() < kSpareBlocks) s.blocks.push_back(std::move(b));
  blocks.clear();
}

struct Journal {
  // Must stay the first member: SQLite holds a sqlite3_file*, and journal() casts that same
  // address to Journal*.
  sqlite3_file base;
  sqlite3_vfs* vfs;  // SQLite's own, for the file beyond the bound
  int flags;
  std::vector<std::unique_ptr<char[]>> blocks;
  // The bytes that count as content, not the room in `blocks`; what lies past it in a block is
  // stale.
  sqlite3_int64 size = 0;
  sqlite3_file* real = nullptr;  // once beyond the bound; its storage follows
};

std::atomic<std::int64_t> g_journals_on_disk{0};

Journal* journal(sqlite3_file* p) { return reinterpret_cast<Journal*>(p); }

// Calls `each(block, offset in it, bytes, offset in the span)` over [at, at + n).
template <class Each>
void over_blocks(Journal& j, sqlite3_int64 at, sqlite3_int64 n, Each each) {
  // Splits the span at block edges. For at = 65000, n = 1000 the first call gets 536 bytes at
  // offset 65000 of block 0, the second 464 bytes at offset 0 of block 1, with done = 536. The
  // blocks must already exist.
  for (sqlite3_int64 done = 0; done < n;) {
    const auto pos = static_cast<std::size_t>(at + done);
    const std::size_t in = pos % kBlock;
    const auto k = static_cast<std::size_t>(
        std::min<sqlite3_int64>(static_cast<sqlite3_int64>(kBlock - in), n - done));
    each(j.blocks[pos / kBlock].get(), in, k, static_cast<std::size_t>(done));
    done += static_cast<sqlite3_int64>(k);
  }
}

int journal_to_disk(Journal& j) {
  auto* real = reinterpret_cast<sqlite3_file*>(&j + 1);
  // Cleared so that the failure path can tell whether there is a file to close.
  real->pMethods = nullptr;
  int rc = j.vfs->xOpen(j.vfs, nullptr, real, j.flags, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && static_cast<sqlite3_int64>(i * kBlock) < j.size; ++i) {
    const auto at = static_cast<sqlite3_int64>(i * kBlock);
    const auto n = static_cast<int>(std::min<sqlite3_int64>(kBlock, j.size - at));
    rc = real->pMethods->xWrite(real, j.blocks[i].get(), n, at);
  }
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  // Set once every block is written. Until then the blocks stay as they were, so a failed move
  // returns its error and leaves the journal in memory.
  j.real = real;
  give_back(j.blocks);
  g_journals_on_disk.fetch_add(1, std::memory_order_relaxed);
  return SQLITE_OK;
}

int journal_close(sqlite3_file* p) {
  Journal* j = journal(p);
  const int rc = j->real ? j->real->pMethods->xClose(j->real) : SQLITE_OK;
  give_back(j->blocks);
  // The Journal was built by placement new in storage that belongs to SQLite, so it is destroyed
  // here and not freed.
  j->~Journal();
  return rc;
}
int journal_read(sqlite3_file* p, void* out, int n, sqlite3_int64 at) {
  Journal& j = *journal(p);
  if (j.real) return j.real->pMethods->xRead(j.real, out, n, at);
  // With size 100, a read of 60 at 80 gets 20 bytes, zeroes the other 40 and answers a short read,
  // as SQLite asks of xRead. A read starting past the end gets 0.
  const sqlite3_int64 got = std::clamp<sqlite3_int64>(j.size - at, 0, n);
  auto* to = static_cast<char*>(out);
  over_blocks(j, at, got,
              [&](char* b, std::size_t in, std::size_t k, std::size_t done) { std::memcpy(to + done, b + in, k); });
  if (got == n) return SQLITE_OK;
  std::memset(to + got, 0, static_cast<std::size_t>(n - got));
  return SQLITE_IOERR_SHORT_READ;
}
int journal_write(sqlite3_file* p, const void* data, int n, sqlite3_int64 at) {
  Journal& j = *journal(p);
  const sqlite3_int64 end = at + n;
  // A write ending exactly at 8 MiB stays in memory; one byte more moves the journal first, then
  // goes to the file below.
  if (!j.real && end > kJournalInMemory)
    if (int rc = journal_to_disk(j); rc != SQLITE_OK) return rc;
  if (j.real) {
    // SQLite writes no more than a block here; slices keep it so.
    for (int done = 0; done < n;) {
      const int k = std::min(static_cast<int>(kBlock), n - done);
      const char* from = static_cast<const char*>(data) + done;
      if (int rc = j.real->pMethods->xWrite(j.real, from, k, at + done); rc != SQLITE_OK) return rc;
      done += k;
    }
    return SQLITE_OK;
  }
  try {
    while (static_cast<sqlite3_int64>(j.blocks.size() * kBlock) < end) j.blocks.push_back(take_block());
  } catch (const std::bad_alloc&) {
    // Blocks added before the failure stay with the journal, and `size` is unchanged, so its
    // content is as before.
    return SQLITE_IOERR_NOMEM;
  }
  // A write past the end leaves a gap, which must read as zeros, while the blocks may hold old
  // bytes there.
  if (at > j.size)
    over_blocks(j, j.size, at - j.size,
                [](char* b, std::size_t in, std::size_t k, std::size_t) { std::memset(b + in, 0, k); });
  const auto* from = static_cast<const char*>(data);
  over_blocks(j, at, n,
              [&](char* b, std::size_t in, std::size_t k, std::size_t done) { std::memcpy(b + in, from + done, k); });
  j.size = std::max(j.size, end);
  return SQLITE_OK;
}
int journal_truncate(sqlite3_file* p, sqlite3_int64 size) {
  Journal& j = *journal(p);
  if (j.real) return j.real->pMethods->xTruncate(j.real, size);
  // Shrinks the content only and keeps the blocks for later writes; a larger size changes nothing.
  j.size = std::min(j.size, size);
  return SQLITE_OK;
}
int journal_sync(sqlite3_file* p, int flags) {
  Journal& j = *journal(p);
  return j.real ? j.real->pMethods->xSync(j.real, flags) : SQLITE_OK;
}
int journal_file_size(sqlite3_file* p, sqlite3_int64* size) {
  Journal& j = *journal(p);
  if (j.real) return j.real->pMethods->xFileSize(j.real, size);
  *size = j.size;
  return SQLITE_OK;
}
int journal_lock(sqlite3_file*, int) { return SQLITE_OK; }
int journal_check_reserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int journal_file_control(sqlite3_file* p, int op, void* arg) {
  Journal& j = *journal(p);
  // SQLITE_NOTFOUND is how a VFS tells SQLite that it does not handle the operation.
  return j.real ? j.real->pMethods->xFileControl(j.real, op, arg) : SQLITE_NOTFOUND;
}
int journal_sector_size(sqlite3_file*) { return 4096; }
int journal_device_characteristics(sqlite3_file*) { return 0; }

// Version 1 of the method table ends here, without shared-memory or memory-mapping methods.
// journal_lock stands for both lock and unlock.
const sqlite3_io_methods kJournalMethods = {
    1,           journal_close,  journal_read,         journal_write, journal_truncate,
    journal_sync, journal_file_size, journal_lock, journal_lock, journal_check_reserved,
    journal_file_control, journal_sector_size, journal_device_characteristics};

}  // namespace

int open_statement_journal(sqlite3_vfs* real, const char* name, sqlite3_file* p, int flags, int* out_flags) {
  if (name) {
    g_journals_on_disk.fetch_add(1, std::memory_order_relaxed);
    return real->xOpen(real, name, p, flags, out_flags);
  }
  // `p` must have room for statement_journal_bytes() plus the real VFS's own file size, since
  // journal_to_disk opens its file right behind the Journal.
  new (p) Journal{{&kJournalMethods}, real, flags, {}, 0, nullptr};
  if (out_flags) *out_flags = flags;
  return SQLITE_OK;
}

std::size_t statement_journal_bytes() { return sizeof(Journal); }

std::int64_t statement_journals_on_disk() { return g_journals_on_disk.load(std::memory_order_relaxed); }

}  // namespace tarvo::db
