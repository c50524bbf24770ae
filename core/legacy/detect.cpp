/*
 * Turns the cells of a spreadsheet made by another program into typed item or party rows, with
 * warnings for whatever was guessed. choose_sheet picks the sheet whose best header row scores
 * highest and detect does the rest: find the header row, map its headings to fields, decide the
 * kind, then drop the rows that hold no record and read the others. The steps share one column
 * list, seen through Sheet, and change its fields in place, so their order matters. Guesses that
 * need a second look lower the confidence to Check and add a note, while a sum too large to hold
 * fails the whole file.
 */
#include "core/legacy/detect.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/stock/item_workbook.h"

namespace tarvo::legacy {
namespace {

using Rows = std::vector<std::vector<LegacyCell>>;
using F = LegacyField;

// Both the header guess and the test for the program's own export look at no more than this many
// rows from the top of the sheet.
constexpr std::size_t kLookRows = kHeaderSearchRows;
constexpr std::size_t kPreviewRows = 20;

// The position in this table is the LegacyField value, since header_keys casts the index to the
// enum. A list put in the wrong place would map its headings to another field with no error. The
// vectors are filled at start-up, so nothing here may be called from a static initialiser of
// another source file.
const std::array<std::vector<std::string_view>, kFieldCount> kHeaderWords = {{
    {"الاسم", "اسم", "اسم الصنف", "الصنف", "صنف", "البيان", "المنتج", "اسم المنتج", "الوصف",
     "اسم العميل", "اسم المورد", "العميل", "المورد", "name", "item", "item name", "product",
     "product name", "description", "customer", "customer name", "supplier", "supplier name",
     "vendor"},
    {"الكود", "كود", "كود الصنف", "رقم الصنف", "الرقم", "code", "item code", "sku", "item no",
     "item number"},
    {"الباركود", "باركود", "barcode", "bar code", "ean", "upc", "gtin"},
    {"الكمية", "الكميه", "كمية", "الموجود", "الرصيد الحالي", "الكمية الحالية", "كمية تتضاف", "qty",
     "quantity", "stock", "on hand", "balance qty"},
    {"سعر الشراء", "التكلفة", "التكلفه", "سعر التكلفة", "متوسط التكلفة", "اخر سعر شراء", "cost",
     "cost price", "purchase price", "unit cost"},
    {"سعر البيع", "سعر المستهلك", "سعر القطاعي", "سعر التجزئة", "price", "sale price",
     "selling price", "retail price", "retail"},
    {"سعر الجملة", "سعر الجمله", "جملة", "wholesale", "wholesale price"},
    {"سعر نصف الجملة", "سعر نص الجملة", "نصف جملة", "نص جملة", "half wholesale"},
    {"السعر", "سعر", "سعر الوحدة", "unit price"},
    {"الاجمالي", "الإجمالي", "اجمالي", "إجمالي", "القيمة", "القيمه", "المبلغ", "total", "amount",
     "value", "line total"},
    {"المستودع", "المخزن", "مستودع", "مخزن", "الفرع", "warehouse", "store", "branch", "location"},
    {"الصلاحية", "تاريخ الصلاحية", "تاريخ الانتهاء", "الانتهاء", "expiry", "expiry date",
     "expiration", "exp date"},
    {"الفئة", "الفئه", "القسم", "المجموعة", "المجموعه", "التصنيف", "category", "group"},
    {"الماركة", "الماركه", "الشركة", "الشركة المنتجة", "brand", "manufacturer"},
    {"اللون / الدرجة", "اللون", "لون", "الدرجة", "الدرجه", "اللون الدرجة", "shade", "color",
     "colour"},
    {"المقاس", "مقاس", "الحجم", "size"},
    {"الحد الأدنى", "الحد الادنى", "حد الطلب", "min stock", "minimum stock", "reorder level"},
    {"م", "مسلسل", "رقم مسلسل", "no", "serial"},
    {"الهاتف", "هاتف", "التليفون", "تليفون", "موبايل", "الموبايل", "موبايل1", "موبايل2",
     "موبايل 1", "موبايل 2", "جوال", "الجوال", "رقم الموبايل", "رقم التليفون", "phone", "mobile",
     "tel", "telephone", "phone 1", "phone 2", "mobile 1", "mobile 2"},
    {"الرصيد", "رصيد", "المديونية", "المديونيه", "الرصيد المستحق", "balance", "current balance"},
    {"مدين", "المدين", "debit", "dr"},
    {"دائن", "الدائن", "credit", "cr"},
    {"العنوان", "عنوان", "الشارع", "address", "street"},
    {"التسعير الافتراضي", "التسعير", "نوع العميل", "فئة السعر", "نوع التسعير", "price list",
     "price level", "pricing"},
    {"حد الائتمان", "حد الإئتمان", "الحد الائتماني", "credit limit"},
    {"الفاكس", "فاكس", "fax", "الحساب الرئيسي", "الاسم اللاتيني", "الاسم الانجليزي", "latin name",
     "english name", "ملاحظات", "notes", "الرصيد الحالي (للعلم بس)"},
}};

// Indexed by the enum value, like kHeaderWords, so both tables must change together when a field
// is added or moved. A missing entry at the end would compile and give an empty text.
constexpr std::array<std::string_view, kFieldCount> kFieldTexts = {
    "name", "code", "barcode", "quantity", "cost", "sale_price", "wholesale_price",
    "half_wholesale_price", "price", "total", "warehouse", "expiry", "category", "brand", "shade",
    "size", "min_stock", "serial", "phone", "balance", "debit", "credit", "address", "price_tier",
    "credit_limit", "ignored"};

// These are whole words to look for in headings, titles and names through has_word, not headings
// to map to a field.
constexpr std::array<std::string_view, 10> kCustomerWords = {
    "عميل", "عملاء", "العملاء", "العميل", "زبون", "زباين", "customer", "customers", "client", "clients"};
constexpr std::array<std::string_view, 8> kSupplierWords = {
    "مورد", "موردين", "الموردين", "المورد", "supplier", "suppliers", "vendor", "vendors"};
constexpr std::array<std::string_view, 9> kInventoryWords = {
    "جرد", "الجرد", "تقييم", "مخزون", "المخزون", "رصيد المخزن", "stock", "inventory", "valuation"};

// Built once, on the first call, with each heading already passed through name_key, so a lookup
// only has to normalise the text it is given. The pairs keep the order of the fields; if two
// fields held the same key, the earlier one would win.
const std::vector<std::pair<std::string, F>>& header_keys() {
  static const auto keys = [] {
    std::vector<std::pair<std::string, F>> k;
    for (std::size_t f = 0; f < kFieldCount; ++f)
      for (auto w : kHeaderWords[f]) k.emplace_back(text::name_key(w), static_cast<F>(f));
    return k;
  }();
  return keys;
}

// Rows may differ in length, so a position outside the sheet or past the end of a short row gives
// a shared empty cell instead of an error. The result is a reference and otherwise lives only as
// long as the rows do.
const LegacyCell& cell_at(const Rows& rows, std::size_t r, std::size_t c) {
  static const LegacyCell empty;
  if (r >= rows.size() || c >= rows[r].size()) return empty;
  return rows[r][c];
}

std::vector<std::string> split_words(std::string_view key) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < key.size()) {
    auto sp = key.find(' ', at);
    if (sp == std::string_view::npos) sp = key.size();
    // Skipping zero-length pieces means that a run of spaces yields no empty words: "a  b" gives
    // "a" and "b".
    if (sp > at) out.emplace_back(key.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

// The empty word is refused first, because all_of is true for an empty range.
bool ascii_number(std::string_view w) {
  return !w.empty() && std::ranges::all_of(w, [](char c) { return c >= '0' && c <= '9'; });
}

// Expects words that went through name_key. The pattern may start at any word, so "report page 2
// of 7" matches from its second word.
bool footer_words(const std::vector<std::string>& w) {
  static const std::string page_ar = text::name_key("صفحة"), of_ar = text::name_key("من");
  // Written as i + 3 < size because size() - 3 would wrap round to a huge number for fewer than
  // three words.
  for (std::size_t i = 0; i + 3 < w.size(); ++i) {
    if (w[i] == page_ar && ascii_number(w[i + 1]) && w[i + 2] == of_ar && ascii_number(w[i + 3]))
      return true;
    if (w[i] == "page" && ascii_number(w[i + 1]) && w[i + 2] == "of" && ascii_number(w[i + 3]))
      return true;
  }
  // A shorter form such as "page 2" also counts, but only when "page" comes first and there are at
  // most four words, so a longer text that starts with "page" is not taken for a footer.
  return !w.empty() && w[0] == "page" && w.size() < 5;
}

// A blank is only remembered when met and is written just before the next other character. Blanks
// at either end therefore vanish and a run inside becomes one space: "  a \t b " gives "a b".
std::string collapse_blanks(std::string_view s) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < s.size();) {
    // ASCII white space and the no-break space count as blanks.
    bool ws = s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f';
    std::size_t n = 1;
    // The no-break space is two bytes in UTF-8 and is matched as a pair, because its second byte
    // alone can also be part of another character. Both bytes must be skipped together or a broken
    // byte would stay in the name.
    if (!ws && s.substr(i).starts_with("\xC2\xA0")) { ws = true; n = 2; }
    if (ws) blank = true;
    else {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += s[i];
    }
    i += n;
  }
  return out;
}

// The optional col is the column's index on the sheet, not its position in the list of mapped
// columns.
LegacyWarning warning(std::string code, std::string text, std::optional<std::uint32_t> col = {}) {
  return {std::move(code), std::move(text), col};
}

CoreError overflow() {
  return CoreError::validation({FieldError{
      "file", "المبالغ في الملف ده أكبر من اللي نقدر نحسبه. راجع أعمدة المبالغ وصدّره تاني."}});
}

// The failure of the checked addition is handed back, and the callers answer it with overflow() so
// that no wrapped total is ever reported.
Status add_to(std::int64_t& sum, std::int64_t v) {
  TRY(sum, money::add(sum, v));
  return {};
}

// No value means either that the cell does not look like an amount or that its text does not
// parse. An empty cell must be told apart beforehand with has_content, as Sheet::amount does.
std::optional<std::int64_t> read_amount(const LegacyCell& c) {
  auto t = values::strip_currency(c);
  if (!t) return std::nullopt;
  return money::try_parse_amount(*t);
}

// A view that owns nothing: both the rows and the column list must outlive it. Changes made to the
// list elsewhere, such as a field being remapped, show up here at once.
struct Sheet {
  const Rows& rows;
  std::vector<LegacyColumn>& cols;

