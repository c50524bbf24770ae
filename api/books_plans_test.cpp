// The ledger sync after a sale never walks the whole journal: every
// statement it runs, traced on the shared connection over HTTP on a
// generated shop with its books posted, reaches the journal and the big
// operation tables through an index, with the planner's statistics taken
// over an empty list of changed sources, over a long one, or missing.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "api/ledger_check.h"
#include "core/store/db.h"
#include "testing/api_server.h"
#include "testing/query_plans.h"
#include "testing/till_data.h"

namespace tarvo {
namespace books_plans_test {

using nlohmann::json;

const std::set<std::string> kBigTables = {"invoices",        "payments",        "invoice_lines",
                                          "stock_movements", "journal_entries", "journal_lines",
                                          "expenses"};

class BooksPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard g(api.state().db->mutex);
      ASSERT_TRUE(testing::fill_till_data(
          api.db(), {.variants = 200, .invoices = 4000, .customers = 200, .open_shift_sales = 20,
                     .books = true}));
    }
    token = api.sign_in(1);
    // The first read starts the posting of the whole history in parts.
    auto first = api.send_as(token, "GET", "/api/accounting/trial-balance");
    ASSERT_EQ(first.status, 409) << first.body;
    api::ledger_check::wait_for_checks();
    books_read();
  }

  void books_read() {
    auto a = api.send_as(token, "GET", "/api/accounting/trial-balance");
    ASSERT_EQ(a.status, 200) << a.body;
  }

  void expect_sync_uses_indexes(const char* stats) {
    for (const char* code : {"2900000000007", "2900000000011"}) {
      auto a = api.send_as(token, "POST", "/api/sales/scan", json{{"code", code}}.dump());
      ASSERT_EQ(a.status, 200) << a.body;
    }
    auto paid = api.send_as(token, "POST", "/api/sales/pay", R"({"cash_tendered":"1000"})");
    ASSERT_EQ(paid.status, 200) << paid.body;
    std::set<std::string> seen;
    {
      testing::Traced trace(*api.state().db);
      books_read();
      seen = trace.take();
    }
    std::lock_guard g(api.state().db->mutex);
    // The sale was posted: the sync ran.
    EXPECT_EQ(api.db().one<std::int64_t>("SELECT COUNT(*) FROM ledger_dirty").value(), 0);
    const auto partial = testing::partial_indexes(api.db());
    // A table of a few rows is rightly scanned rather than searched for each
    // of a list (the planner does so below about 25 rows): only the tables
    // the fixture has grown are held to their indexes.
    std::set<std::string> grown;
    for (const auto& t : kBigTables)
      if (api.db().one<std::int64_t>("SELECT COUNT(*) FROM " + t).value().value_or(0) >= 100)
        grown.insert(t);
    for (const char* t : {"invoices", "payments", "invoice_lines", "stock_movements",
                          "journal_entries", "journal_lines"})
      EXPECT_TRUE(grown.contains(t)) << t;
    int checked = 0;
    for (const auto& sql : seen) {
      if (testing::table_names(sql, grown).empty()) continue;
      ++checked;
      for (const auto& scan : testing::full_scans(api.db(), sql, grown, partial))
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
    }
    // The posted nets of the changed sources, the rules of the sale and of
    // its shift, the kept month totals.
    EXPECT_GT(checked, 5) << stats;
  }

  // No reads ahead after the answers: a run still reading after the trace
  // ended would call its hook on a reader it no longer watches.
  testing::ApiServer api{std::nullopt, {"tarvo://localhost"}, testing::without_reads_ahead};
  std::string token;
};

TEST_F(BooksPlans, WithStatisticsOfAnEmptyListOfChanges) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_EQ(api.db().one<std::int64_t>("SELECT COUNT(*) FROM ledger_dirty").value(), 0);
    ASSERT_TRUE(db::refresh_statistics(api.db()));
  }
  expect_sync_uses_indexes("empty ledger_dirty");
}

TEST_F(BooksPlans, WithStatisticsOfALongListOfChanges) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "INSERT INTO ledger_dirty (source) SELECT 'bench:' || i FROM n;"));
    ASSERT_TRUE(db::refresh_statistics(api.db()));
    ASSERT_TRUE(api.db().exec_script("DELETE FROM ledger_dirty"));
  }
  expect_sync_uses_indexes("long ledger_dirty");
}

TEST_F(BooksPlans, WithoutStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(api.db().exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;"));
  }
  expect_sync_uses_indexes("no statistics");
}

}  // namespace
}  // namespace tarvo
