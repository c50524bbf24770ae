// core/stock/item_workbook.h
//
// The item workbook: the spreadsheet through which the catalogue leaves the
// system (export of every active variant, the empty template) and comes back
// (import preview and commit). One layout of thirteen columns serves all
// three; every workbook written carries the instructions sheet after the
// items sheet.
//
// The import reads the upload into item rows without the database
// (`read_item_rows`, so a hostile file is taken apart before the database
// lock is held), previews the rows against the catalogue (`preview_item_rows`,
// reads only) and applies the rows that have no error (`apply_item_rows`,
// inside the caller's transaction). The commit reads and previews the file
// again under its own transaction: an earlier preview is never trusted (a
// catalogue keyed ahead is, while nothing in it has changed).
//
// One connection, one domain call at a time; the template and the reader
// touch no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/files/excel.h"
#include "core/files/spreadsheet.h"
#include "core/store/sqlite.h"

namespace tarvo::excel {

// The thirteen item columns; the kind is also the column of the export.
enum class ItemColumn : std::uint8_t {
  Name, Brand, Category, Shade, Size, Sku, Barcode, Cost, Price, MinStock, AddQty, Expiry, OnHand,
};
inline constexpr std::size_t kItemColumns = 13;
inline constexpr std::size_t kImportColumns = 12;  // Name to Expiry
inline constexpr std::size_t kMaxItemRows = 5000;

inline constexpr std::string_view kItemsSheet = "الأصناف";
inline constexpr std::string_view kInstructionsSheet = "طريقة الملء";
// Codes of stopped variants: inserting them again would break the unique
// indexes of SKUs and barcodes, so a row carrying one is a row error.
inline constexpr std::string_view kStoppedSku = "الكود ده تبع صنف متوقف. شغّله من شاشة الأصناف الأول.";
inline constexpr std::string_view kStoppedBarcode =
    "الباركود ده تبع صنف متوقف. شغّله من شاشة الأصناف الأول.";

// The header text of a column, also the "column" of its row errors.
std::string_view column_label(ItemColumn c);
// The name keys of those columns' labels, in the order given.
std::vector<std::string> item_header_keys(std::span<const ItemColumn> columns);

// ---- Writing ----------------------------------------------------------------

// Header row of an items sheet for the kinds in `columns` (position = column):
// labels bold and centred, widths, the text format of SKU, barcode and
// expiry, right to left, the first row frozen.
Status write_item_header(Workbook& wb, Sheet& sheet, std::span<const ItemColumn> columns);
Status write_instructions(Workbook& wb);
// The template: the twelve import columns and no row, then the instructions.
Result<std::vector<std::uint8_t>> items_template();
// Needs manage_products, then view_reports. Every active variant.
Result<std::vector<std::uint8_t>> export_items(Db& db, const Actor& actor);

// ---- Rows of an upload -------------------------------------------------------

// The value of one cell of an item row.
struct CellValue {
  enum class Kind : std::uint8_t { Empty, Text, Date };
  Kind kind = Kind::Empty;
  std::string text;
  time::Date date{};
  static CellValue of_text(std::string t);
  static CellValue of_date(time::Date d);
  bool empty() const { return kind == Kind::Empty; }
  bool operator==(const CellValue&) const = default;
};

CellValue cell_value(const spreadsheet::Cell& cell);
// Empty: ""; a text without control characters, trimmed; a date as
// "%d/%m/%Y".
std::string cell_text(const CellValue& v);
// The preview's refusal of a product name as cell_text gives it, under the
// name column; none for a name it takes.
std::optional<std::string_view> name_error(std::string_view name);

struct ItemRow {
  std::uint32_t row = 0;  // the sheet's own row number, from 1
  std::array<CellValue, kImportColumns> cells;
};
const CellValue& row_cell(const ItemRow& r, ItemColumn c);

// The upload as item rows, or Validation on "file" for a file that is no
// workbook, has no items sheet or header, no rows or more than 5,000.
Result<std::vector<ItemRow>> read_item_rows(std::span<const std::uint8_t> bytes);
// The rows of one sheet (the header searched in its first five rows).
Result<std::vector<ItemRow>> sheet_item_rows(const spreadsheet::Sheet& sheet);

// ---- Preview -------------------------------------------------------------------

enum class ItemImportStatus : std::uint8_t { New, Update, Unchanged, Error };
std::string_view status_text(ItemImportStatus s);

struct ItemRowError {
  std::string column;
  std::string message;
  bool operator==(const ItemRowError&) const = default;
};

struct ItemPreviewRow {
  std::uint32_t row = 0;
  ItemImportStatus status = ItemImportStatus::New;
  std::string product_name;
  std::string shade;
  std::string size;
  std::vector<ItemRowError> errors;
  std::vector<std::string> changes;
};

struct ItemImportCounts {
  std::uint64_t total = 0;
  std::uint64_t new_rows = 0;
  std::uint64_t update = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t error = 0;
  bool operator==(const ItemImportCounts&) const = default;
};

struct ItemImportPreview {
  std::vector<ItemPreviewRow> rows;
  ItemImportCounts counts;
  std::vector<std::string> new_brands;
  std::vector<std::string> new_categories;
  std::int64_t stock_to_add = 0;
};

struct ExistingVariant {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::string product_key;  // name key of the name, "|", name key of the brand
  std::string name_key;
  std::string shade_key;
  std::string size_key;
  std::optional<std::string> barcode;
  std::string sku_key;  // lower case
  std::int64_t cost_piasters = 0;
  std::int64_t price_piasters = 0;
  std::int64_t min_stock = 0;
};

// A row's variant, or none and the existing product of its product key.
struct ItemMatch {
  std::optional<ExistingVariant> variant;
  std::optional<std::int64_t> product_id;
};

struct ItemApplyRow {
  std::uint32_t row = 0;
  std::string product_name, brand, category, shade, size;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::int64_t> cost;
  std::optional<std::int64_t> price;
  std::optional<std::int64_t> min_stock;
  std::int64_t qty = 0;
  std::optional<time::Date> expiry;
  ItemMatch match;
};

struct ItemPreviewResult {
  ItemImportPreview preview;
  std::vector<ItemApplyRow> apply;
};

// Checks and matches every row against the active catalogue; reads only.
Result<ItemPreviewResult> preview_item_rows(Db& db, const std::vector<ItemRow>& rows);
// read_item_rows, then preview_item_rows.
Result<ItemPreviewResult> read_item_workbook(Db& db, std::span<const std::uint8_t> bytes);

// The rights of an item import: manage_products, then view_reports.
Status require_import_rights(Db& db, const Actor& actor);

// Needs manage_products, then view_reports; `rows` is what read_item_rows
// gave for the upload (its file error is answered after the permissions).
Result<ItemImportPreview> preview_items_import(Db& db, const Actor& actor,
                                               const Result<std::vector<ItemRow>>& rows);
Result<ItemImportPreview> preview_items_import(Db& db, const Actor& actor,
                                               std::span<const std::uint8_t> bytes);

struct ItemImportResult {
  std::uint64_t created_products = 0;
  std::uint64_t created_variants = 0;
  std::uint64_t updated_variants = 0;
  std::int64_t stock_added = 0;
  std::uint64_t skipped_rows = 0;
  bool operator==(const ItemImportResult&) const = default;
};

struct ItemApplyOutcome {
  ItemImportResult result;
  std::vector<std::pair<std::uint32_t, std::int64_t>> variants;  // row, variant id
};

// Inside the caller's transaction; records no audit entry of its own. A
// price or cost change of an existing variant needs edit_prices.
Result<ItemApplyOutcome> apply_item_rows(Db& db, const Actor& actor,
                                         const ItemPreviewResult& preview);
// The same in parts, for an import written in steps: the right asked once
// before any part, then each part's rows (those of one new product in one
// part: a part creates the products its rows name), time-stamped `now`,
// their products' search texts made again, counted into `out`.
Status require_price_right(Db& db, const Actor& actor, std::span<const ItemApplyRow> rows);
Status apply_item_slice(Db& db, const Actor& actor, std::span<const ItemApplyRow> rows,
                        const std::string& now, ItemApplyOutcome& out);

// Bumped by every write to what the catalogue holds (catalogue_changes.sql): a plan or
// preview made on a reader holds while it stays where that read found it.
Result<std::int64_t> catalogue_changes(Db& db);

// The active catalogue keyed for matching the rows, made ahead of a commit
// on a reader: keying a shop's whole catalogue takes most of a second, and
// the commit holds the database lock. The commit takes it only while the
// catalogue's change counter is where it was read, and keys it again
// otherwise; with no catalogue (it changed during the read) the commit
// keys its own.
struct ItemCatalogue;
struct ItemsAhead {
  std::shared_ptr<const ItemCatalogue> catalogue;
  std::int64_t changes = -1;
};
Result<ItemsAhead> items_import_ahead(Db& db);

// Needs manage_products, then view_reports. One transaction: the rows read
// and previewed again, applied, audited as "product.import".
Result<ItemImportResult> commit_items_import(Db& db, const Actor& actor,
                                             const Result<std::vector<ItemRow>>& rows,
                                             const ItemsAhead& ahead = {});
Result<ItemImportResult> commit_items_import(Db& db, const Actor& actor,
                                             std::span<const std::uint8_t> bytes);

// The answers' JSON, keys in declared order.
void to_json(nlohmann::ordered_json& j, const ItemImportPreview& p);
void to_json(nlohmann::ordered_json& j, const ItemImportResult& r);

}  // namespace tarvo::excel