  // Returns a position in cols, not a column of the sheet. The list is kept in sheet order, so the
  // first match is the first such column on the sheet.
  std::optional<std::size_t> first(F f) const {
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (cols[i].field == f) return i;
    return std::nullopt;
  }
  bool holds(F f) const { return first(f).has_value(); }
  // Takes a position in cols and goes through that column's index to reach the cell. Passing a
  // sheet column here would read the wrong cell as soon as one heading is blank, because blank
  // headings have no entry in cols.
  std::string text(std::size_t row, std::size_t col_pos) const {
    return value_text(cell_at(rows, row, cols[col_pos].index));
  }
  const LegacyCell& cell(std::size_t row, std::size_t col_pos) const {
    return cell_at(rows, row, cols[col_pos].index);
  }
  std::optional<std::string> opt_text(std::size_t row, F f) const {
    auto c = first(f);
    if (!c) return std::nullopt;
    auto t = text(row, *c);
    if (t.empty()) return std::nullopt;
    return t;
  }
  // An amount of the first column of the field; a cell that does not read
  // is listed as unreadable.
  std::optional<std::int64_t> amount(std::size_t row, F f, std::vector<UnreadableCell>& bad) const {
    auto c = first(f);
    if (!c) return std::nullopt;
    const auto& cell = this->cell(row, *c);
    // An empty cell is simply a missing amount. Without this test every gap in a price column
    // would be listed as unreadable.
    if (!has_content(cell)) return std::nullopt;
    if (auto a = read_amount(cell)) return a;
    bad.push_back({std::string(field_text(f)), value_text(cell)});
    return std::nullopt;
  }
};

// Fields that suggest a list of items. Category and Brand are left out, so a sheet with only a
// name and a category does not count as items on that ground.
bool is_item_field(F f) {
  switch (f) {
    case F::Code: case F::Barcode: case F::Quantity: case F::Cost: case F::SalePrice:
    case F::WholesalePrice: case F::HalfWholesalePrice: case F::Price: case F::Total:
    case F::Warehouse: case F::Expiry: case F::Shade: case F::Size: case F::MinStock:
      return true;
    default: return false;
  }
}

// Gives what a heading means once the kind is known; no value means the column is not read. The
// same word for a balance can head a stock count or a debt, and only the kind settles which.
std::optional<F> remap(LegacyKind k, F f) {
  if (k == LegacyKind::Items) {
    switch (f) {
      case F::Phone: case F::Debit: case F::Credit: case F::PriceTier: case F::CreditLimit:
        return std::nullopt;
      case F::Balance: return F::Quantity;
      default: return f;
    }
  }
  // Total is kept for parties even though no party row reads it, because record_rows can take the
  // file's own total from that column.
  if (k == LegacyKind::Customers || k == LegacyKind::Suppliers) {
    if (f == F::Quantity) return F::Balance;
    if (f == F::Code || f == F::Barcode || f == F::Cost || f == F::SalePrice ||
        f == F::WholesalePrice || f == F::HalfWholesalePrice || f == F::Price ||
        f == F::Warehouse || f == F::Expiry || f == F::Shade || f == F::Size || f == F::MinStock)
      return std::nullopt;
  }
  return f;
}

// Meant for Customers and Suppliers only; another kind would get the suppliers text.
std::string kind_from_name_text(LegacyKind k) {
  return k == LegacyKind::Customers ? "عرفنا إن الملف ده عملاء من اسمه أو عنوانه بس. اتأكد."
                                    : "عرفنا إن الملف ده موردين من اسمه أو عنوانه بس. اتأكد.";
}

// Takes the top rows as they stand, title and header rows included, so that even a sheet that
// could not be understood can be shown to the user.
std::vector<std::vector<std::string>> preview_of(const Rows& rows) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t r = 0; r < rows.size() && r < kPreviewRows; ++r) {
    std::vector<std::string> texts;
    for (const auto& c : rows[r]) texts.push_back(value_text(c));
    out.push_back(std::move(texts));
  }
  return out;
}

