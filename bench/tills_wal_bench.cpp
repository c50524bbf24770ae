// Four tills at once against the WAL worker: each on its own device scans
// three lines and pays, without a pause, on the shared connection behind
// its mutex, the WAL checkpointed in the background as the program does,
// each pay's commit synced after the mutex is let go as the program's are:
//   bench_tills_wal_bench [--disk-writer] [--outside-reader] [--shop FILE] [DIR [INVOICES [SECONDS]]]
// DIR keeps the generated shop (default /tmp/tarvo-tills-wal-bench, 10,000
// invoices), or FILE names one (bench_till_data_gen --busy); each run works
// on a copy for SECONDS (default 20). Prints the pay's p50, p99 and max, the
// longest time the four stood still together (no pay or scan ended), the
// checkpoints by whom, the checkpoints' syncs that waited for a commit's
// sync to end, the WAL's largest size (against its bound), its start-overs,
// the holds of the mutex over 50 ms and the syncs under it (the tills take
// the mutex as the program's routes do), the asks held at the requests'
// gate while the WAL started over, the floor (one bare commit of its
// own every 370 ms on the same disk, bench/disk_load.h) and the load.
// --disk-writer keeps the disk busy meanwhile. --outside-reader holds a
// read transaction of another program's SQLite for the first half of the
// run, the WAL growing behind it, and prints how long after it let go the
// WAL file was back at its bound, the pay's max and the holds of the mutex
// over 50 ms meanwhile. A till's failure (a busy database) ends the run
// with its cause.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/disk_load.h"
#include "bench/timed.h"
#include <sqlite3.h>

#include "core/sales/sales.h"
#include "core/store/db.h"
#include "core/store/lock_report.h"
#include "core/store/sqlite.h"
#include "core/store/wal.h"
#include "core/store/wal_writes.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::barcode;
using bench::die;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTills = 4;

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

