// core/legacy/values.h
//
// Values of another program's spreadsheets, as the legacy import reads them:
// the cell as the upload reader delivers it, and the readers that turn one
// cell or text into an amount, a quantity, a date or a code. Such files print
// values the way that program showed them (currency words, brackets for a
// minus, Arabic-Indic digits, codes glued to names), so no reader here fails:
// what does not read gives none and the caller decides whether to note it.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.h"

namespace tarvo::legacy {

// Which way a positive balance of an imported sheet points.
enum class BalanceDirection : std::uint8_t { WeOwe, OwesUs };
constexpr std::string_view direction_key(BalanceDirection d) {
  return d == BalanceDirection::WeOwe ? "we_owe" : "owes_us";
}

// The quantity cell of one imported row.
struct LegacyQuantity {
  std::string raw;  // the cell's amount text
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

// One cell of an uploaded file: a number is held as its text.
struct LegacyCell {
  enum class Kind : std::uint8_t { Empty, Text, Number, Date };
  Kind kind = Kind::Empty;
  std::string text;  // Text, Number
  time::Date date{};  // Date
  static LegacyCell text_cell(std::string t) { return {Kind::Text, std::move(t), {}}; }
  static LegacyCell number_cell(std::string t) { return {Kind::Number, std::move(t), {}}; }
  static LegacyCell date_cell(time::Date d) { return {Kind::Date, {}, d}; }
  bool operator==(const LegacyCell&) const = default;
};
// For test failures: Empty, Text("..."), Number("..."), Date(YYYY-MM-DD).
void PrintTo(const LegacyCell& c, std::ostream* os);

// The display text: "" for an empty cell, a text or number trimmed, a date
// as "%d/%m/%Y".
std::string value_text(const LegacyCell& c);
// A number or a date, or a text whose display text is not empty.
bool has_content(const LegacyCell& c);

// "retail", "wholesale" or "half_wholesale" by the words of the text.
std::optional<std::string_view> tier_from_text(std::string_view text);
// A placeholder account of the other program (cash customer, shortage,
// surplus, store, branch, cash box), by whole words of the name key.
bool is_pseudo_name(std::string_view name);

namespace values {

// The amount text of a text or number cell ("-1250.50"), or none.
std::optional<std::string> strip_currency(const LegacyCell& c);
std::optional<std::string> strip_currency(std::string_view text);
std::optional<LegacyQuantity> quantity(const LegacyCell& c);
// An Excel day number from 36526 (2000-01-01) to 73051 (2100-01-01).
std::optional<time::Date> excel_serial_date(std::string_view number_text);
std::optional<time::Date> cell_date(const LegacyCell& c);

struct CodeName {
  std::string code;
  std::string rest;
  bool single = false;  // exactly one blank between them
  bool operator==(const CodeName&) const = default;
};
// A leading code of 1 to 13 digits, blanks, and a non-empty rest.
std::optional<CodeName> split_code_name(std::string_view text);
// 8, 12, 13 or 14 ASCII digits ending in their GS1 check digit.
bool is_valid_gtin(std::string_view text);
// "-0.05", "12.34": the money text of the import's messages.
std::string format_money(std::int64_t piasters);

}  // namespace values
}  // namespace tarvo::legacy
