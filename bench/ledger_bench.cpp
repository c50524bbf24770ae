// The ledger sync and the statements on five busy years of a shop: 150 sales
// a day with their stock movements (every other one with a discount), a
// daily expense, a weekly purchase with its payment and a daily one of 60
// lines into batches, a weekly count, two drawer shifts a day; the till
// over HTTP while the books are read and while the whole check runs:
//   bench_ledger_bench [--trace=MS] [--quick] [--first] [DIR [INVOICES]]
// DIR keeps the generated shop between runs (default /tmp/tarvo-ledger-bench);
// each run works on a copy. Prints the figures in milliseconds with the
// machine's load. --trace=MS prints every statement of the timed syncs that
// took MS ms or more (0: all of the sync after one sale, with their sum);
// --quick stops after the syncs of a new day; --first times the first sync
// of all history even when the posted books are kept; --parts=N times the
// first posting in parts of N sources each (one connection, nothing beside
// it) and stops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "api/ledger_check.h"
#include "bench/timed.h"
#include "core/base/time.h"
#include "core/books/statements.h"
#include "core/books/sync.h"
#include "core/store/db.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::load;
using bench::ms_of;
using bench::must;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

fs::path shop_file(const fs::path& dir, std::int64_t invoices) {
  fs::path file = dir / ("ledger-" + std::to_string(invoices) + "-busy.db");
  if (fs::exists(file)) return file;
  fs::create_directories(dir);
  const fs::path part = dir / ("ledger-" + std::to_string(invoices) + "-busy.part");
  fs::remove(part);
  const double took = ms_of([&] {
    auto opened = db::open(part, true);
    if (!opened) die(error::diagnostic(opened.error()));
    testing::TillDataSize size{.variants = 20'000, .invoices = invoices, .customers = 5'000};
    size.seconds_apart = 86400 / 150;
    size.books = true;
    size.busy = true;
    size.shifts_per_day = 2;
    if (auto st = testing::fill_till_data(opened->db, size); !st) die(error::diagnostic(st.error()));
  });
  fs::rename(part, file);
  std::fprintf(stderr, "generated %s in %.1f s\n", file.c_str(), took / 1000);
  return file;
}

// The statements of the traced part, with what they took, by text.
bool g_tracing = false;
double g_trace_ms = -1;
double g_traced_sum = 0;
struct Spent {
  std::int64_t runs = 0;
  double ms = 0;
};
std::map<std::string, Spent> g_spent;

void trace(Db& db) {
  sqlite3_trace_v2(
      db.raw(), SQLITE_TRACE_PROFILE,
      [](unsigned, void*, void* stmt, void* nanoseconds) {
        if (!g_tracing) return 0;
        const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
        g_traced_sum += ms;
        Spent& spent = g_spent[sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))];
        ++spent.runs;
        spent.ms += ms;
        if (ms >= g_trace_ms)
          std::fprintf(stderr, "%9.3f ms %.220s\n", ms, sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      nullptr);
}

// Runs f with the trace on (when asked for), then prints the statements' sum.
void traced(const char* what, const std::function<void()>& f) {
  if (g_trace_ms < 0) return f();
  std::fprintf(stderr, "---- %s\n", what);
  g_traced_sum = 0;
  g_spent.clear();
  g_tracing = true;
  f();
  g_tracing = false;
  std::vector<std::pair<double, const std::string*>> top;
  for (const auto& [sql, spent] : g_spent) top.emplace_back(spent.ms, &sql);
  std::sort(top.rbegin(), top.rend());
  top.resize(std::min<std::size_t>(top.size(), 12));
  for (const auto& [ms, sql] : top)
    std::fprintf(stderr, "  sum %9.1f ms in %8lld runs: %.200s\n", ms,
                 static_cast<long long>(g_spent[*sql].runs), sql->c_str());
  std::fprintf(stderr, "---- %s: statements took %.1f ms together\n", what, g_traced_sum);
}

std::int64_t count(Db& db, const char* sql) { return must(db.one<std::int64_t>(sql)).value_or(0); }

