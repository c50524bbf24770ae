/*
 * Exports items to an Excel workbook and imports them from one. Import runs in stages: bytes
 * become ItemRows, a preview checks each row and matches it against an in-memory catalogue of
 * active variants, and the rows without error are then written. The preview keeps both a display
 * row and a row to apply. Commit previews again inside its own transaction; a catalogue keyed in
 * advance is reused only while the change counter still matches. Aliases, instructions and cells
 * are indexed by ItemColumn value, so they share one column order.
 */
#include "core/stock/item_workbook.h"

#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/catalog/barcode.h"
#include "core/catalog/catalog.h"
#include "core/catalog/products.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/stock/stock.h"
#include "core/store/read_ahead.h"

namespace tarvo::excel {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Indexed by ItemColumn value, like kAliases, so the order has to follow the enum. A missing entry
// would not fail to compile; the last column would just get an empty text.
constexpr std::array<std::string_view, kImportColumns> kInstructions{
    "لازم. اسم المنتج زي ما بيظهر على الإيصال، مثلًا: روج مات.",
    "اختياري. لو الماركة جديدة البرنامج هيضيفها.",
    "اختياري. لو الفئة جديدة البرنامج هيضيفها.",
    "اختياري. اللون أو رقم الدرجة، مثلًا: 101 أحمر.",
    "اختياري. مثلًا: 30 مل.",
    "اختياري. سيبه فاضي والبرنامج يعمله.",
    "اختياري. خلّي العمود ده نص (Text) عشان الأصفار اللي في الأول ما تضيعش.",
    "اختياري. بالجنيه، مثلًا 45 أو 45.50. لو فاضي، أول فاتورة شراء بتحدده.",
    "اختياري. سعر البيع شامل الضريبة. لو فاضي الصنف بيتسجل بصفر لحد ما تسعّره.",
    "اختياري. لما الرصيد يقل عنه البرنامج ينبّهك.",
    "اختياري. الكمية دي هتتضاف على المخزون الموجود (مش هتستبدله).",
    "اختياري. صلاحية الكمية اللي بتضيفها، مثلًا 31/12/2027 أو 12/2027."};

constexpr std::array<std::string_view, 4> kNotes{
    "كل سطر في ورقة \"الأصناف\" = نوع واحد (لون أو مقاس). المنتج اللي له 10 درجات = 10 سطور بنفس "
    "اسم المنتج.",
    "لو الباركود أو الكود موجود قبل كده، السطر بيحدّث الصنف ده (السعر والحد الأدنى ويضيف الكمية).",
    "البرنامج هيوريك معاينة بكل سطر قبل ما يستورد أي حاجة، وتقدر تستورد السطور السليمة بس.",
    "ممكن تكتب الأرقام بالعربي (١٢٣) أو بالإنجليزي (123)."};

// Header texts the reader accepts per import column, compared by name key.
const std::array<std::vector<std::string_view>, kImportColumns> kAliases{{
    {"اسم المنتج", "المنتج", "الاسم", "اسم الصنف", "name", "product", "product name"},
    {"الماركة", "الماركه", "brand"},
    {"الفئة", "القسم", "category"},
    {"اللون / الدرجة", "اللون", "الدرجة", "اللون الدرجة", "shade", "color", "colour"},
    {"المقاس", "الحجم", "size"},
    {"الكود (SKU)", "الكود", "sku", "code"},
    {"الباركود", "barcode", "ean"},
    {"سعر الشراء", "التكلفة", "cost"},
    {"سعر البيع", "السعر", "price"},
    {"الحد الأدنى", "الحد الادني", "min stock", "min"},
    {"كمية تتضاف", "الكمية", "كمية", "qty", "quantity"},
    {"تاريخ الصلاحية", "الصلاحية", "expiry", "expiry date"},
}};

constexpr std::string_view kNotWorkbook =
    "الملف ده مش ملف إكسل سليم. احفظه بصيغة \u200E.xlsx\u200E وجرّب تاني.";
constexpr std::string_view kNoSheet = "الملف مفيهوش ورقة للأصناف.";
constexpr std::string_view kSheetUnreadable = "مش قادرين نقرا ورقة الأصناف في الملف.";
constexpr std::string_view kNoNameColumn =
    "مش لاقيين عمود \"اسم المنتج\" في أول سطر. استخدم ملف النموذج من البرنامج.";
constexpr std::string_view kNoRows =
    "الملف مفيهوش أصناف تحت سطر العناوين. اكتب الأصناف تحت العناوين، أو نزّل ملف الأصناف من "
    "البرنامج تاني، وجرّب.";
constexpr std::string_view kTooManyRows = "الملف فيه أكتر من {} سطر. قسّمه على أكتر من ملف.";
constexpr std::string_view kNothingValid =
    "مفيش ولا سطر سليم يتستورد. صلّح الأخطاء في الملف وجرّب تاني.";

// For faults of the file as a whole, reported under the field "file" and ending the import; faults
// of single cells are collected in the preview row instead.
CoreError file_error(std::string_view message) {
  return CoreError::validation({{"file", std::string(message)}});
}

std::string_view label(ItemColumn c) { return column_label(c); }

double width_of(ItemColumn k) {
  switch (k) {
    case ItemColumn::Name: return 28;
    case ItemColumn::Shade:
    case ItemColumn::Barcode:
    case ItemColumn::Expiry: return 18;
    default: return 14;
  }
}

// Codes, barcodes and expiries get the text format. In a general cell Excel would drop the leading
// zeros of a barcode and turn a typed 12/2027 into a date of its own.
bool text_column(ItemColumn k) {
  return k == ItemColumn::Sku || k == ItemColumn::Barcode || k == ItemColumn::Expiry;
}

// Makes codes comparable regardless of case. The catalogue's codes and the file's codes both have
// to go through it, or the lookups in by_sku would miss.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}


// Enough rows a block that handing over costs nothing beside the cells.
constexpr std::size_t kExportBlockRows = 512;

// With a null db the result is the bare template: header and instructions, no item rows. The
// columns shape the header alone; the item rows below use fixed column numbers, so the span must
// list the columns in ItemColumn order.
Result<std::vector<std::uint8_t>> build_items_workbook(
    Db* db, std::span<const ItemColumn> columns) {
  // Every item is one row: they go to the file in order as they are read.
  TRY(auto wb, Workbook::create_row_by_row());
  TRY(auto sheet, wb.add_sheet(kItemsSheet));
  TRY(write_item_header(wb, sheet, columns));
  if (db) {
    TRY(Stmt st, db->prepare(
        "SELECT p.name, COALESCE(b.name, ''), COALESCE(c.name, ''), v.shade, v.size, v.sku, "
        "COALESCE(v.barcode, ''), v.cost_piasters, v.price_piasters, v.min_stock, v.on_hand "
        "FROM variants v JOIN products p ON p.id = v.product_id "
        "LEFT JOIN brands b ON b.id = p.brand_id LEFT JOIN categories c ON c.id = p.category_id "
        "WHERE v.active = 1 ORDER BY p.name, v.shade, v.size"));
    // The catalogue is read on a thread of its own, which also writes the
    // rows' cells into blocks, while this one compresses each full block
    // into the sheet: the two halves of the work overlap.
    std::vector<RowBlock> blocks(kReadAheadBlocks, RowBlock(sheet));
    // Starts under the header in row 0. It runs on across blocks, so a row keeps its place in the
    // sheet whichever block carries it.
    std::uint32_t next_row = 1;  // the reading thread's
    TRY(read_ahead(
        st, kExportBlockRows,
        [&](std::size_t b, std::size_t i, const Stmt& s) {
          auto& block = blocks[b];
          // Blocks are reused. The first row of a new fill has to empty the block, or the rows
          // written last time would go out again.
          if (i == 0) block.clear();
          block.start_row(next_row++);
          for (int c = 0; c <= 6; ++c)
            block.write_string(static_cast<std::uint16_t>(c), s.text_view(c));
          block.write_string(7, money::format_plain(s.i64(7)));
          block.write_string(8, money::format_plain(s.i64(8)));
          block.write_number(9, static_cast<double>(s.i64(9)));
          // Stock on hand is query column 10 but sheet column 12. Sheet columns 10 and 11, the
          // quantity to add and its expiry, stay blank in an export, so its rows ask for no added
          // stock.
          block.write_number(12, static_cast<double>(s.i64(10)));
        },
        [&](std::size_t b, std::size_t) { return sheet.write_rows(blocks[b]); }));
  }
  TRY(write_instructions(wb));
  return wb.save();
}

}  // namespace

