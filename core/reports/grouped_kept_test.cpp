// The grouped sales' kept rows of each year, month and day (versions 35 and
// 37) against what they sum, and the grouped reads built on them against
// the walk over every line of the period: random sales (several lines of
// one category or brand, an item scanned twice), returns, edits,
// cancellations, products and variants moved to another category or brand,
// stock that fills a deficit and batch cost changes (the cost corrections),
// drawer shifts, and shifts and invoices placed on other days, months and
// years (near midnight in Cairo, which is the evening before in UTC), and
// parts of the rows not yet folded folded in (version 41). After every step
// each kept row, with the rows not yet folded into it, equals its
// recomputation and every grouping of
// every period (whole years, whole months, parts of months), on both
// bases, equals the walk's answer, and the kept cost corrections of the
// lines (version 36) equal the corrections' parts row for row, and each
// variant's kept last sale (version 38) its latest sale; further
// steps remove and change deficit fills, deficits' costs, cost changes,
// stock rows and lines, so every trigger that keeps the corrections is
// reached. At the end the same shop, taken back to the versions before, is
// opened again: the upgrade fills the rows and the corrections as the
// triggers kept them. A fold killed at any point leaves the rows as true.
#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <tuple>

#include "core/base/money.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/reports/grouped.h"
#include "core/reports/period.h"
#include "core/reports/span_fold.h"
#include "core/reports/tax_estimate.h"
#include "core/sales/cost_fixes.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/shop/settings.h"
#include "core/store/db.h"
#include "core/store/migrations.h"
#include "testing/group_rows.h"
#include "testing/temp_dir.h"
#include "testing/till_shop.h"

