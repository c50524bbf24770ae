// The till's and the day's reads never walk the whole history: every
// statement a sell or day screen runs, traced over HTTP on a generated shop,
// reaches invoices, payments, invoice lines and stock movements through an
// index, with the planner's statistics present, stale or missing; the name
// search reaches the variants the same way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/backup_routes.h"
#include "core/base/stop.h"
#include "core/reports/span_fold.h"
#include "core/sales/sales.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "testing/api_server.h"
#include "testing/query_plans.h"
#include "testing/till_data.h"

namespace tarvo {
namespace till_plans_test {

using nlohmann::json;

using testing::partial_indexes;
using testing::Traced;

// The kept answers too: a day of a till's writes, each answer up to a few
// kilobytes, purged at every write.
const std::set<std::string> kBigTables = {"invoices", "payments", "invoice_lines",
                                          "stock_movements", "api_idempotency", "variants", "search_grams"};

// The shift close gathers the planner's statistics on a thread of its own;
// their samples are bounded scans of the program's, not a till's reads, and
// wait here until the trace is taken.
struct StatisticsGate {
  std::mutex m;
  std::condition_variable opened;
  bool open = true;
};
StatisticsGate& statistics_gate() {
  static StatisticsGate g;
  return g;
}
void hold_statistics(std::string_view step) {
  if (step != "statistics.analyze") return;
  StatisticsGate& g = statistics_gate();
  std::unique_lock l(g.m);
  g.opened.wait(l, [&] { return g.open; });
}
void set_statistics_gate(bool open) {
  StatisticsGate& g = statistics_gate();
  {
    std::lock_guard l(g.m);
    g.open = open;
  }
  g.opened.notify_all();
}

class TillPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard g(api.state().db->mutex);
      ASSERT_TRUE(testing::fill_till_data(
          api.db(), {.variants = 300, .invoices = 6000, .customers = 300, .open_shift_sales = 40}));
      closed_shift = api.db().one<std::int64_t>("SELECT MAX(id) - 1 FROM shifts").value().value();
      open_shift = closed_shift + 1;
      // A shift closed before the summary was stored.
      ASSERT_TRUE(api.db().exec("UPDATE shifts SET summary = NULL WHERE id = ?1", closed_shift));
    }
    token = api.sign_in(1);
  }

  void TearDown() override {
    set_statistics_gate(true);
    api::backup_routes::wait_for_day_close_tasks();
    stop::set_point_hook_for_tests(nullptr);
  }

  void expect_reads_use_indexes(const char* stats) {
    std::set<std::string> seen;
    set_statistics_gate(false);
    stop::set_point_hook_for_tests(&hold_statistics);
    {
      Traced trace(*api.state().db);
      int keys = 0;
      // Keyed as the till sends its writes.
      auto ok = [&](const std::string& method, const std::string& path, const std::string& body) {
        testing::Headers keyed;
        if (method != "GET") keyed.emplace_back("Idempotency-Key", "till-plans-" + std::to_string(++keys));
        auto a = api.send_as(token, method, path, body, keyed);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
      };
      const std::string id = std::to_string(closed_shift);
      ok("GET", "/api/shifts/current", "");
      ok("GET", "/api/sales/held", "");
      ok("GET", "/api/shifts/" + id, "");
      ok("GET", "/api/shifts/" + std::to_string(open_shift) + "/signals", "");
      ok("GET", "/api/shifts/drawer", "");
      // The name search a keystroke at a time, as the till asks it: a key
      // in many names, in none, a long word in none, two words.
      for (const char* q : {"%D9%83", "%D8%B2", "%D8%B2%D9%8A%D8%AA%D9%88%D9%86", "%D9%83%D8%B1%D9%8A%D9%85%201"}) {
        ok("GET", std::string("/api/products?q=") + q + "&per_page=8&count=false", "");
      }
      for (const char* code : {"2900000000007", "2900000000011", "TZ-000012"}) {
        ok("POST", "/api/sales/scan", json{{"code", code}}.dump());
      }
      ok("GET", "/api/sales/current", "");
      // A read from the disk lately: the pay reads its pages ahead on a reader first,
      // and that read is held to its indexes too.
      db::note_read_from_disk();
      ok("POST", "/api/sales/pay", R"({"cash_tendered":"100"})");
      // The background fold of what the pay left pending, on the shared
      // connection as the program runs it.
      {
        std::lock_guard g(api.state().db->mutex);
        EXPECT_TRUE(reports::fold_pending_spans(api.db(), 16));
        EXPECT_TRUE(reports::fold_pending_hours(api.db(), 16));
      }
      ok("POST", "/api/shifts/close", R"({"counted_cash":"0"})");
      seen = trace.take();
    }
    set_statistics_gate(true);
    EXPECT_TRUE(seen.count(sales::kPayReadAheadLines)) << stats;
    for (const char* sql : sales::kPayReadAheadLookUps) EXPECT_TRUE(seen.count(sql)) << stats << ": " << sql;
    std::lock_guard g(api.state().db->mutex);
    const auto partial = partial_indexes(api.db());
    int checked = 0;
    for (const auto& sql : seen) {
      if (testing::table_names(sql, kBigTables).empty()) continue;
      ++checked;
      for (const auto& scan : testing::full_scans(api.db(), sql, kBigTables, partial)) {
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
      }
    }
    // The day summary alone reads invoices and payments.
    EXPECT_GT(checked, 5) << stats;
  }

  // No reads ahead after the answers: a run still reading after the trace
  // ended would call its hook on a reader it no longer watches.
  testing::ApiServer api{std::nullopt, {"tarvo://localhost"}, testing::without_reads_ahead};
  std::string token;
  std::int64_t closed_shift = 0;
  std::int64_t open_shift = 0;
};

TEST_F(TillPlans, WithTheGeneratorsStatistics) {
  // Every generated invoice is completed or cancelled: the statistics say
  // an index on the status picks out almost nothing.
  expect_reads_use_indexes("stale statistics");
}

TEST_F(TillPlans, WithoutStatistics) {
  {
    std::lock_guard g(api.state().db->mutex);
    // Loading the emptied table again makes the planner forget them.
    ASSERT_TRUE(api.db().exec_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema;"));
  }
  expect_reads_use_indexes("no statistics");
}

TEST_F(TillPlans, WithStatisticsGatheredAtStart) {
  {
    std::lock_guard g(api.state().db->mutex);
    ASSERT_TRUE(db::refresh_statistics(api.db()));
  }
  expect_reads_use_indexes("fresh statistics");
}

}  // namespace
}  // namespace tarvo
