// The till's scan while the back office works, over HTTP against the real
// route tree: one client scans (and pays every third line) the whole time
// while a second one runs each back-office read in turn, on a generated
// shop with its books, as the program runs (statistics gathered at start,
// WAL checkpoints in the background):
//   bench_contention [DIR [INVOICES [ONLY]]]
// DIR keeps the generated shop between runs (default
// /tmp/tarvo-contention-bench, 300,000 invoices); each run works on a copy.
// The shop's books were never posted: the first read of the books starts
// their posting in parts, the till scanning meanwhile. ONLY, when given,
// runs the quiet phase and the phases whose name holds it. Prints the
// scan's p50, p99 and max during that posting and during each read, the
// read's own time, and the resident memory through the posting and through
// a day close and its check of the books, with the machine's load. The
// first books read after a busy stretch (the lines of 1,600 and of 500
// carts of 20) is timed
// with the stretch's books posted in one hold as before and in parts. Every
// transaction on the shared connection held past HOLD_MS (environment,
// default 40) is printed with what it ran, and each phase gives the
// checkpoints the WAL took and by whom.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "api/ledger_check.h"
#include "bench/timed.h"
#include "core/backup/writer.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/store/db.h"
#include "core/store/wal.h"
#include "testing/api_server.h"
#include "testing/people.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::barcode;
using bench::load;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 20'000;

testing::TillDataSize size_of(std::int64_t invoices) {
  // Five minutes apart: 300,000 invoices are the trade since 2023.
  return {.variants = kVariants, .invoices = invoices, .customers = 5'000, .seconds_apart = 300,
          .books = true, .busy = true};
}

fs::path shop_file(const fs::path& dir, std::int64_t invoices) {
  return bench::generated_shop(dir, "busy-" + std::to_string(invoices), size_of(invoices));
}

double resident_mib() { return static_cast<double>(bench::status_kib("VmRSS")) / 1024.0; }

std::uintmax_t wal_bytes(const fs::path& db) {
  std::error_code ec;
  auto n = fs::file_size(db.string() + "-wal", ec);
  return ec ? 0 : n;
}

// Holds of the database mutex longer than `slow_ms`. The shared
// connection's statements are traced with their times: each transaction
// (BEGIN to COMMIT) or lone statement past the limit is printed with its
// first statements, which say what it was, and its slowest ones. A watcher
// trying the mutex every half millisecond gives the longest stretch it
// found the mutex taken, holders back to back included, and WAL hooks.
class HoldLog {
 public:
  HoldLog(db::SharedDatabase& database, double slow_ms) : database_(database), slow_ms_(slow_ms) {
    {
      std::lock_guard g(database_.mutex);
      sqlite3_trace_v2(database_.conn.raw(), SQLITE_TRACE_PROFILE, &HoldLog::on_trace, this);
    }
    thread_ = std::thread([this] { watch(); });
  }
  ~HoldLog() {
    stop_ = true;
    thread_.join();
    std::lock_guard g(database_.mutex);
    sqlite3_trace_v2(database_.conn.raw(), 0, nullptr, nullptr);
  }
  struct Taken {
    int long_holds = 0;
    double longest_hold = 0;
    double longest_busy = 0;
  };
  Taken take() {
    std::lock_guard g(m_);
    return std::exchange(taken_, {});
  }

