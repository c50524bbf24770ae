// The back office's reads of a small answer never walk the whole history:
// every statement the treasury, the stock valuation with its table and
// export, the dead stock, the expiring stock of a month and of two years,
// the reorder list, the cash flow of a month, a year and all years, the
// year's sales report with its days' and cashiers' tables and export on
// either basis, the first and the next page of an account's (and a group's) ledger of a
// month, of all years and from a day inside a month, the journal's pages
// (its manual filter on its own index, counted from the kept months), the
// year's sales grouped by category, brand and item (the kept rows of whole
// years and months, the lines of the hours and days around them) on either
// basis, the tax estimate of a year, the customer list's pages, the product
// list's expired and expiring filters and the debts report run, traced over
// HTTP on a generated shop with its books posted, reaches invoices, their
// lines, journal lines, stock movements, batches, each variant's kept
// stock, the lines' kept cost corrections, the kept rows of the groupings
// and of the sales report's hours through an index,
// whatever statistics the planner has: none, the program's own sample, or
// full ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/store/db.h"
#include "testing/api_server.h"
#include "testing/query_plans.h"
#include "testing/till_data.h"

namespace tarvo {
namespace back_office_plans_test {

const std::set<std::string> kBigTables = {"invoices", "invoice_lines", "journal_lines", "payments",
                                          "stock_movements", "batches", "line_cost_fixes",
                                          "sales_span_groups", "sales_span_pending", "stock_variant_value",
                                          "sales_hour_totals", "sales_hour_methods"};

class BackOfficePlans : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard g(api.state().db->mutex);
      testing::TillDataSize size{.variants = 300, .invoices = 6000, .customers = 300};
      size.books = true;
      ASSERT_TRUE(testing::fill_till_data(api.db(), size));
      ASSERT_TRUE(ledger::sync(api.db()));
      // Enough customers that their list takes the grouped balances.
      ASSERT_TRUE(api.db().exec_script(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
        INSERT INTO customers (name, phone, search_text, created_at, updated_at)
          SELECT 'زبون ' || i, '', 'زبون ' || i, '2023-01-01T00:00:00.000Z',
                 '2023-01-01T00:00:00.000Z' FROM n;
      )"));
      auto cash = api.db().one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'drawers'");
      auto stock = api.db().one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'inventory'");
      auto assets = api.db().one<std::int64_t>("SELECT id FROM accounts WHERE code = '1'");
      ASSERT_TRUE(cash && *cash && stock && *stock && assets && *assets);
      accounts = {**cash, **stock, **assets};
    }
    token = api.sign_in(1);
  }

