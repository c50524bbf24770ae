/*
 * Carries a finished byte job to a printer and turns the outcome into an API answer. run_print_job
 * passes the target's fields to print_dispatch, which picks the bridge or send_to_network_printer
 * by kind. Failures travel back as plain error texts, and run_print_job alone logs them and swaps
 * them for a sentence the shop can act on. Nothing is shared between calls here: each network job
 * opens its own socket and closes it on return.
 */
#include "api/print_jobs.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace tarvo::api::sales_routes {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor, so every early return below closes the socket; -1 means nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Frees the resolver's list at scope end, which is why the address taken from it stays valid
// through connect.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

// poll takes an int, so a longer wait is capped at the largest int instead of wrapping to a
// negative value, which poll reads as no limit.
int millis(std::chrono::milliseconds d) {
  return d.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(d.count());
}

}  // namespace

std::expected<void, Failure> send_to_network_printer(const std::string& address,
                                                     std::span<const std::uint8_t> bytes,
                                                     NetworkTimeouts limits) {
  std::string host = address;
  std::string port = "9100";
  // The last colon splits host from port: "printer:9101" gives "printer" and "9101", while
  // "printer" alone keeps 9100.
  if (auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo found;
  // getaddrinfo returns its own error codes, so their text comes from gai_strerror and not from
  // errno.
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found.list); rc != 0)
    return std::unexpected(Failure(::gai_strerror(rc)));
  if (!found.list) return std::unexpected("cannot resolve " + address);
  const addrinfo& a = *found.list;  // only the first address is tried

  Fd s;
  // Non-blocking from the start, so connect returns at once and the poll below can apply the
  // connect limit.
  s.fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (s.fd < 0) return std::unexpected(errno_text(errno));
  if (::connect(s.fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno_text(errno));
    pollfd p{s.fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, millis(limits.connect));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(errno_text(errno));
    if (ready == 0) return std::unexpected(errno_text(ETIMEDOUT));
    // poll reports the socket ready when the handshake failed as well; only SO_ERROR tells the two
    // apart.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return std::unexpected(errno_text(errno));
    if (err != 0) return std::unexpected(errno_text(err));
  }
  // Blocking writes from here on, each bounded by the write time-out.
  int flags = ::fcntl(s.fd, F_GETFL);
  if (flags < 0 || ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(errno_text(errno));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.write.count() / 1000);
  // The remainder goes in as microseconds: 300 ms becomes 0 s and 300000 µs, 10000 ms becomes 10 s
  // and 0 µs.
  tv.tv_usec = static_cast<suseconds_t>((limits.write.count() % 1000) * 1000);
  if (::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(errno_text(errno));

  std::size_t at = 0;
  // send may take only part of the job, so the loop goes on from what was accepted. The limit
  // applies to each send, so a slow printer that keeps reading may take longer in total. An empty
  // job connects, sends nothing and succeeds.
  while (at < bytes.size()) {
    // MSG_NOSIGNAL: a printer that hangs up mid-job must not raise SIGPIPE,
    // which would end the whole program.
    ssize_t n = ::send(s.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // On a blocking socket this error means the send time-out ran out, so it is reported as a
      // time-out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(errno_text(ETIMEDOUT));
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(Failure("failed to write whole buffer"));
    at += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Failure> print_dispatch(receipts::PrinterKind kind,
                                            const std::string& system_name,
                                            const std::string& network_address,
                                            std::span<const std::uint8_t> bytes,
                                            PrinterBridge& bridge) {
  switch (kind) {
    case receipts::PrinterKind::System: return bridge.print_raw(system_name, bytes);
    case receipts::PrinterKind::Network: return send_to_network_printer(network_address, bytes);
    case receipts::PrinterKind::None:
    case receipts::PrinterKind::Driver: break;
  }
  return std::unexpected(Failure("no direct printer"));
}

std::expected<void, ApiError> run_print_job(const AppState& state,
                                            const receipts::PrinterSettings& target,
                                            std::vector<std::uint8_t> bytes) {
  std::expected<void, Failure> sent;
  // An exception must not leave the request's worker; it becomes the internal error, apart from
  // the printer failures answered below.
  try {
    sent = print_dispatch(target.kind, target.system_name, target.network_address, bytes,
                          *state.printers);
  } catch (...) {
    return std::unexpected(error::internal());
  }
  if (sent) return {};
  spdlog::warn("printing failed: error={}", sent.error());
  std::string message;
  switch (target.kind) {
    case receipts::PrinterKind::System:
      message = fmt::format(
          "الطابعة «{}» مش بترد. اتأكد إنها شغالة ومتوصلة وفيها ورق، وجرّب تاني.",
          target.system_name);
      break;
    case receipts::PrinterKind::Network:
      message = fmt::format(
          "مش قادرين نوصل للطابعة على {}. اتأكد إنها شغالة وعلى نفس الشبكة، وجرّب تاني.",
          target.network_address);
      break;
    // None and Driver both land here, matching the kinds that print_dispatch refuses.
    default:
      message =
          "مفيش طابعة إيصالات متظبطة للجهاز ده. صاحب المحل يختارها من الإعدادات ← الطابعة أو "
          "الأجهزة المربوطة.";
  }
  return std::unexpected(ApiError{503, ErrorBody{"printer", std::move(message), {}}});
}

}  // namespace tarvo::api::sales_routes