 private:
  struct Ran {
    double ms;
    std::string sql;
  };
  struct Open {
    Clock::time_point start;
    std::vector<Ran> first;
    std::vector<Ran> slowest;
    std::size_t statements = 0;
  };
  static int on_trace(unsigned, void* self, void* stmt, void* ns) {
    auto* h = static_cast<HoldLog*>(self);
    const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(ns)) / 1e6;
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    std::string sql = std::string(text ? text : "?").substr(0, 100);
    h->ran(ms, std::move(sql));
    return 0;
  }
  void ran(double ms, std::string sql) {
    const auto now = Clock::now();
    if (sql.starts_with("BEGIN")) {
      tx_ = Open{now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)),
                 {}, {}, 0};
      return;
    }
    const bool ends = sql.starts_with("COMMIT") || sql.starts_with("ROLLBACK");
    if (!tx_) {
      if (ms >= slow_ms_) print(ms, {{ms, sql}}, {}, 1);
      return;
    }
    ++tx_->statements;
    if (tx_->first.size() < 2 && !ends) tx_->first.push_back({ms, sql});
    tx_->slowest.push_back({ms, std::move(sql)});
    std::sort(tx_->slowest.begin(), tx_->slowest.end(), [](const Ran& a, const Ran& b) { return a.ms > b.ms; });
    if (tx_->slowest.size() > 3) tx_->slowest.pop_back();
    if (!ends) return;
    const double held = std::chrono::duration<double, std::milli>(now - tx_->start).count();
    if (held >= slow_ms_) print(held, tx_->first, tx_->slowest, tx_->statements);
    tx_.reset();
  }
  void print(double held, const std::vector<Ran>& first, const std::vector<Ran>& slowest, std::size_t n) {
    {
      std::lock_guard g(m_);
      ++taken_.long_holds;
      taken_.longest_hold = std::max(taken_.longest_hold, held);
    }
    std::printf("    held %.1f ms, %zu statements, first", held, n);
    for (const Ran& r : first) std::printf(" | %s", r.sql.substr(0, 60).c_str());
    std::printf("\n");
    for (const Ran& r : slowest) std::printf("      %7.1f ms  %s\n", r.ms, r.sql.c_str());
    std::fflush(stdout);
  }
  void watch() {
    std::optional<Clock::time_point> since;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (!database_.mutex.try_lock()) {
        if (!since) since = Clock::now();
        continue;
      }
      database_.mutex.unlock();
      if (!since) continue;
      const double busy = std::chrono::duration<double, std::milli>(Clock::now() - *since).count();
      since.reset();
      std::lock_guard g(m_);
      taken_.longest_busy = std::max(taken_.longest_busy, busy);
    }
  }

  db::SharedDatabase& database_;
  const double slow_ms_;
  // Traced under the database mutex: one transaction at a time.
  std::optional<Open> tx_;
  std::mutex m_;
  Taken taken_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The scanning till: its latencies while the current phase runs.
