// The chart with its rolled-up balances and journal pages on five years of
// books: 500,000 entries with 1.5 million lines (every 200th entry a draft,
// every 50th a manual one). The same reads run again after the speed
// indexes of the journal are dropped, for comparison. The manual filter of
// a year runs as it reads now and as it read before (its count and page
// walking the year's entries, the header's counts walking them again).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/books/sync.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"

namespace {

using namespace tarvo;

// Throws because the set-up runs inside static initialisers, which have no status to return; a
// static whose initialiser throws stays unset and is tried again on the next call.
void must(const Status& st) {
  if (!st) throw std::runtime_error(error::diagnostic(st.error()));
}

struct Books {
  testing::Shop shop;
  Actor owner;
};

Books& books() {
  // Built on the first call and kept for the whole process, so every benchmark reads the same
  // database. The benchmarks call this before their timed loop, which keeps the long fill out of
  // the figures even though the library runs each function several times.
  static std::unique_ptr<Books> b = [] {
    auto s = std::make_unique<Books>();
    Db& db = s->shop.db();
    s->owner = testing::add_owner(db);
    // One transaction spans the script, so its inserts are committed together instead of one by
    // one.
    auto tx = db.begin();
    must(tx.has_value() ? Status{} : Status(std::unexpected(tx.error())));
    // acc numbers the non-group accounts from 0, so a remainder by their count always finds one.
    // The dates use whole-number division over 1826 days, about 274 entries a day: entry 1 falls
    // on 2021-01-01, entry 499999 on 2025-12-31, and 500000 alone on 2026-01-01. As 200 is a
    // multiple of 50, each draft is also a manual entry. Every entry balances: entry 7 has a debit
    // of 1007 against credits of 707 and 300.
    must(db.exec_script(R"(
      CREATE TEMP TABLE acc AS
        SELECT ROW_NUMBER() OVER (ORDER BY code) - 1 AS k, id FROM accounts WHERE is_group = 0;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000)
      INSERT INTO journal_entries (id, year, seq, date, kind, status, source, memo,
                                   created_by_name, created_at, posted_at)
        SELECT i, CAST(substr(d, 1, 4) AS INTEGER), i, d,
               CASE WHEN i % 50 = 0 THEN 'manual' ELSE 'auto' END,
               CASE WHEN i % 200 = 0 THEN 'draft' ELSE 'posted' END,
               CASE WHEN i % 50 = 0 THEN NULL ELSE 'invoice:' || i END,
               'فاتورة رقم ' || i, 'البرنامج', '2025-01-01T00:00:00.000Z',
               CASE WHEN i % 200 = 0 THEN NULL ELSE '2025-01-01T00:00:00.000Z' END
        FROM (SELECT i, date('2021-01-01', '+' || (i * 1826 / 500000) || ' days') AS d FROM n);
      INSERT INTO journal_lines (entry_id, account_id, debit, credit, memo)
        SELECT e.id, (SELECT id FROM acc WHERE k = e.id % (SELECT COUNT(*) FROM acc)),
               1000 + e.id % 500, 0, '' FROM journal_entries e;
      INSERT INTO journal_lines (entry_id, account_id, debit, credit, memo)
        SELECT e.id, (SELECT id FROM acc WHERE k = (e.id * 7 + 3) % (SELECT COUNT(*) FROM acc)),
               0, 700 + e.id % 500, '' FROM journal_entries e;
      INSERT INTO journal_lines (entry_id, account_id, debit, credit, memo)
        SELECT e.id, (SELECT id FROM acc WHERE k = (e.id * 13 + 5) % (SELECT COUNT(*) FROM acc)),
               0, 300, '' FROM journal_entries e;
    )"));
    must(tx->commit());
    // SQLite's planner picks indexes from these statistics, so they are gathered once the tables
    // are full.
    must(db.exec_script("ANALYZE"));
    // These entries stand for books already brought up to date: the reads
    // measured here find nothing to sync.
    auto state = ledger::sync_state(db, time::today());
    // The state is computed after the commit, from the finished books, and stored under the
    // fingerprint key. If computing it failed, its error goes through the same must.
    must(state ? settings::put(db, ledger::kSyncFingerprintKey, *state) : Status(std::unexpected(state.error())));
    return s;
  }();
  return *b;
}

void drop_speed_indexes() {
  // The drop lasts for the rest of the process, as all benchmarks share one database. The static
  // guards against a second run, where DROP INDEX without IF EXISTS would fail on the missing
  // names.
  static bool dropped = [] {
    must(books().shop.db().exec_script(
        "DROP INDEX journal_entries_status_date; DROP INDEX journal_lines_entry_amounts; "
        "DROP INDEX journal_entries_reverses; ANALYZE"));
    return true;
  }();
  (void)dropped;
}

void chart(benchmark::State& state) {
  auto& b = books();
  for (auto _ : state) {
    auto r = ledger::list_accounts(b.shop.db(), b.owner);
    if (!r) {
      // SkipWithError marks the run as failed but does not leave the loop, so the break has to
      // follow it.
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    // Using a value from the result keeps the compiler from discarding the work being timed.
    benchmark::DoNotOptimize(r->front().balance);
  }
}

void page(benchmark::State& state, const ledger::JournalQuery& q) {
  auto& b = books();
  for (auto _ : state) {
    auto r = ledger::list_entries(b.shop.db(), b.owner, q);
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r->total);
  }
}

const ledger::JournalQuery kFirstPage{};
// By the fill's dates March 2024 holds entries 316266 to 324753, of which 42 are drafts.
const ledger::JournalQuery kMonthDrafts{.from = "2024-03-01", .to = "2024-03-31", .filter = "draft"};
// The year holds entries 400055 to 499999, and the memos of 490000 to 499999 contain this text:
// 10,000 of 99,945.
const ledger::JournalQuery kYearSearch{.from = "2025-01-01", .to = "2025-12-31", .q = "فاتورة رقم 49"};
const ledger::JournalQuery kDeepPage{.page = 5000};

void BM_Chart(benchmark::State& s) { chart(s); }
void BM_JournalFirstPage(benchmark::State& s) { page(s, kFirstPage); }
void BM_JournalMonthDrafts(benchmark::State& s) { page(s, kMonthDrafts); }
void BM_JournalYearSearch(benchmark::State& s) { page(s, kYearSearch); }
void BM_JournalPage5000(benchmark::State& s) { page(s, kDeepPage); }

// The manual filter of a year, its first and second page, and the same
// read as it ran before: the count and the page walking the year's entries
// for their kind, the header's counts walking them again.
const ledger::JournalQuery kYearManual{.from = "2025-01-01", .to = "2025-12-31", .filter = "manual"};
// The fill gives 2025 1,998 manual entries, the multiples of 50 from 400100 to 499950, so a second
// page has rows to show.
const ledger::JournalQuery kYearManualPage2{.from = "2025-01-01", .to = "2025-12-31", .filter = "manual", .page = 2};
void BM_JournalYearManual(benchmark::State& s) { page(s, kYearManual); }
void BM_JournalYearManualPage2(benchmark::State& s) { page(s, kYearManualPage2); }
// Times the header's counts alone, to show their share beside the page benchmarks.
void BM_JournalYearCounts(benchmark::State& state) {
  auto& b = books();
  for (auto _ : state) {
    auto r = ledger::journal_stats(b.shop.db(), "2025-01-01", "2025-12-31");
    if (!r) {
      state.SkipWithError(error::diagnostic(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r->manual);
  }
}
void BM_JournalYearManualAsBefore(benchmark::State& state) {
  auto& b = books();
  Db& db = b.shop.db();
  // Done once and before the timed loop. The index stays away afterwards, so benchmarks of the
  // manual filter that are meant to use it must run earlier.
  static bool dropped = [&] {
    must(db.exec_script("DROP INDEX journal_entries_manual; ANALYZE"));
    return true;
  }();
  (void)dropped;
  // The count and the page share this text and its four parameters. An empty ?3 makes the search
  // condition true whatever ?4 holds, so the "%%" bound below filters nothing out.
  const std::string where =
      "WHERE e.date >= ?1 AND e.date <= ?2 AND e.kind IN ('manual', 'reversal') "
      "AND (?3 = '' OR e.memo LIKE ?4 OR ('JV-' || e.year || '-' || printf('%06d', e.seq)) LIKE ?4)";
  for (auto _ : state) {
    std::int64_t n = 0;
    must(db.each("SELECT count(*) FROM journal_entries e " + where, [&](const Stmt& st) { n += st.i64(0); },
                 "2025-01-01", "2025-12-31", "", "%%"));
    // OFFSET 0 reads the first page, so the figure compares with BM_JournalYearManual and not with
    // page 2.
    must(db.each(std::string("SELECT ") + std::string(ledger::kEntryColumns) + " FROM journal_entries e " + where +
                     " ORDER BY e.date DESC, e.id DESC LIMIT 50 OFFSET 0",
                 [&](const Stmt& st) { n += st.i64(0); }, "2025-01-01", "2025-12-31", "", "%%"));
    // INDEXED BY makes SQLite use exactly this index or refuse the statement, so the walk over the
    // year cannot quietly turn into another plan.
    must(db.each("SELECT COUNT(CASE WHEN e.status = 'posted' THEN 1 END), COUNT(CASE WHEN e.status = 'draft' THEN 1 END), "
                 "COUNT(CASE WHEN e.kind IN ('manual', 'reversal') THEN 1 END) FROM journal_entries e "
                 "INDEXED BY journal_entries_date_kind WHERE e.date >= ?1 AND e.date <= ?2",
                 [&](const Stmt& st) { n += st.i64(0); }, "2025-01-01", "2025-12-31"));
    // The totals are computed for their time only; just their error is looked at. Both dates are
    // valid literals, so the parsed results can be dereferenced directly.
    auto totals = ledger::posted_totals(db, *time::parse_ymd("2025-01-01"), *time::parse_ymd("2025-12-31"));
    if (!totals) must(std::unexpected(totals.error()));
    benchmark::DoNotOptimize(n);
  }
}

void BM_ChartWithoutSpeedIndexes(benchmark::State& s) {
  // Called outside the timed loop, and it builds the books itself when this benchmark is the first
  // to run, as under a name filter.
  drop_speed_indexes();
  chart(s);
}
void BM_JournalFirstPageWithoutSpeedIndexes(benchmark::State& s) {
  drop_speed_indexes();
  page(s, kFirstPage);
}
void BM_JournalMonthDraftsWithoutSpeedIndexes(benchmark::State& s) {
  drop_speed_indexes();
  page(s, kMonthDrafts);
}

// Benchmarks run in the order they are registered, and the order matters here: those that need the
// indexes come first, then the one that drops the manual index, then the three that drop the speed
// indexes. Moving one of these last four up would change the plans of the ones behind it.
BENCHMARK(BM_Chart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalMonthDrafts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalYearSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalPage5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalYearManual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalYearManualPage2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalYearCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalYearManualAsBefore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartWithoutSpeedIndexes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalFirstPageWithoutSpeedIndexes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalMonthDraftsWithoutSpeedIndexes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