bool own_export(const Rows& rows) {
  using excel::ItemColumn;
  static const auto keys = excel::item_header_keys(std::array{
      ItemColumn::AddQty, ItemColumn::Sku, ItemColumn::Shade, ItemColumn::OnHand});
  for (std::size_t r = 0; r < rows.size() && r < kLookRows; ++r) {
    std::size_t n = 0;
    for (const auto& c : rows[r])
      if (std::ranges::find(keys, text::name_key(value_text(c))) != keys.end()) ++n;
    // One matching heading could also come from another program's file, so two in the same row are
    // required.
    if (n >= 2) return true;
  }
  return false;
}

// Must run after file_kind has set the confidence to Sure. No later step raises it again, so one
// doubtful guess is enough to keep the result at Check.
void check(FileAnalysis& a) { a.confidence = Confidence::Check; }

}  // namespace

// The value must be one of the enum's fields, since the index into the table is not checked.
std::string_view field_text(LegacyField f) { return kFieldTexts[static_cast<std::size_t>(f)]; }

std::string_view kind_text(LegacyKind k) {
  switch (k) {
    case LegacyKind::Items: return "items";
    case LegacyKind::Customers: return "customers";
    case LegacyKind::Suppliers: return "suppliers";
    case LegacyKind::OwnExport: return "own_export";
  }
  // Reached only by a value outside the named kinds; the switch has no default so that a compiler
  // can warn when a new kind is left out.
  return "items";
}

std::string_view confidence_text(Confidence c) {
  return c == Confidence::Sure ? "sure" : c == Confidence::Check ? "check" : "unknown";
}

std::string_view drop_reason_text(DropReason r) {
  switch (r) {
    case DropReason::Total: return "total";
    case DropReason::Footer: return "footer";
    case DropReason::RepeatedHeader: return "repeated_header";
    case DropReason::NoName: return "no_name";
  }
  return "total";
}

std::optional<LegacyField> field_for_key(std::string_view key) {
  // A heading made of nothing that name_key keeps would give an empty key, which must not match
  // anything.
  if (key.empty()) return std::nullopt;
  for (const auto& [k, f] : header_keys())
    if (k == key) return f;
  return std::nullopt;
}

// Tries the whole heading first and only then the part before a closing bracket, so a price
// heading followed by a unit in brackets still maps. The order matters: the ignored list holds one
// heading with brackets of its own, and its shortened text is listed as a quantity.
std::optional<LegacyField> field_for_header(std::string_view header) {
  if (auto f = field_for_key(text::name_key(header))) return f;
  std::string_view t = header;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  if (t.ends_with(')')) {
    auto open = t.rfind('(');
    if (open != std::string_view::npos) return field_for_key(text::name_key(t.substr(0, open)));
  }
  return std::nullopt;
}

// Compares word by word after name_key on both sides. A key of four or more characters also
// matches as the start of a longer word, so "stock" finds "stocks", while a shorter key must equal
// the whole word. The length is counted in code points because an Arabic letter takes two bytes in
// UTF-8.
bool has_word(std::string_view text_in, std::span<const std::string_view> words) {
  auto ws = split_words(text::name_key(text_in));
  for (auto lw : words) {
    auto key = text::name_key(lw);
    bool prefix = text::code_points(key) >= 4;
    for (const auto& w : ws)
      if (w == key || (prefix && w.starts_with(key))) return true;
  }
  return false;
}

bool is_total_label(std::string_view t) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (std::string_view w : {"الاجمالي", "اجمالي", "الاجمالى", "المجموع", "مجموع",
                               "الاجمالي العام", "total", "grand total", "sum"})
      k.push_back(text::name_key(w));
    return k;
  }();
  auto key = text::name_key(t);
  // A label may be followed by more words, but only after a space: "total 500" is a total and
  // "totally" is not. The size test comes first so that key[k.size()] stays inside the string.
  for (const auto& k : keys)
    if (key == k || (key.size() > k.size() && key.starts_with(k) && key[k.size()] == ' '))
      return true;
  return false;
}

// Scores each row by how many of its cells are known headings and returns the best row with its
// score, or nothing when no row reaches two. choose_sheet uses the same score to compare sheets.
std::optional<std::pair<std::uint32_t, std::size_t>> guess_header_row(const Rows& rows) {
  std::optional<std::pair<std::uint32_t, std::size_t>> best;
  for (std::size_t r = 0; r < rows.size() && r < kLookRows; ++r) {
    std::size_t n = 0;
    for (const auto& c : rows[r]) {
      if (c.kind != LegacyCell::Kind::Text) continue;
      auto f = field_for_header(value_text(c));
      // A serial heading adds nothing to the score, so a row with only "no" and "name" scores one
      // and is not taken.
      if (f && *f != F::Serial) ++n;
    }
    // The comparison is strict, so the earliest of equal rows wins. A header printed again on a
    // later page therefore does not displace the first one.
    if (n >= 2 && (!best || n > best->second)) best = {static_cast<std::uint32_t>(r), n};
  }
  return best;
}