  void expect_reads_use_indexes(const char* stats) {
    const auto today = time::today();
    const std::string month_start =
        time::format_date(time::Date{today.year(), today.month(), std::chrono::day{1}});
    const std::string year_start =
        time::format_date(time::Date{today.year(), std::chrono::January, std::chrono::day{1}});
    const std::string to = time::format_date(today);
    const std::string last_october =
        time::format_date(time::Date{today.year() - std::chrono::years{1}, std::chrono::October, std::chrono::day{1}});
    const std::string mid_last_march =
        time::format_date(time::Date{today.year() - std::chrono::years{1}, std::chrono::March, std::chrono::day{16}});
    std::set<std::string> seen;
    {
      testing::Traced trace(*api.state().db);
      auto ok = [&](const std::string& path) {
        auto a = api.send_as(token, "GET", path, "");
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
      };
      ok("/api/treasury");
      ok("/api/reports/valuation");
      ok("/api/reports/table?kind=valuation");
      ok("/api/reports/export?kind=valuation");
      ok("/api/reports/dead-stock?days=90");
      ok("/api/reports/expiring?days=30");
      ok("/api/reports/expiring?days=730");
      ok("/api/reorder");
      ok("/api/stock/alerts");
      ok("/api/accounting/cash-flow?from=" + month_start + "&to=" + to);
      ok("/api/accounting/cash-flow?from=" + year_start + "&to=" + to);
      ok("/api/accounting/cash-flow?from=2020-01-01&to=" + to);
      ok("/api/accounting/cash-flow?from=2020-01-17&to=" + to);
      // An account's ledger comes in pages: the first of this month, of all
      // years (the generated sales begin in 2023) and from a day inside the
      // first month, and the next one after it.
      for (std::int64_t a : accounts) {
        for (const std::string& from : {month_start, std::string("2020-01-01"), std::string("2023-01-03")}) {
          const std::string path = "/api/accounting/accounts/" + std::to_string(a) + "/ledger?from=" + from + "&to=" + to;
          auto first = api.send_as(token, "GET", path, "");
          ASSERT_EQ(first.status, 200) << path << ": " << first.body;
          const auto next = nlohmann::json::parse(first.body)["next"];
          if (from != month_start) { EXPECT_TRUE(next.is_string()) << path; }
          if (next.is_string()) ok(path + "&after=" + next.get<std::string>());
        }
      }
      ok("/api/accounting/journal?from=" + month_start + "&to=" + to);
      ok("/api/accounting/journal?from=" + month_start + "&to=" + to + "&filter=manual&page=2");
      for (const char* by : {"category", "brand", "item"}) {
        for (const char* basis : {"business_day", "calendar"}) {
          const std::string q = std::string("/api/reports/grouped?by=") + by + "&basis=" + basis;
          ok(q + "&from=" + year_start + "&to=" + to);
          ok(q + "&from=" + last_october + "&to=" + to + "&sort=profit");
          ok(q + "&from=" + mid_last_march + "&to=" + to);
        }
      }
      // The sales report of a year and its tables of days and cashiers, on
      // either basis: the kept hours, the period's corrections.
      for (const char* basis : {"business_day", "calendar"}) {
        const std::string period = std::string("from=") + year_start + "&to=" + to + "&basis=" + basis;
        ok("/api/reports/sales?" + period);
        ok("/api/reports/table?kind=sales&" + period);
        ok("/api/reports/table?kind=cashiers&" + period);
        ok("/api/reports/export?kind=cashiers&" + period);
      }
      ok("/api/tax/estimate?from=" + year_start + "&to=" + to);
      for (const char* more : {"", "?page=46", "?filter=owing", "?filter=owing&page=2", "?q=1"})
        ok(std::string("/api/customers") + more);
      seen = trace.take();
    }
    // The product list's expiry filters read the variants they list, never
    // the whole catalogue, and the debts report the customers who owe.
    std::set<std::string> listed;
    {
      testing::Traced trace(*api.state().db);
      for (const char* filter : {"expired", "expiring"}) {
        for (const char* more : {"", "&page=3", "&q=%D8%B5%D9%86%D9%81&category_id=1"}) {
          const std::string path = std::string("/api/products?filter=") + filter + more;
          auto a = api.send_as(token, "GET", path, "");
          EXPECT_EQ(a.status, 200) << path << ": " << a.body;
        }
      }
      auto a = api.send_as(token, "GET", "/api/reports/debts", "");
      EXPECT_EQ(a.status, 200) << a.body;
      listed = trace.take();
    }
    std::lock_guard g(api.state().db->mutex);
    const auto partial = testing::partial_indexes(api.db());
    int checked = 0;
    for (const auto& sql : seen) {
      if (testing::table_names(sql, kBigTables).empty()) continue;
      ++checked;
      for (const auto& scan : testing::full_scans(api.db(), sql, kBigTables, partial)) {
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
      }
    }
    EXPECT_GT(checked, 5) << stats;
    // A ledger page reads each account's next lines in the index's order:
    // what it sorts is at most a page of each, never the period.
    int pages = 0;
    for (const auto& sql : seen) {
      if (sql.find("journal_lines x INDEXED BY") == std::string::npos) continue;
      ++pages;
      std::map<std::int64_t, std::int64_t> parent;
      std::set<std::int64_t> lists;
      std::vector<std::pair<std::int64_t, std::string>> sorts;
      ASSERT_TRUE(api.db().each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& st) {
        parent[st.i64(0)] = st.i64(1);
        const std::string detail = st.text(3);
        if (detail.starts_with("CORRELATED LIST SUBQUERY")) lists.insert(st.i64(0));
        if (detail.starts_with("USE TEMP B-TREE")) sorts.emplace_back(st.i64(1), detail);
      }));
      EXPECT_EQ(lists.size(), 1u) << sql;
      for (const auto& [under, detail] : sorts) {
        for (std::int64_t at = under; at != 0; at = parent[at])
          EXPECT_FALSE(lists.contains(at)) << stats << ": " << detail << "\n  in: " << sql;
      }
    }
    EXPECT_GT(pages, 0) << stats;
    // The valuation counts the variants below nothing from their partial
    // index, not by reading every variant.
    int negative = 0;
    for (const auto& sql : seen) {
      if (sql.find("FROM variants WHERE on_hand < 0") == std::string::npos) continue;
      ++negative;
      std::string plan;
      ASSERT_TRUE(api.db().each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& st) { plan += st.text(3) + "\n"; }));
      EXPECT_NE(plan.find("variants_negative"), std::string::npos) << stats << ": " << plan;
    }
    EXPECT_GT(negative, 0) << stats;
    // The stock alerts' three counters read the partial indexes of the rows
    // they count, never every active variant.
    int counters = 0;
    for (const auto& sql : seen) {
      if (!sql.starts_with("SELECT count(*) FROM variants")) continue;
      ++counters;
      for (const auto& scan : testing::full_scans(api.db(), sql, {"variants"}, partial))
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
    }
    EXPECT_GE(counters, 3) << stats;
    const std::set<std::string> catalogue = {"batches", "variants", "products", "customers",
                                             "invoices"};
    checked = 0;
    for (const auto& sql : listed) {
      if (testing::table_names(sql, catalogue).empty()) continue;
      ++checked;
      for (const auto& scan : testing::full_scans(api.db(), sql, catalogue, partial)) {
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
      }
    }
    EXPECT_GE(checked, 2) << stats;
  }

  // The journal's manual filter, a year of it and a second page: its page
  // walks the manual entries' own index newest first, and no statement of
  // the read walks the entries of the year to test their kind (the counts
  // come from the kept months and the days around them); nor does the
  // cost-centre report of the year.
  void expect_manual_filter_on_its_index(const char* stats) {
    const auto today = time::today();
    const std::string year_start =
        time::format_date(time::Date{today.year(), std::chrono::January, std::chrono::day{1}});
    std::set<std::string> seen;
    {
      testing::Traced trace(*api.state().db);
      for (const char* page : {"1", "2"}) {
        auto a = api.send_as(token, "GET", "/api/accounting/journal?filter=manual&page=" + std::string(page) +
                                               "&from=" + year_start + "&to=" + time::format_date(today));
        EXPECT_EQ(a.status, 200) << a.body;
      }
      // The cost-centre report's manual entries come from the same index.
      auto a = api.send_as(token, "GET", "/api/accounting/cost-centers/report?from=" + year_start + "&to=" +
                                             time::format_date(today));
      EXPECT_EQ(a.status, 200) << a.body;
      seen = trace.take();
    }
    std::lock_guard g(api.state().db->mutex);
    int pages = 0, centres = 0;
    for (const auto& sql : seen) {
      if (testing::table_names(sql, {"journal_entries"}).empty()) continue;
      std::vector<std::string> plan;
      ASSERT_TRUE(api.db().each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& st) { plan.push_back(st.text(3)); }));
      std::string text;
      for (const auto& line : plan) text += line + "\n";
      const bool page = sql.find("kind IN ('manual', 'reversal')") != std::string::npos &&
                        sql.find("ORDER BY e.date DESC") != std::string::npos;
      if (sql.find("a.kind = 'expense'") != std::string::npos) {
        ++centres;
        EXPECT_NE(text.find("journal_entries_manual"), std::string::npos) << stats << ": " << text << sql;
      }
      if (page) {
        ++pages;
        EXPECT_NE(text.find("USING INDEX journal_entries_manual"), std::string::npos) << stats << ": " << text << sql;
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << stats << ": " << text << sql;
      }
      for (const auto& line : plan) {
        EXPECT_FALSE(line.starts_with("SCAN e") && line.find("journal_entries_manual") == std::string::npos)
            << stats << ": " << line << "\n  in: " << sql;
      }
      // Without a search the filter's count comes from the kept months.
      EXPECT_FALSE(sql.starts_with("SELECT count(*) FROM journal_entries")) << stats << ": " << sql;
    }
    EXPECT_EQ(pages, 1) << stats;
    EXPECT_EQ(centres, 1) << stats;
  }

  // No reads ahead after the answers: a run still reading after the trace
  // ended would call its hook on a reader it no longer watches.
  testing::ApiServer api{std::nullopt, {"tarvo://localhost"}, testing::without_reads_ahead};
  std::string token;
  std::vector<std::int64_t> accounts;
};

