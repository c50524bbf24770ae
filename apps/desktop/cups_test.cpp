// The system-printer path against a real CUPS scheduler: each test starts
// its own cupsd in a temp folder, listening on a unix socket there, with two
// queues whose devices are files in that folder. The print routes run with
// the shell's CUPS bridge, so a receipt goes route -> print job -> libcups ->
// cupsd -> file, and the file must hold the exact ESC/POS bytes.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spng.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/desktop/native.h"
#include "core/sales/escpos.h"
#include "testing/api_server.h"
#include "testing/temp_dir.h"

namespace tarvo::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

std::optional<fs::path> find_cupsd() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/local/sbin"}) {
    fs::path p = fs::path(dir) / "cupsd";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

void write_file(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scheduler of our own: config, spool, logs, socket and the queues'
// output files all live in one temp folder.
class Scheduler {
 public:
  static constexpr const char* kQueues[] = {"Receipt_80", "Kitchen"};

  // Empty when it is up; otherwise why not, with the scheduler's own log.
  std::string start(const fs::path& cupsd) {
    fs::path root = dir_.path();
    socket_ = root / "cups.sock";
    if (socket_.native().size() >= sizeof(sockaddr_un{}.sun_path))
      return "temp folder path too long for a unix socket: " + socket_.string();
    for (const char* d : {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "logs", "out"})
      fs::create_directories(root / d);
    // The scheduler runs its filters as lp: they must reach the folder and
    // the copy filter, and may write the output folder.
    ::chmod(root.c_str(), 0755);
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
      const passwd* lp = ::getpwnam("lp");
      if (!lp) return "no user lp on this machine";
      if (::chown((root / "out").c_str(), lp->pw_uid, lp->pw_gid) != 0)
        return "cannot hand the output folder to lp";
    }

    std::string files = "ServerRoot " + (root / "conf").string() + "\n" +
                        "RequestRoot " + (root / "spool").string() + "\n" +
                        "TempDir " + (root / "spool/tmp").string() + "\n" +
                        "CacheDir " + (root / "cache").string() + "\n" +
                        "StateDir " + (root / "state").string() + "\n" +
                        "ErrorLog " + (root / "logs/error_log").string() + "\n" +
                        "AccessLog " + (root / "logs/access_log").string() + "\n" +
                        "PageLog " + (root / "logs/page_log").string() + "\n" +
                        "Printcap " + (root / "state/printcap").string() + "\n" +
                        "FileDevice Yes\nSystemGroup root\n";
    if (root_user) files += "User lp\nGroup lp\n";
    write_file(root / "conf/cups-files.conf", files, 0644);
    write_file(root / "conf/cupsd.conf",
               "Listen " + socket_.string() +
                   "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultShared No\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n",
               0644);
    // CUPS 2.4 hands a job to a file: device only as the output of its last
    // filter, and a queue without any (a bare raw queue) leaves the file
    // empty. So each queue accepts raw jobs through one filter that copies
    // them unchanged.
    write_file(root / "copy-job",
               "#!/bin/sh\nif [ $# -ge 6 ]; then exec cat -- \"$6\"; else exec cat; fi\n", 0755);
    std::string printers;
    for (const char* q : kQueues) {
      printers += std::string("<Printer ") + q + ">\nInfo " + q + "\nDeviceURI file://" +
                  output(q).string() + "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
      write_file(root / "conf/ppd" / (std::string(q) + ".ppd"),
                 "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                 "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
                 "*PCFileName: \"RECEIPT.PPD\"\n*Manufacturer: \"Generic\"\n"
                 "*Product: \"(Receipt)\"\n*ModelName: \"Receipt\"\n*ShortNickName: \"Receipt\"\n"
                 "*NickName: \"Receipt\"\n*PSVersion: \"(3010.000) 0\"\n"
                 "*cupsFilter: \"application/vnd.cups-raw 0 " +
                     (root / "copy-job").string() + "\"\n",
                 0644);
    }
    write_file(root / "conf/printers.conf", printers, 0600);

    std::string conf = (root / "conf/cupsd.conf").string();
    std::string cfiles = (root / "conf/cups-files.conf").string();
    std::string out = (root / "logs/cupsd.out").string();
    std::string prog = cupsd.string();
    char* argv[] = {prog.data(), const_cast<char*>("-f"), const_cast<char*>("-c"), conf.data(),
                    const_cast<char*>("-s"), cfiles.data(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      // Dies with the test even when the test itself is killed.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execv(argv[0], argv);
      ::_exit(127);
    }

    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "cupsd exited at start (status " + std::to_string(status) + "): " + logs();
      }
      if (accepts()) return "";
      std::this_thread::sleep_for(50ms);
    }
    return "cupsd did not listen on " + socket_.string() + " within 20 s: " + logs();
  }

  ~Scheduler() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  const fs::path& socket() const { return socket_; }
  fs::path output(const std::string& queue) const { return dir_ / "out" / (queue + ".bin"); }

  // The scheduler's output and the end of its error log, for failures.
  std::string logs() const {
    std::string err = read_file(dir_ / "logs/error_log");
    if (err.size() > 4000) err = err.substr(err.size() - 4000);
    return read_file(dir_ / "logs/cupsd.out") + "\n" + err;
  }

  // The queue's file once it holds `want`; what it holds after 20 s else.
  std::string wait_for(const std::string& queue, const std::string& want) const {
    std::string got;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      got = read_file(output(queue));
      if (got == want) break;
      std::this_thread::sleep_for(25ms);
    }
    return got;
  }

 private:
  bool accepts() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socket_.c_str(), socket_.native().size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  tarvo::testing::TempDir dir_;
  fs::path socket_;
  pid_t pid_ = -1;
};