namespace tarvo::reports {
namespace grouped_kept_test {

using namespace std::chrono;

std::vector<std::string> rows_of(Db& db, const std::string& sql) {
  std::vector<std::string> out;
  Status st = db.each(sql, [&](const Stmt& s) { out.push_back(s.text(0)); });
  EXPECT_TRUE(st) << (st ? "" : error::diagnostic(st.error())) << " in " << sql;
  std::sort(out.begin(), out.end());
  return out;
}

// The sales report's kept hours with the invoices not folded into them,
// against every completed invoice in the hour of its shift's opening and of
// its completion, and its payments by method.
void expect_hours_true(Db& db, const std::string& where) {
  const std::string pending = "(" + pending_hours_placed("1") + ") b JOIN invoices i ON i.id = b.invoice_id";
  const std::string placed =
      "(SELECT i.id AS invoice_id, 0 AS basis, substr(s.opened_at, 1, 13) AS hour FROM invoices i "
      "JOIN shifts s ON s.id = i.shift_id WHERE i.status = 'completed' AND s.opened_at IS NOT NULL "
      "UNION ALL SELECT i.id, 1, substr(i.completed_at, 1, 13) FROM invoices i WHERE i.status = 'completed' "
      "AND i.kind IN ('sale', 'return') AND i.completed_at IS NOT NULL) b JOIN invoices i ON i.id = b.invoice_id";
  const std::string pays = " JOIN (SELECT invoice_id, method, amount FROM payments UNION ALL "
                           "SELECT invoice_id, method, amount FROM sale_edit_payments) p ON p.invoice_id = i.id";
  EXPECT_EQ(rows_of(db, "SELECT basis || ':' || hour || ':' || cashier || ':' || SUM(count) || ':' || SUM(total) "
                        "|| ':' || SUM(cost) FROM (SELECT basis, hour, cashier, count, total, cost "
                        "FROM sales_hour_totals UNION ALL SELECT b.basis, b.hour, "
                        "COALESCE(i.completed_by, i.created_by, 0), 1, i.total, i.cost_total FROM " + pending +
                        ") GROUP BY basis, hour, cashier HAVING SUM(count) <> 0 OR SUM(total) <> 0 OR SUM(cost) <> 0"),
            rows_of(db, "SELECT b.basis || ':' || b.hour || ':' || COALESCE(i.completed_by, i.created_by, 0) || ':' || "
                        "count(*) || ':' || SUM(i.total) || ':' || SUM(i.cost_total) FROM " + placed +
                        " GROUP BY b.basis, b.hour, COALESCE(i.completed_by, i.created_by, 0)"))
      << where;
  EXPECT_EQ(rows_of(db, "SELECT basis || ':' || hour || ':' || method || ':' || SUM(received) || ':' || SUM(payments) "
                        "FROM (SELECT basis, hour, method, received, payments FROM sales_hour_methods UNION ALL "
                        "SELECT b.basis, b.hour, p.method, p.amount, 1 FROM " + pending + pays +
                        ") GROUP BY basis, hour, method HAVING SUM(received) <> 0 OR SUM(payments) <> 0"),
            rows_of(db, "SELECT b.basis || ':' || b.hour || ':' || p.method || ':' || SUM(p.amount) || ':' || count(*) "
                        "FROM " + placed + pays + " GROUP BY b.basis, b.hour, p.method"))
      << where;
}

// The kept rows of each year, month and (for categories and brands) day,
// with the rows not yet folded into them (each of a day, or of a shorter
// instant, counted in its year, month and day), from every completed
// invoice's lines (an instant shorter than a span has no row of it), the
// sale invoices of a key counted as distinct ids (rows that sum to nothing
// are alike kept or absent).
const std::string kKeptSpanRowsSql = R"(SELECT basis || ':' || span || ':' || grp || ':' || key || ':' ||
SUM(lines) || ':' || SUM(qty) || ':' || SUM(net) || ':' || SUM(cost) || ':' || SUM(sales)
FROM (SELECT basis, span, grp, key, lines, qty, net, cost, sales FROM sales_span_groups
      UNION ALL
      SELECT p.basis, substr(p.span, 1, z.n), p.grp, p.key, p.lines, p.qty, p.net, p.cost, p.sales
      FROM sales_span_pending p JOIN (SELECT 4 AS n UNION ALL SELECT 7 UNION ALL SELECT 10) z
      WHERE length(p.span) >= z.n AND (p.grp > 0 OR z.n < 10))
GROUP BY basis, span, grp, key
HAVING SUM(lines) <> 0 OR SUM(qty) <> 0 OR SUM(net) <> 0 OR SUM(cost) <> 0 OR SUM(sales) <> 0)";

void expect_span_rows_true(Db& db, const std::string& where) {
  // The rows not yet folded are of a day at most.
  EXPECT_EQ(rows_of(db, "SELECT count(*) FROM sales_span_pending WHERE length(span) > 10 OR length(span) < 4"),
            std::vector<std::string>{"0"})
      << where;
  EXPECT_EQ(rows_of(db, kKeptSpanRowsSql),
            rows_of(db, R"(SELECT basis || ':' || span || ':' || grp || ':' || key || ':' || COUNT(*) || ':' ||
SUM(m * qty) || ':' || SUM(m * net_total) || ':' || SUM(m * cost_total) || ':' ||
COUNT(DISTINCT CASE WHEN m = 1 THEN invoice_id END)
FROM (SELECT b.basis, substr(b.at, 1, z.n) AS span, g.grp, CASE g.grp WHEN 0 THEN l.variant_id
             WHEN 1 THEN IFNULL(p.category_id, -1) ELSE IFNULL(p.brand_id, -1) END AS key, b.m, l.qty,
             l.net_total, l.cost_total, l.invoice_id
      FROM (SELECT i.id, 0 AS basis, s.opened_at AS at, IIF(i.kind = 'sale', 1, -1) AS m
            FROM invoices i JOIN shifts s ON s.id = i.shift_id WHERE i.status = 'completed'
            UNION ALL
            SELECT id, 1, completed_at, IIF(kind = 'sale', 1, -1) FROM invoices
            WHERE status = 'completed' AND completed_at IS NOT NULL) b
      JOIN invoice_lines l ON l.invoice_id = b.id
      JOIN variants v ON v.id = l.variant_id JOIN products p ON p.id = v.product_id
      JOIN (SELECT 0 AS grp UNION ALL SELECT 1 UNION ALL SELECT 2) g
      JOIN (SELECT 4 AS n UNION ALL SELECT 7 UNION ALL SELECT 10) z WHERE (g.grp > 0 OR z.n < 10) AND length(b.at) >= z.n)
GROUP BY basis, span, grp, key)"))
      << where;
}

// The kept corrections of every line, and what the corrections' parts
// yield with each line's variant and its invoice's kind, status, shift and
// completion (a line the lines lack shows as '?').
const std::string kKeptFixRowsSql =
    "SELECT line_id || ':' || invoice_id || ':' || variant_id || ':' || kind || ':' || status || ':' || "
    "IFNULL(shift_id, '-') || ':' || IFNULL(completed_at, '-') || ':' || deficit_fix || ':' || batch_fix "
    "FROM line_cost_fixes";

void expect_fixes_kept(Db& db, const std::string& where) {
  EXPECT_EQ(rows_of(db, kKeptFixRowsSql),
            rows_of(db, "SELECT c.line_id || ':' || IFNULL(l.invoice_id, '?') || ':' || IFNULL(l.variant_id, '?') || "
                        "':' || IFNULL(i.kind, '?') || ':' || IFNULL(i.status, '?') || ':' || IFNULL(i.shift_id, '-') || "
                        "':' || IFNULL(i.completed_at, '-') || ':' || c.deficit_fix || ':' || c.batch_fix FROM " +
                            std::string(kLineCostFixPartsSql) +
                            " c LEFT JOIN invoice_lines l ON l.id = c.line_id LEFT JOIN invoices i ON i.id = l.invoice_id"))
      << where;
}

// Each variant's kept last sale (version 38) against the latest completion
// of its lines' completed sale invoices.
void expect_last_sales_true(Db& db, const std::string& where) {
  EXPECT_EQ(rows_of(db, "SELECT variant_id || ':' || IFNULL(sold_at, '-') FROM variant_last_sales"),
            rows_of(db, "SELECT v.id || ':' || IFNULL((SELECT MAX(i.completed_at) FROM invoice_lines l "
                        "JOIN invoices i ON i.id = l.invoice_id WHERE l.variant_id = v.id AND i.kind = 'sale' "
                        "AND i.status = 'completed'), '-') FROM variants v"))
      << where;
}

using testing::group_rows_text;

// The fold test's child (this program started again with the file in
// TARVO_FOLD_CHILD): says on descriptor 3 it has the file open, then folds
// one to three rows a transaction (and one or two invoices of the sales
// report's hours) and says so after each commit, until none are left, for
// its parent to kill after a chosen number of parts.
class FoldChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* file = std::getenv("TARVO_FOLD_CHILD");
    if (file == nullptr) return;
    auto db = db::open_existing(file);
    if (!db) std::_Exit(2);
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    if (::write(3, "r", 1) != 1) std::_Exit(3);
    for (;;) {
      auto more = fold_pending_spans(*db, 1 + static_cast<std::int64_t>(rng() % 3));
      auto hours = fold_pending_hours(*db, 1 + static_cast<std::int64_t>(rng() % 2));
      if (!more || !hours) std::_Exit(4);
      if (::write(3, "f", 1) != 1) std::_Exit(3);
      if (!*more && !*hours) std::_Exit(0);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kFoldChild = ::testing::AddGlobalTestEnvironment(new FoldChild);

struct FoldChildProcess {
  pid_t pid = 0;
  int said = -1;  // what the child says: one byte per part committed
};

// Starts the child on the file; its pid and the read end of what it says,
// once it says it has the file open (pid 0 when it could not start).
FoldChildProcess start_fold_child(const std::filesystem::path& file) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string filter = "--gtest_filter=GroupedKept.AFoldKilledAtAnyPointLeavesTheRowsTrue";
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    // A sharded run's child would run no test at all: its filter names one.
    if (const std::string_view v(*e); !v.starts_with("TARVO_FOLD_CHILD=") && !v.starts_with("GTEST_SHARD_") &&
                                      !v.starts_with("GTEST_TOTAL_SHARDS="))
      env_text.emplace_back(*e);
  env_text.push_back("TARVO_FOLD_CHILD=" + file.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(ready[1]);
  char c = 0;
  const bool up = spawned == 0 && ::read(ready[0], &c, 1) == 1;
  if (spawned == 0 && !up) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  if (!up) {
    ::close(ready[0]);
    return {};
  }
  return {pid, ready[0]};
}

class GroupedKept : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  std::size_t rows_seen = 0;

  // Every grouping of each period, by the kept rows and by the walk.
  void expect_groupings_as_walked(Db& on, const std::string& where) {
    const std::vector<std::pair<const char*, const char*>> periods = {
        {"2024-01-01", "2024-12-31"}, {"2025-01-01", "2025-12-31"}, {"2026-01-01", "2026-12-31"},
        {"2024-03-01", "2025-02-10"}, {"2024-11-20", "2025-01-05"}, {"2024-01-01", "2026-12-31"},
        {"2025-01-01", "2025-01-01"}, {"2025-02-01", "2025-11-30"}, {"2024-03-01", "2025-02-28"},
        {"2024-03-15", "2025-03-14"}, {"2025-02-10", "2025-09-20"}, {"2025-07-01", "2025-07-31"},
        {"2025-01-20", "2025-02-05"}, {"2024-12-31", "2026-01-01"}};
    for (const auto& [f, t] : periods) {
      for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
        const ReportPeriod p{*time::parse_date(f), *time::parse_date(t), basis};
        for (SalesGroup g : {SalesGroup::Category, SalesGroup::Brand, SalesGroup::Item}) {
          for (GroupSort s : {GroupSort::Revenue, GroupSort::Profit}) {
            const std::optional<std::uint32_t> limit =
                s == GroupSort::Profit ? std::optional<std::uint32_t>(2) : std::nullopt;
            auto kept = grouped_sales(on, owner, p, g, s, limit);
            auto walked = grouped_sales_from_lines(on, owner, p, g, s, limit);
            ASSERT_TRUE(kept && walked) << where;
            EXPECT_EQ(group_rows_text(*kept), group_rows_text(*walked))
                << where << " " << f << ".." << t << " basis " << basis_key(basis) << " group "
                << static_cast<int>(g) << " sort " << static_cast<int>(s);
            if (limit) {
              // The rows within a limit head the whole sorted list.
              auto whole = grouped_sales(on, owner, p, g, s, 1000);
              ASSERT_TRUE(whole) << where;
              whole->resize(std::min(whole->size(), std::size_t{*limit}));
              EXPECT_EQ(group_rows_text(*kept), group_rows_text(*whole)) << where << " " << f << ".." << t;
            }
            rows_seen += kept->size();
          }
        }
      }
      // The tax estimate's categories are the business day's.
      auto est = tax::estimate(on, owner, *time::parse_date(f), *time::parse_date(t));
      auto walked = grouped_sales_from_lines(
          on, owner, {*time::parse_date(f), *time::parse_date(t), ReportBasis::BusinessDay},
          SalesGroup::Category, GroupSort::Revenue, std::nullopt);
      ASSERT_TRUE(est && walked) << where;
      std::int64_t net = 0;
      for (const auto& r : *walked) net += r.net_sales;
      EXPECT_EQ(est->rows.size(), walked->size()) << where << " " << f;
      EXPECT_EQ(est->net_sales, net) << where << " " << f;
    }
  }
};

TEST_F(GroupedKept, EveryChangeKeepsTheYearAndMonthRowsAndTheGroupingsAsTheLinesSay) {
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  const std::vector<std::string> codes = {"111", "222", "333", "444", "555"};
  std::vector<std::int64_t> items;
  for (std::size_t k = 0; k < codes.size(); ++k)
    items.push_back(shop.stocked(codes[k], 900 + 250 * static_cast<std::int64_t>(k), k % 2 ? 3 : 0, 300 + 40 * k));
  ASSERT_TRUE(db.exec_script(
      "INSERT INTO categories (name, name_key, created_at) VALUES ('مكياج', 'مكياج', '2025-01-01'), "
      "('عناية', 'عناية', '2025-01-01');"
      "INSERT INTO brands (name, name_key, created_at) VALUES ('نور', 'نور', '2025-01-01'), "
      "('ورد', 'ورد', '2025-01-01');"));
  std::vector<std::string> categories = {"NULL"}, brands = {"NULL"};
  for (const auto& c : rows_of(db, "SELECT id FROM categories")) categories.push_back(c);
  for (const auto& b : rows_of(db, "SELECT id FROM brands")) brands.push_back(b);
  const auto product_of = [&](std::int64_t variant) {
    return fmt::format("(SELECT product_id FROM variants WHERE id = {})", variant);
  };
  // A product of two variants, so one sale can hold two items of a product.
  ASSERT_TRUE(db.exec(fmt::format("UPDATE variants SET product_id = {} WHERE id = {}", product_of(items[0]),
                                  items[4])));

  std::vector<std::int64_t> sold;
  std::mt19937 rng(20261217);
  std::mt19937 fold_rng(20261218);  // apart, so the steps stay the same
  const auto pick = [&](const auto& v) { return v[rng() % std::size(v)]; };
  // Instants within the hours around a Cairo midnight that opens a year
  // or a month (in winter 22:00 UTC, in summer 21:00), days just outside a
  // period's partial month, and text that is no instant.
  const std::vector<std::string> edges = {
      "2024-12-31T21:30:00.000Z", "2024-12-31T22:30:00.000Z", "2025-12-31T21:59:59.000Z",
      "2025-12-31T22:00:00.000Z", "2025-12-31T23:10:00.000Z", "2026-01-01T00:00:00.000Z",
      "2024-02-29T22:30:00.000Z", "2025-02-28T21:59:59.000Z", "2025-02-28T22:00:00.000Z",
      "2025-03-01T00:00:00.000Z", "2025-06-30T20:59:59.000Z", "2025-06-30T21:00:00.000Z",
      "2025-07-31T23:59:59.000Z", "2025-03-14T22:00:00.000Z", "2024-03-14T12:00:00.000Z",
      "2025-09-25T10:00:00.000Z", "2025-02-07T09:00:00.000Z",
      // Text no program writes, which a restored file may hold: each falls
      // between the months or days it sorts among.
      "2025", "2024-13-01T00:00:00.000Z", "2025-02-30T10:00:00.000Z", "2025-0:"};
  // An instant of 2024 to 2026, often one of the edges.
  const auto some_instant = [&] {
    if (rng() % 3 == 0) return pick(edges);
    const sys_seconds t = sys_days{2024y / January / 1} + seconds{rng() % (3u * 365 * 86400)};
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.000Z", t);
  };
  // A sale completed at each edge, and a drawer shift opened at each.
  for (const std::string& at : edges) {
    sold.push_back(shop.sell(owner, {pick(codes), pick(codes)}).id);
    ASSERT_TRUE(db.exec(fmt::format("UPDATE invoices SET completed_at = '{}' WHERE id = {}", at, sold.back())));
    ASSERT_TRUE(db.exec(fmt::format("UPDATE shifts SET opened_at = '{}' WHERE id = "
                                    "(SELECT shift_id FROM invoices WHERE id = {})",
                                    at, sold.back())));
    ASSERT_TRUE(shifts::close_shift(db, owner, {"0", ""}));
    ASSERT_TRUE(shifts::open_shift(db, owner, {"0"}));
  }
  const auto some_sale = [&] { return pick(sold); };
  // A row of the table picked at random (none of an empty one).
  const auto any_of = [&](const std::string& from) {
    return fmt::format("(SELECT id FROM {} ORDER BY (id * {}) % 1009, id LIMIT 1)", from, 1 + rng() % 1000);
  };
  // A stock row that adds to its line's correction.
  const std::string correcting_stock =
      "invoice_line_stock WHERE deficit_id IN (SELECT deficit_id FROM deficit_fills) "
      "OR batch_id IN (SELECT batch_id FROM batch_cost_changes)";
  // The fills and cost changes of stock that was sold.
  const std::string sold_fills = "deficit_fills WHERE deficit_id IN (SELECT deficit_id FROM invoice_line_stock)";
  const std::string sold_changes =
      "batch_cost_changes WHERE batch_id IN (SELECT batch_id FROM invoice_line_stock)";
  bool deficit_fixed = false, batch_fixed = false, fixed_by_nothing = false;
  bool left_by_a_part = false;  // a part folded some rows and left others
  for (int step = 0; step < 200; ++step) {
    const int op = static_cast<int>(rng() % 16);
    std::string did;
    if (op <= 2 || sold.empty()) {
      std::vector<std::string> scan;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) scan.push_back(pick(codes));
      sold.push_back(shop.sell(owner, scan).id);
      did = "sale";
    } else if (op == 3) {
      auto view = sales::invoice_view(db, some_sale(), shop.today());
      ASSERT_TRUE(view);
      returns::ReturnInput in;
      in.sale_id = view->id;
      for (const auto& l : view->lines) in.lines.push_back({l.id, std::to_string(rng() % (l.qty + 1))});
      (void)returns::create_return(db, owner, in, std::nullopt, shop.today());
      did = "return";
    } else if (op == 4) {
      auto view = sales::invoice_view(db, some_sale(), shop.today());
      ASSERT_TRUE(view);
      sale_edit::SaleEditInput in;
      std::int64_t total = 0;
      for (std::size_t k = 0; k < view->lines.size(); ++k) {
        const auto& l = view->lines[k];
        const std::int64_t variant = k == 0 && rng() % 2 ? pick(items) : l.variant_id;
        const std::int64_t qty = k == 0 ? 1 + static_cast<std::int64_t>(rng() % 4) : l.qty;
        in.lines.push_back({variant, std::to_string(qty), money::format_plain(l.unit_price), ""});
        total += qty * l.unit_price;
      }
      if (total - view->exchange_credit < 1) continue;
      in.payments.cash = money::format_plain(total - view->exchange_credit);
      (void)sale_edit::edit_paid_sale(db, owner, view->id, in, testing::kTillPin, shop.today());
      did = "edit";
    } else if (op == 5) {
      did = fmt::format("UPDATE invoices SET status = 'cancelled' WHERE id = {}", some_sale());
    } else if (op == 6) {
      did = fmt::format("UPDATE products SET category_id = {} WHERE id = {}", pick(categories),
                        product_of(pick(items)));
    } else if (op == 7) {
      did = fmt::format("UPDATE products SET brand_id = {} WHERE id = {}", pick(brands), product_of(pick(items)));
    } else if (op == 8) {
      // Stock that fills what was sold short, or a batch's cost changed
      // after it sold: the corrections.
      if (rng() % 2) {
        shop.receive(pick(items), 1 + rng() % 4, 200 + rng() % 400);
        did = "receive";
      } else {
        // The change recorded before the new cost or, as the stock screens
        // do, after it.
        const std::int64_t rise = 10 + rng() % 90, variant = pick(items);
        const std::string change = fmt::format(
            "INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, at, user_name) "
            "SELECT id, cost_piasters, cost_piasters + {0}, 'cost_confirmed', '2025-06-01T00:00:00.000Z', 'س' "
            "FROM batches WHERE variant_id = {1}; ",
            rise, variant);
        const std::string cost = fmt::format(
            "UPDATE batches SET cost_piasters = cost_piasters + {} WHERE variant_id = {}; ", rise, variant);
        did = rng() % 2 ? change + cost : cost + change;
      }
    } else if (op == 9) {
      (void)shifts::close_shift(db, owner, {"0", ""});
      (void)shifts::open_shift(db, owner, {"0"});
      did = "shift";
    } else if (op >= 12) {
      // What a correction reads, changed or taken away where no screen does.
      switch (rng() % 11) {
        case 0: did = "DELETE FROM deficit_fills WHERE id = " + any_of(sold_fills); break;
        case 1:
          did = fmt::format("UPDATE deficit_fills SET qty = qty + 1, batch_id = COALESCE({}, batch_id) WHERE id = {}",
                            any_of("batches"), any_of(sold_fills));
          break;
        case 2:
          did = fmt::format("UPDATE stock_deficits SET unit_cost_piasters = unit_cost_piasters + {} WHERE id = {}",
                            5 + rng() % 50,
                            any_of("stock_deficits WHERE id IN (SELECT deficit_id FROM deficit_fills) "
                                   "AND id IN (SELECT deficit_id FROM invoice_line_stock)"));
          break;
        case 3:
          did = fmt::format("UPDATE invoice_line_stock SET line_id = COALESCE({}, line_id) WHERE id = {}",
                            any_of("invoice_lines"), any_of(correcting_stock));
          break;
        case 4:
          did = fmt::format("UPDATE invoice_line_stock SET qty = qty + 1, unit_cost_piasters = unit_cost_piasters + {}, "
                            "batch_id = IIF(deficit_id IS NULL, COALESCE({}, batch_id), batch_id) WHERE id = {}",
                            rng() % 30, any_of("batches WHERE id IN (SELECT batch_id FROM batch_cost_changes)"),
                            any_of("invoice_line_stock"));
          break;
        case 5: did = "DELETE FROM invoice_line_stock WHERE id = " + any_of(correcting_stock); break;
        case 6:
          // The first change recorded of a sold batch, at the cost it has.
          did = fmt::format(
              "INSERT INTO batch_cost_changes (batch_id, old_cost, new_cost, reason, at, user_name) "
              "SELECT id, cost_piasters, cost_piasters, 'receipt', '2025-07-01T00:00:00.000Z', 'س' FROM batches "
              "WHERE id = {}",
              any_of("batches WHERE id IN (SELECT batch_id FROM invoice_line_stock) "
                     "AND id NOT IN (SELECT batch_id FROM batch_cost_changes)"));
          break;
        case 7: did = "DELETE FROM batch_cost_changes WHERE id = " + any_of(sold_changes); break;
        case 8:
          did = fmt::format("UPDATE batch_cost_changes SET batch_id = COALESCE({}, batch_id) WHERE id = {}",
                            any_of("batches"), any_of(sold_changes));
          break;
        case 9:
          // A new cost of a batch that filled a deficit or had its cost changed.
          did = fmt::format("UPDATE batches SET cost_piasters = cost_piasters + {} WHERE id = {}", 5 + rng() % 50,
                            any_of("batches WHERE id IN (SELECT batch_id FROM deficit_fills) "
                                   "OR id IN (SELECT batch_id FROM batch_cost_changes)"));
          break;
        default:
          // A corrected line moved to another item or to another sale.
          did = rng() % 2 ? fmt::format("UPDATE invoice_lines SET variant_id = {} WHERE id = {}", pick(items),
                                        any_of("invoice_lines WHERE id IN (SELECT line_id FROM line_cost_fixes)"))
                          : fmt::format("UPDATE invoice_lines SET invoice_id = {}, line_no = 1000 + id WHERE id = {}",
                                        some_sale(),
                                        any_of("invoice_lines WHERE id IN (SELECT line_id FROM line_cost_fixes)"));
      }
    } else if (op == 10) {
      did = fmt::format("UPDATE shifts SET opened_at = '{}' WHERE id = (SELECT shift_id FROM invoices WHERE id = {})",
                        some_instant(), some_sale());
    } else {
      did = fmt::format("UPDATE invoices SET completed_at = '{}' WHERE id = {}", some_instant(), some_sale());
      if (rng() % 4 == 0) {
        did = fmt::format("UPDATE variants SET product_id = {} WHERE id = {}", product_of(pick(items)),
                          pick(items));
      }
    }
    if (did.starts_with("UPDATE") || did.starts_with("INSERT") || did.starts_with("DELETE")) {
      ASSERT_TRUE(db.exec_script(did)) << did;
    }
    // A part of the rows not yet folded folded in, now and then all of them.
    if (const unsigned f = fold_rng() % 6; f < 3) {
      const std::int64_t most = f == 0 ? 100000 : 1 + static_cast<std::int64_t>(fold_rng() % 40);
      auto more = fold_pending_spans(db, most);
      ASSERT_TRUE(more);
      left_by_a_part |= *more && most < 100000;
      did += fmt::format(" (folded {})", most);
    }
    const std::string where = fmt::format("after step {}: {}", step, did);
    expect_span_rows_true(db, where);
    expect_fixes_kept(db, where);
    expect_last_sales_true(db, where);
    expect_groupings_as_walked(db, where);
    if (::testing::Test::HasFailure()) return;
    deficit_fixed |= shop.scalar("SELECT count(*) FROM line_cost_fixes WHERE deficit_fix <> 0") > 0;
    batch_fixed |= shop.scalar("SELECT count(*) FROM line_cost_fixes WHERE batch_fix <> 0") > 0;
    fixed_by_nothing |= shop.scalar("SELECT count(*) FROM line_cost_fixes WHERE deficit_fix = 0 AND batch_fix = 0") > 0;
  }
  // The steps reached what the rows must follow.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM invoices WHERE kind = 'return' AND status = 'completed'"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM invoice_edits"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM invoices WHERE status = 'cancelled'"), 0);
  EXPECT_TRUE(left_by_a_part);
  // Folded to the last row, the kept rows alone are the lines'.
  auto left = fold_pending_spans(db, 100000);
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  EXPECT_EQ(shop.scalar("SELECT count(*) FROM sales_span_pending"), 0);
  expect_span_rows_true(db, "folded");
  expect_groupings_as_walked(db, "folded");
  EXPECT_GT(shop.scalar("SELECT count(*) FROM variant_last_sales WHERE sold_at IS NOT NULL"), 0);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM deficit_fills"), 0);
  EXPECT_GT(shop.scalar("SELECT count(DISTINCT substr(s.opened_at, 1, 4)) FROM invoices i "
                        "JOIN shifts s ON s.id = i.shift_id WHERE i.status = 'completed'"),
            1);
  // A sale with two lines of one category counted once.
  EXPECT_GT(shop.scalar("SELECT count(*) FROM (SELECT l.invoice_id FROM invoice_lines l "
                        "JOIN variants v ON v.id = l.variant_id JOIN products p ON p.id = v.product_id "
                        "JOIN invoices i ON i.id = l.invoice_id WHERE i.status = 'completed' "
                        "AND i.kind = 'sale' GROUP BY l.invoice_id, p.category_id HAVING count(*) > 1)"),
            0);
  EXPECT_GT(rows_seen, 0u);
  // Corrections of both parts were kept, and rows that add nothing.
  EXPECT_TRUE(deficit_fixed && batch_fixed && fixed_by_nothing);
  EXPECT_GT(shop.scalar("SELECT count(*) FROM line_cost_fixes"), 0);
  const std::vector<std::string> kept_fixes = rows_of(db, kKeptFixRowsSql);

