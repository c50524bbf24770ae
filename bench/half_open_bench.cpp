// The till's scan under connections that never finish their headers: 200
// from one address and 50 from five others (127.0.0.2 and up count as the
// shop network), each sending part of a request line, and reopened as soon
// as the server drops it. One client on 127.0.0.1 (the main device) scans
// meanwhile. Then other programs on the main device hold 16 half-sent heads
// and eight network addresses the network's 128, all reopened at once, while
// the main device scans on a fresh connection each time. Prints the scan's
// median and 99th percentile, quiet and under each load.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stock/stock.h"
#include "testing/api_server.h"
#include "testing/peer_socket.h"
#include "testing/people.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

template <class R>
auto must(R r) {
  if (!r) throw std::runtime_error(error::diagnostic(r.error()));
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

// A connection that sends part of a request line and headers, then nothing.
int half_open(const std::string& from, int port) {
  int fd = testing::connect_from(from, port);
  if (fd < 0) return -1;
  const char part[] = "POST /api/sales/scan HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  (void)!::send(fd, part, sizeof part - 1, MSG_NOSIGNAL);
  return fd;
}

// Holds `count` half-open connections from `from`, reopening each one the
// server closes, until `stop`.
void attacker(const std::string& from, int count, int port, const std::atomic<bool>& stop,
              std::atomic<long>& reopened) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(half_open(from, port));
  while (!stop.load()) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    ::poll(p.data(), p.size(), 50);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      bool gone = fds[i] < 0;
      if (!gone && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[512];
        gone = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) <= 0;
      }
      if (gone) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = half_open(from, port);
        ++reopened;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  int failed = 0;
};

Figures scans(testing::ApiServer& api, const std::string& token, int n) {
  std::vector<double> lat;
  const std::string body = R"({"code":"6221000000017"})";
  for (int i = 0; i < n; ++i) {
    auto a = Clock::now();
    auto r = api.send_as(token, "POST", "/api/sales/scan", body);
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    if (r.status != 200) std::fprintf(stderr, "scan answered %d: %s\n", r.status, r.body.c_str());
  }
  std::sort(lat.begin(), lat.end());
  return {lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back()};
}

// Each scan on a connection of its own, as a window opening one would.
Figures fresh_scans(testing::ApiServer& api, const std::string& token, int n) {
  std::vector<double> lat;
  const std::string body = R"({"code":"6221000000017"})";
  const std::string request = "POST /api/sales/scan HTTP/1.1\r\nHost: " + api.host() +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    auto a = Clock::now();
    std::string answer;
    try {
      answer = api.raw(request);
    } catch (const std::exception& e) {
      answer = e.what();
    }
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    if (!answer.starts_with("HTTP/1.1 200")) {
      std::fprintf(stderr, "scan answered: %.80s\n", answer.c_str());
      ++failed;
    }
  }
  std::sort(lat.begin(), lat.end());
  return {lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back(), failed};
}

}  // namespace

int main() {
  testing::ApiServer api;
  Actor owner;
  {
    std::lock_guard l(api.state().db->mutex);
    Db& db = api.db();
    owner = testing::owner(db);
    const char* now = "2026-01-01T08:00:00.000Z";
    must(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('شامبو', ?1, ?1)", now));
    std::int64_t pid = db.last_insert_rowid();
    must(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                 "price_piasters, price_cost_piasters, active, created_at, updated_at) "
                 "VALUES (?1, '', '', 'S-1', '6221000000017', 400, 1000, 400, 1, ?2, ?2)",
                 pid, now));
    must(stock::receive(db, owner, db.last_insert_rowid(), {"1000000", "", "", ""}));
  }
  const std::string token = api.sign_in(owner.user_id);
  constexpr int kScans = 2000;
  scans(api, token, 200);  // warm up
  Figures quiet = scans(api, token, kScans);

  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  std::vector<std::thread> attackers;
  attackers.emplace_back(attacker, "127.0.0.2", 200, api.port(), std::cref(stop), std::ref(reopened));
  for (int a = 3; a <= 7; ++a)
    attackers.emplace_back(attacker, "127.0.0." + std::to_string(a), 10, api.port(), std::cref(stop),
                           std::ref(reopened));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Figures loaded = scans(api, token, kScans);
  stop = true;
  for (auto& t : attackers) t.join();
  attackers.clear();

  Figures fresh_quiet = fresh_scans(api, token, kScans);
  stop = false;
  std::atomic<long> reopened_held{0};
  for (int a = 1; a <= 9; ++a)
    attackers.emplace_back(attacker, "127.0.0." + std::to_string(a), 16, api.port(), std::cref(stop),
                           std::ref(reopened_held));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Figures held = fresh_scans(api, token, kScans);
  stop = true;
  for (auto& t : attackers) t.join();

  std::printf("scan, quiet:                      median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              quiet.median_ms, quiet.p99_ms, quiet.max_ms);
  std::printf("scan, 250 half-open (reopened):   median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              loaded.median_ms, loaded.p99_ms, loaded.max_ms);
  std::printf("half-open connections reopened after the server dropped them: %ld\n", reopened.load());
  std::printf("scan on a fresh connection, quiet: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              fresh_quiet.median_ms, fresh_quiet.p99_ms, fresh_quiet.max_ms);
  std::printf("scan on a fresh connection, 16 local half-sent heads + 128 network ones (reopened):\n"
              "                                  median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              held.median_ms, held.p99_ms, held.max_ms);
  std::printf("scans not answered 200 while these held: %d of %d\n", held.failed, kScans);
  std::printf("heads reopened after the server dropped them: %ld\n", reopened_held.load());
  return loaded.p99_ms < 20.0 && held.p99_ms < 20.0 && held.failed == 0 ? 0 : 1;
}
