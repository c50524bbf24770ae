// api/frame/guard.h
//
// The Host and Origin guard: the outermost check of every request. A Host
// must be one of the loopback names with the server's port, or (outside
// recovery mode) a private, loopback or link-local IPv4 address with that
// port; an Origin, when sent, must be one of the window shell's origins or
// "http://" followed by such an address. Refusals answer 403 bad_host /
// bad_origin before any body is read. The configuration is fixed after the
// listener is bound and read without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/frame/error.h"

namespace tarvo::api::guard {

struct GuardConfig {
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;
  std::optional<std::uint16_t> lan_port;
};

// Loopback names only (recovery mode).
GuardConfig allowed_hosts(std::uint16_t port, std::vector<std::string> origins);
// The same, with shop-network addresses on the same port.
GuardConfig config_with_lan(std::uint16_t port, std::vector<std::string> origins);

bool is_lan_host(std::optional<std::uint16_t> lan_port, std::string_view host);
bool origin_allowed(const GuardConfig& c, std::string_view origin);
// Every byte a tab or in 0x20..0x7E.
bool is_header_text(std::string_view v);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The check of one request's first Host and Origin values; none when it
// passes. `log` raises the warning events (recovery mode raises none).
std::optional<ApiError> check(const GuardConfig& c, std::optional<std::string_view> host,
                              std::optional<std::string_view> origin, bool log);

}  // namespace tarvo::api::guard