// ---- Writing ----------------------------------------------------------------

Status write_item_header(Workbook& wb, Sheet& sheet, std::span<const ItemColumn> columns) {
  TRY(auto head, wb.add_format({.bold = true, .center = true}));
  TRY(auto text, wb.add_format({.num_format = "@"}));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto k = columns[i];
    auto col = static_cast<std::uint16_t>(i);
    TRY(sheet.write_string(0, col, label(k), head));
    // The format is set on the whole column, so cells the user fills in later are text too.
    if (text_column(k)) {
      TRY(sheet.set_column_width(col, width_of(k), text));
    } else {
      TRY(sheet.set_column_width(col, width_of(k)));
    }
  }
  TRY(sheet.right_to_left());
  return sheet.freeze_panes(1, 0);
}

Status write_instructions(Workbook& wb) {
  TRY(auto sheet, wb.add_sheet(kInstructionsSheet));
  TRY(sheet.right_to_left());
  TRY(auto bold, wb.add_format({.bold = true}));
  TRY(auto wrap, wb.add_format({.wrap = true}));
  TRY(sheet.write_string(0, 0, "العمود", bold));
  TRY(sheet.write_string(0, 1, "تكتب فيه إيه", bold));
  TRY(sheet.set_column_width(0, 22));
  TRY(sheet.set_column_width(1, 80));
  for (std::uint32_t i = 0; i < kImportColumns; ++i) {
    TRY(sheet.write_string(i + 1, 0, label(static_cast<ItemColumn>(i))));
    TRY(sheet.write_string(i + 1, 1, kInstructions[i], wrap));
  }
  // Twelve columns end at row 12, row 13 stays blank and the notes start at 14. That number is
  // fixed: with 14 columns the last one would share a row with the first note.
  for (std::uint32_t i = 0; i < kNotes.size(); ++i)
    TRY(sheet.write_string(14 + i, 1, kNotes[i], wrap));
  return {};
}

// The cast relies on the import columns being the first kImportColumns values of ItemColumn,
// counted from 0.
Result<std::vector<std::uint8_t>> items_template() {
  std::array<ItemColumn, kImportColumns> cols{};
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<ItemColumn>(i);
  return build_items_workbook(nullptr, cols);
}

Result<std::vector<std::uint8_t>> export_items(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  TRY(permissions::require(db, actor, Permission::ViewReports));
  std::array<ItemColumn, kItemColumns> cols{};
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<ItemColumn>(i);
  return build_items_workbook(&db, cols);
}

// ---- Rows of an upload -------------------------------------------------------

CellValue CellValue::of_text(std::string t) {
  CellValue v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}

CellValue CellValue::of_date(time::Date d) {
  CellValue v;
  v.kind = Kind::Date;
  v.date = d;
  return v;
}

// Brings a spreadsheet cell down to empty, text or date. Numbers become text so that the amount,
// quantity and barcode parsers see one form, whether a value was stored as a number or as text.
CellValue cell_value(const spreadsheet::Cell& cell) {
  using spreadsheet::CellType;
  switch (cell.type) {
    case CellType::Number: return CellValue::of_text(spreadsheet::number_text(cell.number));
    case CellType::Text:
      // Blanks alone count as empty, so a row of spaces is skipped rather than reported.
      if (text::trim(cell.text).empty()) return {};
      return CellValue::of_text(cell.text);
    case CellType::Bool: return CellValue::of_text(cell.boolean ? "true" : "false");
    case CellType::Date: return cell.date ? CellValue::of_date(*cell.date) : CellValue{};
    case CellType::IsoDate: {
      // The first ten characters hold the date: 2026-06-15T00:00:00 gives 2026-06-15. Text that
      // does not parse is kept as text, for the column's own check to judge.
      if (auto d = time::parse_date(std::string_view(cell.text).substr(0, 10)))
        return CellValue::of_date(*d);
      return CellValue::of_text(cell.text);
    }
    // An error cell counts as filled, so it is not mistaken for one left blank.
    case CellType::Error: return CellValue::of_text("#ERROR");
  }
  return {};
}

