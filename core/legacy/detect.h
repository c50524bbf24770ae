// core/legacy/detect.h
//
// Understanding another program's sheet: which sheet of the upload, where
// its header row is, what each column means, whether it lists items,
// customers or suppliers, and the records its data rows hold, with the
// warnings the owner should read before moving anything. The answer is a
// pure function of the file and the user's overrides, so the analysis, the
// dry run and the commit each compute it again and all see the same one.
// No database; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/legacy/upload.h"
#include "core/legacy/values.h"

namespace tarvo::legacy {

// The meaning of a column; the position is its number in the answer's texts.
enum class LegacyField : std::uint8_t {
  Name, Code, Barcode, Quantity, Cost, SalePrice, WholesalePrice, HalfWholesalePrice, Price,
  Total, Warehouse, Expiry, Category, Brand, Shade, Size, MinStock, Serial, Phone, Balance,
  Debit, Credit, Address, PriceTier, CreditLimit, Ignored,
};
inline constexpr std::size_t kFieldCount = 26;
std::string_view field_text(LegacyField f);

enum class LegacyKind : std::uint8_t { Items, Customers, Suppliers, OwnExport };
std::string_view kind_text(LegacyKind k);

enum class Confidence : std::uint8_t { Sure, Check, Unknown };
std::string_view confidence_text(Confidence c);

enum class DropReason : std::uint8_t { Total, Footer, RepeatedHeader, NoName };
std::string_view drop_reason_text(DropReason r);

struct ColumnOverride {
  std::uint32_t index = 0;
  std::optional<LegacyField> field;
};

// The user's corrections of the reading; what is unset is detected.
struct Overrides {
  std::optional<std::string> sheet;
  std::optional<LegacyKind> kind;
  std::optional<std::uint64_t> header_row;
  std::vector<ColumnOverride> columns;
  std::optional<bool> split_code;
};

struct LegacyColumn {
  std::uint32_t index = 0;
  std::string header;
  std::optional<LegacyField> field;
  bool user_set = false;
};

struct LegacyWarning {
  std::string code;
  std::string text;
  std::optional<std::uint32_t> column;
  bool operator==(const LegacyWarning&) const = default;
};

struct DroppedRow {
  std::uint32_t row = 0;
  DropReason reason = DropReason::Total;
  bool operator==(const DroppedRow&) const = default;
};

struct LegacyItemRow {
  std::uint32_t row = 0;
  std::optional<std::string> code;
  std::string name;
  std::optional<std::string> barcode;
  std::optional<LegacyQuantity> quantity;
  std::optional<std::int64_t> cost, sale_price, wholesale_price, half_wholesale_price, total;
  std::optional<std::string> warehouse;
  std::optional<time::Date> expiry;
  std::optional<std::string> category, brand, shade, size, min_stock;
  std::vector<UnreadableCell> unreadable;
};

struct LegacyPartyRow {
  std::uint32_t row = 0;
  std::string name;
  std::string phone;  // "" when none
  std::vector<std::string> other_phones;
  std::optional<std::int64_t> balance;
  std::optional<std::string> address;
  std::optional<std::string> price_tier_text;
  std::optional<std::string> price_tier;
  std::optional<std::int64_t> credit_limit;
  bool pseudo = false;
  std::vector<UnreadableCell> unreadable;
};

struct SignExample {
  std::uint32_t row = 0;
  std::string name;
  std::int64_t balance = 0;
  BalanceDirection positive_means = BalanceDirection::OwesUs;
};

// The rows of data a sheet had past the cap: how many (blank ones not
// counted) and the first one's position.
struct RowsCut {
  std::uint64_t rows = 0;
  std::uint32_t from_row = 0;
  bool operator==(const RowsCut&) const = default;
};

struct Totals {
  std::uint64_t rows = 0;
  std::int64_t total = 0, positive = 0, negative = 0;
  bool operator==(const Totals&) const = default;
};

struct FileAnalysis {
  std::string file_name;
  std::string sheet;
  std::optional<LegacyKind> kind;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::uint32_t> header_row;
  std::vector<LegacyColumn> columns;
  // Whether a column of the header row means something the import reads,
  // by its header or the user's choice (serial and ignored ones do not);
  // false without a header row. Not answered.
  bool column_read = false;
  // Which of the two lists holds the records: none, items or parties.
  enum class RowsKind : std::uint8_t { None, Items, Parties } rows_kind = RowsKind::None;
  std::vector<LegacyItemRow> items;
  std::vector<LegacyPartyRow> parties;
  std::vector<DroppedRow> dropped;
  std::uint64_t blank_rows = 0;
  std::vector<LegacyWarning> notes;
  std::optional<time::Date> as_of;
  std::optional<SignExample> sign_example;
  Totals totals;
  std::optional<std::int64_t> file_total;
  std::vector<std::vector<std::string>> preview;
  // Rows under the header past its kMaxSheetRows rows of data; not
  // answered by the analysis (its notes say it), carried to the plan.
  std::optional<RowsCut> rows_cut;
};

std::optional<LegacyField> field_for_key(std::string_view key);
std::optional<LegacyField> field_for_header(std::string_view header);
bool has_word(std::string_view text, std::span<const std::string_view> words);
bool is_total_label(std::string_view text);

// The first of the first 40 rows with the most recognised headers (at
// least 2), and that count.
std::optional<std::pair<std::uint32_t, std::size_t>> guess_header_row(
    const std::vector<std::vector<LegacyCell>>& rows);

FileAnalysis bare_analysis(std::string_view file_name, const LegacySheet& sheet,
                           std::vector<LegacyWarning> notes);
// Never fails; a sum past 64 bits fails as Validation on "file".
Result<FileAnalysis> detect(std::string_view file_name, const LegacySheet& sheet,
                            const Overrides& o);
// Reads the upload, then detects every sheet (or the named one) and keeps
// the one with the best header row.
Result<FileAnalysis> choose_sheet(std::string_view file_name, std::span<const std::uint8_t> bytes,
                                  const Overrides& o);
Result<FileAnalysis> choose_sheet(std::string_view file_name,
                                  const std::vector<LegacySheet>& sheets, const Overrides& o);

// The row that shows the sign of balances: among the non-pseudo records
// with a balance other than 0, the last of the largest absolute ones.
std::optional<std::size_t> largest_amount_row(const std::vector<LegacyPartyRow>& rows);

}  // namespace tarvo::legacy
