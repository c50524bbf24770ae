// The print job against real loopback sockets: a listener that plays the
// network printer, a port nobody listens on, a printer that never reads.
#include "api/print_jobs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include <spdlog/spdlog.h>

#include "api/frame/lib.h"
#include "testing/log_capture.h"
#include "testing/loopback_printer.h"

namespace tarvo::api::sales_routes {
namespace print_jobs_test {

using testing::LogCapture;

using namespace std::chrono_literals;
using receipts::PrinterKind;
using testing::LoopbackPrinter;

// A repeatable job whose bytes depend on their position: 0, 131, then 262 & 0xFF = 6. The i / 251
// term shifts the sequence as it goes, so it does not simply repeat every 256 bytes, and a lost or
// repeated block shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return v;
}

// Records what the system printer would have received.
struct RecordingBridge : PrinterBridge {
  std::string printer;
  std::vector<std::uint8_t> bytes;
  // When set, print_raw still records the job and then fails with this text.
  std::optional<Failure> refuse;
  // Throws before anything is recorded, to play a fault of the bridge instead of a printer's
  // refusal.
  bool crash = false;
  std::expected<void, Failure> print_raw(const std::string& p,
                                         std::span<const std::uint8_t> b) override {
    if (crash) throw std::runtime_error("driver crashed");
    printer = p;
    bytes.assign(b.begin(), b.end());
    if (refuse) return std::unexpected(*refuse);
    return {};
  }
};

// The default database and sign-in state only fill the constructor; run_print_job reads nothing
// but the printers from the state.
AppState state_with(std::shared_ptr<PrinterBridge> bridge) {
  auto db = std::make_shared<Database>();
  return AppState::make(db, std::make_shared<auth::AuthState>(), guard::GuardConfig{})
      .with_printers(std::move(bridge));
}

receipts::PrinterSettings target(PrinterKind kind, std::string name = "", std::string addr = "") {
  receipts::PrinterSettings s;
  s.kind = kind;
  s.system_name = std::move(name);
  s.network_address = std::move(addr);
  return s;
}

TEST(NetworkPrinter, ReceivesEveryByteOfTheJobOnOneConnection) {
  LoopbackPrinter printer;
  // Larger than the socket buffers, so the writer loops over short sends.
  auto job = pattern(3 * 1024 * 1024 + 17);
  auto sent = send_to_network_printer(printer.address(), job);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(printer.job(0), job);
  EXPECT_EQ(printer.jobs_done(), 1u);
}

// Refused at once, not left to the connect limit (whose error is a time-out).
TEST(NetworkPrinter, AClosedPortFailsAtOnce) {
  // Either connect itself or SO_ERROR after the poll may carry the refusal; both give the same
  // text.
  auto sent = send_to_network_printer("127.0.0.1:" + std::to_string(testing::closed_loopback_port()),
                                      pattern(10));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Connection refused");
}

// The .invalid domain is reserved and never resolves. The wording of the error depends on the
// resolver, so the test asks only that there is some.
TEST(NetworkPrinter, AnAddressThatDoesNotResolveIsAnErrorText) {
  auto sent = send_to_network_printer("no-such-printer.invalid:9100", pattern(4));
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().empty());
}

