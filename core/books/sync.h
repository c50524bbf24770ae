// core/books/sync.h
//
// The ledger sync: makes the posted automatic entries agree with what the
// posting rules expect, source by source and account by account, posting
// only differences. A new source gets one auto entry dated by its
// operation; a changed or vanished one an adjustment dated today; a date on
// or before the lock moves to the day after it; new entries are numbered in
// (date, source) order. Run twice, the second run posts nothing.
//
// Whether anything changed is one tiny read: triggers on every table the
// rules read bump one change counter (ledger_changes, kept by the script
// that runs at every open), and the sync stores the counter with the Cairo
// date and the rules version it last ran for. An in-place update is seen as
// surely as an insert, and a new Cairo day brings due depreciation in.
//
// What changed is kept too: the same writes list the sources they touch in
// ledger_dirty, and a sync rebuilds only those (with the fixed assets and
// the inventory valuation, read from the kept month totals), posting what
// the whole rebuild would post at that moment. A database without a state
// of this tracking (the first run, a restore of an older copy, new rules)
// gets one whole rebuild.
//
// Runs on the one shared connection outside any transaction of the
// caller: it opens its own with BEGIN IMMEDIATE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/store/sqlite.h"

namespace tarvo::ledger {

struct SyncResult {
  std::int64_t auto_entries = 0;
  std::int64_t adjustments = 0;
  bool operator==(const SyncResult&) const = default;
};

inline constexpr std::string_view kSyncFingerprintKey = "accounting.sync_fingerprint";

// "إلغاء قيد عملية اتمسحت": the memo of a vanished operation's adjustment.
std::string_view deleted_source_memo();

// The tracking state the books were last brought up to date for.
Result<std::string> sync_state(Db& db, time::Date today);

// Today's Cairo date.
Result<SyncResult> sync(Db& db);
// `today` dates adjustments and decides which depreciation months are due.
Result<SyncResult> sync(Db& db, time::Date today);
// The whole rebuild whatever the stored state says (the check after the
// day close, and the oracle of the tests).
Result<SyncResult> full_sync(Db& db, time::Date today);

// The check off the hot path, in two steps so the long one holds up no
// till. compare_books is the whole rebuild without posting, read in one
// transaction and writing nothing: meant for a read connection of its own
// beside the program's (WAL lets it read while the writer works). It gives
// every source whose books differ from its rules, with the tracking state
// stored when it read.
struct Drift {
  std::vector<std::string> sources;
  std::optional<std::string> state;
  // Whether that state was of this tracking (else the next sync would
  // rebuild everything), and whether the books were up to date with it:
  // then every source listed is one the tracking missed.
  bool tracked = false;
  bool current = false;
  // The date each listed source sorts under among the posted entries:
  // its operation's, else the day of the check.
  std::vector<time::Date> dates;
};
Result<Drift> compare_books(Db& reader, time::Date today);
// A read-only connection of its own on the database file, for the above.
Result<Db> open_reader(const std::filesystem::path& file);
// Whether the stored tracking state is this program's.
Result<bool> tracking_current(Db& db);

// The second, brief step on the program's connection: the sources are
// listed as changed, so the next sync posts them as ordinary adjustments.
// When the comparison read a state not of this tracking and that state is
// still the stored one, the listing stands in for the whole rebuild: the
// next sync runs incrementally over it (every change since the comparison
// is listed by the triggers). Gives how many sources were listed.
Result<std::int64_t> mark_drift(Db& db, const Drift& drift);
// The same for the sources [first, first + count) of the drift, in one
// short transaction, so a long list is written a part at a time with the
// mutex let go between parts; the state is adopted with the last part.
Result<std::int64_t> mark_drift(Db& db, const Drift& drift, std::size_t first, std::size_t count);
// Both steps on one connection.
Result<std::int64_t> mark_drift(Db& db, time::Date today);

// The first posting in parts. Books never posted, or posted by other
// rules, take a whole rebuild; on years of history that is tens of seconds
// a till cannot wait. Instead the differences are listed off the hot path
// (compare_books on a reader) and posted in parts in (date, source) order,
// each part its own short transaction with the mutex let go between them.
// Parts in that order post exactly what the whole rebuild posts: the
// rebuild posts only the sources that differ, in that order, and a source
// posted in an earlier part no longer differs. The stored state says a
// posting is under way, so a kill between parts leaves nothing half done:
// the next start lists what still differs and goes on. Meanwhile the
// tracking lists every change (its list is emptied, clear_listed, before
// the listing is read), and they are taken in after the last part.

// "الدفاتر بتتحدّث دلوقتي… الصفحة هتفتح لوحدها أول ما تخلص.": the books' reads
// while a posting in parts is under way.
std::string_view books_updating_message();
// Whether a posting in parts is under way (sync then refuses with the above).
Result<bool> posting_under_way(Db& db);
// Whether the books need a whole rebuild and the shop holds too much
// history for one transaction: then the posting goes in parts.
Result<bool> posting_takes_parts(Db& db);
// Marks the posting under way (one row: the first read of the books may
// do it under the mutex).
Status begin_posting(Db& db);
// While the posting is under way and before its listing is read: takes up
// to `most` sources off the tracking's list (years of them, on a shop the
// tracking never ran for), in one short transaction. Gives whether any
// are left. Every change it takes off was made before the listing's
// snapshot, so the listing sees it.
Result<std::int64_t> clear_listed(Db& db, std::size_t most);

// What the parts post: the differing sources in (date, source) order,
// kept in a temp table of the connection that listed them (years of them
// are millions of sources), read a part at a time.
class Backlog {
 public:
  explicit Backlog(Db& reader, std::size_t size) : reader_(&reader), size_(size) {}
  std::size_t size() const { return size_; }
  // The next part: up to `most` sources in order, but the inventory
  // valuation, which weighs what every other source books, starts a part
  // that runs to the end of the list. Empty once all are read.
  Result<std::vector<std::string>> next(std::size_t most);

