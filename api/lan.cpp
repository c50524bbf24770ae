/*
 * Finds the address other devices can use to reach this computer and turns a pairing code into a
 * link with an SVG QR picture. pairing_answer builds on address, which joins the host from lan_ip
 * with the port held by the guard in AppState. A part that cannot be found stays empty instead of
 * raising an error, so a pairing code is still returned when there is no network.
 */
#include "api/lan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace tarvo::api::lan {

bool is_lan_address(const std::array<std::uint8_t, 4>& o) {
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) ||
         (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254);
}

namespace {

std::array<std::uint8_t, 4> octets_of(const in_addr& a) {
  // s_addr is in network byte order, so its bytes in memory already run from first octet to last
  // on any host.
  const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  return {b[0], b[1], b[2], b[3]};
}

std::string dotted(const std::array<std::uint8_t, 4>& o) {
  return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
}

// Connecting a UDP socket sends nothing; it only fixes the local address
// the routing table picks. 192.168.255.255 is a broadcast address on a
// 192.168/16 network, which Linux refuses to connect to without
// SO_BROADCAST.
std::optional<std::array<std::uint8_t, 4>> routed_local_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return below. It keeps a pointer to fd, which therefore has to be
  // declared first.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.168.255.255", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  // The family is checked before the storage is read as an IPv4 address.
  if (local.ss_family != AF_INET) return std::nullopt;
  return octets_of(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr);
}

}  // namespace

std::optional<std::string> lan_ip() {
  if (const char* env = std::getenv("TARVO_LAN_IP")) {
    // inet_pton takes exactly four decimal parts, no spaces, no leading zeros.
    in_addr a{};
    // A malformed value falls through to the routing table.
    if (::inet_pton(AF_INET, env, &a) == 1) return dotted(octets_of(a));
  }
  auto o = routed_local_address();
  // A routed address outside the local ranges, such as a public one, is not offered.
  if (!o || !is_lan_address(*o)) return std::nullopt;
  return dotted(*o);
}

LanAddress address(const AppState& s) {
  LanAddress a;
  a.ip = lan_ip();
  if (s.guard) a.port = s.guard->lan_port;
  if (a.ip && a.port) a.url = fmt::format("http://{}:{}", *a.ip, *a.port);
  return a;
}

std::optional<std::string> qr_svg(std::string_view text) {
  // The encoder needs a terminated string, which a string_view does not guarantee.
  const std::string t(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
      QRcode_encodeString(t.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!qr) return std::nullopt;
  const int w = qr->width;
  const int side = w + 8;
  // Rounds up to whole pixels per module: a code 21 wide gives side 29, s 9 and 261 pixels.
  const int s = std::max(1, (240 + side - 1) / side);
  const int px = side * s;
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
      px);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      // Only the lowest bit says whether a module is dark; the other bits hold encoder details.
      if (qr->data[y * w + x] & 1)
        out += fmt::format("M{} {}h{}v{}h-{}z", (x + 4) * s, (y + 4) * s, s, s, s);
    }
  }
  out += "\"/></svg>";
  return out;
}

PairingCode pairing_answer(const AppState& s, const devices::PairingCode& issued) {
  PairingCode p{issued.code, issued.expires_at, std::nullopt, std::nullopt};
  auto a = address(s);
  if (!a.url) return p;
  p.url = *a.url + "/#/pair/" + issued.code;
  // The picture can be missing while the link is present, when encoding fails.
  p.qr_svg = qr_svg(*p.url);
  return p;
}

}  // namespace tarvo::api::lan
