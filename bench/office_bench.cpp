// The till of the real program beside the owner's back office, on a copy of
// a generated busy shop: build/bin/tarvo-zemil --headless (or PROGRAM, from
// the environment) started as its own process and driven over HTTP; with
// BEFORE_PROGRAM naming another build, the two run in turn on copies of one
// shop, for figures before and after at the same moment:
//   bench_office_bench [--disk-writer | --busy-disk] [--read-limit READS_PER_S[,BYTES_PER_S]] [--keep]
//                      [--ready] SHOP [ROUNDS [SALES]]
// SHOP is a shop the generator made (bench_till_data_gen --busy FILE ...)
// with its books never posted; it is only copied. Each build first starts
// on a copy of its own: the owner is set up and the first posting of the
// history is timed while the till scans and pays, and the shift it sold in
// is closed, so that every round's day is a fresh one. Each of ROUNDS (default
// 2) then starts each build in turn on a copy of its posted copy and times
// the till alone (SALES three-line cash sales, default 150, 100 ms between
// its requests as a cashier's come: the scans, the pays and a round trip to
// the program), the till's name search, the till while a second client
// repeats each back-office read (with each read's median), four tills, each
// on a device and a shift of its own, scanning and paying 100 ms apart while
// the owner's home screen reads every 2 s, and the till at its pace beside a
// manual backup. Beside each part: the floor, one bare commit of the
// bench's own every 370 ms on the same disk (bench/disk_load.h), and the
// program's own record of the shared connection's mutex held and the syncs
// over 50 ms, by holder, the requests over 100 ms by route and the pages read
// from the disk under the mutex by tree. --disk-writer keeps the disk busy
// beside the first posting and the rounds; --busy-disk adds a process that
// empties the kernel's cache of the program's database and WAL every 300 ms
// (testing/cache_drop.h), so that every page the program does not hold is
// read from that busy disk; --keep
// keeps each build's posted copy and --ready takes SHOP for one; ONLY
// names the parts a round runs ("alone,search,office,four,backup,import,
// count": the last two the till beside an items import of 20,000 lines and
// beside a whole shop's count started), and
// BEFORE_ENV / AFTER_ENV ("NAME=value ...") are added to each build's
// environment; FOUR_SECONDS is how long the four tills sell (SALES / 10
// unless set). --read-limit runs each start as on an old machine's disk:
// the program in a cgroup of its own whose reads of the shop's disk are
// limited (root only; without, it says so and runs without the limit), the
// shop's files dropped from the kernel's cache before each start, and each
// round begins with four tills at a cashier's pace and the owner's home
// screen from the boot line on for START_SECONDS (240) after the start:
// the till requests over 100 ms by window after it and their longest, and
// when the working set's first walk ended (the part "start", which ONLY
// may also name without the limit). Prints
// p50, p99 and max in milliseconds with the machine's load.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/disk_load.h"
#include "bench/import_files.h"
#include "bench/read_limit.h"
#include "bench/timed.h"
#include "core/base/time.h"
#include "testing/cache_drop.h"
#include "testing/program.h"

namespace {

using namespace tarvo;
using bench::die;
using bench::load;
using bench::pct;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr const char* kPassword = "ShopOwner#2026x";

// A query parameter's value, percent-encoded byte by byte.
std::string url_word(std::string_view w) {
  std::string out;
  for (unsigned char ch : w) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
      out += static_cast<char>(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One keep-alive connection to the program; one per thread.
class Client {
 public:
  explicit Client(int port) : port_(port), http_("127.0.0.1", port) {
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);
    // A backup of a large shop beside a busy disk answers after many minutes.
    http_.set_read_timeout(3600, 0);
  }
  struct Answer {
    int status = 0;
    json body;
    double ms = 0;
  };
  Answer send(const std::string& token, const std::string& method, const std::string& path,
              const json& body = nullptr) {
    httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port_)}};
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (method != "GET") h.emplace("Idempotency-Key", "office-bench-" + std::to_string(++g_keys));
    const auto t0 = Clock::now();
    httplib::Result r = method == "GET" ? http_.Get(path, h)
                                        : http_.Post(path, h, body.is_null() ? "{}" : body.dump(), "application/json");
    Answer a;
    a.ms = ms_since(t0);
    if (!r) die(method + " " + path + ": no answer (" + httplib::to_string(r.error()) + ")");
    a.status = r->status;
    a.body = r->body.empty() ? json() : json::parse(r->body, nullptr, false);
    return a;
  }
  // A file's bytes as the body.
  Answer upload(const std::string& token, const std::string& path, const std::string& bytes) {
    httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", "Bearer " + token}};
    const auto t0 = Clock::now();
    httplib::Result r = http_.Post(path, h, bytes, "application/octet-stream");
    Answer a;
    a.ms = ms_since(t0);
    if (!r) die("POST " + path + ": no answer (" + httplib::to_string(r.error()) + ")");
    a.status = r->status;
    a.body = r->body.empty() ? json() : json::parse(r->body, nullptr, false);
    return a;
  }
  json must(const std::string& token, const std::string& method, const std::string& path,
            const json& body = nullptr) {
    Answer a = send(token, method, path, body);
    if (a.status != 200) die(method + " " + path + ": " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
    return a.body;
  }

 private:
  static inline std::atomic<std::int64_t> g_keys = Clock::now().time_since_epoch().count();
  int port_;
  httplib::Client http_;
};