 private:
  Db* reader_;
  std::size_t size_;
  std::string date_, source_;  // the last one read
  bool to_end_ = false;
};
// On a reader of its own, as compare_books; the backlog reads from it.
Result<Backlog> posting_backlog(Db& reader, time::Date today);
// One part, in one short transaction on the program's connection: posts
// what its sources differ by, as the whole rebuild would. The last part
// ends the posting and hands the books to the tracking. None when no
// posting is under way (it was ended another way): nothing is written.
Result<std::optional<SyncResult>> post_part(Db& db, time::Date today,
                                            std::span<const std::string> part, bool last);
// While the posting is under way: up to `most` of the sources the
// tracking listed since it began, with what the sync would rebuild beside
// them, posted as the sync would post them and taken off the list, so the
// sales of a long posting are not all left to one sync. Gives how many
// stay listed for the parts (every expense and the valuation wait for the
// sync); none when no posting is under way.
Result<std::optional<std::int64_t>> post_listed_part(Db& db, time::Date today, std::size_t most);
// The same for books the tracking follows, whatever is under way: a long
// list of changes (a busy stretch of sales since the last read of the
// books) posted a part at a time, each in one short transaction, so the
// sync that follows posts only the rest. The books' state stays for that
// sync, which takes in the expenses as a whole, the fixed assets and the
// valuation. None when the books are not the tracking's (a whole rebuild
// or a posting in parts is due): nothing is written.
Result<std::optional<std::int64_t>> post_backlog_part(Db& db, time::Date today, std::size_t most);
// How many listed sources the parts above would take, counted up to `most`.
Result<std::int64_t> listed_left(Db& db, std::int64_t most);
// While the posting is under way: each variant's kept stock taken again
// for up to `most` variants after `after`, in one short transaction, so the
// end need not take them all under one hold; moves `after` on and gives
// whether any are left (false too when no posting is under way).
Result<bool> refill_stock_part(Db& db, std::int64_t& after, std::size_t most);
// Ends a posting under way as the last part does (for a driver that takes
// the listed changes in parts after the last part of the list);
// `variants_refilled`: each variant's kept stock was taken again in parts
// just before (refill_stock_part), so only the kept value is.
Status end_posting(Db& db, bool variants_refilled = false);
// The whole posting in parts on one connection (begun if not under way).
Result<SyncResult> post_in_parts(Db& db, time::Date today, std::size_t most);

}  // namespace tarvo::ledger
