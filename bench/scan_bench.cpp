// A scan over HTTP against its floor, on the generated shop of 100,000
// variants and 10,000 invoices, one keep-alive connection, as the program
// runs it (planner statistics gathered at start, WAL checkpoints in the
// background):
//   bench_scan [--busy] [DIR [SCANS [PAUSE_MS]]]
// --busy takes the busy shop of years of history (bench::busy_size).
// The floor is one round trip of GET /api/health plus one indexed read of a
// barcode under the database mutex. The scans go into carts of 1 and 20
// lines: "repeat" scans an item already in the cart (the cart keeps its
// size), "new line" scans an item the cart lacks onto one line fewer and
// takes the line out again untimed (by the owner), each as the owner and as
// a cashier (whose answers leave the owner's figures out). Prints p50 and
// p99 in milliseconds, each scan's p50 against the floor's and the process's
// CPU time a scan (client and server), with the machine's load. With a
// pause, each timed request waits that long first, as a till's scans come
// seconds apart: the caches then hold less of what a request touches.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/timed.h"
#include "core/store/db.h"
#include "core/store/wal.h"
#include "testing/api_server.h"
#include "testing/people.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::barcode;
using bench::load;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kVariants = 100'000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string scan_body(std::int64_t n) { return nlohmann::json{{"code", barcode(n)}}.dump(); }

// The process's CPU time, every thread's, in milliseconds: steadier than the
// wall clock on a machine whose speed swings.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Row {
  std::string what;
  std::vector<double> ms;
  double cpu = 0;  // summed over the timed scans
};

}  // namespace

