// The program's start and its resident memory, as the shop runs it: the
// real build/bin/tarvo-zemil --headless on a copy of a generated busy shop
// with four years of trade and its books never posted, started from here
// as its own process and driven over HTTP.
//   bench_start_bench [--make] [DIR [INVOICES [STARTS]]]
//   bench_start_bench --check FILE
// DIR keeps the generated shop between runs (default /tmp/tarvo-start-bench,
// 1,000,000 invoices; --make only generates it) and the run's copy. Prints
// the time from the program's start to its boot line and its resident
// memory at that line and after a second idle: on the first start of the
// copy, then STARTS times (default 5) on the copy with its books posted;
// the resident memory before and after 10,000 scans (twenty to a cart, each
// cart cancelled); and the resident peak through the first posting (which
// the first start begins by itself), a backup, and a day close with its check of the
// books; each with the machine's load. With BEFORE_PROGRAM (environment)
// naming another build of the program, that build runs the same first,
// for figures before and after in one run. --check runs the books check alone
// on FILE in this process and prints its time and resident peak.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/timed.h"
#include "core/base/time.h"
#include "core/books/sync.h"
#include "core/store/db.h"
#include "testing/program.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::load;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

testing::TillDataSize size_of(std::int64_t invoices) {
  // Two minutes apart: 1,000,000 invoices are the trade since 2023.
  return {.variants = 100'000, .invoices = invoices, .customers = 20'000, .seconds_apart = 125,
          .books = true, .busy = true};
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A field of the child's /proc status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  return 0;
}

// The child's CPU time so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> f;
  std::string cur;
  for (char c : all.substr(close + 2)) {
    if (c == ' ') {
      f.push_back(cur);
      cur.clear();
    } else cur += c;
  }
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  return f.size() > 12 ? std::atol(f[11].c_str()) + std::atol(f[12].c_str()) : 0;
}

// The running program: its boot line, its process and an HTTP client.
struct Program {
  std::unique_ptr<testing::Child> child;
  double boot_ms = 0;
  double rss_at_boot = 0;
  int port = 0;
  std::string device_token;
  std::unique_ptr<httplib::Client> http;

  Program(const fs::path& program, const fs::path& data) {
    const auto t0 = Clock::now();
    child = std::make_unique<testing::Child>(
        std::vector<std::string>{program.string(), "--headless"},
        testing::child_environment(data));
    auto line = child->line(std::chrono::seconds(120));
    boot_ms = ms_since(t0);
    if (!line) die("no boot line");
    rss_at_boot = status_mib(child->pid, "VmRSS");
    const json boot = json::parse(*line);
    const std::string base = boot.at("apiBase");
    port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    device_token = boot.at("token");
    http = std::make_unique<httplib::Client>("127.0.0.1", port);
    http->set_keep_alive(true);
    http->set_read_timeout(600, 0);
  }
  ~Program() {
    if (child && child->pid > 0) {
      ::kill(child->pid, SIGTERM);
      const auto t0 = Clock::now();
      if (!child->wait_exit(std::chrono::seconds(120))) {
        std::printf("  (the program did not stop within 120 s of its stop signal: killed)\n");
        ::kill(child->pid, SIGKILL);
        (void)child->wait_exit(std::chrono::seconds(10));
      } else if (ms_since(t0) > 2000) {
        std::printf("  (the program took %.1f s to stop)\n", ms_since(t0) / 1000.0);
      }
    }
  }
  pid_t pid() const { return child->pid; }
  double rss() const { return status_mib(pid(), "VmRSS"); }

  json call(const std::string& token, const std::string& method, const std::string& path,
            const json& body = nullptr, int want = 200) {
    httplib::Headers h{{"Authorization", "Bearer " + token}, {"Host", "127.0.0.1:" + std::to_string(port)}};
    httplib::Result r = method == "GET" ? http->Get(path, h)
                                        : http->Post(path, h, body.is_null() ? "{}" : body.dump(),
                                                     "application/json");
    if (!r) die(method + " " + path + ": no answer");
    if (r->status != want)
      die(method + " " + path + ": " + std::to_string(r->status) + " " + r->body.substr(0, 300));
    return r->body.empty() ? json() : json::parse(r->body, nullptr, false);
  }
};

// Whether the copy's books are still being posted, read from the file.
bool posting_under_way(const fs::path& db) {
  auto reader = db::open_reader(db);
  if (!reader) return true;
  auto under_way = ledger::posting_under_way(*reader);
  return !under_way || *under_way;
}

// The resident peak of the program while `work` runs and until its CPU
// stays idle for `quiet` (a background step it started may outlast the
// request): the kernel's own high-water mark, reset first, and samples.
double peak_through(Program& p, const std::function<void()>& work,
                    std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(p.pid()) + "/clear_refs").c_str(), "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  work();
  long ticks = cpu_ticks(p.pid());
  auto still_since = Clock::now();
  // The automatic backups the owner's set-up turns on may keep it busy.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() - still_since < quiet && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = cpu_ticks(p.pid());
    if (now > ticks + 1) still_since = Clock::now();
    ticks = now;
  }
  return status_mib(p.pid(), "VmHWM");
}

void copy_shop(const fs::path& seed, const fs::path& data) {
  fs::remove_all(data);
  fs::create_directories(data / "TarvoZemil");
  fs::copy_file(seed, data / "TarvoZemil" / "tarvo.db");
}