// Text is cleaned here, so length checks, keys and stored names work on the same form. A date cell
// is written out as text, which lets a date sit in a column such as shade.
std::string cell_text(const CellValue& v) {
  switch (v.kind) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Text: return text::clean_name(v.text);
    case CellValue::Kind::Date: return spreadsheet::date_text(v.date);
  }
  return {};
}

std::optional<std::string_view> name_error(std::string_view name) {
  if (name.empty()) return "اسم المنتج فاضي.";
  // Counts code points, not bytes: an Arabic letter takes two bytes in UTF-8, so 120 of them are
  // 240 bytes and still pass.
  if (text::code_points(name) > 120) return "اسم المنتج طويل أوي (أكتر من 120 حرف).";
  return std::nullopt;
}

const CellValue& row_cell(const ItemRow& r, ItemColumn c) {
  // Shared empty cell for columns past the import ones, so a reference can be returned for them
  // too.
  static const CellValue kEmpty;
  auto i = static_cast<std::size_t>(c);
  return i < kImportColumns ? r.cells[i] : kEmpty;
}

Result<std::vector<ItemRow>> sheet_item_rows(const spreadsheet::Sheet& sheet) {
  // Built once, on the first call. Header cells go through the same name_key, so a heading matches
  // in whatever spellings that key treats as equal.
  static const auto alias_keys = [] {
    std::array<std::vector<std::string>, kImportColumns> keys;
    for (std::size_t k = 0; k < kImportColumns; ++k)
      for (auto a : kAliases[k]) keys[k].push_back(text::name_key(a));
    return keys;
  }();
  if (sheet.empty()) return fail(file_error(kNoNameColumn));

  // The header is the first of the range's first five rows that names the
  // product column.
  std::vector<std::pair<std::uint32_t, std::size_t>> mapping;  // column, kind
  std::optional<std::size_t> header;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    // Limited by sheet row and not by position in the list: with first_row 2, rows 2 to 6 are
    // searched. Stopping at the first row beyond relies on the rows being in ascending order.
    if (sheet.rows[r].index >= sheet.first_row + 5) break;
    std::vector<std::pair<std::uint32_t, std::size_t>> cols;
    bool has_name = false;
    for (const auto& [col, cell] : sheet.rows[r].cells) {
      std::string key = text::name_key(cell_text(cell_value(cell)));
      if (key.empty()) continue;
      for (std::size_t k = 0; k < kImportColumns; ++k) {
        const auto& keys = alias_keys[k];
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
          cols.emplace_back(col, k);
          has_name = has_name || k == 0;
          break;
        }
      }
    }
    // A row of known headings without the product name is passed over, and its columns are dropped
    // with it.
    if (has_name) {
      header = r;
      mapping = std::move(cols);
      break;
    }
  }
  if (!header) return fail(file_error(kNoNameColumn));

  std::vector<ItemRow> out;
  for (std::size_t r = *header + 1; r < sheet.rows.size(); ++r) {
    const auto& row = sheet.rows[r];
    ItemRow item;
    // The index counts from 0; the number kept is the one Excel shows, as used in messages and
    // batch notes.
    item.row = row.index + 1;
    bool any = false;
    // Walks cells and mapping together. m does not go back, since both lists run by ascending
    // column.
    std::size_t m = 0;
    for (const auto& [col, cell] : row.cells) {
      while (m < mapping.size() && mapping[m].first < col) ++m;
      // Header columns are ascending, and two header cells may feed one kind.
      for (std::size_t j = m; j < mapping.size() && mapping[j].first == col; ++j) {
        auto v = cell_value(cell);
        if (v.empty()) continue;
        // If two headings feed one kind, the later filled column wins and a blank one does not
        // erase a value: price columns holding 45 and blank give 45, while 45 and 50 give 50.
        item.cells[mapping[j].second] = std::move(v);
        any = true;
      }
    }
    // Rows with nothing in a mapped column do not count towards the limit.
    if (!any) continue;
    // Tested before adding, so exactly kMaxItemRows rows still pass and the next filled one fails
    // the file.
    if (out.size() == kMaxItemRows)
      return fail(file_error(fmt::format(fmt::runtime(kTooManyRows), kMaxItemRows)));
    out.push_back(std::move(item));
  }
  if (out.empty()) return fail(file_error(kNoRows));
  return out;
}