// Finds the row whose balance is furthest from zero, whatever its sign, leaving out pseudo rows
// and those with no balance or a zero one. Of equal amounts the last row is kept.
std::optional<std::size_t> largest_amount_row(const std::vector<LegacyPartyRow>& rows) {
  std::optional<std::size_t> held;
  std::uint64_t best = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.pseudo || !r.balance || *r.balance == 0) continue;
    // Negating the smallest 64-bit value would overflow, so the magnitude is worked out in
    // unsigned arithmetic: for -5, inverting the bits and adding 1 gives 5, and the smallest value
    // gives 2^63.
    std::uint64_t mag = *r.balance < 0 ? ~static_cast<std::uint64_t>(*r.balance) + 1
                                       : static_cast<std::uint64_t>(*r.balance);
    if (!held || mag >= best) { held = i; best = mag; }
  }
  return held;
}

// The common start of each result, including those that stop early, so the file name, sheet name
// and preview are there in every case.
FileAnalysis bare_analysis(std::string_view file_name, const LegacySheet& sheet,
                           std::vector<LegacyWarning> notes) {
  FileAnalysis a;
  a.file_name = std::string(file_name);
  a.sheet = sheet.name;
  a.notes = std::move(notes);
  a.preview = preview_of(sheet.rows);
  return a;
}