  // The same shop as the version before left it, opened again.
  testing::TempDir dir;
  const auto file = dir / "old.db";
  ASSERT_TRUE(db.exec("VACUUM INTO ?1", file.string()));
  {
    auto old = db::open(file, false);
    ASSERT_TRUE(old);
    for (const auto& t : rows_of(old->db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' "
                                          "AND (name LIKE 'sales_span_groups_%' OR name LIKE 'line_cost_fixes_%' "
                                          "OR name LIKE 'variant_last_sales_%' OR name LIKE 'journal_month_counts_%' "
                                          "OR name LIKE 'stock_category_value_%')"))
      ASSERT_TRUE(old->db.exec_script("DROP TRIGGER " + t));
    ASSERT_TRUE(old->db.exec_script("DROP TABLE sales_span_groups; DROP TABLE sales_span_pending; "
                                    "DROP TABLE line_cost_fixes; DROP TABLE variant_last_sales; "
                                    "DROP TABLE journal_month_counts; DROP TABLE stock_category_value; "
                                    "DROP TRIGGER search_grams_variant_insert; DROP TRIGGER search_grams_variant_update; "
                                    "DROP TRIGGER search_grams_variant_delete; DROP TABLE search_grams; "
                                    "DROP TABLE search_positions; "
                                    "DROP TRIGGER variants_product_name_insert; DROP TRIGGER variants_product_name_move; "
                                    "DROP TRIGGER products_name_variants; DROP INDEX variants_name_order; "
                                    "ALTER TABLE variants DROP COLUMN product_name; "
                                    "ALTER TABLE request_keys DROP COLUMN device_id; ALTER TABLE customer_credits DROP COLUMN device_id; "
                                    "ALTER TABLE supplier_payments DROP COLUMN device_id; ALTER TABLE vouchers DROP COLUMN device_id; "
                                    "PRAGMA user_version = 34"));
  }
  auto reopened = db::open(file, false);
  ASSERT_TRUE(reopened) << error::diagnostic(reopened.error());
  EXPECT_EQ(*reopened->db.one<std::int64_t>("PRAGMA user_version"), migrations::kLatestSchemaVersion);
  EXPECT_GT(*reopened->db.one<std::int64_t>("SELECT count(*) FROM sales_span_groups WHERE length(span) = 7"), 0);
  expect_span_rows_true(reopened->db, "after the upgrade");
  // The table the upgrade filled is the one the triggers kept.
  EXPECT_EQ(rows_of(reopened->db, kKeptFixRowsSql), kept_fixes);
  expect_fixes_kept(reopened->db, "after the upgrade");
  expect_last_sales_true(reopened->db, "after the upgrade");
  expect_groupings_as_walked(reopened->db, "after the upgrade");
}