// The whole sequence with one build of the program, on a fresh copy.
void measure(const fs::path& program, const std::string& label, const fs::path& seed, const fs::path& dir,
             std::int64_t invoices, int starts) {
  const fs::path data = dir / "run";
  const fs::path db_file = data / "TarvoZemil" / "tarvo.db";
  copy_shop(seed, data);

  std::printf("%s (%s): %lld invoices, 100,000 variants, books never posted; load %s\n", label.c_str(),
              program.c_str(), static_cast<long long>(invoices), load().c_str());
  std::fflush(stdout);
  // The first start of the copy begins the first posting of its history
  // by itself; the peak is taken from the boot line to the posting's end.
  {
    std::optional<Program> p;
    double idle = 0;
    double posting_s = 0;
    double peak = 0;
    const auto t0 = Clock::now();
    p.emplace(program, data);
    std::printf("  first start of the copy: boot line %.0f ms, resident %.0f MiB at it", p->boot_ms,
                p->rss_at_boot);
    std::fflush(stdout);
    peak = peak_through(*p, [&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      idle = p->rss();
      std::printf(", %.0f MiB a second after\n", idle);
      std::fflush(stdout);
      while (posting_under_way(db_file)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      posting_s = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    std::printf("  the first posting, begun by that start: %.1f s, resident peak %.0f MiB, %.0f MiB "
                "after; load %s\n",
                posting_s, peak, p->rss(), load().c_str());
    std::fflush(stdout);
  }

  std::vector<double> boot, at_boot, after;
  for (int i = 0; i < starts; ++i) {
    Program p(program, data);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    boot.push_back(p.boot_ms);
    at_boot.push_back(p.rss_at_boot);
    after.push_back(p.rss());
  }
  auto range = [](const std::vector<double>& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f–%.0f (median %.0f)", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()), bench::pct(v, 0.5));
    return std::string(buf);
  };
  std::printf("  %d starts with the books posted: boot line %s ms, resident %s MiB at it, %s MiB a "
              "second after; load %s\n",
              starts, range(boot).c_str(), range(at_boot).c_str(), range(after).c_str(), load().c_str());
  std::fflush(stdout);

  // A backup and a day close with its check of the books, over HTTP as
  // the owner on the main device.
  Program p(program, data);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string owner =
      p.call(p.device_token, "POST", "/api/auth/setup",
             {{"password", "ShopOwner#2026x"}, {"confirm", "ShopOwner#2026x"}})["token"];
  // Ten thousand scans of other items, twenty to a cart, each cart
  // cancelled: what the scans keep stays resident after them.
  {
    const double before_scans = p.rss();
    std::int64_t id = 0;
    for (int i = 0; i < 10'000; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "29%011lld", static_cast<long long>(1 + (i * 7919LL) % 100'000));
      json sale = p.call(owner, "POST", "/api/sales/scan", {{"code", code}});
      if (sale.contains("id")) id = sale["id"].get<std::int64_t>();
      else if (sale.contains("invoice")) id = sale["invoice"]["id"].get<std::int64_t>();
      if (i % 20 == 19 && id) p.call(owner, "POST", "/api/sales/" + std::to_string(id) + "/cancel", {{"reason", "bench"}});
    }
    std::printf("  10,000 scans, 20 to a cancelled cart: resident %.0f MiB before, %.0f MiB after, peak %.0f MiB; "
                "load %s\n",
                before_scans, p.rss(), status_mib(p.pid(), "VmHWM"), load().c_str());
    std::fflush(stdout);
  }
  const double idle = p.rss();
  double backup_ms = 0;
  const double backup_peak = peak_through(p, [&] {
    const auto t0 = Clock::now();
    p.call(owner, "POST", "/api/backup/run");
    backup_ms = ms_since(t0);
  });
  std::printf("  a backup: %.0f ms, resident %.0f MiB before, peak %.0f MiB, %.0f MiB after; load %s\n",
              backup_ms, idle, backup_peak, p.rss(), load().c_str());
  std::fflush(stdout);
  const double before_close = p.rss();
  double close_ms = 0;
  const double close_peak = peak_through(p, [&] {
    const auto t0 = Clock::now();
    p.call(owner, "POST", "/api/shifts/close", {{"counted_cash", "0"}});
    close_ms = ms_since(t0);
  });
  std::printf("  a day close and its check of the books: close %.0f ms, resident %.0f MiB before, peak "
              "%.0f MiB, %.0f MiB after; load %s\n",
              close_ms, before_close, close_peak, p.rss(), load().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--check") {
    auto reader = ledger::open_reader(argv[2]);
    if (!reader) die(error::diagnostic(reader.error()));
    bench::reset_peak();
    const double before = static_cast<double>(bench::status_kib("VmRSS")) / 1024.0;
    const auto t0 = Clock::now();
    auto drift = ledger::compare_books(*reader, time::today());
    if (!drift) die(error::diagnostic(drift.error()));
    std::printf("check: %.0f ms, %zu sources, resident %.0f MiB before, peak %.0f MiB\n", ms_since(t0),
                drift->sources.size(), before, static_cast<double>(bench::status_kib("VmHWM")) / 1024.0);
    return 0;
  }
  const bool make_only = argc > 1 && std::string_view(argv[1]) == "--make";
  if (make_only) {
    --argc;
    ++argv;
  }
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tarvo-start-bench");
  const std::int64_t invoices = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path seed = bench::generated_shop(dir, "busy-" + std::to_string(invoices), size_of(invoices));
  if (make_only) return 0;
  const char* before = std::getenv("BEFORE_PROGRAM");
  if (before && *before) measure(before, "before", seed, dir, invoices, starts);
  measure(testing::program_path(), before && *before ? "after" : "this build", seed, dir, invoices, starts);
  return 0;
}
