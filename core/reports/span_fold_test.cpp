// The folder on its thread beside the till: the rows not yet folded go into
// the kept rows in parts while sales go on under the same mutex, until none
// are left, and the grouped reads answer as the walk over the lines.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <mutex>
#include <thread>

#include "core/base/stop.h"
#include "core/base/time.h"
#include "core/reports/grouped.h"
#include "core/reports/period.h"
#include "core/reports/sales.h"
#include "core/reports/span_fold.h"
#include "core/store/cache_only.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/page_names.h"
#include "testing/cache_drop.h"
#include "testing/group_rows.h"
#include "testing/page_cache.h"
#include "testing/query_plans.h"
#include "testing/shop.h"
#include "testing/till_data.h"
#include "testing/till_shop.h"

namespace tarvo::reports {
namespace span_fold_test {

using namespace std::chrono;

std::int64_t pending(testing::TillShop& shop, std::mutex& m) {
  std::lock_guard g(m);
  return shop.scalar("SELECT count(*) FROM sales_span_pending");
}

// Until no row waits for the fold (at most 20 s).
void wait_until_folded(testing::TillShop& shop, std::mutex& m) {
  const auto until = steady_clock::now() + seconds(20);
  while (pending(shop, m) > 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
}

// The folder's count of parts once it is over `n` (at most 20 s): a part
// commits before the folder counts it, so the rows may be gone first.
std::int64_t parts_once_over(const SpanFolder& folder, std::int64_t n) {
  const auto until = steady_clock::now() + seconds(20);
  while (folder.parts() <= n && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  return folder.parts();
}

// Two items stocked and six sales of both, their rows waiting; the seller.
Actor six_sales_of_two_items(testing::TillShop& shop) {
  Actor owner = shop.admin();
  for (const char* code : {"111", "222"}) shop.stocked(code, 1500, 500, 400);
  for (int k = 0; k < 6; ++k) shop.sell(owner, {"111", "222"});
  return owner;
}

// While the disk has been slow lately each part first reads on a reader of
// the fold's own what it will write over; the rows fold all the same.
TEST(SpanFolder, WhileTheDiskIsSlowAPartReadsAheadOnAReaderFirst) {
  testing::TillShop shop;
  Actor owner = six_sales_of_two_items(shop);
  std::mutex m;
  ASSERT_GT(pending(shop, m), 0);
  db::note_read_from_disk();
  ASSERT_TRUE(db::slow_lately());
  auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5), .first_part = 2}, shop.db_path());
  ASSERT_TRUE(folder);
  wait_until_folded(shop, m);
  EXPECT_EQ(pending(shop, m), 0);
  const std::int64_t parts = parts_once_over(**folder, 0);
  EXPECT_GT(parts, 0);
  EXPECT_GE((*folder)->read_aheads(), parts);
  // What it read ahead is what a part reads: the same statements run on
  // the shop's own file without an error.
  auto reader = db::open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  folder->reset();
  shop.sell(owner, {"111"});
  ASSERT_GT(pending(shop, m), 0);
  EXPECT_TRUE(read_ahead_fold(*reader, 16));
}

// The first part after the start reads ahead though no hold read from the
// disk yet: after a reboot the rows a stop left and the kept rows they go
// to are all on it. The parts after it, on a disk that stays quick, do not.
TEST(SpanFolder, TheFirstPartAfterTheStartReadsAheadThoughTheDiskWasNotSlowYet) {
  testing::TillShop shop;
  six_sales_of_two_items(shop);
  std::mutex m;
  ASSERT_GT(pending(shop, m), 2);
  db::forget_reads_from_disk();
  auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5), .first_part = 2}, shop.db_path());
  ASSERT_TRUE(folder);
  wait_until_folded(shop, m);
  EXPECT_EQ(pending(shop, m), 0);
  EXPECT_GT(parts_once_over(**folder, 1), 1);
  ASSERT_FALSE(db::slow_lately()) << "a hold read from the disk";
  EXPECT_EQ((*folder)->read_aheads(), 1);
}

// What the hook below empties: the shared connection's cache and the
// system's, between a part's read ahead and its hold.
testing::TillShop* g_emptied_shop = nullptr;
std::mutex* g_emptied_mutex = nullptr;
void empty_the_caches_at(std::string_view step) {
  if (step != "the sales groups' fold read ahead" || !g_emptied_shop) return;
  {
    std::lock_guard g(*g_emptied_mutex);
    (void)g_emptied_shop->db().exec_script("PRAGMA shrink_memory");
  }
  (void)testing::drop_cache_once(testing::database_files(g_emptied_shop->db_path()));
}
// The hook on `shop` while it lives.
struct EmptiedAtTheHold {
  EmptiedAtTheHold(testing::TillShop& shop, std::mutex& m) {
    g_emptied_shop = &shop;
    g_emptied_mutex = &m;
    stop::set_point_hook_for_tests(&empty_the_caches_at);
  }
  ~EmptiedAtTheHold() {
    stop::set_point_hook_for_tests(nullptr);
    g_emptied_shop = nullptr;
  }
};

