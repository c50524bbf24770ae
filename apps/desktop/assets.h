// apps/desktop/assets.h
//
// The front end compiled into the program: a read-only table of its built
// files, each stored as one Brotli stream, generated at build time from
// web/dist (empty when the front end was not built). Both the window's
// scheme handler and the API's file service for shop-network browsers
// resolve paths through `resolve`; every path that names no file answers
// the page, so the page's hash router takes over. Nothing is cached: each
// lookup decompresses into its own buffer, so any thread may call at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assets {

struct Entry {
  std::string_view key;  // "/index.html", "/assets/index-AbCd1234.js"
  std::span<const unsigned char> payload;
  // The policy sources ('sha256-...') of the page's own inline scripts.
  std::span<const std::string_view> script_digests;
};

struct Table {
  std::span<const Entry> entries;
  // Sources added to script-src of every page.
  std::span<const std::string_view> global_digests;
};

// The table of this build.
const Table& embedded();

// The window's content security policy.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "http://127.0.0.1:*";

// The file under its exact key, decompressed; none for a missing key or a
// payload that does not decompress.
std::optional<std::string> get(const Table& table, std::string_view key);

struct Answer {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;  // only for pages, only when a policy is given
};

// The file a requested path names, by the steps of `resolve` but without
// the page in place of a path that names no file: its entry, or none.
const Entry* lookup(const Table& table, std::string_view requested);

// The lookup of a requested path (see assets.cpp for the steps); none only
// when the page itself is missing.
std::optional<Answer> resolve(const Table& table, std::string_view requested,
                              std::optional<std::string_view> csp);

// "%XX" becomes its byte; a "%" without two hex digits stays; the result is
// read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view path);

// From the bytes' signature first, then the path's extension.
std::string content_type(std::string_view bytes, std::string_view path);

// The policy with the extra sources appended to script-src.
std::string policy_with_scripts(std::string_view csp, std::span<const std::string_view> global,
                                std::span<const std::string_view> page);

}  // namespace tarvo::assets
