// The till and the day screens over HTTP against the real route tree, on
// generated shops of 100,000 variants and 10,000, 100,000 and 1,000,000
// invoices, one keep-alive connection, as the program runs them (planner
// statistics gathered at start, WAL checkpoints in the background, each
// write with its idempotency key):
//   bench_till_day [--busy] [DIR [INVOICES...]]
// --busy takes the busy shop of years of history (bench::busy_size).
// DIR keeps the generated shops between runs (default
// /tmp/tarvo-till-bench); each run works on a copy. Prints p50 and p99 in
// milliseconds per read and size, with the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/timed.h"
#include "core/store/db.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"
#include "testing/api_server.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::barcode;
using bench::load;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 100'000;

bool g_busy = false;

fs::path shop_file(const fs::path& dir, std::int64_t invoices) {
  return bench::generated_shop(dir, (g_busy ? "busy-till-" : "till-") + std::to_string(invoices),
                               g_busy ? bench::busy_size(kVariants, invoices)
                                      : testing::TillDataSize{.variants = kVariants, .invoices = invoices});
}

struct Figures {
  std::string what;
  std::vector<double> ms;
  // The syncs of the timed requests and the disk's time for them.
  db::SyncTimes syncs{};
};

void run_size(const fs::path& dir, std::int64_t invoices) {
  const fs::path seed = shop_file(dir, invoices);
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"}, {}, seed);
  auto& database = *api.state().db;
  std::int64_t open_shift = 0, closed_shift = 0;
  {
    std::lock_guard g(database.mutex);
    if (auto st = db::refresh_statistics(database.conn); !st) die(error::diagnostic(st.error()));
    auto id = database.conn.one<std::int64_t>("SELECT id FROM shifts WHERE closed_at IS NULL");
    if (!id || !*id) die("no open shift");
    open_shift = **id;
    closed_shift = open_shift - 2;
    // One closed shift read as a shift closed before summaries were stored.
    if (!database.conn.exec("UPDATE shifts SET summary = NULL WHERE id = ?1", closed_shift)) die("update");
  }
  auto checkpoints = db::WalCheckpointer::start(database.mutex, database.conn, database.path);
  if (!checkpoints) die(error::diagnostic(checkpoints.error()));
  const std::string token = api.sign_in(1);

  std::vector<Figures> out;
  std::int64_t keys = 0;
  auto timed = [&](Figures& f, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    // A write carries its idempotency key as the page sends it: its answer
    // is stored for replay before it goes out.
    testing::Headers key;
    if (method != "GET") key.emplace_back("Idempotency-Key", "bench-" + std::to_string(++keys));
    const auto s0 = db::wal_writes_syncs();
    const auto t0 = Clock::now();
    auto a = api.send_as(token, method, path, body, key);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto s1 = db::wal_writes_syncs();
    if (a.status != 200) die(method + " " + path + ": " + std::to_string(a.status) + " " + a.body);
    f.ms.push_back(ms);
    // The checkpoint worker's syncs land here too when it runs meanwhile.
    f.syncs.syncs += s1.syncs - s0.syncs;
    f.syncs.nanoseconds += s1.nanoseconds - s0.nanoseconds;
  };
  auto repeat = [&](const std::string& what, int n, const std::string& method,
                    const std::string& path) {
    Figures f{what, {}};
    for (int i = 0; i < n; ++i) timed(f, method, path);
    out.push_back(std::move(f));
  };

  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(1, kVariants);
  // The till as it runs, then as it ran before every commit synced the WAL
  // (synchronous NORMAL), side by side.
  for (bool unsynced : {false, true}) {
    const std::string as = unsynced ? " (before: no sync at commit)" : "";
    if (unsynced) {
      std::lock_guard g(database.mutex);
      if (!database.conn.exec_script("PRAGMA synchronous = NORMAL")) die("synchronous");
    }
    Figures scan{"POST /api/sales/scan" + as, {}}, pay{"pay of a three-line cash sale" + as, {}};
    for (int sale = 0; sale < 150; ++sale) {
      for (int line = 0; line < 3; ++line) {
        timed(scan, "POST", "/api/sales/scan", nlohmann::json{{"code", barcode(pick(rng))}}.dump());
      }
      timed(pay, "POST", "/api/sales/pay", R"({"cash_tendered":"100"})");
    }
    if (unsynced) {
      std::lock_guard g(database.mutex);
      if (!database.conn.exec_script("PRAGMA synchronous = FULL")) die("synchronous");
    }
    out.push_back(std::move(scan));
    out.push_back(std::move(pay));
  }
  repeat("GET /api/shifts/current", 40, "GET", "/api/shifts/current");
  repeat("GET /api/sales/held", 40, "GET", "/api/sales/held");
  repeat("GET /api/shifts/{id} (no stored summary)", 20, "GET",
         "/api/shifts/" + std::to_string(closed_shift));
  repeat("GET /api/shifts/{id}/signals", 20, "GET",
         "/api/shifts/" + std::to_string(open_shift) + "/signals");
  repeat("GET /api/products?page=1500", 10, "GET", "/api/products?page=1500");
  repeat("GET /api/products?q=ر", 10, "GET", "/api/products?q=%D8%B1");
  Figures close{"POST /api/shifts/close (one)", {}};
  timed(close, "POST", "/api/shifts/close", R"({"counted_cash":"0"})");
  out.push_back(std::move(close));
  checkpoints->reset();

  std::printf("\n%lld invoices, load %s\n", static_cast<long long>(invoices), load().c_str());
  for (const auto& f : out) {
    std::printf("  %-58s n=%-4zu p50 %8.2f ms  p99 %8.2f ms", f.what.c_str(), f.ms.size(),
                pct(f.ms, 0.5), pct(f.ms, 0.99));
    const double n = static_cast<double>(f.ms.size());
    if (f.syncs.syncs > 0)
      std::printf("  %.2f syncs, %.2f ms syncing a request", static_cast<double>(f.syncs.syncs) / n,
                  static_cast<double>(f.syncs.nanoseconds) / 1e6 / n);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  g_busy = bench::take_flag(argc, argv, "--busy");
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-till-bench");
  std::vector<std::int64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  for (auto n : sizes) run_size(dir, n);
  return 0;
}