// --busy-disk: beside the disk writer, a process of its own empties the
// kernel's cache of the program's database and WAL every kDropEvery, so
// every page the program does not hold in memory is a read of a busy disk.
bool g_busy_disk = false;
constexpr std::chrono::milliseconds kDropEvery{300};

struct BusyDisk {
  std::optional<bench::DiskWriter> writer;
  std::optional<testing::CacheDropper> dropper;
  BusyDisk(bool disk_writer, const fs::path& dir, const fs::path& data) {
    if (disk_writer || g_busy_disk) writer.emplace(dir);
    if (g_busy_disk) {
      const fs::path db = data / "TarvoZemil" / "tarvo.db";
      dropper.emplace(std::vector<fs::path>{db, db.string() + "-wal"}, kDropEvery);
      if (!dropper->running()) die("no process to empty the cache");
    }
  }
  const char* beside() const {
    return dropper ? ", a disk writer and the cache emptied every 300 ms beside" : writer ? ", a disk writer beside" : "";
  }
};

// --read-limit: the program's reads of the disk limited in a cgroup of its
// own, the shop's files dropped from the kernel's cache before each start.
std::optional<bench::ReadLimit> g_read_limit;
bool g_limit_asked = false;

// The programs running, killed should the bench leave on an error.
std::vector<pid_t> g_children;
void kill_children() {
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
}

// The program's own record, counted from its log since the last take: the
// shared connection's mutex held over 50 ms, a sync over 50 ms, a refusal
// for a lock; the holds by their holder (the route, the WAL worker, the
// sales groups' fold) and the syncs by what was synced and for whom.
struct Record {
  struct Tally {
    int n = 0;
    double longest = 0;
  };
  std::mutex m;
  int holds = 0, syncs = 0, refusals = 0;
  double longest_hold = 0;
  std::map<std::string, Tally> by_holder, by_sync;
  // The WAL started over by its worker, each hold's ms.
  std::vector<double> starts;
  int starts_shared = 0;  // of those, the shared connection's own commits
  // Requests over 100 ms by route, and the pages read under the mutex by
  // their tree.
  std::map<std::string, Tally> requests;
  std::map<std::string, int> trees;
  void read_trees(std::string_view l) {
    const auto at = l.find("; read:");
    if (at == std::string_view::npos) return;
    std::string_view rest = l.substr(at + 7);
    for (;;) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
      const int n = std::atoi(std::string(rest.substr(0, 12)).c_str());
      const auto of = rest.find(" of ");
      const auto open = rest.find(" (", of == std::string_view::npos ? 0 : of);
      const auto close = rest.find(')', open == std::string_view::npos ? 0 : open);
      if (n <= 0 || of == std::string_view::npos || open == std::string_view::npos || close == std::string_view::npos)
        return;
      trees[std::string(rest.substr(of + 4, open - of - 4))] += n;
      rest.remove_prefix(close + 1);
    }
  }
  // The first number after `mark` and the words after `by` up to `end`.
  static std::pair<double, std::string> took_by(std::string_view l, std::string_view mark, std::string_view by,
                                                std::string_view end) {
    const auto at = l.find(mark);
    const double ms = std::atof(std::string(l.substr(at + mark.size())).c_str());
    std::string who;
    if (auto b = l.find(by, at); b != std::string_view::npos) {
      auto rest = l.substr(b + by.size());
      who = std::string(rest.substr(0, rest.find(end)));
    }
    return {ms, who};
  }
  static void tally(std::map<std::string, Tally>& to, const std::string& key, double ms) {
    Tally& t = to[key];
    ++t.n;
    t.longest = std::max(t.longest, ms);
  }
  // When the working set's first walk ended or stopped, ms after `origin`,
  // and its line.
  Clock::time_point origin = Clock::now();
  std::optional<double> walk_ended;
  std::string walk_line;
  void line(std::string_view l) {
    std::lock_guard g(m);
    read_trees(l);
    if (!walk_ended && (l.find("the till's working set walked: ") != std::string_view::npos ||
                        l.find("the till's working set walk stopped") != std::string_view::npos)) {
      walk_ended = ms_since(origin);
      const auto at = l.find("the till's working set walk");
      walk_line = std::string(l.substr(at));
    }
    if (auto at = l.find("a request took "); at != std::string_view::npos) {
      auto [ms, who] = took_by(l, "a request took ", " ms: ", ": ");
      tally(requests, who, ms);
    } else if (l.find("the shared connection's mutex held ") != std::string_view::npos) {
      ++holds;
      auto [ms, who] = took_by(l, "held ", " ms by ", " (it waited");
      longest_hold = std::max(longest_hold, ms);
      tally(by_holder, who, ms);
    } else if (auto at = l.find("a sync of "); at != std::string_view::npos) {
      ++syncs;
      const auto took = l.find(" took ", at);
      auto [ms, who] = took_by(l, " took ", " ms for ", ", behind");
      tally(by_sync, std::string(l.substr(at + 10, took - at - 10)) + " for " + who, ms);
    } else if (l.find("lock refused: ") != std::string_view::npos) {
      ++refusals;
    } else if (l.find("the WAL started over at ") != std::string_view::npos) {
      // The hold under the mutex, or the start over with the requests at
      // their gate (its wait), and whether the shared connection made it.
      const bool gated = l.find("copied then: ") != std::string_view::npos;
      if (gated && l.find(", not done") != std::string_view::npos) return;
      auto [ms, who] = took_by(l, gated ? "copied then: " : "to copy: ", "", "");
      starts.push_back(ms);
      if (l.find("by the shared connection") != std::string_view::npos) ++starts_shared;
    }
  }
  std::string take() {
    std::lock_guard g(m);
    char buf[160];
    std::snprintf(buf, sizeof buf, "the program's record: %d holds of the mutex over 50 ms (longest %.0f), %d syncs over 50 ms, %d lock refusals",
                  holds, longest_hold, syncs, refusals);
    std::string out = buf;
    for (const auto* part : {&by_holder, &by_sync})
      for (const auto& [who, t] : *part) {
        std::snprintf(buf, sizeof buf, "\n      %s %s: %d, longest %.0f", part == &by_holder ? "held by" : "sync of",
                      who.c_str(), t.n, t.longest);
        out += buf;
      }
    if (!starts.empty()) {
      const auto over = [&](double ms) { return std::count_if(starts.begin(), starts.end(), [&](double v) { return v > ms; }); };
      std::snprintf(buf, sizeof buf,
                    "\n      the WAL started over %zu times (%d by the shared connection): p50 %.0f, max %.0f ms (%ld "
                    "over 50, %ld over 100)",
                    starts.size(), starts_shared, pct(starts, 0.5), *std::max_element(starts.begin(), starts.end()),
                    static_cast<long>(over(50)), static_cast<long>(over(100)));
      out += buf;
    }
    for (const auto& [who, t] : requests) {
      std::snprintf(buf, sizeof buf, "\n      requests over 100 ms, %s: %d, longest %.0f", who.c_str(), t.n, t.longest);
      out += buf;
    }
    if (!trees.empty()) {
      out += "\n      pages read from the disk under the mutex:";
      const char* sep = " ";
      for (const auto& [tree, n] : trees) {
        out += sep + tree + " " + std::to_string(n);
        sep = ", ";
      }
    }
    requests.clear();
    trees.clear();
    starts.clear();
    starts_shared = 0;
    holds = syncs = refusals = 0;
    longest_hold = 0;
    by_holder.clear();
    by_sync.clear();
    return out;
  }
};