// What a part's read ahead brought is gone by its hold (the disk's other
// work pushed it out, as a busy disk's does): the part gives its try up at
// its first page not in the system's cache, reads what it missed off the
// mutex and tries again, and reads nothing from the disk under the mutex.
TEST(SpanFolder, APagePushedOutAfterTheReadAheadIsReadOffTheMutex) {
  testing::TillShop shop;
  six_sales_of_two_items(shop);
  std::mutex m;
  ASSERT_GT(pending(shop, m), 0);
  ASSERT_TRUE(db::cache_only_reads_work(shop.db().raw()));
  db::note_read_from_disk();
  const auto under = db::read_under_mutex("the sales groups' fold");
  const std::int64_t misses = db::cache_only_misses();
  {
    EmptiedAtTheHold emptied(shop, m);
    auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5)}, shop.db_path());
    ASSERT_TRUE(folder);
    wait_until_folded(shop, m);
    EXPECT_GT(parts_once_over(**folder, 0), 0);
  }
  EXPECT_EQ(pending(shop, m), 0);
  EXPECT_GT(db::cache_only_misses(), misses) << "no try gave up at a page the caches lacked";
  db::wait_pages_named();
  EXPECT_EQ(db::read_under_mutex("the sales groups' fold").kib, under.kib) << db::last_named_line();
}

// The WAL's worker holds the requests at their gate while it starts the
// WAL over, so that no commit comes between its steps; a part of the fold
// waits there as a request does, and folds once the gate opens.
TEST(SpanFolder, APartWaitsAtTheRequestsGateWhileItIsClosed) {
  testing::TillShop shop;
  Actor owner = shop.admin();
  shop.stocked("111", 1500, 500, 400);
  std::mutex m;
  for (int k = 0; k < 3; ++k) shop.sell(owner, {"111"});
  const std::int64_t before = pending(shop, m);
  ASSERT_GT(before, 0);
  ASSERT_TRUE(db::close_request_gate(milliseconds(250)));
  auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5), .first_part = 2});
  ASSERT_TRUE(folder);
  while (db::request_gate_waits().waiting == 0) std::this_thread::sleep_for(milliseconds(1));
  const std::int64_t meanwhile = pending(shop, m);
  // Still at the gate after that read (a wait there ends by itself after
  // seconds): nothing of the fold was committed before it.
  if (db::request_gate_waits().waiting == 1) {
    EXPECT_EQ(meanwhile, before);
    EXPECT_EQ((*folder)->parts(), 0);
  }
  db::open_request_gate();
  wait_until_folded(shop, m);
  EXPECT_EQ(pending(shop, m), 0);
}

TEST(SpanFolder, FoldsEveryRowInPartsWhileTheTillSells) {
  testing::TillShop shop;
  Actor owner = shop.admin();
  for (const char* code : {"111", "222", "333"}) shop.stocked(code, 1500, 500, 400);
  std::mutex m;
  for (int k = 0; k < 10; ++k) shop.sell(owner, {"111", "222", "333"});
  ASSERT_GT(pending(shop, m), 0);

  auto folder = SpanFolder::start(m, shop.db(), {.rest = milliseconds(5), .hold = microseconds(100), .first_part = 2});
  ASSERT_TRUE(folder);
  // The till sells once the folder has folded a part, so these rows need
  // a part of their own however the two threads are scheduled.
  const auto started = steady_clock::now() + seconds(20);
  while ((*folder)->parts() == 0 && steady_clock::now() < started) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT((*folder)->parts(), 0);
  for (int k = 0; k < 10; ++k) {
    std::lock_guard g(m);
    shop.sell(owner, {k % 2 ? "111" : "333", "222"});
  }
  wait_until_folded(shop, m);
  EXPECT_EQ(pending(shop, m), 0);
  EXPECT_GT(parts_once_over(**folder, 1), 1);
  folder->reset();

  // The sales' own month and day as parts of the period, with a year on each side.
  const time::Date today = time::today();
  for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
    const ReportPeriod p{time::Date{sys_days{today} - days{400}}, time::Date{sys_days{today} + days{400}}, basis};
    for (SalesGroup g : {SalesGroup::Item, SalesGroup::Category}) {
      auto kept = grouped_sales(shop.db(), owner, p, g, GroupSort::Revenue, std::nullopt);
      auto walked = grouped_sales_from_lines(shop.db(), owner, p, g, GroupSort::Revenue, std::nullopt);
      ASSERT_TRUE(kept && walked);
      EXPECT_FALSE(kept->empty());
      EXPECT_EQ(testing::group_rows_text(*kept), testing::group_rows_text(*walked));
    }
  }
  // The day rows too came from the fold.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM sales_span_groups WHERE length(span) = 10 AND lines > 0"), 0);
}

