#include "api/frame/guard.h"

#include <spdlog/spdlog.h>

#include <charconv>

namespace tarvo::api::guard {

namespace {
std::vector<std::string> loopback_hosts(std::uint16_t port) {
  return {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
}

// Dotted decimal, four parts 0..255, no leading zeros.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (s.size() > 15) return std::nullopt;
  std::uint32_t addr = 0;
  for (int part = 0; part < 4; ++part) {
    auto dot = part < 3 ? s.find('.') : std::string_view::npos;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    std::string_view n = s.substr(0, dot);
    if (n.empty() || n.size() > 3 || (n.size() > 1 && n[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return std::nullopt;
    addr = (addr << 8) | v;
    s = part < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return addr;
}
}  // namespace

GuardConfig allowed_hosts(std::uint16_t port, std::vector<std::string> origins) {
  return GuardConfig{loopback_hosts(port), std::move(origins), std::nullopt};
}

GuardConfig config_with_lan(std::uint16_t port, std::vector<std::string> origins) {
  return GuardConfig{loopback_hosts(port), std::move(origins), port};
}

bool is_header_text(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

bool is_lan_host(std::optional<std::uint16_t> lan_port, std::string_view host) {
  if (!lan_port) return false;
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (host.substr(colon + 1) != std::to_string(*lan_port)) return false;
  auto a = parse_ipv4(host.substr(0, colon));
  if (!a) return false;
  std::uint32_t ip = *a;
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u) ||
         (ip >> 24) == 127 || (ip >> 16) == ((169u << 8) | 254u);
}

bool origin_allowed(const GuardConfig& c, std::string_view origin) {
  for (const auto& o : c.allowed_origins)
    if (equal_ignoring_ascii_case(o, origin)) return true;
  return origin.size() >= 7 && origin.starts_with("http://") &&
         is_lan_host(c.lan_port, origin.substr(7));
}

std::optional<ApiError> check(const GuardConfig& c, std::optional<std::string_view> host,
                              std::optional<std::string_view> origin, bool log) {
  bool host_ok = false;
  if (host && is_header_text(*host)) {
    for (const auto& h : c.allowed_hosts) host_ok |= equal_ignoring_ascii_case(h, *host);
    if (!host_ok) host_ok = is_lan_host(c.lan_port, *host);
  }
  if (!host_ok) {
    if (log) {
      std::string shown = host && is_header_text(*host) ? std::string(*host) : std::string();
      spdlog::warn("rejected request with unexpected Host: host={}", shown);
    }
    return error::bad_host();
  }
  if (!origin) return std::nullopt;
  if (!is_header_text(*origin) || !origin_allowed(c, *origin)) {
    if (log) {
      // The value may hold any byte; show it escaped so the log stays one line.
      std::string shown;
      for (unsigned char ch : *origin) {
        if (ch >= 0x20 && ch <= 0x7e) shown += static_cast<char>(ch);
        else shown += fmt::format("\\x{:02x}", ch);
      }
      spdlog::warn("rejected request with unexpected Origin: origin={}", shown);
    }
    return error::bad_origin();
  }
  return std::nullopt;
}

}  // namespace tarvo::api::guard