Result<std::vector<ItemRow>> read_item_rows(std::span<const std::uint8_t> bytes) {
  // An item sheet needs far fewer cells than the reader allows any sheet.
  auto book = spreadsheet::Book::open(bytes, {.max_cells = 200'000});
  if (!book) return fail(file_error(kNotWorkbook));
  const auto& names = book->sheet_names();
  const std::string items_key = text::name_key(kItemsSheet);
  const std::string help_key = text::name_key(kInstructionsSheet);
  // Prefers the sheet with the items name wherever it stands; otherwise takes the first one that
  // is not the instructions sheet. A workbook with the instructions alone has nothing to read.
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < names.size() && !pick; ++i)
    if (text::name_key(names[i]) == items_key) pick = i;
  for (std::size_t i = 0; i < names.size() && !pick; ++i)
    if (text::name_key(names[i]) != help_key) pick = i;
  if (!pick) return fail(file_error(kNoSheet));
  auto sheet = book->sheet(*pick);
  if (!sheet) return fail(file_error(kSheetUnreadable));
  return sheet_item_rows(*sheet);
}

// ---- Preview -------------------------------------------------------------------

std::string_view status_text(ItemImportStatus s) {
  switch (s) {
    case ItemImportStatus::New: return "new";
    case ItemImportStatus::Update: return "update";
    case ItemImportStatus::Unchanged: return "unchanged";
    case ItemImportStatus::Error: return "error";
  }
  return "error";
}

namespace {

// The separator follows each part, so that parts cannot run together: "ab", "c" and "a", "bc" give
// different keys.
std::string join_keys(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += p;
    out += '\x1f';
  }
  return out;
}

// Parses one row; the checks in their fixed order.
struct RowCheck {
  const ItemRow& row;
  ItemPreviewRow& out;
  ItemApplyRow& apply;

  // Records the error and lets the checks go on, so a row can show several at once. keep_row turns
  // a row with errors into status Error, whatever else was found.
  void err(ItemColumn c, std::string message) {
    out.errors.push_back({std::string(label(c)), std::move(message)});
  }
  std::string text_of(ItemColumn c) const { return cell_text(row_cell(row, c)); }

  // No value means blank or unreadable; the latter also leaves an error, which keeps the row from
  // being applied. So in rows to apply, no value means blank: keep what a matched item has, or use
  // the default for a new one. qty works the same way.
  std::optional<std::int64_t> money(ItemColumn c) {
    std::string t = text_of(c);
    if (t.empty()) return std::nullopt;
    auto r = money::parse_amount_field(t, label(c), label(c));
    if (!r) {
      err(c, error::user_message(r.error()));
      return std::nullopt;
    }
    return *r;
  }
  std::optional<std::int64_t> qty(ItemColumn c) {
    std::string t = text_of(c);
    if (t.empty()) return std::nullopt;
    auto r = products::parse_qty(t, label(c));
    if (!r) {
      err(c, error::user_message(r.error()));
      return std::nullopt;
    }
    return *r;
  }
};

// Allows ASCII letters, digits and - . / _ and nothing else; the bytes of a non-ASCII letter fail
// the test. An empty string passes, but row_sku has dealt with that before calling.
bool valid_sku(std::string_view s) {
  if (text::code_points(s) > 32) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string pounds(std::int64_t p) { return money::format_plain(p); }

}  // namespace

// The active catalogue the rows are matched against, by barcode, code,
// (name, shade, size) and product key, and the codes of stopped items.
struct ItemCatalogue {
  // The maps hold positions in this vector, not pointers, so they stay right when the vector grows
  // or the catalogue is moved.
  std::vector<ExistingVariant> existing;
  std::unordered_set<std::string> stopped_skus, stopped_barcodes;
  std::unordered_map<std::string, std::size_t> by_barcode, by_sku, by_item;
  std::unordered_map<std::string, std::int64_t> by_product;
};

// Bumped by every write to what the catalogue holds (catalogue_changes.sql).
Result<std::int64_t> catalogue_changes(Db& db) {
  TRY(auto seq, db.one<std::int64_t>("SELECT seq FROM catalogue_changes WHERE id = 1"));
  return seq.value_or(0);
}

namespace {

// Keys are built here with the same functions as for the file's rows in preview_row; a change on
// one side alone would stop rows from matching.
Result<ItemCatalogue> active_catalogue(Db& db) {
  ItemCatalogue cat;
  TRY(Stmt st, db.prepare(
      "SELECT v.id, v.product_id, p.name, COALESCE(b.name, ''), v.shade, v.size, v.sku, "
      "v.barcode, v.cost_piasters, v.price_piasters, v.min_stock FROM variants v "
      "JOIN products p ON p.id = v.product_id LEFT JOIN brands b ON b.id = p.brand_id "
      "WHERE v.active = 1 ORDER BY v.id"));
  for (;;) {
    TRY(bool more, st.next());
    if (!more) break;
    ExistingVariant e;
    e.id = st.i64(0);
    e.product_id = st.i64(1);
    e.name_key = text::name_key(st.text(2));
    // Name and brand joined with a bar. new_item builds the same form to look up by_product.
    e.product_key = e.name_key + "|" + text::name_key(st.text(3));
    e.shade_key = text::name_key(st.text(4));
    e.size_key = text::name_key(st.text(5));
    e.sku_key = lower(st.text(6));
    e.barcode = st.opt_text(7);
    e.cost_piasters = st.i64(8);
    e.price_piasters = st.i64(9);
    e.min_stock = st.i64(10);
    cat.existing.push_back(std::move(e));
  }
  // Stopped items are not matched. Their codes are kept so that a new code equal to one of them
  // can be refused.
  TRY(db.each("SELECT sku, barcode FROM variants WHERE active = 0", [&](const Stmt& s) {
    cat.stopped_skus.insert(lower(s.text(0)));
    if (!s.is_null(1)) cat.stopped_barcodes.insert(s.text(1));
  }));
  for (std::size_t i = 0; i < cat.existing.size(); ++i) {
    const auto& e = cat.existing[i];
    if (e.barcode) cat.by_barcode[*e.barcode] = i;
    cat.by_sku[e.sku_key] = i;
    // With equal keys the later assignment wins, so the highest variant id is matched; by_product
    // uses emplace and keeps the first. The id order of the query makes both outcomes fixed.
    cat.by_item[join_keys({e.name_key, e.shade_key, e.size_key})] = i;
    cat.by_product.emplace(e.product_key, e.product_id);
  }
  return cat;
}

// What the rows so far have taken: codes and items of the file (each at its
// latest row), brands and categories proposed as new, and those the rows
// without error use.
struct FileSeen {
  std::unordered_map<std::string, std::uint32_t> barcodes, skus, items;
  // Spelling and key, in order of first appearance. A name is noted before it is known whether its
  // row is kept, so preview_with later filters these by the used sets.
  std::vector<std::pair<std::string, std::string>> brand_candidates, category_candidates;
  std::unordered_set<std::string> proposed_brands, proposed_categories;
  std::unordered_set<std::string> used_brands, used_categories;
};

// One row's texts, codes and keys.
struct RowValues {
  std::string name, brand, category, shade, size;
  std::optional<std::string> sku, code;
  // Left empty by row_values; preview_row fills them in before the repeat check. The category key
  // is worked out where it is needed.
  std::string sku_key, name_key, brand_key, shade_key, size_key;
};

// 1, 2: texts.
void check_texts(RowCheck& c, const std::string& name) {
  if (auto e = name_error(name)) c.err(ItemColumn::Name, std::string(*e));
  const std::pair<ItemColumn, std::size_t> limits[] = {{ItemColumn::Brand, 60},
                                                       {ItemColumn::Category, 60},
                                                       {ItemColumn::Shade, 60},
                                                       {ItemColumn::Size, 40}};
  for (auto [col, limit] : limits)
    if (text::code_points(c.text_of(col)) > limit)
      c.err(col, fmt::format("النص طويل أوي (أكتر من {} حرف).", text::grouped(static_cast<std::int64_t>(limit))));
}

// 3: SKU.
std::optional<std::string> row_sku(RowCheck& c) {
  // Digits are normalized first, so a code typed in Arabic digits such as ١٢٣ becomes 123 and
  // passes valid_sku.
  std::string s = text::normalize_digits(c.text_of(ItemColumn::Sku));
  if (s.empty()) return std::nullopt;
  if (valid_sku(s)) return s;
  c.err(ItemColumn::Sku, "الكود يكون حروف إنجليزي وأرقام بس، 32 حرف بالكتير.");
  return std::nullopt;
}

// 4: barcode.
std::optional<std::string> row_barcode(RowCheck& c) {
  std::string b = c.text_of(ItemColumn::Barcode);
  if (b.empty()) return std::nullopt;
  auto v = barcode::validate(b);
  if (!v) {
    c.err(ItemColumn::Barcode, error::user_message(v.error()));
    return std::nullopt;
  }
  return *v;
}

RowValues row_values(RowCheck& c) {
  RowValues v;
  v.name = c.text_of(ItemColumn::Name);
  v.brand = c.text_of(ItemColumn::Brand);
  v.category = c.text_of(ItemColumn::Category);
  v.shade = c.text_of(ItemColumn::Shade);
  v.size = c.text_of(ItemColumn::Size);
  // Copied before the checks, so a row in error still shows its name, shade and size in the
  // preview.
  c.out.product_name = v.name;
  c.out.shade = v.shade;
  c.out.size = v.size;
  check_texts(c, v.name);
  v.sku = row_sku(c);
  v.code = row_barcode(c);
  return v;
}

// 5 to 8: numbers; 9, 10: expiry, which needs a quantity.
void read_numbers_and_expiry(RowCheck& c) {
  auto& apply = c.apply;
  apply.cost = c.money(ItemColumn::Cost);
  apply.price = c.money(ItemColumn::Price);
  apply.min_stock = c.qty(ItemColumn::MinStock);
  // Blank and 0 are the same from here on: no stock is added.
  apply.qty = c.qty(ItemColumn::AddQty).value_or(0);
  const auto& exp = row_cell(c.row, ItemColumn::Expiry);
  // A real date cell is taken as it is; text is parsed, which allows a month alone such as
  // 12/2027.
  if (exp.kind == CellValue::Kind::Date) {
    apply.expiry = exp.date;
  } else if (std::string t = cell_text(exp); !t.empty()) {
    auto d = time::parse_expiry_date(t);
    if (!d) c.err(ItemColumn::Expiry, d.error());
    else apply.expiry = *d;
  }
  if (apply.expiry && apply.qty == 0)
    c.err(ItemColumn::AddQty, "فيه تاريخ صلاحية من غير كمية. اكتب الكمية اللي ليها التاريخ ده.");
}

// 11 to 13: repeats inside the file; each table keeps the latest row.
void check_file_repeats(RowCheck& c, const RowValues& v, FileSeen& seen) {
  // With the same barcode in rows 2, 5 and 9, row 5 points to 2 and row 9 to 5. Row 2 itself gets
  // no repeat error.
  const std::uint32_t at = c.row.row;
  if (v.code) {
    auto [it, fresh] = seen.barcodes.try_emplace(*v.code, at);
    if (!fresh) {
      c.err(ItemColumn::Barcode, fmt::format("نفس الباركود موجود في السطر {}.", text::grouped(static_cast<std::int64_t>(it->second))));
      it->second = at;
    }
  }
  if (v.sku) {
    auto [it, fresh] = seen.skus.try_emplace(v.sku_key, at);
    if (!fresh) {
      c.err(ItemColumn::Sku, fmt::format("نفس الكود موجود في السطر {}.", text::grouped(static_cast<std::int64_t>(it->second))));
      it->second = at;
    }
  }
  if (!v.name.empty()) {
    // Brand is part of this key, so equal names of two brands are not repeats. A blank name is
    // left out, as it already has its own error.
    auto [it, fresh] =
        seen.items.try_emplace(join_keys({v.name_key, v.brand_key, v.shade_key, v.size_key}), at);
    if (!fresh) {
      c.err(ItemColumn::Shade,
            fmt::format("نفس المنتج بنفس اللون والمقاس موجود في السطر {}.", text::grouped(static_cast<std::int64_t>(it->second))));
      it->second = at;
    }
  }
}

// The row's variant by barcode, else code, else name, shade and size; a
// barcode and a code of two different items are an error.
const ExistingVariant* matched_variant(RowCheck& c, const RowValues& v, const ItemCatalogue& cat) {
  const ExistingVariant* by_code = nullptr;
  const ExistingVariant* by_sku_v = nullptr;
  if (v.code)
    if (auto it = cat.by_barcode.find(*v.code); it != cat.by_barcode.end())
      by_code = &cat.existing[it->second];
  if (v.sku)
    if (auto it = cat.by_sku.find(v.sku_key); it != cat.by_sku.end())
      by_sku_v = &cat.existing[it->second];
  if (by_code && by_sku_v && by_code->id != by_sku_v->id)
    c.err(ItemColumn::Sku, "الباركود ده تبع صنف والكود ده تبع صنف تاني. صلّح واحد منهم.");
  // After a conflict the barcode's item is still returned; the error recorded above keeps the row
  // from being applied.
  if (by_code) return by_code;
  if (by_sku_v) return by_sku_v;
  // Reached also when the row has codes the catalogue does not know. That is how a new barcode
  // gets to an existing item that has none.
  if (auto it = cat.by_item.find(join_keys({v.name_key, v.shade_key, v.size_key}));
      it != cat.by_item.end())
    return &cat.existing[it->second];
  return nullptr;
}

// A matched row: what it changes on its variant; a barcode only fills an
// empty one.
ItemImportStatus compare_with_match(RowCheck& c, const RowValues& v, const ItemCatalogue& cat,
                                    const ExistingVariant& match) {
  auto& out = c.out;
  const auto& apply = c.apply;
  // A blank cell holds no value and so changes nothing; a typed value equal to the current one is
  // no change either.
  if (apply.price && *apply.price != match.price_piasters)
    out.changes.push_back(
        fmt::format("سعر البيع من {} لـ {}", pounds(match.price_piasters), pounds(*apply.price)));
  if (apply.cost && *apply.cost != match.cost_piasters)
    out.changes.push_back(
        fmt::format("سعر الشراء من {} لـ {}", pounds(match.cost_piasters), pounds(*apply.cost)));
  if (apply.min_stock && *apply.min_stock != match.min_stock)
    out.changes.push_back(
        fmt::format("الحد الأدنى من {} لـ {}", text::grouped(static_cast<std::int64_t>(match.min_stock)),
                    text::grouped(static_cast<std::int64_t>(*apply.min_stock))));
  if (v.code) {
    if (!match.barcode) {
      if (cat.stopped_barcodes.contains(*v.code)) c.err(ItemColumn::Barcode, std::string(kStoppedBarcode));
      out.changes.push_back(fmt::format("باركود جديد {}", *v.code));
    } else if (*match.barcode != *v.code) {
      c.err(ItemColumn::Barcode, "الصنف ده له باركود تاني بالفعل. غيّره من شاشة الأصناف.");
    }
  }
  // Marks the row as an update: without a variant here, apply_item_slice inserts a new one. It
  // also carries the old prices that require_price_right compares with.
  c.apply.match.variant = match;
  // Quantity is tested separately because its line is added to changes later, in preview_row. A
  // row that just adds stock would otherwise count as unchanged.
  return (!out.changes.empty() || apply.qty > 0) ? ItemImportStatus::Update
                                                 : ItemImportStatus::Unchanged;
}

// A brand or category not in the catalogue is proposed once.
Status propose_new_names(Db& db, const RowValues& v, FileSeen& seen) {
  // Names already proposed skip the lookup. The key decides, so the first spelling met is the one
  // shown.
  if (!v.brand.empty() && !seen.proposed_brands.contains(v.brand_key)) {
    TRY(auto found, catalog::find_by_name(db, catalog::CatalogKind::Brand, v.brand));
    if (!found) {
      seen.proposed_brands.insert(v.brand_key);
      seen.brand_candidates.emplace_back(v.brand, v.brand_key);
    }
  }
  if (!v.category.empty()) {
    std::string key = text::name_key(v.category);
    if (!seen.proposed_categories.contains(key)) {
      TRY(auto found, catalog::find_by_name(db, catalog::CatalogKind::Category, v.category));
      if (!found) {
        seen.proposed_categories.insert(key);
        seen.category_candidates.emplace_back(v.category, key);
      }
    }
  }
  return {};
}

// A new row: its codes must not be a stopped item's; a new variant of an
// existing product, or a new item.
Result<ItemImportStatus> new_item(Db& db, RowCheck& c, const RowValues& v, const ItemCatalogue& cat,
                                  FileSeen& seen) {
  if (v.sku && cat.stopped_skus.contains(v.sku_key)) c.err(ItemColumn::Sku, std::string(kStoppedSku));
  if (v.code && cat.stopped_barcodes.contains(*v.code))
    c.err(ItemColumn::Barcode, std::string(kStoppedBarcode));
  if (auto it = cat.by_product.find(v.name_key + "|" + v.brand_key); it != cat.by_product.end()) {
    c.out.changes.push_back("نوع جديد لمنتج موجود");
    // Tells apply_item_slice to add the variant to this product instead of creating one.
    c.apply.match.product_id = it->second;
  } else {
    c.out.changes.push_back("صنف جديد");
  }
  TRY(propose_new_names(db, v, seen));
  return ItemImportStatus::New;
}

// The row counted under its status; a row without error is kept to apply.
void keep_row(ItemPreviewRow out, ItemApplyRow apply, const RowValues& v, ItemImportStatus status,
              FileSeen& seen, ItemPreviewResult& result) {
  auto& p = result.preview;
  // Errors outrank the status found by matching, which is why this runs after the last check.
  if (!out.errors.empty()) status = ItemImportStatus::Error;
  out.status = status;
  switch (status) {
    case ItemImportStatus::New: ++p.counts.new_rows; break;
    case ItemImportStatus::Update: ++p.counts.update; break;
    case ItemImportStatus::Unchanged: ++p.counts.unchanged; break;
    case ItemImportStatus::Error: ++p.counts.error; break;
  }
  if (status != ItemImportStatus::Error) {
    p.stock_to_add += apply.qty;  // at most 5,000 rows of 1,000,000
    if (!v.brand.empty()) seen.used_brands.insert(v.brand_key);
    if (!v.category.empty()) seen.used_categories.insert(text::name_key(v.category));
    apply.product_name = v.name;
    apply.brand = v.brand;
    apply.category = v.category;
    apply.shade = v.shade;
    apply.size = v.size;
    apply.sku = v.sku;
    apply.barcode = v.code;
    // Takes the rows without error, whereas the preview's list gets every row, so positions in the
    // two can differ; the row number links them.
    result.apply.push_back(std::move(apply));
  }
  p.rows.push_back(std::move(out));
}

Status preview_row(Db& db, const ItemRow& row, const ItemCatalogue& cat, FileSeen& seen,
                   ItemPreviewResult& result) {
  ItemPreviewRow out;
  ItemApplyRow apply;
  // c writes into out and apply through references, so both may be moved away only after the last
  // check.
  RowCheck c{row, out, apply};
  out.row = row.row;
  apply.row = row.row;
  RowValues v = row_values(c);
  read_numbers_and_expiry(c);
  // The keys have to be in place before check_file_repeats: with empty ones, unrelated rows would
  // look like repeats.
  v.sku_key = v.sku ? lower(*v.sku) : std::string();
  v.name_key = text::name_key(v.name);
  v.brand_key = text::name_key(v.brand);
  v.shade_key = text::name_key(v.shade);
  v.size_key = text::name_key(v.size);
  check_file_repeats(c, v, seen);

  ItemImportStatus status;
  if (const ExistingVariant* match = matched_variant(c, v, cat)) {
    status = compare_with_match(c, v, cat, *match);
  } else {
    TRY(status, new_item(db, c, v, cat, seen));
  }
  if (apply.qty > 0) {
    out.changes.push_back(apply.expiry
                              ? fmt::format("هيتضاف {} قطعة (صلاحية {})", text::grouped(static_cast<std::int64_t>(apply.qty)),
                                            time::format_date(*apply.expiry))
                              : fmt::format("هيتضاف {} قطعة", text::grouped(static_cast<std::int64_t>(apply.qty))));
  }
  keep_row(std::move(out), std::move(apply), v, status, seen, result);
  return {};
}

Result<ItemPreviewResult> preview_with(Db& db, const std::vector<ItemRow>& rows, const ItemCatalogue& cat) {
  // Lives for one call, so repeats are found within one file. Taking the rows in file order makes
  // a repeat message point to an earlier row.
  FileSeen seen;
  ItemPreviewResult result;
  for (const auto& row : rows) TRY(preview_row(db, row, cat, seen, result));
  // Only the new names a kept row uses are proposed.
  auto& p = result.preview;
  for (auto& [t, k] : seen.brand_candidates)
    if (seen.used_brands.contains(k)) p.new_brands.push_back(t);
  for (auto& [t, k] : seen.category_candidates)
    if (seen.used_categories.contains(k)) p.new_categories.push_back(t);
  p.counts.total = rows.size();
  return result;
}

}  // namespace

Result<ItemPreviewResult> preview_item_rows(Db& db, const std::vector<ItemRow>& rows) {
  TRY(ItemCatalogue cat, active_catalogue(db));
  return preview_with(db, rows, cat);
}

Result<ItemPreviewResult> read_item_workbook(Db& db, std::span<const std::uint8_t> bytes) {
  TRY(auto rows, read_item_rows(bytes));
  return preview_item_rows(db, rows);
}

Status require_import_rights(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  return permissions::require(db, actor, Permission::ViewReports);
}

Result<ItemImportPreview> preview_items_import(Db& db, const Actor& actor,
                                               const Result<std::vector<ItemRow>>& rows) {
  // Rights come before the reading result, so an actor without them is told so and not what is
  // wrong with the file.
  TRY(require_import_rights(db, actor));
  if (!rows) return fail(rows.error());
  TRY(auto r, preview_item_rows(db, *rows));
  return std::move(r.preview);
}

Result<ItemImportPreview> preview_items_import(Db& db, const Actor& actor,
                                               std::span<const std::uint8_t> bytes) {
  // Checked before the bytes are parsed, so a refused actor causes no parsing. The overload it
  // calls checks again, as it can be called on its own.
  TRY(require_import_rights(db, actor));
  return preview_items_import(db, actor, read_item_rows(bytes));
}

// ---- Apply and commit ------------------------------------------------------------

Status require_price_right(Db& db, const Actor& actor, std::span<const ItemApplyRow> rows) {
  // New items need no price right, nor does a typed price equal to the current one. The first real
  // change asks for it, and that answer stands for the whole import.
  for (const auto& r : rows) {
    if (!r.match.variant) continue;
    const auto& v = *r.match.variant;
    if ((r.price && *r.price != v.price_piasters) || (r.cost && *r.cost != v.cost_piasters))
      return permissions::require(db, actor, Permission::EditPrices);
  }
  return {};
}

// Opens no transaction. A failure can leave earlier rows written, so the caller has to hold one,
// as commit_items_import does.
Status apply_item_slice(Db& db, const Actor& actor, std::span<const ItemApplyRow> rows,
                        const std::string& now, ItemApplyOutcome& out) {
  // Products made during this call, by name and brand, so ten new shades of one new product create
  // one product and ten variants.
  std::unordered_map<std::string, std::int64_t> created;
  std::set<std::int64_t> touched;

  auto catalog_id = [&](catalog::CatalogKind kind,
                        const std::string& name) -> Result<std::optional<std::int64_t>> {
    // A blank name gives no id, which leaves the product without a brand or category.
    if (name.empty()) return std::optional<std::int64_t>();
    TRY(auto found, catalog::find_by_name(db, kind, name));
    if (found) return found;
    TRY(auto entry, catalog::create(db, actor, kind, name));
    return std::optional<std::int64_t>(entry.id);
  };

  for (const auto& r : rows) {
    std::int64_t variant_id = 0;
    if (!r.match.variant) {
      std::string key = text::name_key(r.product_name) + "|" + text::name_key(r.brand);
      std::int64_t product_id = 0;
      if (r.match.product_id) {
        product_id = *r.match.product_id;
      } else if (auto it = created.find(key); it != created.end()) {
        product_id = it->second;
      } else {
        TRY(auto brand_id, catalog_id(catalog::CatalogKind::Brand, r.brand));
        TRY(auto category_id, catalog_id(catalog::CatalogKind::Category, r.category));
        TRY(db.exec("INSERT INTO products (name, category_id, brand_id, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?4)",
                    r.product_name, category_id, brand_id, now));
        // Must be read before another insert on this connection, or the variant would be tied to
        // the wrong row.
        product_id = db.last_insert_rowid();
        created.emplace(key, product_id);
        ++out.result.created_products;
      }
      std::string sku;
      if (r.sku) {
        sku = *r.sku;
      } else {
        TRY(sku, products::next_sku(db));
      }
      // A blank cost is stored as 0 with cost_missing set, which tells it apart from a typed 0. A
      // blank price is simply 0.
      TRY(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                  "price_piasters, min_stock, created_at, updated_at, cost_missing) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10)",
                  product_id, r.shade, r.size, sku, r.barcode, r.cost.value_or(0),
                  r.price.value_or(0), r.min_stock.value_or(0), now, !r.cost.has_value()));
      variant_id = db.last_insert_rowid();
      ++out.result.created_variants;
      touched.insert(product_id);
    } else {
      // Read again from the database and not taken from the match, so blank cells keep the current
      // values.
      TRY(auto v, products::get_variant(db, r.match.variant->id));
      std::int64_t price = r.price.value_or(v.price_piasters);
      std::int64_t cost = r.cost.value_or(v.cost_piasters);
      std::int64_t min = r.min_stock.value_or(v.min_stock);
      // The preview has refused a barcode that differs from an existing one, so this fills an
      // empty one or leaves it as it is.
      std::optional<std::string> code = r.barcode ? r.barcode : v.barcode;
      TRY(db.exec("UPDATE variants SET price_piasters = ?1, cost_piasters = ?2, min_stock = ?3, "
                  "barcode = ?4, updated_at = ?5 WHERE id = ?6",
                  price, cost, min, code, now, v.id));
      // v was read before the UPDATE and still holds the old prices, which are passed along with
      // the new ones.
      TRY(products::insert_price_history(db, actor, v.id, v, price, cost, "import"));
      // A row that adds stock and changes nothing else is not counted here.
      if (price != v.price_piasters || cost != v.cost_piasters || min != v.min_stock ||
          code != v.barcode)
        ++out.result.updated_variants;
      variant_id = v.id;
      touched.insert(v.product_id);
    }
    out.variants.emplace_back(r.row, variant_id);
    if (r.qty > 0) {
      // Read after the write above, so the batch is valued at the cost from this very row: a cost
      // raised from 10 to 12 gives a batch at 12.
      TRY(auto v, products::get_variant(db, variant_id));
      stock::NewBatch b;
      b.qty = r.qty;
      b.cost_piasters = v.cost_piasters;
      b.expiry = r.expiry;
      b.received_at = now;
      b.source = "import";
      b.kind = stock::MovementKind::Import;
      b.reason = "import";
      b.note = fmt::format("سطر {} في ملف الإكسل", r.row);
      b.ref = "import";
      TRY(stock::insert_batch(db, actor, variant_id, b));
      TRY(out.result.stock_added, money::add(out.result.stock_added, r.qty));
    }
  }
  // Runs after the loop, when the variants of a product are all written, and once per product
  // however many rows it had.
  for (auto id : touched) TRY(products::refresh_search_text(db, products::SearchScope::Product, id));
  return {};
}