// The running program, stopped with SIGTERM when it goes away.
struct Program {
  std::unique_ptr<testing::Child> child;
  int port = 0;
  std::string device_token;
  Record record;

  Program(const fs::path& program, const fs::path& data, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + data.string(), "HOME=" + data.string()};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argv{program.string(), "--headless"};
    if (g_read_limit) argv = g_read_limit->command(argv);
    record.origin = Clock::now();
    child = std::make_unique<testing::Child>(argv, env, true);
    g_children.push_back(child->pid);
    auto line = child->line(std::chrono::seconds(300));
    if (!line) die("no boot line from " + program.string());
    const json boot = json::parse(*line);
    const std::string base = boot.at("apiBase");
    port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    device_token = boot.at("token");
    // Its log goes on after the boot line: read, or a full pipe would stop
    // the program at its next line; it goes out with the bench's errors.
    drain = std::thread([fd = child->out] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        if (::write(2, buf, static_cast<std::size_t>(n)) < 0) break;
    });
    // Its log, counted line by line and passed on.
    drain_log = std::thread([this, fd = child->err] {
      char buf[4096];
      std::string line;
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        if (::write(2, buf, static_cast<std::size_t>(n)) < 0) break;
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] != '\n') {
            line += buf[i];
            continue;
          }
          record.line(line);
          line.clear();
        }
      }
    });
  }
  std::thread drain, drain_log;
  ~Program() {
    ::kill(child->pid, SIGTERM);
    if (!child->wait_exit(std::chrono::seconds(120))) {
      std::printf("  (the program did not stop within 120 s of its stop signal: killed)\n");
      ::kill(child->pid, SIGKILL);
      (void)child->wait_exit(std::chrono::seconds(10));
    }
    if (drain.joinable()) drain.join();
    if (drain_log.joinable()) drain_log.join();
    std::erase(g_children, child->pid);
  }
};