// The fold killed at any point: a process of its own folds a few rows a
// transaction and is killed a random while into it, again and again until
// it has folded them all; after each kill the kept rows and the rows left
// still sum the lines, and every grouping adds up as the walk over the
// lines.
TEST_F(GroupedKept, AFoldKilledAtAnyPointLeavesTheRowsTrue) {
  const std::vector<std::string> codes = {"111", "222", "333"};
  for (std::size_t k = 0; k < codes.size(); ++k) shop.stocked(codes[k], 1000 + 300 * static_cast<std::int64_t>(k), 500, 400);
  ASSERT_TRUE(db.exec_script("INSERT INTO categories (name, name_key, created_at) VALUES ('مكياج', 'مكياج', '2025-01-01');"
                             "UPDATE products SET category_id = (SELECT MAX(id) FROM categories) WHERE id = "
                             "(SELECT MIN(product_id) FROM variants)"));
  std::mt19937 rng(20261219);
  // Sales of many days, months and years, each in a drawer opened then.
  for (int k = 0; k < 80; ++k) {
    std::vector<std::string> scan;
    for (int n = 0; n < 3; ++n) scan.push_back(codes[rng() % codes.size()]);
    const std::int64_t id = shop.sell(owner, scan).id;
    const sys_seconds t = sys_days{2024y / January / 1} + seconds{rng() % (3u * 365 * 86400)};
    const std::string at = fmt::format("{:%Y-%m-%dT%H:%M:%S}.000Z", t);
    ASSERT_TRUE(db.exec("UPDATE invoices SET completed_at = ?1 WHERE id = ?2", at, id));
    if (k % 4 == 0) {
      ASSERT_TRUE(db.exec("UPDATE shifts SET opened_at = ?1 WHERE id = (SELECT shift_id FROM invoices WHERE id = ?2)",
                          at, id));
      ASSERT_TRUE(shifts::close_shift(db, owner, {"0", ""}));
      ASSERT_TRUE(shifts::open_shift(db, owner, {"0"}));
    }
  }
  const std::int64_t at_first = shop.scalar("SELECT count(*) FROM sales_span_pending");
  const std::int64_t hours_at_first = shop.scalar("SELECT count(*) FROM sales_hour_pending");
  ASSERT_GT(at_first, 400);
  ASSERT_EQ(hours_at_first, 80);
  expect_span_rows_true(db, "before the fold");
  expect_hours_true(db, "before the fold");

  // Each round lets the child commit a random number of parts (none, in
  // some rounds), then kills it a random part of one part's time later, so
  // the kill lands anywhere in the next part or between two. Every round
  // but those of no parts folds something, however slow the machine.
  int cut_short = 0;  // kills that left some rows folded and some not
  const auto left_of = [&] {
    return shop.scalar("SELECT count(*) FROM sales_span_pending") + shop.scalar("SELECT count(*) FROM sales_hour_pending");
  };
  for (int round = 0; round < 400 && left_of() > 0; ++round) {
    const auto child = start_fold_child(shop.db_path());
    ASSERT_NE(child.pid, 0);
    const unsigned parts = rng() % 16;
    auto last = steady_clock::now();
    steady_clock::duration part_time{};
    char c = 0;
    for (unsigned n = 0; n < parts && ::read(child.said, &c, 1) == 1; ++n) {
      const auto now = steady_clock::now();
      part_time = now - last;
      last = now;
    }
    if (part_time.count() > 0)
      std::this_thread::sleep_for(part_time * static_cast<long>(rng() % 1000) / 1000);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.said);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    const std::int64_t left = shop.scalar("SELECT count(*) FROM sales_span_pending");
    const std::int64_t hours_left = shop.scalar("SELECT count(*) FROM sales_hour_pending");
    cut_short += left > 0 && left < at_first && WIFSIGNALED(status);
    const std::string where =
        fmt::format("after kill {} ({} parts, {} rows, {} invoices left)", round, parts, left, hours_left);
    expect_span_rows_true(db, where);
    expect_groupings_as_walked(db, where);
    expect_hours_true(db, where);
    if (HasFailure()) return;
  }
  EXPECT_GT(cut_short, 0);
  EXPECT_EQ(left_of(), 0);
  expect_span_rows_true(db, "folded");
  expect_hours_true(db, "folded");
}