namespace {

// The analysis of a file this program wrote itself: it has its own importer.
FileAnalysis own_export_analysis(std::string_view file_name, const LegacySheet& sheet) {
  auto a = bare_analysis(file_name, sheet, {warning("own_export",
      "ده ملف طالع من تارفو زيميل نفسه. استورده من الأصناف ← استيراد من إكسل: هناك البرنامج بيقرا كل أعمدته.")});
  a.kind = LegacyKind::OwnExport;
  a.confidence = Confidence::Sure;
  return a;
}

// The user's header row when it is on the sheet, else the guessed one.
std::optional<std::uint32_t> chosen_header_row(const Rows& rows, const Overrides& o) {
  // A user's row may lie below the rows that the guess looks at. One past the end of the sheet is
  // passed over and the guess is used instead.
  if (o.header_row && *o.header_row < rows.size()) return static_cast<std::uint32_t>(*o.header_row);
  if (auto g = guess_header_row(rows)) return g->first;
  return std::nullopt;
}

// Columns of the header row, then the user's over them, in sheet order.
std::vector<LegacyColumn> header_columns(const Rows& rows, std::uint32_t h, const Overrides& o) {
  std::vector<LegacyColumn> cols;
  for (std::size_t c = 0; c < rows[h].size(); ++c) {
    // A blank heading makes no column, so its data is not read unless the user names that column
    // by its index.
    if (!has_content(rows[h][c])) continue;
    auto t = value_text(rows[h][c]);
    cols.push_back({static_cast<std::uint32_t>(c), t, field_for_header(t), false});
  }
  // An override replaces the field of a column already found, or adds a column with an empty
  // heading. Either way user_set protects the choice from remap and from the later guesses about
  // codes and prices.
  for (const auto& ov : o.columns) {
    auto it = std::ranges::find(cols, ov.index, &LegacyColumn::index);
    if (it == cols.end()) cols.push_back({ov.index, "", ov.field, true});
    else { it->field = ov.field; it->user_set = true; }
  }
  // Added columns were put at the end. Sorting them back matters because Sheet::first and the
  // search for duplicate columns both take the leftmost one to be the first in the list.
  std::ranges::stable_sort(cols, {}, &LegacyColumn::index);
  return cols;
}

FileAnalysis no_kind_analysis(std::string_view file_name, const LegacySheet& sheet, std::uint32_t h) {
  auto a = bare_analysis(file_name, sheet, {warning("no_kind",
      "مش عارفين الملف ده أصناف ولا عملاء ولا موردين. اختار نوعه وراجع الأعمدة.")});
  a.header_row = h;
  return a;
}

// The words that may tell the kind: the headers, the title rows above them,
// and the sheet's and file's names.
struct Wording {
  std::string header, title, name;
};

// With the header in row 0 there are no rows above it and the title stays empty. The three texts
// are kept apart because party_kind trusts the headings more than the title and names.
Wording sheet_wording(std::string_view file_name, const LegacySheet& sheet,
                      const std::vector<LegacyColumn>& cols, std::uint32_t h) {
  Wording w;
  for (const auto& c : cols) w.header += (w.header.empty() ? "" : " ") + c.header;
  for (std::uint32_t r = 0; r < h; ++r)
    for (const auto& c : sheet.rows[r]) w.title += value_text(c) + " ";
  w.name = sheet.name + " " + std::string(file_name);
  return w;
}

// Customers or suppliers told by their words: the headers first, then the
// title and names, which only make the analysis one to check.
std::optional<LegacyKind> party_kind(const Sheet& s, const Wording& w, FileAnalysis& a) {
  // A price tier or credit limit column counts as a sign of customers even when no heading says
  // so. Beside a supplier heading that makes both signs true, and the kind is left open.
  bool cust = has_word(w.header, kCustomerWords) || s.holds(F::PriceTier) || s.holds(F::CreditLimit);
  bool supp = has_word(w.header, kSupplierWords);
  if (cust && supp) return std::nullopt;
  if (cust || supp) {
    a.confidence = Confidence::Sure;
    return cust ? LegacyKind::Customers : LegacyKind::Suppliers;
  }
  cust = has_word(w.title, kCustomerWords) || has_word(w.name, kCustomerWords);
  supp = has_word(w.title, kSupplierWords) || has_word(w.name, kSupplierWords);
  // Equal flags mean either that no sign was found or that both were, for example a title about
  // customers in a file named after suppliers. Neither case settles the kind.
  if (cust == supp) return std::nullopt;
  auto kind = cust ? LegacyKind::Customers : LegacyKind::Suppliers;
  a.notes.push_back(warning("kind_from_name", kind_from_name_text(kind)));
  check(a);
  return kind;
}

// The user's kind, else the one the columns and words show; none when the
// file has no name column or its signs disagree.
std::optional<LegacyKind> file_kind(const Sheet& s, const Wording& w, const Overrides& o,
                                    FileAnalysis& a) {
  // This comes before the user's own choice on purpose: the later steps dereference the position
  // of the Name column without a test, so no kind may be returned without one.
  if (!s.holds(F::Name)) return std::nullopt;
  if (o.kind) {
    a.confidence = Confidence::Sure;
    return *o.kind;
  }
  bool any_item = std::ranges::any_of(s.cols, [](const auto& c) { return c.field && is_item_field(*c.field); });
  bool items_signs = any_item && !(s.holds(F::Balance) && s.holds(F::Phone) && !s.holds(F::Quantity));
  bool party_signs = s.holds(F::Balance) || s.holds(F::Phone) || s.holds(F::PriceTier) ||
                     (s.holds(F::Debit) && s.holds(F::Credit));
  // A phone or price tier column rules out this direct answer even beside item fields, and the
  // words then have to decide.
  if (items_signs && !s.holds(F::Phone) && !s.holds(F::PriceTier)) {
    a.confidence = Confidence::Sure;
    return LegacyKind::Items;
  }
  // A name and a balance are enough to go on to the words, so such a sheet in a file called
  // "customers" becomes Customers with a note. A name and a category alone end here with no kind.
  if (!party_signs) return std::nullopt;
  return party_kind(s, w, a);
}

// The fields read again for the kind, and a second column of a field read
// as nothing.
void fit_columns_to_kind(LegacyKind kind, std::vector<LegacyColumn>& cols, FileAnalysis& a) {
  // Remapping comes before the duplicate search because it can create duplicates: an item sheet
  // with both a quantity and a balance column has two Quantity columns after it, and the second is
  // then cleared. A Name column passes through remap unchanged for the kinds handled there, so the
  // first one survives this function.
  for (auto& c : cols)
    if (!c.user_set && c.field) c.field = remap(kind, *c.field);
  std::vector<F> held;
  for (auto& c : cols) {
    // Phone columns may repeat because party_row reads each of them. Serial and Ignored columns
    // are not read into any row, so repeats do no harm.
    if (!c.field || *c.field == F::Serial || *c.field == F::Phone || *c.field == F::Ignored) continue;
    if (std::ranges::find(held, *c.field) != held.end()) {
      c.field.reset();
      a.notes.push_back(warning("duplicate_column",
          fmt::format("فيه عمودين بنفس المعنى («{}»)؛ اتقرا الأول بس. غيّر ده لو محتاج.", c.header), c.index));
      check(a);
    } else {
      held.push_back(*c.field);
    }
  }
}

// Why a row under the header holds no record; none for a record. A row
// with no name is a total when it holds only amounts or a total label,
// nameless when a mapped column holds something, else a footer.
std::optional<DropReason> drop_reason(const Sheet& s, std::size_t r,
                                      const std::vector<std::string>& header_keys_row) {
  const auto& row = s.rows[r];
  std::size_t same = 0;
  // Cells are compared with the heading at the same position on the sheet, and blank headings are
  // skipped, or each empty cell under one would count as a match.
  for (std::size_t c = 0; c < row.size() && c < header_keys_row.size(); ++c)
    if (!header_keys_row[c].empty() && header_keys_row[c] == text::name_key(value_text(row[c]))) ++same;
  // One equal cell can be chance, such as a record whose name is also the heading's word, so two
  // are needed.
  if (same > 1) return DropReason::RepeatedHeader;
  // Tested before the name, because a page number often sits in the name column and would
  // otherwise be read as a record.
  for (const auto& c : row)
    if (has_content(c) && footer_words(split_words(text::name_key(value_text(c))))) return DropReason::Footer;
  auto name = s.text(r, *s.first(F::Name));
  if (!name.empty() && !is_total_label(name)) return std::nullopt;
  for (const auto& c : row) {
    // Blank cells and amounts prove nothing, so the first cell that is neither decides. A row with
    // no name that holds just 500 and 1,200 never gets past this line and ends as a total.
    if (!has_content(c) || values::strip_currency(c)) continue;
    if (std::ranges::any_of(row, [](const auto& x) { return is_total_label(value_text(x)); })) break;
    bool mapped = std::ranges::any_of(s.cols, [&](const auto& col) {
      return col.field && has_content(cell_at(s.rows, r, col.index));
    });
    return mapped ? DropReason::NoName : DropReason::Footer;
  }
  return DropReason::Total;
}

struct DropCounts {
  std::size_t total = 0, footer = 0, repeat = 0, noname = 0;
};

void note_dropped_rows(const DropCounts& n, std::uint32_t name_index, FileAnalysis& a) {
  if (n.total) a.notes.push_back(warning("dropped_totals", fmt::format("اتشال {} سطر إجمالي.", text::grouped(static_cast<std::int64_t>(n.total)))));
  if (n.footer) a.notes.push_back(warning("dropped_footers", fmt::format("اتشال {} سطر ترقيم صفحات.", text::grouped(static_cast<std::int64_t>(n.footer)))));
  if (n.repeat)
    a.notes.push_back(warning("dropped_repeated_headers",
                              fmt::format("العناوين كانت متكررة في {} صفحة؛ اتشالت.", text::grouped(static_cast<std::int64_t>(n.repeat)))));
  // Nameless rows may be real records that were lost, so they alone among the dropped rows lower
  // the confidence.
  if (n.noname) {
    a.notes.push_back(warning("no_name_rows", fmt::format("{} سطر من غير اسم اتسابوا.", text::grouped(static_cast<std::int64_t>(n.noname))),
                              name_index));
    check(a);
  }
}

// The rows under the header that hold records; blank rows are counted, the
// others listed as dropped, and the file's own total is taken from its
// total row.
std::vector<std::uint32_t> record_rows(const Sheet& s, std::uint32_t h, FileAnalysis& a) {
  const Rows& rows = s.rows;
  std::vector<std::string> header_keys_row;
  for (const auto& c : rows[h]) header_keys_row.push_back(text::name_key(value_text(c)));
  std::optional<std::size_t> total_col;
  // The leftmost column that is a Total or a Balance supplies the file's own total.
  for (std::size_t i = 0; i < s.cols.size(); ++i)
    if (s.cols[i].field == F::Total || s.cols[i].field == F::Balance) { total_col = i; break; }
  std::vector<std::uint32_t> data;
  DropCounts n;
  for (std::size_t r = h + 1; r < rows.size(); ++r) {
    if (std::ranges::none_of(rows[r], [](const auto& c) { return has_content(c); })) {
      ++a.blank_rows;
      continue;
    }
    const auto why = drop_reason(s, r, header_keys_row);
    if (!why) {
      data.push_back(static_cast<std::uint32_t>(r));
      continue;
    }
    a.dropped.push_back({static_cast<std::uint32_t>(r), *why});
    switch (*why) {
      case DropReason::RepeatedHeader: ++n.repeat; break;
      case DropReason::Footer: ++n.footer; break;
      case DropReason::NoName: ++n.noname; break;
      case DropReason::Total:
        ++n.total;
        // Each total row with a readable amount overwrites the one before, so the last wins:
        // subtotals of 300 and 200 followed by a grand total of 500 leave 500.
        if (total_col)
          if (auto amt = read_amount(s.cell(r, *total_col))) a.file_total = amt;
        break;
    }
  }
  note_dropped_rows(n, s.cols[*s.first(F::Name)].index, a);
  return data;
}

// The date the file speaks of: the latest date above the header, in a date
// cell or beside a date word.
std::optional<time::Date> file_date(const Rows& rows, std::uint32_t h) {
  static const std::array<std::string, 4> date_words = {
      text::name_key("تاريخ"), "date", text::name_key("حتى"), "as of"};
  std::optional<time::Date> as_of;
  for (std::uint32_t r = 0; r < h; ++r) {
    bool label = std::ranges::any_of(rows[r], [](const auto& c) {
      auto k = text::name_key(value_text(c));
      return std::ranges::any_of(date_words, [&](const auto& w) { return k.find(w) != std::string::npos; });
    });
    for (const auto& c : rows[r]) {
      // In a row with a date word every cell is tried, text included; in other rows only true date
      // cells are, so that a plain number in a title is not taken for a date.
      if (!label && c.kind != LegacyCell::Kind::Date) continue;
      // Keeping the latest date means that a period written as a start and an end gives its end.
      if (auto d = values::cell_date(c); d && (!as_of || *d > *as_of)) as_of = d;
    }
  }
  return as_of;
}

// Codes written inside the names: every row's split, and whether to take them.
enum class Split { None, All, Wide };

// The entries of rows follow the order of the data list, one for each record row, and are not
// indexed by sheet row.
struct CodeSplits {
  std::vector<std::optional<values::CodeName>> rows;
  Split split = Split::None;
};

CodeSplits codes_in_names(const Sheet& s, const std::vector<std::uint32_t>& data, const Overrides& o,
                          FileAnalysis& a) {
  const auto name_col = *s.first(F::Name);
  CodeSplits out;
  std::size_t m = 0, single = 0;
  for (auto r : data) {
    out.rows.push_back(values::split_code_name(s.text(r, name_col)));
    if (out.rows.back()) ++(out.rows.back()->single ? single : m);
  }
  // The shares are compared in whole numbers. With 10 names, 8 that split and are not marked
  // single give 80 >= 80 and select Wide; 7 of those plus 1 single do not, but together they reach
  // 80 and only raise the question. A sheet with its own code column gets neither, and the user's
  // explicit yes selects All without any count.
  const std::size_t n = data.size();
  const bool has_code = s.holds(F::Code);
  if (o.split_code == true) out.split = Split::All;
  else if (!o.split_code && n > 0 && m * 10 >= n * 8 && !has_code) out.split = Split::Wide;
  if (out.split != Split::None) {
    a.notes.push_back(warning("code_name_split", "عمود الصنف فيه الكود والاسم مع بعض؛ اتفصلوا.",
                              s.cols[name_col].index));
  } else if (n > 0 && (m + single) * 10 >= n * 8 && !has_code) {
    a.notes.push_back(warning("code_name_maybe",
        "أغلب الأسماء بتبدأ برقم. لو ده كود الصنف، اختار «افصل الكود».", s.cols[name_col].index));
    check(a);
  }
  return out;
}

// A code column of valid barcodes is read as the barcode.
void code_column_of_barcodes(Sheet& s, const std::vector<std::uint32_t>& data, FileAnalysis& a) {
  auto code = s.first(F::Code);
  // A meaning the user gave to the column is left alone.
  if (!code || s.cols[*code].user_set) return;
  std::size_t count = 0, valid = 0;
  for (auto r : data) {
    auto t = s.text(r, *code);
    if (t.empty()) continue;
    ++count;
    if (values::is_valid_gtin(t)) ++valid;
  }
  // Empty cells are not counted, so 9 valid barcodes among 10 filled cells are enough however many
  // gaps there are. The test for a count above zero is needed because 0 >= 0 would turn an empty
  // column into barcodes, and an existing barcode column keeps its place.
  if (count > 0 && valid * 10 >= count * 9 && !s.holds(F::Barcode)) {
    s.cols[*code].field = F::Barcode;
    a.notes.push_back(warning("code_is_barcode", "أرقام عمود الكود باركود سليم؛ اتقرت كباركود.",
                              s.cols[*code].index));
    check(a);
  }
}

// A price column of unknown kind is the cost in an inventory or beside a
// sale price, else the sale price.
void price_column_kind(Sheet& s, const Wording& w, FileAnalysis& a) {
  auto price = s.first(F::Price);
  if (!price || s.cols[*price].user_set) return;
  bool inventory = has_word(w.title, kInventoryWords) || has_word(w.name, kInventoryWords);
  // A plain price beside a sale price becomes the cost. In a sheet whose title or name speaks of
  // stock it becomes the cost only when no cost column exists, and in any other case it is the
  // sale price.
  bool as_cost = s.holds(F::SalePrice) || (inventory && !s.holds(F::Cost));
  s.cols[*price].field = as_cost ? F::Cost : F::SalePrice;
  a.notes.push_back(as_cost
      ? warning("price_as_cost",
                "عمود «السعر» اتقرا كسعر شراء (الملف جرد، والسعر × الكمية = الإجمالي). لو ده سعر البيع، غيّره.",
                s.cols[*price].index)
      : warning("price_as_sale", "عمود «السعر» اتقرا كسعر بيع. لو ده سعر الشراء، غيّره.",
                s.cols[*price].index));
  check(a);
}

LegacyItemRow item_row(const Sheet& s, std::uint32_t r, const std::optional<values::CodeName>& sp,
                       Split split) {
  const auto name_col = *s.first(F::Name);
  LegacyItemRow it;
  it.row = r;
  // All takes every split that was found, while Wide leaves the single ones whole. When the split
  // is taken the code column is not consulted; when it is not, the name stays as written and the
  // code comes from its own column, if there is one.
  if (sp && (split == Split::All || (split == Split::Wide && !sp->single))) {
    it.code = sp->code;
    it.name = collapse_blanks(sp->rest);
  } else {
    it.code = s.opt_text(r, F::Code);
    it.name = collapse_blanks(s.text(r, name_col));
  }
  if (auto b = s.opt_text(r, F::Barcode)) it.barcode = text::normalize_digits(*b);
  it.cost = s.amount(r, F::Cost, it.unreadable);
  it.sale_price = s.amount(r, F::SalePrice, it.unreadable);
  it.wholesale_price = s.amount(r, F::WholesalePrice, it.unreadable);
  it.half_wholesale_price = s.amount(r, F::HalfWholesalePrice, it.unreadable);
  it.total = s.amount(r, F::Total, it.unreadable);
  // Quantities have their own reader, so the unreadable entry is added here by hand. Its text must
  // stay equal to the one for Quantity in kFieldTexts, which Sheet::amount uses for the other
  // fields.
  if (auto q = s.first(F::Quantity); q && has_content(s.cell(r, *q))) {
    it.quantity = values::quantity(s.cell(r, *q));
    if (!it.quantity) it.unreadable.push_back({"quantity", s.text(r, *q)});
  }
  it.warehouse = s.opt_text(r, F::Warehouse);
  it.category = s.opt_text(r, F::Category);
  it.brand = s.opt_text(r, F::Brand);
  it.shade = s.opt_text(r, F::Shade);
  it.size = s.opt_text(r, F::Size);
  it.min_stock = s.opt_text(r, F::MinStock);
  if (auto e = s.first(F::Expiry)) it.expiry = values::cell_date(s.cell(r, *e));
  return it;
}

Status read_items(Sheet& s, const std::vector<std::uint32_t>& data, const Overrides& o,
                  const Wording& w, FileAnalysis& a) {
  // The order of these three steps matters. Code splitting asks whether a code column exists, so
  // it must run before that column can turn into a barcode. The plain price must get its meaning
  // before any row is read, because item_row looks only at named price fields and never at Price.
  const auto splits = codes_in_names(s, data, o, a);
  code_column_of_barcodes(s, data, a);
  price_column_kind(s, w, a);
  a.rows_kind = FileAnalysis::RowsKind::Items;
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto it = item_row(s, data[i], splits.rows[i], splits.split);
    // Only totals that are present are added, and one sum out of range fails the whole file
    // instead of giving a partial result.
    if (it.total && !add_to(a.totals.total, *it.total)) return fail(overflow());
    a.items.push_back(std::move(it));
  }
  a.totals.rows = a.items.size();
  return {};
}