// An 8-bit grey PNG of receipt-like bars.
std::string receipt_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px[static_cast<std::size_t>(y) * w + x] = ((x / 7 + y / 5) % 3 == 0) ? 0 : 255;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  std::string out;
  if (spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &size, &err);
    if (buf) out.assign(static_cast<const char*>(buf), size);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class RealCups : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cupsd = find_cupsd();
    ASSERT_TRUE(cupsd) << "cupsd is not installed (scripts/setup installs cups-daemon)";
    std::string why = cups.start(*cupsd);
    ASSERT_EQ(why, "") << "the test scheduler could not start";
    // The standard way to point libcups at a scheduler; the server's
    // workers read it when they first talk to CUPS.
    const char* old = std::getenv("CUPS_SERVER");
    if (old) saved_server = old;
    ::setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    api.emplace(std::nullopt, std::vector<std::string>{"tarvo://localhost"},
                [](api::AppState& s) { s.printers = std::make_shared<CupsPrinters>(); });
    owner = api->sign_in(api->add_user("صاحب المحل", true));
  }
  void TearDown() override {
    api.reset();
    if (saved_server) ::setenv("CUPS_SERVER", saved_server->c_str(), 1);
    else ::unsetenv("CUPS_SERVER");
  }

  tarvo::testing::HttpAnswer as(const std::string& method, const std::string& path,
                                const std::string& body = "") {
    return api->send_as(owner, method, path, body);
  }
  void use_queue(const std::string& name) {
    json p = {{"kind", "system"}, {"system_name", name},  {"network_address", ""},
              {"paper_mm", 80},   {"auto_print", true},   {"cut", true},
              {"open_drawer_on_cash", true}};
    auto a = as("PUT", "/api/settings/printer", p.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  }

  Scheduler cups;
  std::optional<std::string> saved_server;
  std::optional<tarvo::testing::ApiServer> api;
  std::string owner;
};

TEST_F(RealCups, ThePrinterListNamesTheSchedulersQueues) {
  auto a = as("GET", "/api/printers");
  ASSERT_EQ(a.status, 200);
  auto names = json::parse(a.body)["printers"].get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kitchen", "Receipt_80"})) << cups.logs();
}

TEST_F(RealCups, AReceiptAndADrawerPulseArriveInTheQueuesFileByteForByte) {
  use_queue("Receipt_80");
  // 576 x 2000 dots: a job of more than two write pieces.
  const std::string png = receipt_png(576, 2000);
  std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  auto bitmap = escpos::decode_receipt_image(s, 576, escpos::kThreshold);
  ASSERT_TRUE(bitmap);
  const Bytes job = escpos::receipt_job(*bitmap, true, true);
  ASSERT_GT(job.size(), 2 * kPrintPiece);

  auto a = as("POST", "/api/print/receipt?open_drawer=true", png);
  ASSERT_EQ(a.status, 200) << a.body;
  std::string got = cups.wait_for("Receipt_80", text(job));
  EXPECT_EQ(got.size(), job.size()) << cups.logs();
  EXPECT_TRUE(got == text(job)) << "the printed bytes differ from the job";

  // The pulse alone is a job of its own; the file holds only it.
  auto d = as("POST", "/api/print/drawer", "{}");
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(cups.wait_for("Receipt_80", text(escpos::drawer_kick_bytes())),
            text(escpos::drawer_kick_bytes()))
      << cups.logs();
  // Nothing reached the other queue.
  EXPECT_EQ(read_file(cups.output("Kitchen")), "");
}

TEST_F(RealCups, AQueueTheSchedulerDoesNotKnowAnswers503NamingIt) {
  use_queue("Gone");
  auto a = as("POST", "/api/print/receipt", receipt_png(200, 40));
  EXPECT_EQ(a.status, 503) << a.body;
  auto body = json::parse(a.body);
  EXPECT_EQ(body["error"]["code"], "printer");
  EXPECT_EQ(body["error"]["message"],
            "الطابعة «Gone» مش بترد. اتأكد إنها شغالة ومتوصلة وفيها ورق، وجرّب تاني.");
  for (const char* q : Scheduler::kQueues) EXPECT_EQ(read_file(cups.output(q)), "") << q;
}

}  // namespace
}  // namespace tarvo::native