Result<ItemApplyOutcome> apply_item_rows(Db& db, const Actor& actor,
                                         const ItemPreviewResult& preview) {
  TRY(require_price_right(db, actor, preview.apply));
  ItemApplyOutcome out;
  TRY(apply_item_slice(db, actor, preview.apply, time::now_rfc3339(), out));
  out.result.skipped_rows = preview.preview.counts.error;
  return out;
}

namespace {

json result_json(const ItemImportResult& r) {
  return json{{"created_products", r.created_products},
              {"created_variants", r.created_variants},
              {"updated_variants", r.updated_variants},
              {"stock_added", r.stock_added},
              {"skipped_rows", r.skipped_rows}};
}

json counts_json(const ItemImportCounts& c) {
  return json{{"total", c.total},
              {"new", c.new_rows},
              {"update", c.update},
              {"unchanged", c.unchanged},
              {"error", c.error}};
}

}  // namespace

Result<ItemsAhead> items_import_ahead(Db& db) {
  // Keying ahead keeps this work out of the commit's transaction. The counter is read on both
  // sides: equal values mean the catalogue was not written while it was being read, and the value
  // is handed on so the commit can compare.
  TRY(auto before, catalogue_changes(db));
  TRY(ItemCatalogue cat, active_catalogue(db));
  TRY(auto after, catalogue_changes(db));
  if (before != after) return ItemsAhead{};  // changed meanwhile: the commit keys it again
  return ItemsAhead{std::make_shared<const ItemCatalogue>(std::move(cat)), after};
}