// A file of the version before, whose triggers still write the kept rows
// at once (stood for by one that writes nothing): the upgrade puts this
// version's in their place, and a sale then reaches the kept rows through
// the fold.
TEST_F(GroupedKept, TheUpgradeReplacesTheTriggersThatWroteTheKeptRowsAtOnce) {
  const std::int64_t item = shop.stocked("111", 1000, 50, 400);
  ASSERT_TRUE(db.exec_script(
      "ALTER TABLE request_keys DROP COLUMN device_id; ALTER TABLE customer_credits DROP COLUMN device_id; "
      "ALTER TABLE supplier_payments DROP COLUMN device_id; ALTER TABLE vouchers DROP COLUMN device_id; "
      "DROP TRIGGER search_grams_variant_insert; DROP TRIGGER search_grams_variant_update; "
      "DROP TRIGGER search_grams_variant_delete; DROP TABLE search_grams; DROP TABLE search_positions; "
      "DROP TRIGGER variants_product_name_insert; DROP TRIGGER variants_product_name_move; "
      "DROP TRIGGER products_name_variants; DROP INDEX variants_name_order; "
      "ALTER TABLE variants DROP COLUMN product_name; "
      "DROP TRIGGER sales_span_groups_invoice_after_update; DROP TABLE sales_span_pending; "
      "CREATE TRIGGER sales_span_groups_invoice_after_update AFTER UPDATE OF status ON invoices "
      "WHEN NEW.status = 'completed' BEGIN SELECT 1; END; DROP TABLE stock_category_value; "
      "PRAGMA user_version = 40"));
  {
    auto upgraded = db::open(shop.db_path(), false);
    ASSERT_TRUE(upgraded) << error::diagnostic(upgraded.error());
  }
  auto body = db.one<std::string>("SELECT sql FROM sqlite_schema WHERE name = 'sales_span_groups_invoice_after_update'");
  ASSERT_TRUE(body && *body);
  EXPECT_NE((*body)->find("sales_span_pending"), std::string::npos);
  shop.sell(owner, {"111", "111"});
  EXPECT_GT(shop.scalar("SELECT count(*) FROM sales_span_pending"), 0);
  auto left = fold_pending_spans(db, 1000);
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  expect_span_rows_true(db, "after the upgrade and the fold");
  EXPECT_EQ(*db.one<std::int64_t>("SELECT SUM(qty) FROM sales_span_groups WHERE basis = 1 AND length(span) = 4 "
                                  "AND grp = 0 AND key = ?1",
                                  item),
            2);
}

