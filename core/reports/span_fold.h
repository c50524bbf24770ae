// core/reports/span_fold.h
//
// The grouped sales' rows not yet folded (version 41) taken into the kept
// rows of their years, months and days, off the till's path, and the sales
// report's hours (version 44) likewise. A sale writes
// its share by the day into the small table of those rows; the fold adds a
// part of them to the kept rows and deletes it in one transaction, so at
// every commit, and after a kill at any point, the kept rows and the rows
// left sum the lines, and a read that adds both is exact. The folder runs
// the parts on a thread of its own, each a short hold of the shared
// connection's mutex, resting between them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::reports {

// The fold's own transaction: every fold begins here. Its rows only
// restate what the lines hold.
Result<Tx> begin_fold(Db& db);

// The pending rows a read ahead covered (read_ahead_fold): the grouped
// sales' keys and the invoices whose hours wait, each in the fold's order.
struct PendingKey {
  std::int64_t basis = 0, grp = 0;
  std::string span;
  std::int64_t key = 0;
  bool operator==(const PendingKey&) const = default;
};
struct FoldAhead {
  std::vector<PendingKey> spans;
  std::vector<std::int64_t> hours;
};

// Folds up to `most` of the rows in key order, in a transaction of its
// own; whether rows are left after it. With `ahead`, only the rows it
// covered: a part stops before the first row written since (its kept rows
// were not read ahead).
Result<bool> fold_pending_spans(Db& db, std::int64_t most, const FoldAhead* ahead = nullptr);

// The sales report's kept hours (version 44): the completed invoices among
// the ids not folded yet that pass `ids` (a condition on q.invoice_id), each
// with the hour that places it under each basis, as rows of (invoice_id,
// basis, hour). The fold adds these to the kept hours; a read adds them to
// what it reads there.
std::string pending_hours_placed(std::string_view ids);

// Reads, without writing, what a part of `most` rows would read of the kept
// rows (with the leaves beside each, which a split there reads), the
// invoices, their shifts and payments (on a reader: the pages come from the
// disk there); the rows it covered.
Result<FoldAhead> read_ahead_fold(Db& reader, std::int64_t most);

// Folds up to `most` of the invoices whose hours are not kept yet, in a
// transaction of its own; whether any are left after it. With `ahead`, as
// fold_pending_spans.
Result<bool> fold_pending_hours(Db& db, std::int64_t most, const FoldAhead* ahead = nullptr);

struct FoldTiming {
  // Between runs while no rows are left, and at most the rest after a part.
  std::chrono::milliseconds rest{1000};
  // What a part aims to hold the mutex for; the next part is sized on the
  // last one's time.
  std::chrono::microseconds hold{1500};
  std::int64_t first_part = 16;
};

class SpanFolder {
 public:
  // `conn` is the shared connection, used under `conn_mutex`; both must
  // outlive this object. A restore that replaces the connection in place
  // needs nothing: each part runs on the connection there at the time.
  // With the database's `file`, while the disk has been slow lately each
  // part first reads ahead on a reader of the fold's own, and so does the
  // first part after the start (after a reboot nothing is in the system's
  // cache, and the rows a stop left are folded at once).
  static Result<std::unique_ptr<SpanFolder>> start(std::mutex& conn_mutex, Db& conn, FoldTiming timing = {},
                                                   std::filesystem::path file = {});
  SpanFolder(const SpanFolder&) = delete;
  SpanFolder& operator=(const SpanFolder&) = delete;
  // Stops after the part under way, if any; what is left waits for the
  // next start.
  ~SpanFolder();

  // Parts committed so far, and the reads ahead before them.
  std::int64_t parts() const;
  std::int64_t read_aheads() const;

 private:
  SpanFolder(std::mutex& conn_mutex, Db& conn, FoldTiming timing, std::filesystem::path file);
  void run();
  // One part under the mutex: 1 rows are left, 0 none, -1 it failed.
  int part(std::int64_t most, std::chrono::steady_clock::duration& held);

  std::mutex& conn_mutex_;
  Db& conn_;
  FoldTiming timing_;
  std::filesystem::path file_;
  // The fold's own reader, on the fold's thread, open for one run of parts
  // (so a restore's new file is read at the next run).
  Db reader_;
  std::atomic<std::int64_t> read_aheads_ = 0;
  bool first_part_ = true;  // the fold's thread's
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool due_ = true;  // the rows an earlier run left, at once
  bool stop_ = false;
  std::int64_t parts_ = 0;
  std::thread worker_;
};

}  // namespace tarvo::reports