struct Timings {
  std::vector<double> scans, pays, trips;
  // With a till's origin: each scan's and pay's (ms after the origin it
  // was sent, ms it took, a pay).
  struct Stamp {
    double at, ms;
    bool pay;
  };
  std::vector<Stamp> stamps;
  void add(const Timings& o) {
    scans.insert(scans.end(), o.scans.begin(), o.scans.end());
    pays.insert(pays.end(), o.pays.begin(), o.pays.end());
    trips.insert(trips.end(), o.trips.begin(), o.trips.end());
    stamps.insert(stamps.end(), o.stamps.begin(), o.stamps.end());
  }
};

std::string figures(const std::vector<double>& v) {
  char buf[160];
  const double top = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  const auto over = std::count_if(v.begin(), v.end(), [](double ms) { return ms > 100; });
  std::snprintf(buf, sizeof buf, "n=%-5zu p50 %7.2f  p99 %7.2f  max %7.2f  (%ld over 100 ms)", v.size(),
                pct(v, 0.5), pct(v, 0.99), top, static_cast<long>(over));
  return buf;
}

// A part's floor and the program's record beside its figures: the requests
// over 100 ms beyond the floor's longest commit in the same minutes, and the
// pay's p50 against the floor (a round trip plus a bare commit's p50).
void beside_the_floor(const Timings& t, const std::vector<double>& floor, Program& p) {
  const double top = floor.empty() ? 0 : *std::max_element(floor.begin(), floor.end());
  auto beyond = [&](const std::vector<double>& v) {
    return static_cast<long>(std::count_if(v.begin(), v.end(), [&](double ms) { return ms > 100 + top; }));
  };
  std::printf("    floor (a bare commit every %lld ms) %s\n", static_cast<long long>(bench::kTillPace.count()),
              bench::floor_figures(floor).c_str());
  std::printf("    over 100 ms beyond the floor's longest: scans %ld, pays %ld\n", beyond(t.scans), beyond(t.pays));
  if (!t.trips.empty() && !t.pays.empty()) {
    const double base = pct(t.trips, 0.5) + pct(floor, 0.5);
    std::printf("    round trip p50 %.2f; pay p50 %.2f = %.2f times the floor's %.2f\n", pct(t.trips, 0.5),
                pct(t.pays, 0.5), pct(t.pays, 0.5) / base, base);
  }
  std::printf("    %s; load %s\n", p.record.take().c_str(), load().c_str());
}

// VmRSS and VmHWM of a process, as its status gives them.
std::string resident(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return "unknown";
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    const std::string l = line;
    if (l.rfind("VmRSS:", 0) == 0 || l.rfind("VmHWM:", 0) == 0) {
      if (!out.empty()) out += ", ";
      out += l.substr(0, l.size() - 1);
    }
  }
  std::fclose(f);
  return out;
}

