// core/legacy/values.h
//
// Values read from another program's spreadsheets by the legacy import.
// The records only, for now; the reading comes with the import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::legacy {

// Which way a positive balance of an imported sheet points.
enum class BalanceDirection : std::uint8_t { WeOwe, OwesUs };
constexpr std::string_view direction_key(BalanceDirection d) {
  return d == BalanceDirection::WeOwe ? "we_owe" : "owes_us";
}

// The quantity cell of one imported row.
struct LegacyQuantity {
  std::string raw;  // the cell's text as read
  std::int64_t whole = 0;
  bool fractional = false;
  bool negative = false;
  bool operator==(const LegacyQuantity&) const = default;
};

// A cell the import could not read as its column's kind.
struct UnreadableCell {
  std::string column;  // the column kind's text
  std::string text;
  bool operator==(const UnreadableCell&) const = default;
};

}  // namespace tarvo::legacy