TEST(NetworkPrinter, APrinterThatStopsReadingEndsTheJobAtTheWriteLimit) {
  LoopbackPrinter printer(LoopbackPrinter::Mode::Stalls);
  auto start = std::chrono::steady_clock::now();
  // 64 MiB is more than the socket buffers hold, so with nobody reading a send must block until
  // the 300 ms limit.
  auto sent = send_to_network_printer(printer.address(), pattern(64 * 1024 * 1024),
                                      NetworkTimeouts{1000ms, 300ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Connection timed out");
  EXPECT_GE(took, 300ms);
  // Below the default write limit of 10 s, so the test also fails if the limits passed in were
  // ignored.
  EXPECT_LT(took, 5s);
}

TEST(NetworkPrinter, APrinterThatNeverAcceptsEndsTheJobAtTheConnectLimit) {
  // A listener with a full accept queue drops further handshakes, as a
  // printer that is switched off does not answer them.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one; getsockname below reads it back into
  // the same struct for the fillers and the job.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the fillers that find the queue full would otherwise hang in connect.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  // The queue is full once a filler's handshake is through.
  std::vector<pollfd> ready;
  for (int c : fillers) ready.push_back({c, POLLOUT, 0});
  bool full = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !full && std::chrono::steady_clock::now() < end;) {
    if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
    // POLLOUT alone means a finished handshake; together with POLLERR or POLLHUP it would be a
    // failed one. Waiting for this keeps the job under test from taking the free place in the
    // queue itself.
    for (const auto& p : ready) full = full || (p.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
  }
  ASSERT_TRUE(full);
  auto start = std::chrono::steady_clock::now();
  auto sent = send_to_network_printer("127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                                      pattern(10), NetworkTimeouts{400ms, 1000ms});
  auto took = std::chrono::steady_clock::now() - start;
  // The fillers stay open until the job has ended, since they keep the queue full, and are closed
  // before the assertions so that a failing one leaves no socket behind.
  for (int c : fillers) ::close(c);
  ::close(fd);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Connection timed out");
  EXPECT_GE(took, 400ms);
  // Below the default connect limit of 4 s, so passing shows that the 400 ms given here was used.
  EXPECT_LT(took, 3s);
}

TEST(PrintDispatch, SystemPrintersGetTheBytesThroughTheBridge) {
  RecordingBridge bridge;
  auto job = pattern(1000);
  auto r = print_dispatch(PrinterKind::System, "XP-80", "", job, bridge);
  ASSERT_TRUE(r);
  EXPECT_EQ(bridge.printer, "XP-80");
  EXPECT_EQ(bridge.bytes, job);
}

// Both a printer name and an address are given, so only the kind can be what stops the job. The
// bridge's empty name shows it was never called.
TEST(PrintDispatch, KindsWithoutADirectChannelSendNothing) {
  for (auto kind : {PrinterKind::None, PrinterKind::Driver}) {
    RecordingBridge bridge;
    auto r = print_dispatch(kind, "XP-80", "127.0.0.1:9", pattern(3), bridge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no direct printer");
    EXPECT_TRUE(bridge.printer.empty());
  }
}

TEST(PrintJob, FailuresAnswer503WithTheSentenceOfTheKindAndLogTheCause) {
  auto bridge = std::make_shared<RecordingBridge>();
  bridge->refuse = "client-error-not-found";
  auto state = state_with(bridge);
  // Taken once, because the target and the expected sentence must name the same port.
  const std::string closed = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  struct Case {
    receipts::PrinterSettings target;
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {target(PrinterKind::System, "XP-80"),
       "الطابعة «XP-80» مش بترد. اتأكد إنها شغالة ومتوصلة وفيها ورق، وجرّب تاني.",
       "client-error-not-found"},
      {target(PrinterKind::Network, "", closed),
       "مش قادرين نوصل للطابعة على " + closed +
           ". اتأكد إنها شغالة وعلى نفس الشبكة، وجرّب تاني.",
       "Connection refused"},
      {target(PrinterKind::None),
       "مفيش طابعة إيصالات متظبطة للجهاز ده. صاحب المحل يختارها من الإعدادات ← الطابعة أو "
       "الأجهزة المربوطة.",
       "no direct printer"},
      {target(PrinterKind::Driver),
       "مفيش طابعة إيصالات متظبطة للجهاز ده. صاحب المحل يختارها من الإعدادات ← الطابعة أو "
       "الأجهزة المربوطة.",
       "no direct printer"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so a cause logged by an earlier one cannot satisfy the check.
    LogCapture log;
    auto r = run_print_job(state, c.target, pattern(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 503);
    EXPECT_EQ(r.error().body.code, "printer");
    EXPECT_EQ(r.error().body.message, c.message);
    EXPECT_TRUE(r.error().body.fields.empty());
    EXPECT_NE(log.out.str().find("printing failed"), std::string::npos) << log.out.str();
    // The cause is looked for in the log only; the answer above must equal the fixed sentence, so
    // the raw error text does not reach the cashier.
    EXPECT_NE(log.out.str().find(c.logged), std::string::npos) << log.out.str();
  }
}

TEST(PrintJob, SuccessLogsNothingAndAFaultIsInternal) {
  LoopbackPrinter printer;
  auto bridge = std::make_shared<RecordingBridge>();
  auto state = state_with(bridge);
  {
    // The capture covers just the successful job and must stay empty, as the warning is written
    // only on failure.
    LogCapture log;
    auto r = run_print_job(state, target(PrinterKind::Network, "", printer.address()), pattern(77));
    ASSERT_TRUE(r) << r.error().body.message;
    EXPECT_EQ(printer.job(0), pattern(77));
    EXPECT_EQ(log.out.str(), "");
  }
  // The state shares this bridge through the pointer, so the flag takes effect without building a
  // new state.
  bridge->crash = true;
  auto r = run_print_job(state, target(PrinterKind::System, "XP-80"), pattern(3));
  ASSERT_FALSE(r);
  // A throwing bridge gives 500 "internal", where one that returns an error gives 503 "printer".
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().body.code, "internal");
}

}  // namespace
}  // namespace tarvo::api::sales_routes