// A fold part and the sales report cost what is waiting for the fold,
// never the history: with statistics for the invoices and none for the
// waiting rows (a shop upgraded since they were taken), SQLite guesses a
// million of those and would walk every invoice or shift to build a filter
// for each statement.
TEST(SpanFold, ItsStatementsAndTheKeptReadsNeverWalkTheHistory) {
  testing::Shop shop;
  Db& db = shop.db();
  ASSERT_TRUE(testing::fill_till_data(db, {.variants = 200, .invoices = 3000, .customers = 50,
                                           .open_shift_sales = 20}));
  ASSERT_TRUE(db.exec_script("INSERT OR IGNORE INTO sales_hour_pending (invoice_id) "
                             "SELECT id FROM invoices ORDER BY id DESC LIMIT 20"));
  ASSERT_TRUE(db::refresh_statistics(db));
  ASSERT_TRUE(db.exec_script("DELETE FROM sqlite_stat1 WHERE tbl LIKE '%pending'; ANALYZE sqlite_schema;"));
  const Actor owner = shop.owner();
  const time::Date today = time::today();
  std::set<std::string> seen;
  {
    testing::Traced trace(db);
    ASSERT_TRUE(sales_report(db, owner, {time::Date{sys_days{today} - days{365}}, today, ReportBasis::BusinessDay}));
    ASSERT_TRUE(fold_pending_hours(db, 8));
    ASSERT_TRUE(fold_pending_spans(db, 8));
    seen = trace.take();
  }
  const std::set<std::string> big = {"invoices", "payments", "sale_edit_payments", "invoice_lines", "shifts"};
  const auto partial = testing::partial_indexes(db);
  int checked = 0;
  for (const auto& sql : seen) {
    if (sql.find("_pending") == std::string::npos || testing::table_names(sql, big).empty()) continue;
    ++checked;
    for (const auto& scan : testing::full_scans(db, sql, big, partial)) ADD_FAILURE() << scan << "\n  in: " << sql;
  }
  // The fold's two statements and the report's kept totals and methods.
  EXPECT_GE(checked, 4);
}

// A part's delete leaves the leaves its rows came from short, and a short
// leaf merges with the siblings after it: the read ahead of a part (not the
// whole of what waits) leaves those in the cache too. On the part's own
// connection, as below.
TEST(SpanFold, APartsDeleteFindsTheLeavesAfterItsRowsInTheCache) {
  const std::set<std::string> pending = {"sales_span_pending", "sales_hour_pending"};
  constexpr std::int64_t kPart = 400;
  struct Case {
    const char* name;
    bool left_out, ahead;
  };
  std::map<std::string, int> missed_by;
  for (const Case c : {Case{"all cached", false, false}, Case{"not read ahead", true, false},
                       Case{"read ahead", true, true}}) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    // Rows waiting over many leaves of each table, far more than a part.
    ASSERT_TRUE(db.exec_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO sales_span_pending (basis, grp, span, key, lines, qty, net, cost, sales) "
        "SELECT 0, 0, '2026-12-31', i, 1, 1, 100, 60, 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO sales_hour_pending (invoice_id) SELECT i FROM n;"
        "VACUUM"));
    ASSERT_GT(testing::leaf_count(db, pending), 20);
    testing::cache_all_but(db, c.left_out ? pending : std::set<std::string>{});
    std::optional<FoldAhead> ahead;
    if (c.ahead) {
      auto a = read_ahead_fold(db, kPart);
      ASSERT_TRUE(a);
      ahead = std::move(*a);
    }
    testing::cache_misses(db);
    ASSERT_TRUE(fold_pending_spans(db, kPart, ahead ? &*ahead : nullptr));
    ASSERT_TRUE(fold_pending_hours(db, kPart, ahead ? &*ahead : nullptr));
    missed_by[c.name] = testing::cache_misses(db);
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sales_span_pending").value().value_or(0), 1500 - kPart);
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sales_hour_pending").value().value_or(0), 6000 - kPart);
  }
  EXPECT_GT(missed_by["not read ahead"], missed_by["all cached"]);
  EXPECT_EQ(missed_by["read ahead"], missed_by["all cached"]);
}

