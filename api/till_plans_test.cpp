// The till's and the day's reads never walk the whole history: every
// statement a sell or day screen runs, traced over HTTP on a generated shop,
// reaches invoices, payments, invoice lines and stock movements through an
// index, with the planner's statistics present, stale or missing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/api_server.h"
#include "core/base/db.h"
#include "testing/till_data.h"

namespace tarvo {
namespace {

using nlohmann::json;

class Traced {
 public:
  explicit Traced(Db& db) : db_(db) {
    sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, &Traced::on_stmt, this);
  }
  ~Traced() { sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr); }
  std::set<std::string> take() {
    std::lock_guard g(m_);
    return std::exchange(sql_, {});
  }

 private:
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    auto* t = static_cast<Traced*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql) {
      std::lock_guard g(t->m_);
      t->sql_.insert(sql);
    }
    return 0;
  }
  Db& db_;
  std::mutex m_;
  std::set<std::string> sql_;
};

// The names a statement gives the tables that grow with the years.
std::set<std::string> big_table_names(const std::string& sql) {
  static const std::set<std::string> kWords = {
      "where", "join", "on", "group", "order", "limit", "set", "values", "inner", "left",
      "cross", "using", "union", "select", "natural", "window", "having", "returning", "default"};
  static const std::regex kTable(
      R"(\b(invoices|payments|invoice_lines|stock_movements)\b(?:\s+(?:AS\s+)?([A-Za-z_]\w*))?)",
      std::regex::icase);
  std::set<std::string> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), kTable), end; it != end; ++it) {
    out.insert((*it)[1].str());
    std::string alias = (*it)[2].str();
    std::string lower = alias;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!alias.empty() && !kWords.contains(lower)) out.insert(alias);
  }
  return out;
}

std::set<std::string> partial_indexes(Db& db) {
  std::set<std::string> out;
  auto st = db.each("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql LIKE '% WHERE %'",
                    [&](const Stmt& s) { out.insert(s.text(0)); });
  EXPECT_TRUE(st);
  return out;
}

// The plan lines that scan a big table, other than through a partial index
// (which holds only the few rows of one status).
std::vector<std::string> full_scans(Db& db, const std::string& sql,
                                    const std::set<std::string>& partial) {
  std::vector<std::string> out;
  const auto names = big_table_names(sql);
  if (names.empty()) return out;
  auto st = db.each("EXPLAIN QUERY PLAN " + sql, [&](const Stmt& s) {
    const std::string detail = s.text(3);
    if (!detail.starts_with("SCAN ")) return;
    std::string rest = detail.substr(5);
    std::string name = rest.substr(0, rest.find(' '));
    if (!names.contains(name)) return;
    static const std::regex kIndex(R"(USING (?:COVERING )?INDEX (\w+))");
    std::smatch m;
    if (std::regex_search(rest, m, kIndex) && partial.contains(m[1].str())) return;
    out.push_back(detail);
  });
  EXPECT_TRUE(st) << sql;
  return out;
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

  void expect_reads_use_indexes(const char* stats) {
    std::set<std::string> seen;
    {
      Traced trace(api.db());
      auto ok = [&](const std::string& method, const std::string& path, const std::string& body) {
        auto a = api.send_as(token, method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
      };
      const std::string id = std::to_string(closed_shift);
      ok("GET", "/api/shifts/current", "");
      ok("GET", "/api/sales/held", "");
      ok("GET", "/api/shifts/" + id, "");
      ok("GET", "/api/shifts/" + std::to_string(open_shift) + "/signals", "");
      ok("GET", "/api/shifts/drawer", "");
      for (const char* code : {"2900000000007", "2900000000011", "TZ-000012"}) {
        ok("POST", "/api/sales/scan", json{{"code", code}}.dump());
      }
      ok("GET", "/api/sales/current", "");
      ok("POST", "/api/sales/pay", R"({"cash_tendered":"100"})");
      ok("POST", "/api/shifts/close", R"({"counted_cash":"0"})");
      seen = trace.take();
    }
    std::lock_guard g(api.state().db->mutex);
    const auto partial = partial_indexes(api.db());
    int checked = 0;
    for (const auto& sql : seen) {
      if (big_table_names(sql).empty()) continue;
      ++checked;
      for (const auto& scan : full_scans(api.db(), sql, partial)) {
        ADD_FAILURE() << stats << ": " << scan << "\n  in: " << sql;
      }
    }
    // The day summary alone reads invoices and payments.
    EXPECT_GT(checked, 5) << stats;
  }

  testing::ApiServer api;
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