// One more completed cash sale of one line on the last closed shift, as
// the till writes it: invoice, line, line stock, movement, payment.
void one_sale(Db& db, std::int64_t n) {
  auto st = db.exec_script(
      "INSERT INTO invoices (uuid, number, kind, status, device, shift_id, created_at, "
      "created_by_name, completed_at, completed_by_name, subtotal, total, paid_total, cost_total) "
      "SELECT 'bench-" + std::to_string(n) + "', (SELECT MAX(number) + 1 FROM invoices), 'sale', "
      "'completed', 'الجهاز الرئيسي', (SELECT MAX(id) FROM shifts WHERE closed_at IS NOT NULL), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 'صاحب المحل', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "'صاحب المحل', 1000, 1000, 1000, 600;"
      "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
      "unit_price, list_price, net_total, cost_total) VALUES (last_insert_rowid(), 1, 7, 'c', "
      "'صنف', 1, 1000, 1000, 1000, 600);"
      "INSERT INTO invoice_line_stock (line_id, batch_id, qty, unit_cost_piasters) "
      "VALUES (last_insert_rowid(), 7, 1, 600);"
      "UPDATE batches SET qty_remaining = qty_remaining - 1 WHERE id = 7;"
      "INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, kind, "
      "ref, user_name, device) SELECT completed_at, 7, 7, -1, 600, 'sale', 'invoice:' || number, "
      "'صاحب المحل', 'الجهاز الرئيسي' FROM invoices WHERE uuid = 'bench-" + std::to_string(n) + "';"
      "INSERT INTO payments (invoice_id, method, amount, created_at) SELECT id, 'cash', 1000, "
      "completed_at FROM invoices WHERE uuid = 'bench-" + std::to_string(n) + "';"
      // The till numbers its next invoice after this one.
      "INSERT INTO settings (key, value) VALUES ('invoice.next_number', "
      "(SELECT CAST(MAX(number) + 1 AS TEXT) FROM invoices)) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value;");
  if (!st) die(error::diagnostic(st.error()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool quick = false, first_sync = false;
  std::size_t parts = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--trace=")) g_trace_ms = std::atof(arg.c_str() + 8);
    else if (arg == "--quick") quick = true;
    else if (arg == "--first") first_sync = true;
    else if (arg.starts_with("--parts=")) parts = static_cast<std::size_t>(std::atoll(arg.c_str() + 8));
    else if (arg.starts_with("--")) die("unknown option " + arg);
    else args.push_back(arg);
  }
  const fs::path dir = !args.empty() ? fs::path(args[0]) : fs::path("/tmp/tarvo-ledger-bench");
  const std::int64_t invoices = args.size() > 1 ? std::atoll(args[1].c_str()) : 275'000;
  const fs::path source = shop_file(dir, invoices);
  // The books posted once are kept beside the shop: the first sync posts
  // every source of the five years, which later runs need not repeat.
  const fs::path synced = dir / ("ledger-" + std::to_string(invoices) + "-busy-synced.db");
  const fs::path work = dir / "work.db";
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(work.string() + ext);
  const bool keep = !fs::exists(synced);
  fs::copy_file(keep || first_sync ? source : synced, work);
  auto opened = db::open(work, false);
  if (!opened) die(error::diagnostic(opened.error()));
  Db& db = opened->db;
  trace(db);
  // A fresh owner each run: the kept books may hold the owners of earlier runs.
  const Actor owner = testing::add_owner(
      db, "صاحب المحل " + std::to_string(Clock::now().time_since_epoch().count()));
  const auto today = time::today();
  std::printf("load %s; %lld invoices, %lld movements, %lld closed shifts\n", load().c_str(),
              static_cast<long long>(count(db, "SELECT count(*) FROM invoices")),
              static_cast<long long>(count(db, "SELECT count(*) FROM stock_movements")),
              static_cast<long long>(count(db, "SELECT count(*) FROM shifts WHERE closed_at IS NOT NULL")));

  if (parts > 0) {
    ledger::SyncResult posted;
    double ms = 0;
    traced("the first posting in parts", [&] {
      ms = ms_of([&] { posted = must(ledger::post_in_parts(db, today, parts)); });
    });
    const auto entries = posted.auto_entries + posted.adjustments;
    std::printf("the first posting in parts of %zu: %.0f ms, %lld entries, %.0f entries a second; load %s\n",
                parts, ms, static_cast<long long>(entries), static_cast<double>(entries) * 1000.0 / ms,
                load().c_str());
    return 0;
  }
  if (keep || first_sync) {
    ledger::SyncResult first;
    double first_ms = 0;
    traced("first sync", [&] { first_ms = ms_of([&] { first = must(ledger::sync(db, today)); }); });
    std::printf("first sync, posting all history: %.0f ms (%lld entries)\n", first_ms,
                static_cast<long long>(first.auto_entries + first.adjustments));
    if (keep) {
      if (auto st = db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"); !st) die(error::diagnostic(st.error()));
      fs::copy_file(work, synced);
    }
  } else {
    must(ledger::sync(db, today));
  }
  std::printf("%lld journal lines, %lld entries\n",
              static_cast<long long>(count(db, "SELECT count(*) FROM journal_lines")),
              static_cast<long long>(count(db, "SELECT count(*) FROM journal_entries")));

  const int checks = 2000;
  const double check_ms = ms_of([&] {
    for (int i = 0; i < checks; ++i) must(ledger::sync(db, today));
  });
  std::printf("no-change check: %.4f ms a call\n", check_ms / checks);

  std::vector<double> after_sale;
  for (int i = 0; i < 3; ++i) {
    one_sale(db, i);
    traced("sync after one sale",
           [&] { after_sale.push_back(ms_of([&] { must(ledger::sync(db, today)); })); });
  }
  std::printf("sync after one sale: %.1f ms (median of 3)\n", median(after_sale));

  // A new Cairo day: the depreciation due and the valuation, nothing else.
  std::vector<double> next_day;
  for (int i = 1; i <= 3; ++i) {
    const time::Date later{std::chrono::sys_days{today} + std::chrono::days{i}};
    traced("sync on a new day", [&] { next_day.push_back(ms_of([&] { must(ledger::sync(db, later)); })); });
  }
  std::printf("sync on a new day without changes: %.1f ms (median of 3)\n", median(next_day));
  must(ledger::sync(db, today));
  if (quick) return 0;

  const double drift_ms = ms_of([&] {
    if (must(ledger::mark_drift(db, today)) != 0) die("the incremental books drifted from the rules");
  });
  std::printf("whole check of the books against the rules: %.0f ms\n", drift_ms);

  std::vector<double> full;
  for (int i = 0; i < 2; ++i)
    traced("full rebuild", [&] { full.push_back(ms_of([&] { must(ledger::full_sync(db, today)); })); });
  std::printf("full rebuild, nothing to post: %.0f ms (median of 2)\n", median(full));

  using std::chrono::year_month_day;
  const year_month_day from = *time::parse_ymd("2023-01-01");
  std::vector<double> tb, tb_year, bs;
  for (int i = 0; i < 5; ++i) {
    tb.push_back(ms_of([&] { must(ledger::trial_balance(db, owner, from, today)); }));
    tb_year.push_back(ms_of([&] {
      must(ledger::trial_balance(db, owner, ledger::fiscal_year_start(today, 1), today));
    }));
    bs.push_back(ms_of([&] { must(ledger::balance_sheet(db, owner, today)); }));
  }
  std::printf("trial balance, all years: %.0f ms; this year: %.0f ms; balance sheet: %.0f ms "
              "(medians of 5)\n",
              median(tb), median(tb_year), median(bs));

  // The till over HTTP while the owner reads the books: three scans and a
  // cash payment per sale, each sale leaving the next books read a sync to
  // run; alone first, then with a client reading the balance sheet and the
  // trial balance without pause.
  if (auto st = db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)"); !st) die(error::diagnostic(st.error()));
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"}, {}, work);
  const std::string token = api.sign_in(owner.user_id);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, 20'000);
  auto sales = [&](int n, std::vector<double>& scans) {
    for (int sale = 0; sale < n; ++sale) {
      for (int line = 0; line < 3; ++line) {
        char code[16];
        std::snprintf(code, sizeof code, "29%011d", pick(rng));
        const std::string body = std::string(R"({"code":")") + code + "\"}";
        const auto t0 = Clock::now();
        auto a = api.send_as(token, "POST", "/api/sales/scan", body);
        scans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (a.status != 200) die("scan: " + std::to_string(a.status) + " " + a.body);
      }
      auto paid = api.send_as(token, "POST", "/api/sales/pay", R"({"cash_tendered":"1000000"})");
      if (paid.status != 200) die("pay: " + std::to_string(paid.status) + " " + paid.body);
    }
  };
  auto p99 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())))];
  };
  std::vector<double> alone, busy, reads;
  sales(40, alone);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const std::string day = time::format_date(today);
    const std::string reader_token = api.sign_in(owner.user_id, "جهاز صاحب المحل");
    for (int i = 0; !stop; ++i) {
      const std::string path = i % 2 ? "/api/accounting/balance-sheet?to=" + day
                                     : "/api/accounting/trial-balance?from=2023-01-01&to=" + day;
      const auto t0 = Clock::now();
      auto a = api.send_as(reader_token, "GET", path);
      reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (a.status != 200) die("books read: " + std::to_string(a.status) + " " + a.body);
    }
  });
  sales(40, busy);
  stop = true;
  reader.join();
  std::printf("till scan over HTTP: alone median %.1f ms, p99 %.1f ms; during books reads median "
              "%.1f ms, p99 %.1f ms (%zu books reads, median %.0f ms)\n",
              median(alone), p99(alone), median(busy), p99(busy), reads.size(), median(reads));

  // The whole check after a day close runs on its own read connection:
  // the till goes on while it compares.
  std::vector<double> checking;
  std::atomic<bool> checked{false};
  const auto check_start = Clock::now();
  api::ledger_check::spawn_check(api.state());
  std::thread waiter([&] {
    api::ledger_check::wait_for_checks();
    checked = true;
  });
  while (!checked) sales(5, checking);
  waiter.join();
  std::printf("till scan over HTTP during the whole check (%.0f ms): median %.1f ms, p99 %.1f ms "
              "(%zu scans)\n",
              std::chrono::duration<double, std::milli>(Clock::now() - check_start).count(),
              median(checking), p99(checking), checking.size());
  return 0;
}