TEST_F(BackOfficePlans, WithoutStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;"));
  }
  expect_reads_use_indexes("no statistics");
  expect_manual_filter_on_its_index("no statistics");
}

TEST_F(BackOfficePlans, WithTheProgramsSampledStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(db::refresh_statistics(api.db()));
  }
  expect_reads_use_indexes("sampled statistics");
  expect_manual_filter_on_its_index("sampled statistics");
}

TEST_F(BackOfficePlans, WithFullStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script("PRAGMA analysis_limit = 0; ANALYZE;"));
  }
  expect_reads_use_indexes("full statistics");
  expect_manual_filter_on_its_index("full statistics");
}

// The audit log's screen: its pages under each filter and deep in the log,
// the filter menus and the export, on a log of 20,000 entries. Each filter
// walks its own index newest first (no sort of what it matches), a deep
// page seeks its cursor, and the menus seek each value they list.
TEST(AuditLogPlans, FiltersAndDeepPagesSeekTheirIndexes) {
  // No reads ahead after the answers: a run still reading after the trace
  // ended would call its hook on a reader it no longer watches.
  testing::ApiServer api{std::nullopt, {"tarvo://localhost"}, testing::without_reads_ahead};
  const std::int64_t owner = api.add_user("صاحب المحل", true);
  std::int64_t cashier = 0;
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(testing::fill_audit_log(api.db(), 20'000, 600, "2024-01-01T00:00:00.000Z"));
    auto id = api.db().one<std::int64_t>("SELECT id FROM users WHERE name = 'كاشير 3'");
    ASSERT_TRUE(id && *id);
    cashier = **id;
  }
  const std::string token = api.sign_in(owner);
  const std::string u = std::to_string(cashier);
  const std::vector<std::string> pages = {
      "/api/audit",
      "/api/audit?before_id=150",
      "/api/audit?user_id=" + u,
      "/api/audit?user_id=" + u + "&before_id=300",
      "/api/audit?action=stock.adjust&before_id=1000",
      "/api/audit?action=sale.&before_id=1000",
      "/api/audit?device=%D8%AA%D8%A7%D8%A8%D9%84%D8%AA&before_id=1000",
      "/api/audit?user_id=" + u + "&action=customer.payment",
      "/api/audit?from=2024-02-01&to=2024-02-29",
      "/api/audit/facets",
  };
  struct Stats {
    const char* name;
    const char* script;
  } stats[] = {
      {"no statistics", "ANALYZE; DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;"},
      {"full statistics", "PRAGMA analysis_limit = 0; ANALYZE;"},
  };
  for (const auto& st : stats) {
    {
      std::lock_guard g(api.state().db->mutex);
      ASSERT_TRUE(api.db().exec_script(st.script));
    }
    std::set<std::string> seen;
    {
      testing::Traced trace(*api.state().db);
      for (const auto& path : pages) {
        auto a = api.send_as(token, "GET", path, "");
        EXPECT_EQ(a.status, 200) << path << ": " << a.body;
      }
      seen = trace.take();
    }
    std::lock_guard g(api.state().db->mutex);
    int checked = 0;
    for (const auto& sql : seen) {
      if (testing::table_names(sql, {"audit_log"}).empty()) continue;
      ++checked;
      for (const auto& scan : testing::full_scans(api.db(), sql, {"audit_log"}, {}))
        ADD_FAILURE() << st.name << ": " << scan << "\n  in: " << sql;
      // A page of entries comes in the order of the index it walks, the
      // index of its filter when it has one.
      std::string plan;
      ASSERT_TRUE(api.db().each("EXPLAIN QUERY PLAN " + sql,
                                [&](const Stmt& s) { plan += s.text(3) + "\n"; }));
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << st.name << ": " << plan << "  in: " << sql;
      const std::pair<const char*, const char*> filters[] = {
          {"user_id = ?", "audit_log_user"}, {"device = ?", "audit_log_device"},
          {"action = ?", "audit_log_action"}};
      std::vector<const char*> indexes;
      for (const auto& [filter, index] : filters)
        if (sql.find(filter) != std::string::npos) indexes.push_back(index);
      if (!indexes.empty()) {
        EXPECT_TRUE(std::any_of(indexes.begin(), indexes.end(),
                                [&](const char* i) { return plan.find(i) != std::string::npos; }))
            << st.name << ": " << plan << "  in: " << sql;
      }
    }
    EXPECT_GE(checked, 8) << st.name;
  }
}

}  // namespace
}  // namespace tarvo