// Reads one party record. With debit_credit set the balance is debit minus credit: 100 and 30 give
// 70, and a lone credit of 30 gives -30.
Result<LegacyPartyRow> party_row(const Sheet& s, std::uint32_t r, bool debit_credit) {
  LegacyPartyRow p;
  p.row = r;
  if (debit_credit) {
    auto debit = s.amount(r, F::Debit, p.unreadable);
    auto credit = s.amount(r, F::Credit, p.unreadable);
    if (credit) {
      auto b = money::sub(debit.value_or(0), *credit);
      if (!b) return fail(overflow());
      p.balance = *b;
    } else {
      // Without a credit the balance is the debit itself, so a row with neither keeps no balance
      // at all, which is not the same as zero.
      p.balance = debit;
    }
  } else {
    p.balance = s.amount(r, F::Balance, p.unreadable);
  }
  p.credit_limit = s.amount(r, F::CreditLimit, p.unreadable);
  for (std::size_t c = 0; c < s.cols.size(); ++c) {
    // Walks over every column instead of using Sheet::first, because a party sheet may have
    // several phone columns.
    if (s.cols[c].field != F::Phone || !has_content(s.cell(r, c))) continue;
    auto t = s.text(r, c);
    if (p.phone.empty()) {
      // The first number that normalises to 11 characters starting with 01 becomes the main phone.
      // Any other filled phone cell, before or after it, is kept as written in other_phones, so no
      // number is lost.
      auto m = text::normalize_mobile(t);
      if (m && m->size() == 11 && m->starts_with("01")) { p.phone = *m; continue; }
    }
    p.other_phones.push_back(t);
  }
  p.name = collapse_blanks(s.text(r, *s.first(F::Name)));
  p.pseudo = is_pseudo_name(p.name);
  p.address = s.opt_text(r, F::Address);
  p.price_tier_text = s.opt_text(r, F::PriceTier);
  // The text from the sheet is kept in price_tier_text even when it names no known tier;
  // price_tier is then left unset.
  if (p.price_tier_text)
    if (auto t = tier_from_text(*p.price_tier_text)) p.price_tier = std::string(*t);
  return p;
}

