#include "apps/desktop/api_port.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/text.h"
#include "core/backup/folders.h"

namespace tarvo::api_port {

namespace fs = std::filesystem;

std::optional<std::uint16_t> kept_port(const fs::path& data_folder) {
  std::ifstream in(data_folder / backup::kApiPortFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  std::string_view s = text::trim(bytes);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

int bind(const Bind& bind, const fs::path& data_folder) {
  const auto kept = kept_port(data_folder);
  int port = bind(kPort);
  if (port < 0 && kept && *kept != kPort) port = bind(*kept);
  if (port < 0) port = bind(0);
  if (port <= 0) return port;
  if (kept != port) {
    const int e = errno;
    if (auto ec = backup::write_file_replacing(data_folder / backup::kApiPortFile, std::to_string(port) + "\n"))
      std::fprintf(stderr, "keeping the API port: %s\n", ec.message().c_str());
    errno = e;
  }
  return port;
}

}  // namespace tarvo::api_port