// A till: three scans of random items and a cash pay, again and again.
class Till {
 public:
  Till(int port, std::string token, std::int64_t variants, unsigned seed)
      : client_(port), token_(std::move(token)), pick_(1, variants), rng_(seed) {}
  // With `pace`, that long between its requests, as a cashier's come, and
  // a round trip to the program (GET /api/health) among them.
  void sale(Timings& t, std::chrono::milliseconds pace = {}) {
    auto rest = [&] {
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
    };
    for (int i = 0; i < 3; ++i) {
      auto a = client_.send(token_, "POST", "/api/sales/scan", {{"code", bench::barcode(pick_(rng_))}});
      if (a.status != 200) die("scan: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
      t.scans.push_back(a.ms);
      stamp(t, a.ms, false);
      rest();
    }
    if (pace.count() > 0) {
      auto trip = client_.send("", "GET", "/api/health");
      if (trip.status != 200) die("health: " + std::to_string(trip.status));
      t.trips.push_back(trip.ms);
      rest();
    }
    auto a = client_.send(token_, "POST", "/api/sales/pay", {{"cash_tendered", "1000000"}});
    if (a.status != 200) die("pay: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
    t.pays.push_back(a.ms);
    stamp(t, a.ms, true);
  }
  // The requests stamped from `origin` on.
  void stamp_from(Clock::time_point origin) { origin_ = origin; }
  // Sales until `stop`, `pause` between the requests of one sale and the next.
  Timings run_until(const std::atomic<bool>& stop, std::chrono::milliseconds pause = {}) {
    Timings t;
    while (!stop) {
      sale(t, pause);
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return t;
  }
  Client& client() { return client_; }

 private:
  void stamp(Timings& t, double ms, bool pay) const {
    if (origin_) t.stamps.push_back({ms_since(*origin_) - ms, ms, pay});
  }
  Client client_;
  std::string token_;
  std::uniform_int_distribution<std::int64_t> pick_;
  std::mt19937 rng_;
  std::optional<Clock::time_point> origin_;
};

std::int64_t owner_id(Client& c, const std::string& device_token) {
  const json state = c.must(device_token, "GET", "/api/auth/state");
  for (const auto& u : state["users"])
    if (u.value("role", "") == "owner") return u.at("id");
  die("no owner");
}

// The till's device has a shift open.
void ensure_shift(Client& c, const std::string& token) {
  if (c.must(token, "GET", "/api/shifts/current").is_null())
    c.must(token, "POST", "/api/shifts/open", {{"opening_float", "0"}});
}

// The file with its log, should a stop have left one.
void copy_shop(const fs::path& file, const fs::path& data) {
  fs::remove_all(data);
  fs::create_directories(data / "TarvoZemil");
  fs::copy_file(file, data / "TarvoZemil" / "tarvo.db");
  if (fs::exists(file.string() + "-wal")) fs::copy_file(file.string() + "-wal", data / "TarvoZemil" / "tarvo.db-wal");
  // The copy on the disk before the program starts: left dirty, its GiB
  // would go out while the program is timed (a sync behind it took 5 s).
  ::sync();
}

// The owner's back-office reads, each repeated in turn by a second client.
std::vector<std::string> office_reads() {
  const std::string today = time::format_date(time::today());
  const std::string year = today.substr(0, 4) + "-01-01";
  return {"/api/stock/alerts",
          "/api/invoices?page=2000",
          "/api/customers",
          "/api/customers?filter=overdue",
          "/api/dunning/due",
          "/api/customers/overdue",
          "/api/reports/dashboard",
          "/api/treasury",
          "/api/reports/sales?from=" + year + "&to=" + today,
          "/api/reports/grouped?by=item&limit=100&from=" + year + "&to=" + today,
          "/api/reports/table?kind=items&limit=100&from=" + year + "&to=" + today,
          "/api/reports/table?kind=customer_debts",
          "/api/reports/table?kind=supplier_debts",
          "/api/reports/debts",
          "/api/accounting/cost-centers/report?from=" + year + "&to=" + today,
          "/api/accounting/trial-balance",
          "/api/products?q=" + url_word("كريم 1") + "&page=2",
          "/api/reports/dead-stock?days=90&limit=200"};
}

struct Build {
  std::string label;
  fs::path program;
  fs::path ready;  // its copy with the owner set up and the books posted
  std::vector<std::string> env;  // added to the program's environment
};

// The parts of a round ONLY names (all when it is not set): "alone",
// "search", "office", "four", "backup", "import", "count".
bool runs(std::string_view part) {
  const char* only = std::getenv("ONLY");
  if (!only || !*only) return true;
  const std::string list = std::string(",") + only + ",";
  return list.find("," + std::string(part) + ",") != std::string::npos;
}

// "NAME=value NAME=value" of BEFORE_ENV or AFTER_ENV.
std::vector<std::string> env_list(const char* name) {
  std::vector<std::string> out;
  const char* v = std::getenv(name);
  if (!v) return out;
  std::string word;
  for (const char* c = v;; ++c) {
    if (*c == ' ' || *c == 0) {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
      if (*c == 0) break;
    } else {
      word += *c;
    }
  }
  return out;
}

// The first start on a copy of the shop: owner set-up and the first
// posting, timed, with the till selling until the books answer.
void prepare(Build& b, const fs::path& shop, const fs::path& dir, std::int64_t variants, bool disk_writer) {
  const fs::path data = dir / (b.label + "-ready");
  copy_shop(shop, data);
  std::printf("%s (%s): first start on a copy, load %s\n", b.label.c_str(), b.program.c_str(), load().c_str());
  std::fflush(stdout);
  const auto t0 = Clock::now();
  {
    Program p(b.program, data, b.env);
    BusyDisk busy(disk_writer, dir, data);
    bench::CommitFloor floor(dir);
    Client c(p.port);
    const std::string owner =
        c.must(p.device_token, "POST", "/api/auth/setup", {{"password", kPassword}, {"confirm", kPassword}})["token"];
    ensure_shift(c, owner);
    Till till(p.port, owner, variants, 7);
    std::atomic<bool> stop = false;
    Timings t;
    std::thread seller([&] { t = till.run_until(stop); });
    for (;;) {
      auto a = c.send(owner, "GET", "/api/accounting/trial-balance");
      if (a.status == 200) break;
      if (a.status != 409) die("books: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop = true;
    seller.join();
    // The rounds start on a fresh shift, as a shop's next day does: the
    // sales made during the posting are no one day's.
    c.must(owner, "POST", "/api/shifts/close", {{"counted_cash", "0"}});
    std::printf("  the first posting: %.1f s from the start%s; load %s\n    scans %s\n    pays  %s\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), busy.beside(),
                load().c_str(), figures(t.scans).c_str(), figures(t.pays).c_str());
    beside_the_floor(t, floor.take(), p);
    std::fflush(stdout);
  }
  b.ready = data / "TarvoZemil" / "tarvo.db";
}

// The till requests of four tills sold from the start, by window after it:
// those over 100 ms and the longest, the goal's counts, and when the
// working set's first walk ended.
void from_the_start(const Timings& all, const std::vector<double>& home, double boot_ms, double ready_ms,
                    Program& p) {
  std::printf("  from the start       boot line %.1f s; owner and four tills signed in, shifts open %.1f s\n",
              boot_ms / 1000, ready_ms / 1000);
  struct Window {
    const char* name;
    double from, to;
  };
  const Window windows[] = {
      {"0-30 s", 0, 30'000}, {"30-60 s", 30'000, 60'000}, {"60-180 s", 60'000, 180'000}, {"after 180 s", 180'000, 1e18}};
  for (const Window& w : windows) {
    int n = 0, over = 0;
    double longest = 0;
    const char* what = "";
    for (const auto& s : all.stamps) {
      if (s.at < w.from || s.at >= w.to) continue;
      ++n;
      if (s.ms > 100) ++over;
      if (s.ms > longest) {
        longest = s.ms;
        what = s.pay ? "a pay" : "a scan";
      }
    }
    std::printf("    %-12s till requests %5d, over 100 ms %4d, the longest %7.0f (%s)\n", w.name, n, over, longest, what);
  }
  const auto over_1s = std::count_if(all.stamps.begin(), all.stamps.end(), [](const auto& s) { return s.ms > 1000; });
  const auto over_300 = std::count_if(all.stamps.begin(), all.stamps.end(),
                                      [](const auto& s) { return s.at >= 60'000 && s.ms > 300; });
  std::printf("    over 1 s after the boot line: %ld; over 300 ms from 60 s on: %ld\n", static_cast<long>(over_1s),
              static_cast<long>(over_300));
  std::printf("    scans %s\n    pays  %s\n    home screen reads  %s\n", figures(all.scans).c_str(),
              figures(all.pays).c_str(), figures(home).c_str());
  std::lock_guard g(p.record.m);
  if (p.record.walk_ended)
    std::printf("    the working set's first walk ended %.1f s after the start: %s\n", *p.record.walk_ended / 1000,
                p.record.walk_line.c_str());
  else
    std::printf("    the working set's first walk had not ended\n");
}

// ONLY names `part` itself (a part that does not run unasked).
bool named(std::string_view part) {
  const char* only = std::getenv("ONLY");
  return only && *only && runs(part);
}

void round(const Build& b, const fs::path& dir, std::int64_t variants, int sales, bool disk_writer) {
  const fs::path data = dir / "run";
  copy_shop(b.ready, data);
  // From the start: four tills from the boot line on, the shop's files out
  // of the kernel's cache as after a reboot.
  const bool from_start = g_limit_asked ? runs("start") : named("start");
  if (from_start) {
    const fs::path db = data / "TarvoZemil" / "tarvo.db";
    bench::drop_from_cache({db, db.string() + "-wal"});
  }
  Program p(b.program, data, b.env);
  const double boot_ms = ms_since(p.record.origin);
  BusyDisk busy(disk_writer, dir, data);
  bench::CommitFloor floor(dir);
  constexpr std::chrono::milliseconds kPace{100};
  Client c(p.port);
  const std::int64_t owner_user = owner_id(c, p.device_token);
  const std::string owner =
      c.must(p.device_token, "POST", "/api/auth/sign-in", {{"user_id", owner_user}, {"secret", kPassword}})["token"];
  ensure_shift(c, owner);
  // The four tills' sessions, each on a device and a shift of its own.
  std::vector<std::string> tokens;
  auto four_tills = [&] {
    if (!tokens.empty()) return;
    tokens.push_back(owner);
    for (int d = 1; d < 4; ++d) {
      const json made =
          c.must(owner, "POST", "/api/devices", {{"name", "كاشير " + std::to_string(d)}, {"user_id", owner_user}});
      const json paired = c.must("", "POST", "/api/pair", {{"code", made["pairing"]["code"]}});
      const std::string session = c.must(paired["token"], "POST", "/api/auth/sign-in",
                                         {{"user_id", owner_user}, {"secret", kPassword}})["token"];
      ensure_shift(c, session);
      tokens.push_back(session);
    }
  };
  // Four tills at a cashier's pace and the owner's home screen every 2 s,
  // for `ms`; the tills' requests stamped from `origin` when given.
  auto sell_four = [&](double ms, std::optional<Clock::time_point> origin, std::vector<double>& home) {
    std::atomic<bool> stop = false;
    std::vector<Timings> each(tokens.size());
    std::vector<std::thread> tills;
    for (std::size_t k = 0; k < tokens.size(); ++k)
      tills.emplace_back([&, k] {
        Till t(p.port, tokens[k], variants, static_cast<unsigned>(100 + k));
        if (origin) t.stamp_from(*origin);
        each[k] = t.run_until(stop, std::chrono::milliseconds(100));
      });
    const auto t0 = Clock::now();
    Client o(p.port);
    while (ms_since(t0) < ms) {
      for (const char* path : {"/api/stock/alerts", "/api/reports/dashboard"}) {
        auto a = o.send(owner, "GET", path);
        if (a.status != 200) die(std::string("home screen ") + path + ": " + std::to_string(a.status));
        home.push_back(a.ms);
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    stop = true;
    for (auto& th : tills) th.join();
    Timings all;
    for (const auto& t : each) all.add(t);
    return all;
  };
  std::printf("%s: load %s%s%s\n", b.label.c_str(), load().c_str(), busy.beside(),
              g_read_limit && g_read_limit->on() ? ", reads limited" : "");
  if (from_start) {
    four_tills();
    const double ready_ms = ms_since(p.record.origin);
    const char* start_seconds = std::getenv("START_SECONDS");
    const double until_ms = 1000.0 * (start_seconds ? std::atof(start_seconds) : 240);
    std::vector<double> home;
    const Timings all = sell_four(std::max(0.0, until_ms - ready_ms), p.record.origin, home);
    from_the_start(all, home, boot_ms, ready_ms, p);
    beside_the_floor(all, floor.take(), p);
  }
  Till till(p.port, owner, variants, 11);
  (void)floor.take();
  (void)p.record.take();
  if (runs("alone")) {
    Timings t;
    for (int i = 0; i < sales; ++i) till.sale(t, kPace);
    std::printf("  the till alone       scans %s\n                       pays  %s\n                       trips %s\n",
                figures(t.scans).c_str(), figures(t.pays).c_str(), figures(t.trips).c_str());
    beside_the_floor(t, floor.take(), p);
  }
  // The till's name search, a keystroke at a time: a key in every name, in
  // a few, in none.
  // The generator's names: "لون" in every shade, "كريم" and "ماسكرا" on
  // half the products (after "روج" and "شامبو" in the list's order),
  // "ماسكرا" alone holding "س" (the last quarter), no name holding "ز" nor
  // "زيتون".
  for (const char* q : {"ل", "كريم 1233", "ك", "س", "ز", "زيتون"}) {
    if (!runs("search")) break;
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      auto a = c.send(owner, "GET", "/api/products?q=" + url_word(q) + "&per_page=8&count=false");
      if (a.status != 200) die("search: " + std::to_string(a.status));
      ms.push_back(a.ms);
    }
    std::printf("  search q=%-12s  %s\n", q, figures(ms).c_str());
  }
  // The till while the owner's second client repeats each read.
  if (runs("office")) {
    const auto reads = office_reads();
    std::map<std::string, std::vector<double>> read_ms;
    std::atomic<bool> stop = false;
    std::atomic<int> turns = 0;
    std::thread office([&] {
      Client o(p.port);
      while (!stop) {
        for (const auto& path : reads) {
          auto a = o.send(owner, "GET", path);
          if (a.status != 200) die("GET " + path + ": " + std::to_string(a.status) + " " + a.body.dump().substr(0, 200));
          read_ms[path].push_back(a.ms);
        }
        ++turns;
      }
    });
    Timings t;
    for (int i = 0; i < sales; ++i) till.sale(t);
    // At least three turns of every read.
    while (turns < 3) till.sale(t);
    stop = true;
    office.join();
    std::printf("  beside the office    scans %s\n                       pays  %s\n", figures(t.scans).c_str(),
                figures(t.pays).c_str());
    beside_the_floor(t, floor.take(), p);
    for (const auto& path : reads)
      std::printf("    %-72.72s median %8.1f  max %8.1f\n", path.c_str(), pct(read_ms[path], 0.5),
                  *std::max_element(read_ms[path].begin(), read_ms[path].end()));
  }
  // The search's and the office's floor and record went with the office.
  (void)floor.take();
  (void)p.record.take();
  // Four tills, each on a device and a shift of its own, 100 ms between
  // their requests, and the owner's home screen read every 2 s.
  if (runs("four")) {
    four_tills();
    std::vector<double> home;
    const char* four_seconds = std::getenv("FOUR_SECONDS");
    const double four_ms = four_seconds ? 1000.0 * std::atof(four_seconds) : 1000.0 * sales / 10;
    const Timings all = sell_four(four_ms, std::nullopt, home);
    std::printf("  four tills           scans %s\n                       pays  %s\n    home screen reads  %s\n",
                figures(all.scans).c_str(), figures(all.pays).c_str(), figures(home).c_str());
    beside_the_floor(all, floor.take(), p);
  }
  // The till at its pace beside a manual backup of the shop, from its start
  // to its answer.
  if (runs("backup")) {
    std::atomic<bool> stop = false;
    Timings t;
    std::thread seller([&] { t = till.run_until(stop, kPace); });
    Client o(p.port);
    const auto a = o.send(owner, "POST", "/api/backup/run");
    stop = true;
    seller.join();
    if (a.status != 200 || !a.body.value("ok", false)) die("backup: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
    std::printf("  beside a backup (%.1f s) scans %s\n                       pays  %s\n", a.ms / 1000,
                figures(t.scans).c_str(), figures(t.pays).c_str());
    beside_the_floor(t, floor.take(), p);
  }
  // The till at its pace beside the shop's own long writes, each from its
  // request to its answer: an items import of 20,000 lines from another
  // program (its backup, then its writing) and a whole shop's count started
  // (cancelled after, for the next round).
  auto beside = [&](const char* what, const std::function<double()>& work) {
    std::atomic<bool> stop = false;
    Timings t;
    std::thread seller([&] { t = till.run_until(stop, kPace); });
    const double took = work();
    stop = true;
    seller.join();
    std::printf("  beside %s (%.1f s) scans %s\n                       pays  %s\n", what, took / 1000,
                figures(t.scans).c_str(), figures(t.pays).c_str());
    beside_the_floor(t, floor.take(), p);
  };
  if (runs("import")) {
    Client o(p.port);
    const auto up = o.upload(owner, "/api/legacy/files?name=items.csv", bench::legacy_item_file(20'000));
    if (up.status != 200) die("upload: " + std::to_string(up.status) + " " + up.body.dump().substr(0, 300));
    const std::string id = up.body.at("id");
    (void)floor.take();
    (void)p.record.take();
    beside("an items import", [&] {
      const auto a = o.send(owner, "POST", "/api/legacy/files/" + id + "/commit",
                            {{"include", {{"matched", true}}}, {"confirm_unusual", true}});
      if (a.status != 200) die("import: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
      return a.ms;
    });
  }
  if (runs("count")) {
    Client o(p.port);
    std::int64_t count = 0;
    beside("a whole shop's count started", [&] {
      const auto a = o.send(owner, "POST", "/api/stock-counts", json::object());
      if (a.status != 200) die("count: " + std::to_string(a.status) + " " + a.body.dump().substr(0, 300));
      count = a.body.at("id");
      return a.ms;
    });
    o.must(owner, "POST", "/api/stock-counts/" + std::to_string(count) + "/cancel");
  }
  std::printf("  the program's resident memory %s\n", resident(p.child->pid).c_str());
  if (busy.writer) std::printf("  the disk writer wrote %lld MiB\n", static_cast<long long>(busy.writer->mib()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool disk_writer = bench::take_flag(argc, argv, "--disk-writer");
  g_busy_disk = bench::take_flag(argc, argv, "--busy-disk");
  // --ready: SHOP has its owner set up and its books posted (a copy an
  // earlier run kept with --keep): every build's rounds start on copies of
  // it, without the first posting.
  const bool given_ready = bench::take_flag(argc, argv, "--ready");
  const bool keep = bench::take_flag(argc, argv, "--keep");
  const auto limit = bench::take_value(argc, argv, "--read-limit");
  std::optional<bench::ReadLimitAsked> asked;
  if (limit && !(asked = bench::parse_read_limit(*limit))) die("--read-limit READS_PER_S[,BYTES_PER_S]: " + *limit);
  g_limit_asked = asked.has_value();
  if (argc < 2)
    die("usage: bench_office_bench [--disk-writer | --busy-disk] [--read-limit READS_PER_S[,BYTES_PER_S]] [--keep] "
        "[--ready] SHOP [ROUNDS [SALES]]");
  std::atexit(kill_children);
  const fs::path shop = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const int sales = argc > 3 ? std::atoi(argv[3]) : 150;
  if (!fs::exists(shop)) die(shop.string() + " does not exist");
  const std::optional<fs::path> ready = given_ready ? std::optional<fs::path>(shop) : std::nullopt;
  // A folder of its own: two runs at once never share their copies.
  std::string tmpl = (fs::temp_directory_path() / "tarvo-office-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("no temporary folder");
  const fs::path dir = tmpl;
  if (asked) {
    g_read_limit.emplace(*asked, dir);
    std::printf("%s\n", g_read_limit->said().c_str());
  }
  std::int64_t variants = 0;
  {
    auto reader = bench::must(db::open_reader(shop));
    variants = bench::must(reader.one<std::int64_t>("SELECT MAX(id) FROM variants")).value_or(0);
  }
  std::vector<Build> builds;
  const char* before = std::getenv("BEFORE_PROGRAM");
  if (before) builds.push_back({"before", before, {}, env_list("BEFORE_ENV")});
  const char* after = std::getenv("PROGRAM");
  builds.push_back({"after", after ? fs::path(after) : testing::program_path(), {}, env_list("AFTER_ENV")});
  for (Build& b : builds) {
    if (ready) b.ready = *ready;
    else prepare(b, shop, dir, variants, disk_writer);
  }
  for (int r = 1; r <= rounds; ++r) {
    std::printf("round %d\n", r);
    for (const Build& b : builds) round(b, dir, variants, sales, disk_writer);
  }
  if (keep) {
    for (const Build& b : builds) std::printf("kept: %s's posted copy %s\n", b.label.c_str(), b.ready.c_str());
    fs::remove_all(dir / "run");
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