// The row with the largest balance, for the user to say what its sign means.
void ask_sign(const Sheet& s, LegacyKind kind, FileAnalysis& a) {
  // With no row that has a nonzero balance there is no sign to ask about, so neither the example
  // nor the note is made. A row that is found has a balance, which makes the dereference below
  // valid.
  auto best = largest_amount_row(a.parties);
  if (!best) return;
  const auto& p = a.parties[*best];
  // positive >= -negative, without negating the most negative sum.
  bool we_owe = kind == LegacyKind::Suppliers && a.totals.positive + a.totals.negative >= 0;
  // The suggested direction is WeOwe only for suppliers whose positive sum at least matches the
  // negative one: 900 and -200 leave 700, so WeOwe. Other cases suggest OwesUs.
  a.sign_example = SignExample{p.row, p.name, *p.balance,
                               we_owe ? BalanceDirection::WeOwe : BalanceDirection::OwesUs};
  std::optional<std::uint32_t> col;
  // A balance worked out from debit and credit has no column of its own, and the note then points
  // to none.
  if (auto b = s.first(F::Balance)) col = s.cols[*b].index;
  a.notes.push_back(warning("sign_question", "لازم تأكد معنى الرصيد الموجب والسالب في الملف ده.", col));
}

Status read_parties(const Sheet& s, const std::vector<std::uint32_t>& data, LegacyKind kind,
                    FileAnalysis& a) {
  // A balance column takes precedence; debit and credit are used only when it is absent and both
  // of them exist.
  const bool debit_credit = !s.holds(F::Balance) && s.holds(F::Debit) && s.holds(F::Credit);
  if (debit_credit) a.notes.push_back(warning("balance_from_debit_credit", "الرصيد اتحسب من «مدين» ناقص «دائن»."));
  a.rows_kind = FileAnalysis::RowsKind::Parties;
  for (auto r : data) {
    TRY(auto p, party_row(s, r, debit_credit));
    // Negative and positive balances are summed apart, so the two sides do not cancel out and
    // ask_sign can weigh one against the other. A zero goes to the positive side and changes
    // nothing.
    if (p.balance && !add_to(*p.balance < 0 ? a.totals.negative : a.totals.positive, *p.balance))
      return fail(overflow());
    a.parties.push_back(std::move(p));
  }
  a.totals.rows = a.parties.size();
  ask_sign(s, kind, a);
  return {};
}

// The rows of data past the cap under header row h: those the reader kept
// beyond it and those it only counted.
std::optional<RowsCut> rows_cut_under(const LegacySheet& sheet, std::uint32_t h) {
  // The first row past the cap: with a header in row 3 and a cap of 100, rows 4 to 103 would be
  // read and the count would start at row 104. The row number is widened to size_t before the
  // addition so that it cannot wrap in 32 bits.
  const std::size_t end = std::min<std::size_t>(sheet.rows.size(), std::size_t{h} + 1 + kMaxSheetRows);
  RowsCut cut;
  for (std::size_t r = end; r < sheet.rows.size(); ++r) {
    if (std::ranges::none_of(sheet.rows[r], [](const auto& c) { return has_content(c); })) continue;
    // The post-increment makes the test true only for the first filled row, so from_row stays
    // there. Blank rows are not counted, as nothing is lost with them.
    if (cut.rows++ == 0) cut.from_row = static_cast<std::uint32_t>(r);
  }
  // The reader's first cut row is used only when none of the kept rows lies past the cap;
  // otherwise an earlier row has already been found.
  if (sheet.rows_cut > 0 && cut.rows == 0) cut.from_row = static_cast<std::uint32_t>(sheet.first_cut_row);
  cut.rows += sheet.rows_cut;
  if (cut.rows == 0) return std::nullopt;
  return cut;
}

