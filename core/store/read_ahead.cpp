#include "core/store/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo {
namespace {

using AddRow = std::function<void(std::size_t, std::size_t, const Stmt&)>;

// What the two threads share; every field under `m`.
struct Handover {
  std::mutex m;
  std::condition_variable to_reader;  // a block free again, or stop
  std::condition_variable to_taker;   // a block full, or the reader done
  std::vector<std::size_t> free;
  std::deque<std::pair<std::size_t, std::size_t>> full;  // block, rows; in the statement's order
  bool stop = false;  // the taker has given up
  bool done = false;  // the reader has returned
  Status read;        // the reader's failed step
  std::exception_ptr thrown;
};

Status read_rows(Handover& h, Stmt& st, std::size_t rows_per_block, const AddRow& add) {
  auto next_free = [&]() -> std::optional<std::size_t> {
    std::unique_lock lock(h.m);
    h.to_reader.wait(lock, [&] { return h.stop || !h.free.empty(); });
    if (h.stop) return std::nullopt;
    std::size_t b = h.free.back();
    h.free.pop_back();
    return b;
  };
  auto hand_over = [&](std::size_t b, std::size_t rows) {
    {
      std::lock_guard lock(h.m);
      h.full.emplace_back(b, rows);
    }
    h.to_taker.notify_one();
  };
  auto block = next_free();
  if (!block) return {};
  std::size_t rows = 0;
  for (;;) {
    TRY(bool more, st.next());
    if (!more) break;
    add(*block, rows, st);
    if (++rows < rows_per_block) continue;
    hand_over(*block, rows);
    rows = 0;
    if (!(block = next_free())) return {};
  }
  if (rows > 0) hand_over(*block, rows);
  return {};
}

// Stops the reader and waits for it, however the taker leaves.
struct ReaderJoin {
  Handover& h;
  std::thread& t;
  ~ReaderJoin() {
    {
      std::lock_guard lock(h.m);
      h.stop = true;
    }
    h.to_reader.notify_one();
    t.join();
  }
};

}  // namespace

Status read_ahead(Stmt& st, std::size_t rows_per_block, const AddRow& add,
                  const std::function<Status(std::size_t, std::size_t)>& take) {
  rows_per_block = std::max<std::size_t>(rows_per_block, 1);
  Handover h;
  for (std::size_t b = kReadAheadBlocks; b > 0; --b) h.free.push_back(b - 1);
  std::thread reader([&] {
    Status r;
    std::exception_ptr e;
    try {
      r = read_rows(h, st, rows_per_block, add);
    } catch (...) {
      e = std::current_exception();
    }
    {
      std::lock_guard lock(h.m);
      h.read = std::move(r);
      h.thrown = e;
      h.done = true;
    }
    h.to_taker.notify_one();
  });
  ReaderJoin join{h, reader};
  for (;;) {
    std::pair<std::size_t, std::size_t> got;
    {
      std::unique_lock lock(h.m);
      h.to_taker.wait(lock, [&] { return h.done || !h.full.empty(); });
      // After a failed read the blocks still waiting are of no use.
      if (h.done && (!h.read || h.thrown)) break;
      if (h.full.empty()) return {};
      got = h.full.front();
      h.full.pop_front();
    }
    TRY(take(got.first, got.second));
    {
      std::lock_guard lock(h.m);
      h.free.push_back(got.first);
    }
    h.to_reader.notify_one();
  }
  std::lock_guard lock(h.m);
  if (h.thrown) std::rethrow_exception(h.thrown);
  return std::move(h.read);
}

}  // namespace tarvo
