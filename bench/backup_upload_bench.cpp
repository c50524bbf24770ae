// An upload of a real backup of years of trade over HTTP, streamed to disk
// by POST /api/backup/upload: its time and the server's peak memory, and
// the till's barcode look-ups over HTTP while the upload runs:
//   bench_backup_upload_bench [INVOICES [VARIANTS]]
// The defaults are five years of trade: 1,750,000 invoices, 100,000
// variants.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "api/backup_routes.h"
#include "testing/api_server.h"
#include "testing/peer_socket.h"
#include "testing/people.h"
#include "testing/till_data.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

// Writing 5 to clear_refs makes Linux set the process's peak resident size (VmHWM) back to its
// present size, so a later peak_mib covers only what happened since.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
  // The kernel gives the figure in kB after a six-character label; atof skips the padding and
  // stops at the unit, so "VmHWM: 204800 kB" comes back as 200. Without such a line the answer is
  // 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
// The resident kilobytes of one kind ("RssAnon:", "RssFile:") now.
double rss_mib(std::string_view kind) {
  // The kind must carry its colon: atof starts right behind it and would read a leftover colon as
  // 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(kind)) return std::atof(line.c_str() + kind.size()) / 1024.0;
  return 0;
}
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  testing::TillDataSize size{.variants = 100'000, .invoices = 1'750'000};
  if (argc > 1) size.invoices = std::atoll(argv[1]);
  if (argc > 2) size.variants = std::atoll(argv[2]);
  testing::ApiServer api(std::nullopt, {"tarvo://localhost"},
                         [](api::AppState& s) { s.backups = api::backup_routes::local_backups(); });
  std::int64_t owner_id = 0;
  {
    // The requests share this connection, so the direct writes hold its mutex; the scope ends
    // before sign_in and the backup job run.
    std::lock_guard l(api.state().db->mutex);
    if (!testing::fill_till_data(api.db(), size)) return 1;
    testing::set_up_owner(api.db(), "ShopOwner#2026x");
    owner_id = api.db().one<std::int64_t>("SELECT id FROM users WHERE role = 'owner'").value().value();
  }
  std::string token = api.sign_in(owner_id);
  // Made directly: over HTTP a backup of years outlasts the test client's time-out.
  auto run = api::backup_routes::run_backup_job(api.state(), "manual");
  if (!run || !run->ok || !run->record) {
    std::fprintf(stderr, "backup failed\n");
    return 1;
  }
  auto file = std::filesystem::path(run->record->folder) / run->record->file_name;
  auto bytes = std::filesystem::file_size(file);
  std::printf("backup of %lld invoices: %.0f MiB\n", static_cast<long long>(size.invoices),
              bytes / 1048576.0);

  // The till's scans, first alone, then while the upload runs.
  std::atomic<bool> stop = false;
  std::atomic<bool> uploading = false;
  // Only the till thread appends to these two lists, and main reads them after joining it, so they
  // need no lock.
  std::vector<double> alone_ms, scan_ms;
  std::thread till([&] {
    httplib::Client c("127.0.0.1", api.port());
    httplib::Headers h{{"Host", api.host()}, {"Authorization", "Bearer " + token}};
    std::int64_t n = 0;
    while (!stop) {
      char code[24];  // room for any long long, as the format allows
      // Thirteen digits: n = 0 gives 2900000000001, and the remainder brings the number back to 1
      // after the last variant.
      std::snprintf(code, sizeof code, "29%011lld", static_cast<long long>(n++ % size.variants + 1));
      // Read before the request, so a look-up that straddles the start of the upload still counts
      // as one made alone.
      const bool during = uploading;
      auto t = Clock::now();
      auto r = c.Get((std::string("/api/variants/lookup?code=") + code).c_str(), h);
      if (r && r->status == 200) (during ? scan_ms : alone_ms).push_back(seconds_since(t) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  uploading = true;

  reset_peak();
  // Straight after the reset the peak is simply the current resident size, which makes it the
  // baseline.
  double before = peak_mib();
  // Sampled, to tell the heap from mapped file pages.
  std::atomic<bool> sampling = true;
  // The sampler thread alone updates the two peaks while it runs; main prints them after the join.
  // Starting anon_peak at the baseline keeps it from ending below it.
  double anon_before = rss_mib("RssAnon:"), anon_peak = anon_before, file_peak = 0;
  std::thread sampler([&] {
    while (sampling) {
      anon_peak = std::max(anon_peak, rss_mib("RssAnon:"));
      file_peak = std::max(file_peak, rss_mib("RssFile:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto t = Clock::now();
  // A raw socket, so only the server's memory can grow with the body.
  int fd = testing::connect_from("127.0.0.1", api.port());
  // "Connection: close" is what ends the reading loop further down, which receives until the
  // server closes.
  std::string head = "POST /api/backup/upload HTTP/1.1\r\nHost: " + api.host() +
                     "\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
  auto send_all = [&](const char* p, std::size_t n) {
    while (n > 0) {
      // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into an error return; otherwise SIGPIPE would end the process.
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  // A failed connection doesn't return here: both threads must be joined before main leaves, since
  // destroying a joinable std::thread terminates the program. The empty answer is reported after
  // the joins.
  bool sent_ok = fd >= 0 && send_all(head.data(), head.size());
  {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (sent_ok && in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read falls short and fails the stream, but gcount still holds the tail: a file of
      // 2.5 MiB goes out as 1, 1 and 0.5.
      if (in.gcount() > 0) sent_ok = send_all(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  std::string answer;
  char piece[4096];
  for (ssize_t r; fd >= 0 && (r = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, r);
  if (fd >= 0) ::close(fd);
  double upload_s = seconds_since(t);
  double peak = peak_mib();
  sampling = false;
  sampler.join();
  stop = true;
  till.join();
  if (!sent_ok || !answer.starts_with("HTTP/1.1 200")) {
    std::fprintf(stderr, "upload failed: %s\n", answer.c_str());
    return 1;
  }
  std::printf("upload: %.1f s, peak memory %.0f MiB (%.0f MiB before it)\n", upload_s, peak, before);
  std::printf("sampled peaks: heap %.0f MiB (%.0f MiB before it), mapped files %.0f MiB\n", anon_peak,
              anon_before, file_peak);
  auto report = [](const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    // The index is cut down to a whole number: for 200 samples p99 takes 0.99 * 199 = 197.01, so
    // element 197 of the sorted list.
    auto pct = [&](double p) { return ms.empty() ? 0 : ms[std::size_t(p * (ms.size() - 1))]; };
    std::printf("till look-ups %s: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(),
                pct(0.5), pct(0.99), ms.empty() ? 0 : ms.back());
  };
  report("alone", alone_ms);
  report("during the upload", scan_ms);
  return 0;
}