// A variant's kept last sale follows the lines of a completed sale that
// move to another variant or invoice or go.
TEST_F(GroupedKept, LastSaleFollowsSoldLinesThatMoveOrGo) {
  const std::int64_t x = shop.stocked("111", 1000, 50, 400), y = shop.stocked("222", 1200, 50, 500);
  const auto sell_at = [&](const char* code, const char* at) {
    const std::int64_t id = shop.sell(owner, {code}).id;
    EXPECT_TRUE(db.exec(fmt::format("UPDATE invoices SET completed_at = '{}' WHERE id = {}", at, id)));
    return id;
  };
  const auto line_of = [&](std::int64_t invoice) {
    return shop.scalar(fmt::format("SELECT MIN(id) FROM invoice_lines WHERE invoice_id = {}", invoice));
  };
  const auto last_of = [&](std::int64_t variant) {
    return db.one<std::string>("SELECT sold_at FROM variant_last_sales WHERE variant_id = ?1", variant)
        .value()
        .value_or("-");
  };
  EXPECT_EQ(last_of(x), "-");
  const std::int64_t march = sell_at("111", "2025-03-01T10:00:00.000Z");
  const std::int64_t may = sell_at("111", "2025-05-01T10:00:00.000Z");
  EXPECT_EQ(last_of(x), "2025-05-01T10:00:00.000Z");
  const std::int64_t march_line = line_of(march), may_line = line_of(may);
  // step, x's last sale, y's
  const std::vector<std::tuple<std::string, const char*, const char*>> steps = {
      {fmt::format("UPDATE invoice_lines SET variant_id = {} WHERE id = {}", y, may_line),
       "2025-03-01T10:00:00.000Z", "2025-05-01T10:00:00.000Z"},
      {fmt::format("UPDATE invoice_lines SET invoice_id = {}, line_no = 1000 WHERE id = {}", may, march_line),
       "2025-05-01T10:00:00.000Z", "2025-05-01T10:00:00.000Z"},
      {fmt::format("DELETE FROM line_cost_fixes WHERE line_id = {0}; "
                   "DELETE FROM invoice_line_stock WHERE line_id = {0}; DELETE FROM invoice_lines WHERE id = {0}",
                   march_line),
       "-", "2025-05-01T10:00:00.000Z"},
      {fmt::format("UPDATE invoices SET status = 'cancelled' WHERE id = {}", may), "-", "-"}};
  for (const auto& [step, x_last, y_last] : steps) {
    ASSERT_TRUE(db.exec_script(step)) << step;
    EXPECT_EQ(last_of(x), x_last) << step;
    EXPECT_EQ(last_of(y), y_last) << step;
    expect_last_sales_true(db, step);
  }
}