// A part's read ahead leaves in the cache every page of the kept rows the
// part then writes, the leaves a split reads beside them too, and the
// payments whose amounts it adds to the hours' methods, while a pay
// writes rows of new keys between the two: the part leaves those for the
// next one. Run on the part's own connection, every other tree read whole
// before: a page the part still reads from the file is one it would have
// read from the disk under the mutex.
TEST(SpanFold, APartReadsOnlyWhatItsReadAheadLeftInTheCache) {
  const std::set<std::string> kept = {"sales_span_groups", "sales_hour_totals", "sales_hour_methods"};
  std::set<std::string> read = kept;
  read.insert("payments");
  struct Case {
    const char* name;
    bool left_out, ahead, bound;
  };
  std::map<std::string, int> missed_by;
  for (const Case c : {Case{"all cached", false, false, false}, Case{"not read ahead", true, false, false},
                       Case{"read ahead, folding past it", true, true, false},
                       Case{"read ahead", true, true, true}}) {
    SCOPED_TRACE(c.name);
    testing::Shop shop;
    Db& db = shop.db();
    ASSERT_TRUE(testing::fill_till_data(db, {.variants = 3000, .invoices = 3000, .customers = 10,
                                             .open_shift_sales = 30}));
    // Sales waiting for the fold: a few items across the catalogue, every
    // category on a day of its own (new kept rows, into full leaves), and
    // the invoices' hours the fill left.
    ASSERT_TRUE(db.exec_script(
        "INSERT INTO sales_span_pending (basis, grp, span, key, lines, qty, net, cost, sales) "
        "SELECT b.basis, 0, d.day, v.id, 1, 1, 100, 60, 1 FROM (SELECT 0 AS basis UNION ALL SELECT 1) b "
        "CROSS JOIN (SELECT substr(max(completed_at), 1, 10) AS day FROM invoices) d "
        "CROSS JOIN variants v WHERE v.id % 1499 = 0 "
        "UNION ALL SELECT DISTINCT b.basis, 1, date(d.day, '+1 day'), COALESCE(p.category_id, -1), 1, 1, 100, 60, 1 "
        "FROM (SELECT 0 AS basis UNION ALL SELECT 1) b "
        "CROSS JOIN (SELECT substr(max(completed_at), 1, 10) AS day FROM invoices) d CROSS JOIN products p"));
    // Every leaf full, as a bulk build leaves a tree.
    ASSERT_TRUE(db.exec_script("VACUUM; PRAGMA cache_size = -131072"));
    const std::int64_t waiting = db.one<std::int64_t>("SELECT count(*) FROM sales_span_pending").value().value_or(0);
    ASSERT_GT(waiting, 10);
    const auto leaves_before = testing::leaf_count(db, kept);
    testing::cache_all_but(db, c.left_out ? read : std::set<std::string>{});
    std::optional<FoldAhead> ahead;
    if (c.ahead) {
      auto a = read_ahead_fold(db, 4096);
      ASSERT_TRUE(a);
      EXPECT_EQ(static_cast<std::int64_t>(a->spans.size()), waiting);
      EXPECT_FALSE(a->hours.empty());
      ahead = std::move(*a);
    }
    // A pay's rows meanwhile, of items far from those waiting (leaves away
    // in the kept rows).
    ASSERT_TRUE(db.exec_script(
        "INSERT INTO sales_span_pending (basis, grp, span, key, lines, qty, net, cost, sales) "
        "SELECT p.basis, p.grp, p.span, p.key - 750, 1, 1, 100, 60, 1 FROM sales_span_pending p "
        "WHERE p.grp = 0"));
    const std::int64_t since = db.one<std::int64_t>("SELECT count(*) FROM sales_span_pending").value().value_or(0) -
                               waiting;
    ASSERT_GT(since, 0);
    testing::cache_misses(db);
    const FoldAhead* covered = c.bound ? &*ahead : nullptr;
    ASSERT_TRUE(fold_pending_spans(db, 4096, covered));
    ASSERT_TRUE(fold_pending_hours(db, 4096, covered));
    missed_by[c.name] = testing::cache_misses(db);
    if (c.bound) {
      // What it covered folded, the rows written since left for the next part.
      EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sales_span_pending").value().value_or(0), since);
      EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sales_span_pending p WHERE NOT EXISTS "
                                     "(SELECT 1 FROM sales_span_pending o WHERE o.basis = p.basis AND "
                                     "o.grp = p.grp AND o.span = p.span AND o.key = p.key + 750)")
                    .value()
                    .value_or(0),
                since);
      EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sales_hour_pending").value().value_or(0), 0);
    }
    // What makes the siblings count: the new rows split full leaves.
    if (!c.bound) {
      EXPECT_GT(testing::leaf_count(db, kept), leaves_before);
    }
  }
  EXPECT_GT(missed_by["not read ahead"], missed_by["all cached"]);
  EXPECT_GT(missed_by["read ahead, folding past it"], missed_by["all cached"]);
  EXPECT_EQ(missed_by["read ahead"], missed_by["all cached"]);
}

}  // namespace span_fold_test
}  // namespace tarvo::reports
