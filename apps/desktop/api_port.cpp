/*
 * Chooses the listener's port and keeps it as a line of text in the data folder. port_in is the
 * one judge of that text: it reads the earlier port and also tells the writer whether a file
 * already there is the program's own.
 */
#include "apps/desktop/api_port.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "core/base/text.h"
#include "core/backup/folders.h"
#include "core/store/kept_file.h"

namespace tarvo::api_port {

namespace fs = std::filesystem;

namespace {

// A port and its line end, with room for blanks around it.
constexpr std::size_t kPortFileBytes = 64;

std::optional<std::uint16_t> port_in(const db::KeptFile& kept) {
  if (kept.state != db::KeptState::Read) return std::nullopt;
  std::string_view s = text::trim(kept.bytes);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "41000x" parses as 41000 but stops before the x, so it is refused. The wider unsigned lets
  // 65536 be seen as too large instead of wrapping to 0.
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<std::uint16_t> kept_port(const fs::path& data_folder) {
  return port_in(db::read_kept_file(data_folder / backup::kApiPortFile, kPortFileBytes));
}

int bind(const Bind& bind, const fs::path& data_folder) {
  const auto file = db::read_kept_file(data_folder / backup::kApiPortFile, kPortFileBytes);
  const auto kept = port_in(file);
  int port = bind(kPort);
  // A kept 7319 is not tried twice.
  if (port < 0 && kept && *kept != kPort) port = bind(*kept);
  if (port < 0) port = bind(0);
  // Returns before the file is touched, so a start that binds nothing leaves the kept port and
  // errno as they were.
  if (port <= 0) return port;
  // What is not the program's own under the name is left as it is.
  if (kept != port && file.state != db::KeptState::Refused) {
    const int e = errno;
    const auto own = [](std::string_view text) { return port_in({db::KeptState::Read, std::string(text)}).has_value(); };
    if (auto ec = db::write_kept_file(data_folder / backup::kApiPortFile, std::to_string(port) + "\n", own, kPortFileBytes);
        ec && ec != std::errc::file_exists)
      std::fprintf(stderr, "keeping the API port: %s\n", ec.message().c_str());
    errno = e;
  }
  return port;
}

}  // namespace tarvo::api_port