// A part of a month is read by runs of near invoice ids: sales of that part
// near and far apart in ids, June's sales between them, all count, on both bases,
// when the part is added and when it is taken out of its month.
TEST_F(GroupedKept, ItemSalesOfAMonthsPartFarApartInIdsAllCount) {
  const std::vector<std::string> codes = {"111", "222"};
  for (std::size_t k = 0; k < codes.size(); ++k) shop.stocked(codes[k], 1000 + 100 * static_cast<std::int64_t>(k), 200, 400);
  // n sales completed at an instant, in a drawer opened then.
  const auto sell_at = [&](const std::string& at, int n) {
    std::int64_t id = 0;
    for (int k = 0; k < n; ++k) {
      id = shop.sell(owner, {codes[k % 2]}).id;
      ASSERT_TRUE(db.exec(fmt::format("UPDATE invoices SET completed_at = '{}' WHERE id = {}", at, id)));
    }
    ASSERT_TRUE(db.exec(fmt::format("UPDATE shifts SET opened_at = '{}' WHERE id = "
                                    "(SELECT shift_id FROM invoices WHERE id = {})", at, id)));
    ASSERT_TRUE(shifts::close_shift(db, owner, {"0", ""}));
    ASSERT_TRUE(shifts::open_shift(db, owner, {"0"}));
  };
  // Each day's two sales one run apart (their lines and a few of June's
  // in one pass), the days many runs apart.
  for (const char* march : {"2025-03-27T10:00:00.000Z", "2026-03-27T10:00:00.000Z"}) {
    sell_at(march, 1);
    sell_at("2025-06-15T10:00:00.000Z", 5);
    sell_at(march, 1);
    sell_at("2025-06-15T10:00:00.000Z", 40);
  }
  if (HasFailure()) return;
  // period, the sales in it
  const std::vector<std::tuple<const char*, const char*, std::int64_t>> periods = {
      {"2025-03-25", "2026-03-24", 2 + 90},  // the part added: seven days of March 2025
      {"2025-03-20", "2025-03-31", 2},        // a part of one month alone
      {"2025-03-01", "2026-03-26", 2 + 90},  // the part taken out: 27 to 31 March 2026
      {"2025-04-01", "2026-03-31", 2 + 90}};
  for (const auto& [f, t, sales] : periods) {
    for (ReportBasis basis : {ReportBasis::BusinessDay, ReportBasis::Calendar}) {
      const ReportPeriod p{*time::parse_date(f), *time::parse_date(t), basis};
      auto kept = grouped_sales(db, owner, p, SalesGroup::Item, GroupSort::Revenue, std::nullopt);
      auto walked = grouped_sales_from_lines(db, owner, p, SalesGroup::Item, GroupSort::Revenue, std::nullopt);
      ASSERT_TRUE(kept && walked);
      EXPECT_EQ(group_rows_text(*kept), group_rows_text(*walked)) << f << ".." << t << " " << basis_key(basis);
      std::int64_t counted = 0;
      for (const auto& r : *kept) counted += r.sales_count;
      EXPECT_EQ(counted, sales) << f << ".." << t << " " << basis_key(basis);
    }
  }
}

}  // namespace
}  // namespace tarvo::reports