// Does nothing when no row was cut. Rows are numbered from zero inside the program, hence the 1
// added for the number the user sees in the spreadsheet.
void note_rows_cut(FileAnalysis& a) {
  if (!a.rows_cut) return;
  a.notes.push_back(warning("rows_cut",
      fmt::format("الورقة فيها {} سطر بعد أول {} سطر تحت سطر العناوين، من سطر {}، ودول ما اتقروش. قسّم الملف واستورد الباقي في ملف تاني.",
                  text::grouped(static_cast<std::int64_t>(a.rows_cut->rows)),
                  text::grouped(static_cast<std::int64_t>(kMaxSheetRows)),
                  text::grouped(static_cast<std::int64_t>(a.rows_cut->from_row) + 1))));
  check(a);
}

}  // namespace

Result<FileAnalysis> detect(std::string_view file_name, const LegacySheet& sheet,
                            const Overrides& o) {
  const Rows& rows = sheet.rows;
  // Tested first, before any override is looked at, because the program's own headings could also
  // pass for an ordinary item list.
  if (own_export(rows)) return own_export_analysis(file_name, sheet);
  const auto header = chosen_header_row(rows, o);
  if (!header)
    return bare_analysis(file_name, sheet, {warning("no_header",
        "مش لاقيين سطر العناوين في الملف ده. اختار نوعه وسطر العناوين والأعمدة بنفسك.")});
  const std::uint32_t h = *header;
  // Only the first kMaxSheetRows rows under the header are read.
  const auto cut = rows_cut_under(sheet, h);
  // A sheet that is too long is cut to the cap and analysed again. The shorter copy no longer
  // meets this condition, so the call goes only one level deep.
  if (rows.size() > std::size_t{h} + 1 + kMaxSheetRows) {
    const LegacySheet kept{sheet.name,
                           Rows(rows.begin(), rows.begin() + h + 1 + static_cast<std::ptrdiff_t>(kMaxSheetRows)),
                           0, 0};
    // The header row is fixed for the second call, so both calls agree on which rows were cut.
    Overrides at_header = o;
    at_header.header_row = h;
    TRY(auto a, detect(file_name, kept, at_header));
    // The copy was given cut counts of zero, so the inner call added no note about it. The real
    // cut, measured on the full sheet, is set here and noted once.
    a.rows_cut = cut;
    note_rows_cut(a);
    return a;
  }
  std::vector<LegacyColumn> cols = header_columns(rows, h, o);
  // Sheet refers to cols itself, so the remapping below is seen through s without building it
  // again.
  Sheet s{rows, cols};
  const Wording words = sheet_wording(file_name, sheet, cols, h);

  FileAnalysis a = bare_analysis(file_name, sheet, {});
  a.header_row = h;
  // Tells whether any heading was understood, serial and ignored ones aside. It is worked out
  // before the kind is known, so that it can also be reported when no kind is found.
  a.column_read = std::ranges::any_of(cols, [](const LegacyColumn& c) {
    return c.field && *c.field != F::Serial && *c.field != F::Ignored;
  });
  const auto kind = file_kind(s, words, o, a);
  if (!kind) {
    // A new analysis is returned here, so nothing that file_kind may have set on the first one is
    // carried over.
    auto none = no_kind_analysis(file_name, sheet, h);
    none.column_read = a.column_read;
    return none;
  }
  a.kind = *kind;
  // Must come before the rows are sorted out, because both the file total and the readers look up
  // fields by their final meaning.
  fit_columns_to_kind(*kind, cols, a);

  const auto data = record_rows(s, h, a);
  a.as_of = file_date(rows, h);
  if (*kind == LegacyKind::Items) {
    TRY(read_items(s, data, o, words, a));
  } else if (*kind == LegacyKind::Customers || *kind == LegacyKind::Suppliers) {
    TRY(read_parties(s, data, *kind, a));
  }
  a.rows_cut = cut;
  note_rows_cut(a);
  // Done last, since s still refers to cols and the move leaves that list unspecified. By now it
  // holds the final fields, including those changed while the items were read.
  a.columns = std::move(cols);
  return a;
}

Result<FileAnalysis> choose_sheet(std::string_view file_name, const std::vector<LegacySheet>& sheets,
                                  const Overrides& o) {
  // Pointers into the caller's list, so no sheet is copied. A name given by the user limits the
  // choice to sheets with exactly that name.
  std::vector<const LegacySheet*> candidates;
  for (const auto& s : sheets)
    if (!o.sheet || s.name == *o.sheet) candidates.push_back(&s);
  if (candidates.empty())
    return fail(CoreError::validation({FieldError{"sheet", "الورقة دي مش موجودة في الملف."}}));
  // Detection is pure and the score needs only the header guess, so only the
  // winner is detected in full.
  const LegacySheet* best = candidates.front();
  std::size_t best_score = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto g = guess_header_row(candidates[i]->rows);
    std::size_t score = g ? g->second : 0;
    // The first candidate is taken whatever its score, and a later one must score strictly higher,
    // so equal sheets resolve to the earliest. A sheet with no header row scores 0 but can still
    // win when no other does better.
    if (i == 0 || score > best_score) { best = candidates[i]; best_score = score; }
  }
  TRY(auto a, detect(file_name, *best, o));
  // The note is added only when the program made the choice and there was more than one sheet to
  // choose from.
  if (!o.sheet && sheets.size() >= 2)
    a.notes.push_back(warning("sheets", fmt::format("الملف فيه {} ورقة، واتقرت ورقة «{}».", text::grouped(static_cast<std::int64_t>(sheets.size())), best->name)));
  return a;
}

Result<FileAnalysis> choose_sheet(std::string_view file_name, std::span<const std::uint8_t> bytes,
                                  const Overrides& o) {
  // A file that cannot be read ends here with the reader's own error; otherwise its sheets go to
  // the overload above.
  TRY(auto sheets, read_upload(file_name, bytes));
  return choose_sheet(file_name, sheets, o);
}

}  // namespace tarvo::legacy
