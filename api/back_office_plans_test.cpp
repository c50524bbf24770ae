// The back office's reads of a small answer never walk the whole history:
// every statement the treasury, the stock valuation, the dead stock, the
// expiring stock of a month and of two years, the reorder list, the cash
// flow of a month, a year and all years, an account's ledger of a month,
// the journal's pages, the year's sales grouped by category, brand and item
// (the kept rows of whole years and months, the lines of the hours and days
// around them) on either basis, the tax estimate of a year, the customer
// list's pages, the product list's expired and expiring filters and the
// debts report run, traced
// over HTTP on a generated shop with its books posted, reaches invoices,
// their lines, journal lines, stock movements, batches, the lines' kept
// cost corrections and the kept rows of the groupings through an index,
// whatever statistics the planner has: none, the program's own sample, or
// full ones.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/base/db.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "testing/api_server.h"
#include "testing/query_plans.h"
#include "testing/till_data.h"

namespace tarvo {
namespace back_office_plans_test {

const std::set<std::string> kBigTables = {"invoices", "invoice_lines", "journal_lines",
                                          "stock_movements", "batches", "line_cost_fixes",
                                          "sales_span_groups"};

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
      auto cash = api.db().one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'treasury'");
      auto stock = api.db().one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'inventory'");
      ASSERT_TRUE(cash && *cash && stock && *stock);
      accounts = {**cash, **stock};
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
      ok("/api/reports/dead-stock?days=90");
      ok("/api/reports/expiring?days=30");
      ok("/api/reports/expiring?days=730");
      ok("/api/reorder");
      ok("/api/accounting/cash-flow?from=" + month_start + "&to=" + to);
      ok("/api/accounting/cash-flow?from=" + year_start + "&to=" + to);
      ok("/api/accounting/cash-flow?from=2020-01-01&to=" + to);
      ok("/api/accounting/cash-flow?from=2020-01-17&to=" + to);
      for (std::int64_t a : accounts) {
        ok("/api/accounting/accounts/" + std::to_string(a) + "/ledger?from=" + month_start + "&to=" + to);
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

  testing::ApiServer api;
  std::string token;
  std::vector<std::int64_t> accounts;
};

TEST_F(BackOfficePlans, WithoutStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;"));
  }
  expect_reads_use_indexes("no statistics");
}

TEST_F(BackOfficePlans, WithTheProgramsSampledStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(db::refresh_statistics(api.db()));
  }
  expect_reads_use_indexes("sampled statistics");
}

TEST_F(BackOfficePlans, WithFullStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script("PRAGMA analysis_limit = 0; ANALYZE;"));
  }
  expect_reads_use_indexes("full statistics");
}

}  // namespace
}  // namespace tarvo
