// api/frame/redact.h
//
// Cost, profit and stock-value figures reach only the shop owner. For every
// other caller each JSON answer under /api/ loses the hidden keys at every
// depth and is written again compactly with its keys in byte order. Handlers
// always build the full record; the decision is made once, here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::api::redact {

inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

bool is_hidden_key(std::string_view key);
// The rewritten text of a JSON body, or none when it does not parse (it is
// then passed on as it is).
std::optional<std::string> strip_json(std::string_view body);
// True for a Content-Type whose first 16 bytes are "application/json".
bool is_json_type(std::string_view content_type);

}  // namespace tarvo::api::redact