int main(int argc, char** argv) {
  const bool disk_writer = bench::take_flag(argc, argv, "--disk-writer");
  const bool outside_reader = bench::take_flag(argc, argv, "--outside-reader");
  std::optional<fs::path> shop;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--shop") continue;
    shop = argv[i + 1];
    for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    break;
  }
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-tills-wal-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 10'000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
  const fs::path seed = shop ? *shop
                             : bench::generated_shop(dir, "till-" + std::to_string(invoices),
                                                     {.variants = 20'000, .invoices = invoices});
  const fs::path copy = dir / "tills-copy.db";
  fs::create_directories(dir);
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(copy.string() + end);
  fs::copy_file(seed, copy);
  std::mutex mutex;
  Db conn = bench::must(db::open_existing(copy));
  const std::int64_t variants = bench::must(conn.one<std::int64_t>("SELECT MAX(id) FROM variants")).value_or(1);
  {
    std::lock_guard g(mutex);
    if (auto st = db::refresh_statistics(conn); !st) die(error::diagnostic(st.error()));
  }
  // TARVO_WAL_OFF=worker: SQLite's own auto-checkpoint at commit instead.
  std::unique_ptr<db::WalCheckpointer> checkpoints;
  if (db::wal_parts().worker) checkpoints = bench::must(db::WalCheckpointer::start(mutex, conn, copy));
  // The copy on the disk before the tills start, not sent out meanwhile.
  ::sync();
  const time::Date today = time::today();
  const auto waited0 = db::checkpoint_syncs_waited();
  const auto holds0 = db::hold_counts();
  const auto syncs0 = db::wal_writes_syncs();
  const auto restarts0 = checkpoints ? checkpoints->restarts() : 0;
  const auto gate0 = db::request_gate_waits();

  std::atomic<bool> stop = false;
  // Once the outside reader let go (steady clock, ns; 0 before), and the
  // longest pay that ended after it.
  std::atomic<std::int64_t> let_go{0};
  std::atomic<double> pay_after_most{0};
  std::atomic<std::int64_t> last_end{Clock::now().time_since_epoch().count()};
  std::atomic<std::int64_t> longest_still{0};
  auto ended = [&] {
    const std::int64_t now = Clock::now().time_since_epoch().count();
    const std::int64_t before = last_end.exchange(now);
    std::int64_t seen = longest_still.load();
    while (now - before > seen && !longest_still.compare_exchange_weak(seen, now - before)) {
    }
  };
  // Each pay's time in all, under the mutex (its wait for it included) and
  // in its sync after.
  std::vector<std::vector<double>> pays(kTills), under(kTills), synced_ms(kTills);
  std::vector<std::thread> tills;
  for (int t = 0; t < kTills; ++t) {
    tills.emplace_back([&, t] {
      const Actor cashier{1, "صاحب المحل", Role::Owner, "till " + std::to_string(t)};
      std::mt19937 rng(11 + t);
      std::uniform_int_distribution<std::int64_t> pick(1, variants);
      int n = 0;
      while (!stop) {
        for (int k = 0; k < 3; ++k) {
          // Asked and held as the program's routes take it.
          db::MutexAsk ask;
          std::lock_guard g(mutex);
          db::MutexHold hold(ask);
          // An edit of the open invoice commits lazily, as the program's.
          LazyCommits lazy(conn);
          const auto at = Clock::now();
          if (auto v = sales::scan_barcode(conn, cashier, barcode(pick(rng)), std::nullopt, today); !v)
            die("scan after " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - at).count()) +
                " ms: " + error::diagnostic(v.error()));
          ended();
        }
        const auto t0 = Clock::now();
        std::uint64_t ticket = 0;
        {
          db::MutexAsk ask;
          std::lock_guard g(mutex);
          db::MutexHold hold(ask);
          LazyCommits lazy(conn);
          if (auto done = sales::pay(conn, cashier, sales::PayInput{}, std::nullopt, today); !done)
            die("pay after " + std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - t0).count()) +
                " ms: " + error::diagnostic(done.error()));
          ticket = db::commits_ticket();
        }
        const auto t1 = Clock::now();
        if (auto synced = db::sync_through(ticket); !synced) die("sync: " + error::diagnostic(synced.error()));
        ended();
        if (const std::int64_t g = let_go.load(); g != 0 && Clock::now().time_since_epoch().count() > g) {
          const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          for (double seen = pay_after_most.load(); took > seen && !pay_after_most.compare_exchange_weak(seen, took);) {
          }
        }
        if (n > 5) {
          under[t].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          synced_ms[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        }
        // The first few warm the caches and the statements.
        if (++n > 5) pays[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  std::optional<bench::DiskWriter> writer;
  if (disk_writer) writer.emplace(dir);
  bench::CommitFloor floor(dir);
  std::uintmax_t wal_most = 0;
  const auto started = Clock::now();
  const auto until = started + std::chrono::seconds(seconds);
  sqlite3* reader = nullptr;
  if (outside_reader) {
    if (sqlite3_open_v2(copy.c_str(), &reader, SQLITE_OPEN_READONLY, "unix") != SQLITE_OK ||
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM invoices;", nullptr, nullptr, nullptr) != SQLITE_OK)
      die("the outside reader did not begin");
  }
  const std::int64_t page = bench::must(conn.one<std::int64_t>("PRAGMA page_size")).value_or(4096);
  const std::uintmax_t bound = static_cast<std::uintmax_t>(32 + db::WalLimits{}.bound_pages * (24 + page));
  std::optional<Clock::duration> back;
  std::int64_t long_holds_at_let_go = 0;
  while (Clock::now() < until) {
    const std::uintmax_t wal = size_of(copy.string() + "-wal");
    wal_most = std::max(wal_most, wal);
    if (reader && Clock::now() >= started + std::chrono::seconds(seconds) / 2) {
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
      reader = nullptr;
      long_holds_at_let_go = db::hold_counts().long_holds;
      let_go = Clock::now().time_since_epoch().count();
    }
    if (let_go && !back && wal <= bound) back = Clock::now() - Clock::time_point(Clock::duration(let_go.load()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (reader) sqlite3_close(reader);
  stop = true;
  for (auto& t : tills) t.join();
  std::vector<double> all, all_under, all_synced;
  for (const auto& p : pays) all.insert(all.end(), p.begin(), p.end());
  for (const auto& p : under) all_under.insert(all_under.end(), p.begin(), p.end());
  for (const auto& p : synced_ms) all_synced.insert(all_synced.end(), p.begin(), p.end());
  const auto floor_ms = floor.take();
  std::printf("%s%s, %d tills, %d s: %zu pays, pay p50 %.2f p99 %.2f max %.2f ms; "
              "all four still at most %.1f ms; checkpoints by the worker %lld, by commits %lld, "
              "under the mutex %lld; checkpoint syncs that waited for a commit's %lld; WAL at most %.1f MiB; "
              "load %s\n",
              shop ? shop->c_str() : (std::to_string(invoices) + " invoices").c_str(),
              writer ? ", a disk writer beside" : "", kTills, seconds, all.size(), pct(all, 0.5), pct(all, 0.99),
              all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()),
              static_cast<double>(longest_still.load()) / 1e6,
              static_cast<long long>(checkpoints ? checkpoints->worker_checkpoints() : 0),
              static_cast<long long>(checkpoints ? checkpoints->commit_checkpoints() : 0),
              static_cast<long long>(checkpoints ? checkpoints->bound_checkpoints() : 0),
              static_cast<long long>(db::checkpoint_syncs_waited() - waited0),
              static_cast<double>(wal_most) / (1024.0 * 1024.0), bench::load().c_str());
  std::printf("  the pay under the mutex (its wait included) p50 %.2f p99 %.2f; its sync after p50 %.2f p99 %.2f\n",
              pct(all_under, 0.5), pct(all_under, 0.99), pct(all_synced, 0.5), pct(all_synced, 0.99));
  std::printf("  floor (a bare commit every %lld ms) %s; pay p50 %.2f times the floor's p50\n",
              static_cast<long long>(bench::kTillPace.count()), bench::floor_figures(floor_ms).c_str(),
              pct(all, 0.5) / std::max(pct(floor_ms, 0.5), 1e-3));
  std::printf("  the WAL at most %.2f times its bound (%.1f MiB), started over %lld times; holds of the mutex "
              "over 50 ms %lld; syncs under the mutex %lld of %lld\n",
              static_cast<double>(wal_most) / static_cast<double>(bound), static_cast<double>(bound) / (1024.0 * 1024.0),
              static_cast<long long>(checkpoints ? checkpoints->restarts() - restarts0 : 0),
              static_cast<long long>(db::hold_counts().long_holds - holds0.long_holds),
              static_cast<long long>(db::wal_writes_syncs().under_mutex - syncs0.under_mutex),
              static_cast<long long>(db::wal_writes_syncs().syncs - syncs0.syncs));
  const auto gate = db::request_gate_waits();
  std::printf("  asks held at the requests' gate while the WAL started over %lld, the longest %.1f ms\n",
              static_cast<long long>(gate.waits - gate0.waits), static_cast<double>(gate.longest_us) / 1000.0);
  if (writer) std::printf("  the disk writer wrote %lld MiB\n", static_cast<long long>(writer->mib()));
  if (outside_reader) {
    std::printf("  an outside reader held the WAL %d s: the WAL file at most %.1f MiB; ", seconds / 2,
                static_cast<double>(wal_most) / (1024.0 * 1024.0));
    if (back) std::printf("back at its bound (%.1f MiB) %.2f s after it let go", static_cast<double>(bound) / (1024.0 * 1024.0),
                          std::chrono::duration<double>(*back).count());
    else std::printf("not back at its bound (%.1f MiB) by the run's end", static_cast<double>(bound) / (1024.0 * 1024.0));
    std::printf("; after it let go the pay's max %.1f ms, holds of the mutex over 50 ms %lld\n", pay_after_most.load(),
                static_cast<long long>(db::hold_counts().long_holds - long_holds_at_let_go));
  }
  writer.reset();
  checkpoints.reset();
  conn.close();
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(copy.string() + end);
}