Result<ItemImportResult> commit_items_import(Db& db, const Actor& actor,
                                             const Result<std::vector<ItemRow>>& rows,
                                             const ItemsAhead& ahead) {
  TRY(require_import_rights(db, actor));
  // From here the counter, the preview, the writes and the audit entry share one transaction; an
  // early return leaves it uncommitted.
  TRY(auto tx, db.begin());
  if (!rows) return fail(rows.error());
  TRY(auto changes, catalogue_changes(db));
  // Filled when no catalogue was prepared or the counter has moved on, for example from 41 to 42.
  // Otherwise the prepared one is used without another read.
  std::optional<ItemCatalogue> own;
  if (!ahead.catalogue || ahead.changes != changes) {
    TRY(auto keyed, active_catalogue(db));
    own = std::move(keyed);
  }
  // Matches and errors are worked out afresh from the rows. What a user saw earlier may be out of
  // date and is not passed in.
  TRY(auto preview, preview_with(db, *rows, own ? *own : *ahead.catalogue));
  // One valid row is enough to go on; rows in error are skipped and counted.
  if (preview.apply.empty()) return fail(file_error(kNothingValid));
  TRY(auto outcome, apply_item_rows(db, actor, preview));
  // Written before the commit, so that the import and its audit entry are saved together.
  TRY(audit::record(db, actor, "product.import", "product", "",
                    json{{"result", result_json(outcome.result)},
                         {"counts", counts_json(preview.preview.counts)}}));
  TRY(tx.commit());
  return outcome.result;
}

