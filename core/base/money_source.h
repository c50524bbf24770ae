// core/base/money_source.h
//
// Where money paid out or taken in comes from or goes to: the drawer of the
// device's open shift, or the treasury (the shop's cash outside the
// drawers). Stored and sent as "drawer" / "treasury"; a request never sends
// any other text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo {

enum class MoneySource : std::uint8_t { Drawer, Treasury };

constexpr std::string_view money_source_key(MoneySource s) {
  return s == MoneySource::Drawer ? "drawer" : "treasury";
}
constexpr std::optional<MoneySource> parse_money_source(std::string_view s) {
  if (s == "drawer") return MoneySource::Drawer;
  if (s == "treasury") return MoneySource::Treasury;
  return std::nullopt;
}

}  // namespace tarvo