class Till {
 public:
  Till(testing::ApiServer& api, std::string token) : api_(api), token_(std::move(token)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Till() {
    stop_ = true;
    thread_.join();
  }
  void pause(bool on) {
    std::unique_lock g(m_);
    paused_ = on;
    // Wait for the scan under way to end.
    while (on && busy_) {
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      g.lock();
    }
  }
  // The scans' latencies since the last call.
  std::vector<double> take() {
    std::lock_guard g(m_);
    return std::exchange(ms_, {});
  }

 private:
  void run() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int64_t> pick(1, kVariants);
    int lines = 0;
    while (!stop_) {
      bool go = false;
      {
        std::lock_guard g(m_);
        busy_ = go = !paused_;
      }
      if (!go) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const auto t0 = Clock::now();
      auto a = api_.send_as(token_, "POST", "/api/sales/scan",
                            nlohmann::json{{"code", barcode(pick(rng))}}.dump());
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (a.status != 200) die("scan: " + std::to_string(a.status) + " " + a.body);
      if (++lines % 3 == 0) {
        auto p = api_.send_as(token_, "POST", "/api/sales/pay", R"({"cash_tendered":"100000"})");
        if (p.status != 200) die("pay: " + std::to_string(p.status) + " " + p.body);
      }
      {
        std::lock_guard g(m_);
        ms_.push_back(ms);
        busy_ = false;
      }
      // A till scans a few times a second at most; this one scans harder.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  testing::ApiServer& api_;
  std::string token_;
  std::mutex m_;
  std::vector<double> ms_;
  bool paused_ = false;
  bool busy_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The books brought up to date as a read did before the long lists were
// posted in parts: the whole list in one sync, one hold of the mutex.
void state_sync_in_one_hold(const api::AppState& state) {
  state.with_db([](Db& db) {
    if (auto r = ledger::sync(db); !r) die(error::diagnostic(r.error()));
  });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-contention-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 300'000;
  const std::string only = argc > 3 ? argv[3] : "";
  const fs::path seed = shop_file(dir, invoices);
  const double rss_before_server = resident_mib();
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"}, {}, seed);
  auto& database = *api.state().db;
  {
    std::lock_guard g(database.mutex);
    if (auto st = db::refresh_statistics(database.conn); !st) die(error::diagnostic(st.error()));
    // The keys a backup seals with.
    testing::set_up_owner(database.conn, "ShopOwner#2026x");
  }
  auto checkpoints = db::WalCheckpointer::start(database.mutex, database.conn, database.path);
  if (!checkpoints) die(error::diagnostic(checkpoints.error()));
  const std::string owner = api.sign_in(1);
  const std::string office = api.sign_in(1, "مكتب");

  struct Row {
    std::string what;
    std::vector<double> scans;
    double read_ms = 0;
  };
  std::vector<Row> rows;
  const char* hold_ms = std::getenv("HOLD_MS");
  HoldLog holds(database, hold_ms ? std::atof(hold_ms) : 40.0);
  Till till(api, owner);
  auto phase = [&](const std::string& what, const std::function<void()>& work) {
    if (!only.empty() && rows.size() > 0 && what.find(only) == std::string::npos) return;
    (void)till.take();
    (void)holds.take();
    const auto worker0 = (*checkpoints)->worker_checkpoints();
    const auto commit0 = (*checkpoints)->commit_checkpoints();
    const auto bound0 = (*checkpoints)->bound_checkpoints();
    const auto t0 = Clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    rows.push_back({what, till.take(), ms});
    const Row& r = rows.back();
    const HoldLog::Taken held = holds.take();
    std::printf("  %-46s read %9.1f ms  scans n=%-5zu p50 %7.2f  p99 %8.2f  max %8.2f ms  load %s\n"
                "    holds over the limit %d, longest %.1f ms, mutex taken at most %.1f ms at a stretch; "
                "checkpoints by the worker %lld, by commits %lld, to start the WAL over %lld; WAL %.1f MiB\n",
                r.what.c_str(), r.read_ms, r.scans.size(), pct(r.scans, 0.5), pct(r.scans, 0.99),
                r.scans.empty() ? 0.0 : *std::max_element(r.scans.begin(), r.scans.end()),
                load().c_str(), held.long_holds, held.longest_hold, held.longest_busy,
                static_cast<long long>((*checkpoints)->worker_checkpoints() - worker0),
                static_cast<long long>((*checkpoints)->commit_checkpoints() - commit0),
                static_cast<long long>((*checkpoints)->bound_checkpoints() - bound0),
                static_cast<double>(wal_bytes(database.path)) / (1024.0 * 1024.0));
    std::fflush(stdout);
  };
  // The resident memory's peak while `work` runs.
  auto peak_during = [&](const std::function<void()>& work) {
    std::atomic<double> peak = resident_mib();
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), resident_mib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    work();
    sampling = false;
    sampler.join();
    return std::max(peak.load(), resident_mib());
  };
  auto get = [&](const std::string& path) {
    auto a = api.send_as(office, "GET", path);
    if (a.status != 200) die("GET " + path + ": " + std::to_string(a.status) + " " + a.body.substr(0, 300));
  };

  // The first posting of the whole history (never posted): the first read
  // of the books starts it in parts and is told the books are being
  // brought up to date; the till scans throughout.
  std::printf("%lld invoices, load %s\n", static_cast<long long>(invoices), load().c_str());
  std::fflush(stdout);
  double first_posting_s = 0;
  const double rss_before_posting = resident_mib();
  const double rss_posting_peak = peak_during([&] {
    phase("the first posting of the history, in parts", [&] {
      const auto t0 = Clock::now();
      auto a = api.send_as(office, "GET", "/api/accounting/trial-balance");
      if (a.status != 409) die("first books read: " + std::to_string(a.status) + " " + a.body.substr(0, 300));
      api::ledger_check::wait_for_checks();
      first_posting_s = std::chrono::duration<double>(Clock::now() - t0).count();
    });
  });
  ::malloc_trim(0);
  const double rss_after_posting = resident_mib();
  {
    std::lock_guard g(database.mutex);
    auto under_way = ledger::posting_under_way(database.conn);
    if (!under_way || *under_way) die("the posting in parts did not end");
  }
  const std::string today = time::format_date(time::today());

  phase("nothing (2 s)", [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });

  // A busy stretch since the books were last read: the books of the last
  // `n` sales taken out and the sales listed as changed, as the tracking
  // lists new sales (the till paused meanwhile). Gives their lines a sale.
  // The generated sales have 3 lines: a stretch of 20-line carts is as
  // many sales as hold the same lines.
  auto busy_stretch = [&](int n) {
    till.pause(true);
    double lines = 0;
    {
      std::lock_guard g(database.mutex);
      Db& db = database.conn;
      auto run = [&](const std::string& sql) {
        if (auto st = db.exec_script(sql); !st) die(error::diagnostic(st.error()));
      };
      run("CREATE TEMP TABLE IF NOT EXISTS stretch (source TEXT PRIMARY KEY) WITHOUT ROWID; DELETE FROM temp.stretch;");
      run("INSERT INTO temp.stretch SELECT 'invoice:' || id FROM invoices WHERE kind = 'sale' AND status = 'completed' "
          "ORDER BY id DESC LIMIT " + std::to_string(n));
      auto avg = db.one<double>("SELECT AVG(n) FROM (SELECT COUNT(*) AS n FROM invoice_lines WHERE invoice_id IN "
                                "(SELECT CAST(substr(source, 9) AS INTEGER) FROM temp.stretch) GROUP BY invoice_id)");
      lines = avg && *avg ? **avg : 0;
      run("BEGIN; DELETE FROM journal_lines WHERE entry_id IN (SELECT id FROM journal_entries WHERE source IN "
          "(SELECT source FROM temp.stretch)); DELETE FROM journal_entries WHERE source IN (SELECT source FROM temp.stretch); "
          "INSERT OR IGNORE INTO ledger_dirty (source) SELECT source FROM temp.stretch; "
          "UPDATE ledger_changes SET seq = seq + 1 WHERE id = 1; COMMIT;");
    }
    till.pause(false);
    return lines;
  };
  for (const auto& [carts, path] : std::vector<std::pair<int, std::string>>{
           {1600, "/api/accounting/balance-sheet"}, {500, "/api/accounting/cash-flow"}}) {
    const int n = carts * 20 / 3;
    const std::string label = std::to_string(n) + " sales (" + std::to_string(carts) + " carts of 20)";
    double lines = busy_stretch(n);
    phase(label + ", their books in one hold (before)", [&] {
      state_sync_in_one_hold(api.state());
      get(path);
    });
    std::printf("    (%.1f lines a sale)\n", lines);
    lines = busy_stretch(n);
    phase(label + ", then " + path.substr(16) + " (in parts)", [&] { get(path); });
  }
  phase("the trial balance of the year", [&] { get("/api/accounting/trial-balance"); });
  phase("the year's sales report", [&] { get("/api/reports/sales?from=" + today.substr(0, 4) + "-01-01&to=" + today); });
  phase("GET /api/treasury", [&] { get("/api/treasury"); });
  phase("the dashboard", [&] { get("/api/reports/dashboard"); });
  phase("an expense, then the balance sheet", [&] {
    auto a = api.send_as(office, "POST", "/api/expenses",
                         R"({"category":"إيجار","amount":"150","source":"treasury"})");
    if (a.status != 200) die("expense: " + std::to_string(a.status) + " " + a.body);
    get("/api/accounting/balance-sheet");
  });
  phase("the item workbook", [&] { get("/api/products/export"); });
  phase("the customers workbook", [&] { get("/api/customers/export"); });
  phase("the cash flow of all years", [&] { get("/api/accounting/cash-flow?from=2023-01-01&to=" + today); });
  phase("the trial balance of all years", [&] { get("/api/accounting/trial-balance?from=2023-01-01&to=" + today); });
  phase("the audit log and its export", [&] {
    get("/api/audit");
    get("/api/audit/export");
  });

  phase("a backup", [&] {
    auto run = backup::create(database, backup::BackupKind::Manual);
    if (!run || !run->ok) die("backup failed");
  });

  // The day close and its check of the books, the till scanning on a new
  // shift meanwhile.
  const double rss_start = resident_mib();
  const double rss_peak = peak_during([&] {
    phase("the day close, then its check of the books", [&] {
      till.pause(true);
      // The till's sale under way is paid first: an open sale refuses the close.
      (void)api.send_as(owner, "POST", "/api/sales/pay", R"({"cash_tendered":"100000"})");
      auto c = api.send_as(owner, "POST", "/api/shifts/close", R"({"counted_cash":"0"})");
      if (c.status != 200) die("close: " + std::to_string(c.status) + " " + c.body);
      auto o = api.send_as(owner, "POST", "/api/shifts/open", R"({"opening_float":"0"})");
      if (o.status != 200) die("open: " + std::to_string(o.status) + " " + o.body);
      till.pause(false);
      api::ledger_check::wait_for_checks();
    });
  });
  const double rss_after = resident_mib();
  checkpoints->reset();

  std::printf("%lld invoices (busy shop with books), %lld variants, load %s\n",
              static_cast<long long>(invoices), static_cast<long long>(kVariants), load().c_str());
  std::printf("  the first posting of the history in parts: %.1f s, resident %.0f MiB before, peak %.0f "
              "MiB, %.0f MiB after\n",
              first_posting_s, rss_before_posting, rss_posting_peak, rss_after_posting);
  std::printf("  resident memory: %.0f MiB before the server, %.0f MiB before the close, peak "
              "%.0f MiB through the close and its check, %.0f MiB after\n",
              rss_before_server, rss_start, rss_peak, rss_after);
  std::fflush(stdout);
  return 0;
}