Result<ItemImportResult> commit_items_import(Db& db, const Actor& actor,
                                             std::span<const std::uint8_t> bytes) {
  TRY(require_import_rights(db, actor));
  return commit_items_import(db, actor, read_item_rows(bytes));
}

// The ordered JSON type keeps the keys in the order written here.
void to_json(ojson& j, const ItemImportPreview& p) {
  ojson rows = ojson::array();
  for (const auto& r : p.rows) {
    ojson errors = ojson::array();
    for (const auto& e : r.errors) errors.push_back(ojson{{"column", e.column}, {"message", e.message}});
    rows.push_back(ojson{{"row", r.row},
                         {"status", status_text(r.status)},
                         {"product_name", r.product_name},
                         {"shade", r.shade},
                         {"size", r.size},
                         {"errors", std::move(errors)},
                         {"changes", r.changes}});
  }
  j = ojson{{"rows", std::move(rows)},
            {"counts", ojson{{"total", p.counts.total},
                             {"new", p.counts.new_rows},
                             {"update", p.counts.update},
                             {"unchanged", p.counts.unchanged},
                             {"error", p.counts.error}}},
            {"new_brands", p.new_brands},
            {"new_categories", p.new_categories},
            {"stock_to_add", p.stock_to_add}};
}

void to_json(ojson& j, const ItemImportResult& r) {
  j = ojson{{"created_products", r.created_products},
            {"created_variants", r.created_variants},
            {"updated_variants", r.updated_variants},
            {"stock_added", r.stock_added},
            {"skipped_rows", r.skipped_rows}};
}

}  // namespace tarvo::excel