int main(int argc, char** argv) {
  const bool busy = bench::take_flag(argc, argv, "--busy");
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-till-bench");
  const int scans = argc > 2 ? std::atoi(argv[2]) : 3000;
  const std::chrono::duration<double, std::milli> pause(argc > 3 ? std::atof(argv[3]) : 0.0);
  auto rest = [&] {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  };
  const fs::path seed =
      bench::generated_shop(dir, busy ? "busy-till-10000" : "till-10000",
                            busy ? bench::busy_size(kVariants, 10'000)
                                 : testing::TillDataSize{.variants = kVariants, .invoices = 10'000});
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"}, {}, seed);
  auto& database = *api.state().db;
  {
    std::lock_guard g(database.mutex);
    if (auto st = db::refresh_statistics(database.conn); !st) die(error::diagnostic(st.error()));
  }
  auto checkpoints = db::WalCheckpointer::start(database.mutex, database.conn, database.path);
  if (!checkpoints) die(error::diagnostic(checkpoints.error()));
  const std::string token = api.sign_in(1);
  // A cashier on the same device: the staff's answers leave the owner's
  // figures out.
  std::int64_t cashier_id = 0;
  {
    std::lock_guard g(database.mutex);
    cashier_id = testing::cashier(database.conn, "كاشير القياس", "1357", "الجهاز الرئيسي").user_id;
  }
  const std::string cashier_token = api.sign_in(cashier_id);

  auto post_as = [&](const std::string& tok, const std::string& path, const std::string& body) {
    auto a = api.send_as(tok, "POST", path, body);
    if (a.status != 200) die("POST " + path + ": " + std::to_string(a.status) + " " + a.body);
    return a;
  };
  auto post = [&](const std::string& path, const std::string& body) {
    return post_as(token, path, body);
  };

  // Cancels what the till has open, so a cart starts empty.
  auto clear_till = [&] {
    for (;;) {
      auto j = nlohmann::json::parse(api.send_as(token, "GET", "/api/sales/current").body);
      if (j.is_null()) return;
      post("/api/sales/" + std::to_string(j["id"].get<std::int64_t>()) + "/cancel",
           R"({"reason":"bench"})");
    }
  };
  clear_till();

  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(1, kVariants);

  // The floor's two parts, each timed alone.
  Row health{"GET /api/health", {}}, read{"indexed barcode read", {}};
  for (int i = 0; i < scans; ++i) {
    rest();
    auto t0 = Clock::now();
    const double c0 = cpu_ms();
    auto a = api.send("GET", "/api/health");
    health.cpu += cpu_ms() - c0;
    const double ms = ms_since(t0);
    if (a.status != 200) die("health: " + std::to_string(a.status));
    health.ms.push_back(ms);
  }
  for (int i = 0; i < scans; ++i) {
    const std::string code = barcode(pick(rng));
    rest();
    auto t0 = Clock::now();
    std::optional<std::int64_t> id;
    {
      std::lock_guard g(database.mutex);
      auto r = database.conn.one<std::int64_t>(
          "SELECT id FROM variants WHERE barcode = ?1 AND active = 1", code);
      if (r) id = *r;
    }
    read.ms.push_back(ms_since(t0));
    if (!id) die("barcode read found nothing");
  }
  const double floor = pct(health.ms, 0.5) + pct(read.ms, 0.5);

  std::vector<Row> rows;
  for (const auto& [who, tok] : {std::pair{"owner", token}, std::pair{"cashier", cashier_token}})
  for (int size : {1, 20}) {
    // A cart of `size` distinct items.
    std::vector<std::int64_t> cart;
    while (static_cast<int>(cart.size()) < size) {
      const std::int64_t n = pick(rng);
      if (std::find(cart.begin(), cart.end(), n) == cart.end()) cart.push_back(n);
    }
    std::string answer;
    for (auto n : cart) answer = post_as(tok, "/api/sales/scan", scan_body(n)).body;

    const std::string as = std::string("as ") + who + ", ";
    Row repeat{as + "repeat in a cart of " + std::to_string(size), {}};
    std::uniform_int_distribution<std::size_t> in_cart(0, cart.size() - 1);
    for (int i = 0; i < scans; ++i) {
      const std::string body = scan_body(cart[in_cart(rng)]);
      rest();
      auto t0 = Clock::now();
      const double c0 = cpu_ms();
      post_as(tok, "/api/sales/scan", body);
      repeat.cpu += cpu_ms() - c0;
      repeat.ms.push_back(ms_since(t0));
    }

    // One line out, so each new item makes the cart `size` lines again.
    auto last_line = [&](const std::string& view) {
      auto j = nlohmann::json::parse(view);
      return j["lines"].back()["id"].get<std::int64_t>();
    };
    answer = post("/api/sales/lines/" + std::to_string(last_line(answer)) + "/remove", "{}").body;
    Row fresh{as + "new line making a cart of " + std::to_string(size), {}};
    for (int i = 0; i < scans; ++i) {
      std::int64_t n = pick(rng);
      while (std::find(cart.begin(), cart.end(), n) != cart.end()) n = pick(rng);
      const std::string body = scan_body(n);
      rest();
      auto t0 = Clock::now();
      const double c0 = cpu_ms();
      answer = post_as(tok, "/api/sales/scan", body).body;
      fresh.cpu += cpu_ms() - c0;
      fresh.ms.push_back(ms_since(t0));
      post("/api/sales/lines/" + std::to_string(last_line(answer)) + "/remove", "{}");
    }
    clear_till();
    std::printf("%scart of %d: answer %zu bytes\n", as.c_str(), size, answer.size());
    rows.push_back(std::move(repeat));
    rows.push_back(std::move(fresh));
  }
  checkpoints->reset();

  std::printf("\nscan against its floor, %.1f ms before each timed request, load %s\n",
              pause.count(), load().c_str());
  for (const auto* r : {&health, &read}) {
    std::printf("  %-44s n=%-5zu p50 %7.3f ms  p99 %7.3f ms  cpu %.3f ms\n", r->what.c_str(),
                r->ms.size(), pct(r->ms, 0.5), pct(r->ms, 0.99),
                r->cpu / static_cast<double>(r->ms.size()));
  }
  std::printf("  %-44s         p50 %7.3f ms\n", "floor", floor);
  for (const auto& r : rows) {
    std::printf("  %-44s n=%-5zu p50 %7.3f ms  p99 %7.3f ms  %.2fx the floor  cpu %.3f ms a scan\n",
                r.what.c_str(), r.ms.size(), pct(r.ms, 0.5), pct(r.ms, 0.99), pct(r.ms, 0.5) / floor,
                r.cpu / static_cast<double>(r.ms.size()));
  }
  return 0;
}
