/*
 * Works out what importing a legacy file would do to the shop: which records are new, which are
 * matched, and which rows stay out and why. Item rows are folded together, placed against the
 * catalogue, previewed in one batch and then settled. Customer and supplier rows go one at a time
 * through the form's checks, the search for duplicates, the balance and the match with the shop's
 * parties. Both paths write counts, groups and problems through one shared Builder. At the end the
 * row counters must add up to the rows read, or no plan is returned.
 */
#include "core/legacy/plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/legacy/status.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/people/devices.h"
#include "core/shop/settings.h"

namespace tarvo::legacy::import {
namespace {

using F = LegacyField;

// Indexed by the numeric value of Part, so the order must follow the enum. The texts also go out
// in the JSON of the plan.
constexpr std::string_view kPartTexts[kPartCount] = {"quantities", "cost", "sale_price", "balances",
                                                     "price_tier"};
// Indexed by the numeric value of GroupCode, in the same way; a new code needs its text at the
// same position.
constexpr std::string_view kGroupTexts[kGroupCount] = {
    "matched", "pseudo", "under_one", "credits", "no_balance", "merged", "new_variant",
    "negative_qty", "fractional_qty", "no_sale_price", "no_cost", "duplicates"};

constexpr std::string_view kNoKind = "اختار نوع الملف ده الأول: أصناف ولا عملاء ولا موردين.";
constexpr std::string_view kNoColumn =
    "مفيش ولا عمود في الملف ده عرفنا معناه. ارجع لـ«فهمنا كده» واختار سطر العناوين الصح، أو شيل الملف.";
constexpr std::string_view kWrongPart =
    "الاختيار ده مش لنوع الملف ده. ارجع لـ«راجع الأعمدة» واختار تاني.";
constexpr std::string_view kNoRows =
    "مفيش صفوف في الملف ده نقدر ننقلها. ارجع لـ«فهمنا كده» واختار سطر العناوين الصح، أو شيل الملف.";
// The customers table refuses it; caught here, before the backup a commit makes.
constexpr std::string_view kNegativeLimit = "حد الآجل ما ينفعش يكون بالسالب.";
constexpr std::string_view kSeveralCustomers =
    "فيه أكتر من عميل بالاسم ده في المحل. اكتب رقم تليفونه عشان نعرف مين.";
constexpr std::string_view kSeveralItems =
    "فيه أكتر من صنف بالاسم ده في المحل. اكتب الكود أو الباركود عشان نعرف أنهي واحد.";
constexpr std::string_view kOnlyShades =
    "في المحل صنف بالاسم ده بس بألوان أو مقاسات، والسطر ده مفيهوش لون ولا مقاس، فمش عارفين يتحط على "
    "أنهي واحد. اكتب اللون أو المقاس في الملف، أو غيّر الاسم لو ده صنف تاني.";
constexpr std::string_view kTooManyPieces =
    "الكمية «{}» أكبر من مليون قطعة. صلّحها في الملف أو شيل الصف ده.";
constexpr std::string_view kSumTooLarge =
    "المبالغ أو الكميات في الملف ده أكبر من اللي نقدر نجمعه. راجع الأعمدة وصدّره تاني.";

// Serves both as the largest whole number of pieces a row may have and as the scale of quantities
// held in millionths, so changing it for one purpose changes the other.
constexpr std::int64_t kMillion = 1'000'000;

// The one error for a sum that does not fit. It is put on the file, since no single row is to
// blame.
CoreError too_large() { return field_error("file", kSumTooLarge); }

// The sum changes only when the addition succeeds. A failure is passed up and ends the whole plan,
// not just the row.
Status add_to(std::int64_t& sum, std::int64_t v) {
  auto r = money::add(sum, v);
  if (!r) return fail(too_large());
  sum = *r;
  return {};
}

// Codes are compared in this form on both sides: the catalogue's when it is read and the row's
// when it is looked up. That way AB-12 meets ab-12. Barcodes are compared as they are.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// A text of nothing but spaces counts as absent.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }
// Returns a reference, either to the argument or to one static empty value, so the argument must
// outlive the result; do not pass a temporary. A text that is present comes back untrimmed.
const std::optional<std::string>& present(const std::optional<std::string>& s) {
  static const std::optional<std::string> none;
  return blank(s) ? none : s;
}

// The limit counts code points, not bytes. The first byte of each character tells its length, so a
// character is not split: 200 Arabic letters of two bytes each keep all 400 bytes.
std::string cut_code_points(std::string s, std::size_t limit) {
  std::size_t at = 0, n = 0;
  while (at < s.size() && n < limit) {
    auto b = static_cast<unsigned char>(s[at]);
    at += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    ++n;
  }
  // A last character with bytes missing can carry the position past the end. The test then keeps
  // resize from lengthening the text.
  if (at < s.size()) s.resize(at);
  return s;
}

// Ties a column to the part a user can leave out. Debit and credit belong to the balances like the
// balance column itself. A column without a part, such as the phone, cannot be excused by leaving
// something out.
std::optional<Part> part_of(std::string_view column) {
  if (column == "quantity") return Part::Quantities;
  if (column == "cost") return Part::Cost;
  if (column == "sale_price") return Part::SalePrice;
  if (column == "balance" || column == "debit" || column == "credit") return Part::Balances;
  if (column == "price_tier") return Part::PriceTier;
  return std::nullopt;
}

// A column without a label comes back under its own key, so a message still names it. That result
// points into the caller's text.
std::string_view column_label(std::string_view column) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"name", "«الاسم»"}, {"code", "«الكود»"}, {"barcode", "«الباركود»"}, {"quantity", "«الكمية»"},
      {"cost", "«سعر الشراء»"}, {"sale_price", "«سعر البيع»"}, {"wholesale_price", "«سعر الجملة»"},
      {"half_wholesale_price", "«سعر نص الجملة»"}, {"price", "«السعر»"}, {"total", "«الإجمالي»"},
      {"warehouse", "«المخزن»"}, {"expiry", "«الصلاحية»"}, {"shade", "«اللون / الدرجة»"},
      {"min_stock", "«الحد الأدنى»"}, {"serial", "«المسلسل»"}, {"phone", "«التليفون»"},
      {"balance", "«الرصيد»"}, {"debit", "«مدين»"}, {"credit", "«دائن»"}, {"address", "«العنوان»"},
      {"price_tier", "«التسعير»"}, {"credit_limit", "«حد الآجل»"}, {"ignored", "«مش مستخدم»"},
      {"category", "«الفئة»"}, {"brand", "«الماركة»"}, {"size", "«المقاس»"}};
  for (auto [k, v] : kLabels)
    if (k == column) return v;
  return column;
}

// The order here is the order in which the parts appear in the plan. The arrays are static, so the
// returned span stays valid.
std::span<const Part> kind_parts(LegacyKind k) {
  static constexpr Part kItems[] = {Part::Quantities, Part::Cost, Part::SalePrice};
  static constexpr Part kCustomers[] = {Part::Balances, Part::PriceTier};
  static constexpr Part kSuppliers[] = {Part::Balances};
  switch (k) {
    case LegacyKind::Items: return kItems;
    case LegacyKind::Customers: return kCustomers;
    case LegacyKind::Suppliers: return kSuppliers;
    case LegacyKind::OwnExport: break;
  }
  // An own export has no parts; plan refuses that kind before it asks for them.
  return {};
}

// Balances need either a balance column or both debit and credit. One of the two alone does not
// count as the part being there.
bool part_present(Part p, const std::vector<LegacyColumn>& cols) {
  auto has = [&](F f) {
    return std::any_of(cols.begin(), cols.end(), [&](const LegacyColumn& c) { return c.field == f; });
  };
  switch (p) {
    case Part::Quantities: return has(F::Quantity);
    case Part::Cost: return has(F::Cost);
    case Part::SalePrice: return has(F::SalePrice);
    case Part::Balances: return has(F::Balance) || (has(F::Debit) && has(F::Credit));
    case Part::PriceTier: return has(F::PriceTier);
  }
  return false;
}

BalanceDirection other(BalanceDirection d) {
  return d == BalanceDirection::OwesUs ? BalanceDirection::WeOwe : BalanceDirection::OwesUs;
}
opening::OpeningDirection opening_direction(BalanceDirection d) {
  return d == BalanceDirection::OwesUs ? opening::OpeningDirection::OwesUs
                                       : opening::OpeningDirection::WeOwe;
}

// The plan under construction: the counts, the groups and the problems.
struct Builder {
  // Both are references, so the choices and the plan must outlive the builder.
  const Choices& ch;
  ImportPlan& plan;
  // One slot for each code, empty until its first entry. Groups without rows therefore stay out of
  // the plan, and the rest come out in enum order, whichever row met them first.
  std::array<std::optional<PlanGroup>, kGroupCount> groups;

  bool left_out(Part p) const {
    return std::find(ch.leave_out.begin(), ch.leave_out.end(), p) != ch.leave_out.end();
  }
  // The flags of a group are set once, at its first entry: three groups follow the user's choice,
  // duplicates are not included, and the others are. A row may be entered in several groups, so
  // this touches no counter; the caller must count the row itself.
  void entry(GroupCode code, std::vector<std::uint32_t> rows, std::string name, std::string detail) {
    auto& g = groups[static_cast<std::size_t>(code)];
    if (!g) {
      g = PlanGroup{code, true, false, {}};
      switch (code) {
        case GroupCode::Matched: g->included = ch.include.matched; g->optional = true; break;
        case GroupCode::Pseudo: g->included = ch.include.pseudo; g->optional = true; break;
        case GroupCode::UnderOne: g->included = ch.include.under_one; g->optional = true; break;
        case GroupCode::Duplicates: g->included = false; break;
        default: break;
      }
    }
    g->rows.push_back(PlanGroupRow{std::move(rows), std::move(name), std::move(detail)});
  }
  // Counts the row under problems and under skipped. Only the first is part of the final row sum,
  // so a caller must not count the same row as new or matched as well.
  void problem(std::uint32_t row, std::string name, std::string message) {
    plan.problems.push_back(PlanProblem{row, std::move(name), std::move(message)});
    ++plan.counts.problems;
    ++plan.counts.skipped;
  }
};

// ---- Items ---------------------------------------------------------------------

// A text of an item row as the item workbook, which writes the items,
// reads its cells; an optional one left empty is none.
std::string workbook_text(std::string_view s) {
  return excel::cell_text(excel::CellValue::of_text(std::string(s)));
}
void workbook_optional(std::optional<std::string>& s) {
  if (!s) return;
  *s = workbook_text(*s);
  if (s->empty()) s.reset();
}

// The row's texts as they would be stored, so that rows fold and match by
// those and not by control characters the workbook drops.
void workbook_texts(LegacyItemRow& r) {
  // The name is not optional: one left empty by the cleaning stays as an empty text, and fold_rows
  // tests it with name_error.
  r.name = workbook_text(r.name);
  for (auto* t : {&r.code, &r.barcode, &r.warehouse, &r.category, &r.brand, &r.shade, &r.size,
                  &r.min_stock})
    workbook_optional(*t);
}

// Millionths of a piece; none when the whole part is above a million pieces.
std::optional<std::int64_t> millionths(std::string_view raw) {
  // The sign is noted first and put back at the end. "-2.5" gives 2 whole pieces and 500000
  // millionths, so the result is -2500000. Repeated minus signs count as one.
  bool negative = !raw.empty() && raw.front() == '-';
  while (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  std::string_view whole = raw, frac;
  if (auto dot = raw.find('.'); dot != std::string_view::npos) {
    whole = raw.substr(0, dot);
    frac = raw.substr(dot + 1);
  }
  // Optional "+" then digits; anything else reads as 0. Far above the cap is
  // still above it.
  auto digits = [](std::string_view t, bool& over) -> std::int64_t {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    std::int64_t v = 0;
    for (char c : t) {
      v = v * 10 + (c - '0');
      // Tested after each digit, so the value is at most a million before it is multiplied by ten
      // and cannot overflow, however long the text. Exactly 1000000 passes and 1000001 does not.
      if (v > kMillion) {
        over = true;
        return 0;
      }
    }
    return v;
  };
  bool over = false;
  std::int64_t w = digits(whole, over);
  if (over) return std::nullopt;
  // Six places are kept. Further digits are cut, not rounded, so .1234567 gives 123456, and a
  // short fraction is filled up, so .5 gives 500000.
  std::string f(frac.substr(0, 6));
  f.resize(6, '0');
  // Six digits come to 999999 at most, below the cap, so the flag cannot be set here.
  bool unused = false;
  const std::int64_t fr = digits(f, unused);
  std::int64_t q = w * kMillion + fr;
  return negative ? -q : q;
}

// Several file rows taken as one item. The quantities are summed, while the name, the prices and
// the other texts are those of the first row. That pointer leads into the file analysis, which
// must stay in place while the plan is made.
struct Folded {
  const LegacyItemRow* first = nullptr;
  std::vector<std::uint32_t> rows;
  std::int64_t qty = 0;  // millionths
  bool cost_differs = false;
};

struct ProductRef {
  std::int64_t id = 0;
  std::string brand;
};

// What the rows are compared with. Active variants fill the codes, barcodes, identities and name
// lists; stopped ones are kept apart and known only by code and barcode. The codes are in lower
// case, and the name lists are keyed by text::name_key.
struct Catalogue {
  std::unordered_set<std::string> skus, barcodes, identities, stopped_skus, stopped_barcodes;
  std::unordered_map<std::string, std::int64_t> blank_variants;
  std::unordered_map<std::string, std::vector<ProductRef>> products;
};

// The key by which two items count as the same. A missing shade and an empty one give the same
// key, and so do sizes.
std::string identity(std::string_view name, const std::optional<std::string>& shade,
                     const std::optional<std::string>& size) {
  return fmt::format("{}|{}|{}", text::name_key(name), text::name_key(shade.value_or("")),
                     text::name_key(size.value_or("")));
}

Result<Catalogue> read_catalogue(Db& db) {
  Catalogue c;
  TRY(db.each(
      "SELECT p.name, v.shade, v.size, v.sku, v.barcode, p.id, COALESCE(b.name, ''), v.active "
      "FROM variants v JOIN products p ON p.id = v.product_id "
      "LEFT JOIN brands b ON b.id = p.brand_id ORDER BY v.id",
      [&](const Stmt& st) {
        auto barcode = st.opt_text(4);
        // A stopped variant ends here, before its name is noted, so its name alone does not hold
        // up a row; its code or barcode does.
        if (st.i64(7) == 0) {
          c.stopped_skus.insert(lower(st.text(3)));
          if (barcode) c.stopped_barcodes.insert(*barcode);
          return;
        }
        std::string name = st.text(0);
        auto shade = st.opt_text(1), size = st.opt_text(2);
        std::string key = text::name_key(name);
        c.skus.insert(lower(st.text(3)));
        if (barcode) c.barcodes.insert(*barcode);
        c.identities.insert(identity(name, shade, size));
        // Counts the variants that have neither shade nor size. More than one under a name means a
        // plain row cannot be told apart by name.
        if (blank(shade) && blank(size)) ++c.blank_variants[key];
        auto& list = c.products[key];
        std::int64_t id = st.i64(5);
        // A product of three shades comes up in three rows but must be listed once, because
        // place_by_name reads a list longer than one as several products of that name.
        if (std::none_of(list.begin(), list.end(), [&](const ProductRef& p) { return p.id == id; }))
          list.push_back(ProductRef{id, st.text(6)});
      }));
  return c;
}

// Joins all the errors of a row into one text, since a problem holds a single message.
std::string preview_errors(const excel::ItemPreviewRow& r) {
  std::string out;
  for (const auto& e : r.errors) {
    if (!out.empty()) out += "، ";
    // A message that names its field first is not given the field again.
    out += e.message.starts_with(e.column) ? e.message : fmt::format("{}: {}", e.column, e.message);
  }
  return out;
}

// A row's quantity in millionths (0 when quantities are left out); none,
// with the problem listed, above a million pieces.
std::optional<std::int64_t> row_quantity(Builder& b, const LegacyItemRow& r) {
  // Tested before the number is read, so a quantity above the cap is no problem when quantities
  // are left out.
  if (b.left_out(Part::Quantities) || !r.quantity) return 0;
  auto q = millionths(r.quantity->raw);
  if (!q) b.problem(r.row, r.name, fmt::format(fmt::runtime(kTooManyPieces), r.quantity->raw));
  return q;
}

// Pass 1: rows of one item, by code or else by name, shade and size, fold
// into one; a code written for two different items keeps the first.
Result<std::vector<Folded>> fold_rows(Builder& b, const std::vector<const LegacyItemRow*>& rows) {
  auto& plan = b.plan;
  auto& counts = plan.counts;
  std::vector<Folded> folded;
  // Holds positions and not pointers, because the list grows during the loop and may move its
  // elements.
  std::unordered_map<std::string, std::size_t> by_key;
  for (const LegacyItemRow* r : rows) {
    // Added before the checks, so the total also covers rows that turn out to be problems or
    // duplicates.
    if (r->total) TRY(add_to(plan.read_total, *r->total));
    if (auto m = unreadable_message(b.ch, r->unreadable)) {
      b.problem(r->row, r->name, *m);
      continue;
    }
    // Refused on its own row, before it could fold into another nameless one;
    // its message names its field, as the other kinds' do.
    if (auto e = excel::name_error(r->name)) {
      b.problem(r->row, r->name, std::string(*e));
      continue;
    }
    const auto qty = row_quantity(b, *r);
    if (!qty) continue;
    // The prefixes keep a code from meeting a name that reads the same. It also follows that a row
    // with a code does not fold into one without a code, even when their names agree.
    const bool has_code = r->code && !r->code->empty();
    std::string key = has_code ? "c:" + lower(*r->code) : "n:" + item_key(*r);
    // The size of the list is the position the new item is about to get, so the push below must
    // come before anything else is added.
    auto [it, fresh] = by_key.try_emplace(key, folded.size());
    if (fresh) {
      folded.push_back(Folded{r, {r->row}, *qty, false});
      continue;
    }
    Folded& f = folded[it->second];
    // Can differ only for rows that share a code. Another shade or size under the same code counts
    // as a different item too, and that row is left out.
    if (item_key(*f.first) != item_key(*r)) {
      b.entry(GroupCode::Duplicates, {r->row}, r->name,
              fmt::format("نفس الكود {} مكتوب لصنف تاني: «{}»", *r->code, f.first->name));
      ++counts.duplicates;
      ++counts.skipped;
      continue;
    }
    f.rows.push_back(r->row);
    // Quantities keep their sign while they are summed: rows of 3 and -1 come to 2, and nothing is
    // marked as negative.
    TRY(add_to(f.qty, *qty));
    // A cost on one row and none on the other counts as a difference as well. The first row's cost
    // is used either way.
    if (f.first->cost.has_value() != r->cost.has_value() ||
        (r->cost && *r->cost != *f.first->cost))
      f.cost_differs = true;
    // Only the extra rows are counted here. Three rows of one item add 2, and the item itself is
    // counted once later as new, matched or a problem, which makes 3.
    ++counts.merged;
  }
  return folded;
}

// Where an item the catalogue has no code of goes: a new item, or a new
// variant of the one product of its name (with that product's brand).
struct Placement {
  bool new_variant = false;
  std::optional<std::string> brand;
};

// None, with the problem listed, for a stopped item's code or a name the
// catalogue cannot tell apart.
std::optional<Placement> place_by_name(Builder& b, const Catalogue& cat, const LegacyItemRow& r,
                                       const std::optional<std::string>& code,
                                       const std::optional<std::string>& barcode,
                                       const std::optional<std::string>& shade,
                                       const std::optional<std::string>& size) {
  // A stopped variant's code: the preview's own sentence, before any
  // guess by name.
  if (code && cat.stopped_skus.contains(lower(*code))) {
    b.problem(r.row, r.name, fmt::format("{}: {}", excel::column_label(excel::ItemColumn::Sku), excel::kStoppedSku));
    return std::nullopt;
  }
  if (barcode && cat.stopped_barcodes.contains(*barcode)) {
    b.problem(r.row, r.name,
              fmt::format("{}: {}", excel::column_label(excel::ItemColumn::Barcode), excel::kStoppedBarcode));
    return std::nullopt;
  }
  // Starts as a new item with the row's own brand; the steps below change that only for a new
  // variant.
  Placement place{false, present(r.brand)};
  const std::string nk = text::name_key(r.name);
  const bool plain = !shade && !size;
  auto blanks = cat.blank_variants.find(nk);
  auto prods = cat.products.find(nk);
  // Two plain variants share the name, and the row has nothing that tells which one it means.
  if (plain && blanks != cat.blank_variants.end() && blanks->second > 1) {
    b.problem(r.row, r.name, std::string(kSeveralItems));
    return std::nullopt;
  }
  // The shop knows the name but not with this shade and size. When it does have that combination,
  // the row goes on to the preview as it stands.
  if (prods != cat.products.end() && !cat.identities.contains(identity(r.name, shade, size))) {
    // For example, the shop has a shirt only in red and blue and the row says just shirt. Adding a
    // plain one would be a guess, so the row becomes a problem.
    if (plain) {
      b.problem(r.row, r.name, std::string(kOnlyShades));
      return std::nullopt;
    }
    // A new shade or size needs one product to go under, and here several share the name.
    if (prods->second.size() > 1) {
      b.problem(r.row, r.name, std::string(kSeveralItems));
      return std::nullopt;
    }
    place.new_variant = true;
    // The product's brand replaces the row's, even when the product has none, because the variant
    // goes under that product.
    const std::string& pb = prods->second.front().brand;
    place.brand = pb.empty() ? std::nullopt : std::optional<std::string>(pb);
  }
  return place;
}

// Pass 2: a folded item against the catalogue; none when it has a problem.
std::optional<PlannedItem> planned_item(Builder& b, const Catalogue& cat, const Folded& f,
                                        std::uint32_t index) {
  const LegacyItemRow& r = *f.first;
  const auto& code = present(r.code);
  const auto& barcode = present(r.barcode);
  const auto& shade = present(r.shade);
  const auto& size = present(r.size);
  // An active code or barcode settles it, and the name is not compared, so an item renamed in the
  // shop still counts as known. The row then skips the placing by name.
  bool exists = (code && cat.skus.contains(lower(*code))) || (barcode && cat.barcodes.contains(*barcode));
  Placement place{false, present(r.brand)};
  if (!exists) {
    auto p = place_by_name(b, cat, r, code, barcode, shade, size);
    if (!p) return std::nullopt;
    place = std::move(*p);
  }
  PlannedItem it;
  // A cost of zero or less is treated as no cost, so the item is later listed among those without
  // one.
  it.has_cost = !b.left_out(Part::Cost) && r.cost && *r.cost > 0;
  it.cost = it.has_cost ? *r.cost : 0;
  if (!b.left_out(Part::SalePrice)) it.sale_price = r.sale_price;
  it.name = r.name;
  it.code = code;
  it.barcode = barcode;
  it.category = present(r.category);
  it.brand = place.brand;
  it.shade = shade;
  it.size = size;
  it.min_stock = present(r.min_stock);
  // Only whole pieces are added. 2.75 becomes 2, while 0.5 and any negative quantity become 0.
  it.quantity = f.qty < 0 ? 0 : f.qty / kMillion;
  it.index = index;
  // Judged on the sum, not on the single rows: 1.5 and 0.5 in two rows make a whole 2 and are not
  // marked.
  it.not_whole = f.qty < 0 || f.qty % kMillion != 0;
  it.new_variant = place.new_variant;
  it.rows = f.rows;
  return it;
}

// The item workbook's preview of the planned items, by item index.
struct PreviewIndex {
  // Both maps point into the preview result, so that result must live as long as the index does.
  std::unordered_map<std::uint32_t, const excel::ItemPreviewRow*> rows;
  std::unordered_map<std::uint32_t, const excel::ItemApplyRow*> apply;
};

PreviewIndex index_preview(const excel::ItemPreviewResult& preview) {
  PreviewIndex pv;
  for (const auto& p : preview.preview.rows) pv.rows.emplace(p.row, &p);
  for (const auto& a : preview.apply) pv.apply.emplace(a.row, &a);
  return pv;
}

// A record the shop already has is listed, and taken only when matched
// records are included and it brings something to add.
bool take_matched(Builder& b, std::vector<std::uint32_t> rows, std::string name,
                  std::string detail, bool brings_something) {
  auto& counts = b.plan.counts;
  // Listed and counted as matched whether or not it is taken. With 5 matched and 2 taken, matched
  // is 5, matched_included 2 and skipped 3, and only the first goes into the row sum.
  b.entry(GroupCode::Matched, std::move(rows), std::move(name), std::move(detail));
  ++counts.matched;
  if (!brings_something || !b.ch.include.matched) {
    ++counts.skipped;
    return false;
  }
  ++counts.matched_included;
  return true;
}

// Counts one for the item, however many rows it was folded from. Only a new variant is listed as
// well, with its shade and size joined, such as "red · XL".
void note_new_item(Builder& b, const PlannedItem& it) {
  ++b.plan.counts.new_rows;
  if (!it.new_variant) return;
  std::string detail;
  if (it.shade) detail = *it.shade;
  if (it.size) detail += (detail.empty() ? "" : " · ") + *it.size;
  b.entry(GroupCode::NewVariant, it.rows, it.name, std::move(detail));
}

// The groups that tell what the import does to an item's rows, quantity
// and prices.
void note_item_changes(Builder& b, const PlannedItem& it, const Folded& f, bool matched) {
  if (it.rows.size() > 1)
    b.entry(GroupCode::Merged, it.rows, it.name,
            f.cost_differs ? fmt::format("{} سطر اتجمعوا (بسعرين مختلفين؛ اتاخد الأول)", text::grouped(static_cast<std::int64_t>(it.rows.size())))
                           : fmt::format("{} سطر اتجمعوا", text::grouped(static_cast<std::int64_t>(it.rows.size()))));
  // The negative case comes first, so -2.5 is listed as negative and not as fractional too.
  if (f.qty < 0)
    b.entry(GroupCode::NegativeQty, it.rows, it.name,
            fmt::format("الكمية {} → 0، ومتعلّم للجرد", text::grouped(quantity_text(f.qty))));
  else if (f.qty % kMillion != 0)
    b.entry(GroupCode::FractionalQty, it.rows, it.name,
            fmt::format("الكمية {} → {}، ومتعلّم للجرد", text::grouped(quantity_text(f.qty)), text::grouped(it.quantity)));
  // An existing item keeps its prices, as plan_item_rows sends none for it, so a missing price in
  // the file is not worth a note.
  if (matched) return;
  if (!b.left_out(Part::SalePrice) && (!it.sale_price || *it.sale_price == 0))
    b.entry(GroupCode::NoSalePrice, it.rows, it.name, "سعر البيع 0 لحد ما تسعّره");
  if (!b.left_out(Part::Cost) && !it.has_cost)
    b.entry(GroupCode::NoCost, it.rows, it.name, "من غير سعر شراء");
}

// Pass 3: what an item comes to, its pieces and value counted.
Status settle_item(Builder& b, PlannedItem it, const Folded& f, const PreviewIndex& pv) {
  auto& counts = b.plan.counts;
  // Throws when the preview has no row of this index, so the preview must answer for each planned
  // item.
  const auto* pr = pv.rows.at(it.index);
  // One problem for the whole item, under its first row. Its other rows are already counted as
  // merged, so the row sum still holds.
  if (!pr->errors.empty()) {
    b.problem(it.rows.front(), it.name, preview_errors(*pr));
    return {};
  }
  std::int64_t unit_cost = it.has_cost ? it.cost : 0;
  const bool matched = pr->status != excel::ItemImportStatus::New;
  if (matched) {
    // An existing item is worth taking only if the file brings at least one whole piece.
    if (!take_matched(b, it.rows, it.name,
                      it.quantity >= 1 ? fmt::format("موجود في المحل؛ الملف فيه {} قطعة", text::grouped(it.quantity))
                                       : std::string("موجود في المحل"),
                      it.quantity >= 1))
      return {};
    // Set after the preview has run. From here on plan_item_rows writes just what identifies the
    // item and its quantity.
    it.add_to_existing = true;
    // The cost the preview read in this same plan: no query per item.
    auto a = pv.apply.find(it.index);
    // The pieces of an existing item are valued at the shop's cost and not at the file's, because
    // the file's cost is not written for it. Without a matched variant the cost is 0.
    unit_cost = a != pv.apply.end() && a->second->match.variant ? a->second->match.variant->cost_piasters : 0;
  } else {
    note_new_item(b, it);
  }
  note_item_changes(b, it, f, matched);
  TRY(add_to(counts.units, it.quantity));
  // The value is in piasters: 3 pieces at 250 add 750. A product that does not fit ends the plan,
  // as a sum does.
  auto v = money::mul(it.quantity, unit_cost);
  if (!v) return fail(too_large());
  TRY(add_to(counts.value, *v));
  b.plan.items.push_back(std::move(it));
  return {};
}

Status plan_items(Db& db, Builder& b, const std::vector<const LegacyItemRow*>& rows) {
  TRY(std::vector<Folded> folded, fold_rows(b, rows));
  TRY(auto cat, read_catalogue(db));
  std::vector<PlannedItem> items;
  // Kept in step with the items, since items with a problem drop out and positions in the folded
  // list no longer agree. The pointers lead into that list, which must not grow from here on.
  std::vector<const Folded*> item_folds;
  // Numbers start at 1 and also move on for an item that drops out. Gaps do no harm: the number
  // only has to be unique, to find the item again in the preview.
  std::uint32_t next_index = 0;
  for (const Folded& f : folded) {
    if (auto it = planned_item(b, cat, f, ++next_index)) {
      items.push_back(std::move(*it));
      item_folds.push_back(&f);
    }
  }
  // The item workbook's preview over every planned item at once.
  TRY(auto preview, excel::preview_item_rows(db, plan_item_rows(items)));
  const PreviewIndex pv = index_preview(preview);
  // Each item is moved into the plan or dropped, so the list is used up after this loop.
  for (std::size_t i = 0; i < items.size(); ++i)
    TRY(settle_item(b, std::move(items[i]), *item_folds[i], pv));
  return {};
}

// ---- Customers and suppliers -------------------------------------------------------

// What the party rows share while they are planned.
struct PartyRun {
  // The builder, the sides and the index are references to objects of the callers, so a run must
  // not outlive the call that made it.
  Builder& b;
  bool customers;
  BalanceDirection unusual;  // the direction a party of this kind seldom has
  std::string as_of;
  time::Date today;
  BalanceSides& sides;
  const opening::PartyIndex& index;
  std::optional<std::int64_t> default_credit_limit;
  // Both give the row that first had the key, so that the message on a duplicate can name it.
  std::unordered_map<std::string, std::uint32_t> seen, seen_names;
};

// A party row as the form of its kind would take it: the name through the
// form's own reading, the other phones and the address (each without its
// control characters) through the form's note, and the pseudo flag told
// again from the name that would be stored. The refusal is the form's.
struct FormRow {
  // A copy of the row read, with the checked name and the renewed pseudo flag. The steps that
  // follow use this copy and not the original.
  LegacyPartyRow row;
  std::string note;
  std::optional<std::string> refusal;
};

FormRow form_row(bool customer, const LegacyPartyRow& read) {
  FormRow f{read, {}, std::nullopt};
  std::vector<FieldError> fields;
  // The form's checks add their errors to one list. The name is checked first, so its error is the
  // one shown when the note fails too.
  f.row.name = customer ? customers::checked_name(fields, read.name)
                        : suppliers::checked_name(fields, read.name);
  f.row.pseudo = is_pseudo_name(f.row.name);
  std::string phones;
  for (const auto& t : read.other_phones)
    if (std::string c = text::clean(t); !c.empty()) phones += (phones.empty() ? "" : "، ") + c;
  std::vector<std::string> notes;
  if (!phones.empty()) notes.push_back("تليفونات تانية: " + phones);
  if (read.address)
    if (std::string c = text::clean(*read.address); !c.empty()) notes.push_back("العنوان: " + c);
  std::string note;
  for (const auto& n : notes) note += (note.empty() ? "" : " — ") + n;
  // Shortened before the form checks it, so a long address costs its own end and not the whole
  // row. The phones stand first and are the last to be cut.
  note = cut_code_points(std::move(note), 200);
  f.note = customer ? customers::checked_note(fields, note) : suppliers::checked_note(fields, note);
  if (!fields.empty()) f.refusal = fields.front().message;
  return f;
}

// A row that cannot be read or stored is a problem; a pseudo account is
// listed and left out unless pseudo accounts are included.
bool row_left_out(PartyRun& run, const FormRow& f) {
  auto& b = run.b;
  const LegacyPartyRow& r = f.row;
  // The first reason found decides and ends the row, so it is counted once: an unreadable value,
  // then the form's refusal, then a negative limit, then a pseudo name.
  if (auto m = unreadable_message(b.ch, r.unreadable)) {
    b.problem(r.row, r.name, *m);
    return true;
  }
  if (f.refusal) {
    b.problem(r.row, r.name, *f.refusal);
    return true;
  }
  if (run.customers && r.credit_limit && *r.credit_limit < 0) {
    b.problem(r.row, r.name, std::string(kNegativeLimit));
    return true;
  }
  // Listed in either case, but counted as left out only when such accounts are not wanted. One
  // that is included goes on and is counted as new or matched.
  if (r.pseudo) {
    b.entry(GroupCode::Pseudo, {r.row}, r.name, "");
    if (!b.ch.include.pseudo) {
      ++b.plan.counts.left_out;
      ++b.plan.counts.skipped;
      return true;
    }
  }
  return false;
}

// A second row of one phone, or of one name without a phone, is a duplicate.
bool repeated_row(PartyRun& run, const LegacyPartyRow& r) {
  const std::string name_key = text::name_key(r.name);
  // Two customers of one name with different phones are two people, so the phone is the key
  // whenever there is one. The name is the key only for a row without a phone.
  std::string key = r.phone.empty() ? "n:" + name_key : "p:" + r.phone;
  // Suppliers are unique by name key too: a second row of one name would
  // meet that constraint at the commit.
  std::optional<std::uint32_t> earlier;
  if (auto it = run.seen.find(key); it != run.seen.end()) earlier = it->second;
  else if (auto n = run.seen_names.find(name_key); !run.customers && n != run.seen_names.end()) earlier = n->second;
  if (earlier) {
    // The message shows the stored row number plus one, and the number is widened before the
    // addition.
    run.b.entry(GroupCode::Duplicates, {r.row}, r.name, fmt::format("متكرر مع السطر {}", text::grouped(static_cast<std::int64_t>(*earlier) + 1)));
    ++run.b.plan.counts.duplicates;
    ++run.b.plan.counts.skipped;
    return true;
  }
  // Only a row that is kept claims its key, so a third copy is reported against the first row and
  // not against the second.
  run.seen.emplace(key, r.row);
  if (!run.customers) run.seen_names.emplace(name_key, r.row);
  return false;
}

// The opening balance a row brings: none without a balance or a chosen
// sign, and under a pound only when such balances are included.
struct RowBalance {
  std::int64_t amount = 0;
  std::optional<BalanceDirection> direction;
};

Result<RowBalance> row_balance(PartyRun& run, const LegacyPartyRow& r) {
  auto& b = run.b;
  const auto& positive_means = b.plan.positive_means;
  RowBalance out;
  // No sign is set when balances are left out. The row then brings no balance, and it is not
  // listed as lacking one either.
  if (!positive_means) return out;
  if (!r.balance || *r.balance == 0) {
    b.entry(GroupCode::NoBalance, {r.row}, r.name, "");
    return out;
  }
  // The most negative value has no positive counterpart, so negating it on the next line would
  // overflow.
  if (*r.balance == INT64_MIN) return fail(too_large());
  const std::int64_t abs = *r.balance < 0 ? -*r.balance : *r.balance;
  bool take = true;
  // Amounts are in piasters, 100 to the pound: 99 is under a pound and 100 is not. The row is
  // listed even if its balance is not taken.
  if (abs < 100) {
    b.entry(GroupCode::UnderOne, {r.row}, r.name, money_text(abs));
    take = b.ch.include.under_one;
  }
  if (take) {
    out.amount = abs;
    // The amount is kept positive and the sign becomes a direction. With positive meaning owes us,
    // -500 becomes 500 that we owe.
    out.direction = *r.balance > 0 ? *positive_means : other(*positive_means);
    if (*out.direction == run.unusual) b.entry(GroupCode::Credits, {r.row}, r.name, money_text(abs));
  }
  return out;
}

// The shop's party the row is; several customers of one name is a problem.
struct PartyMatch {
  bool several = false;
  std::optional<std::int64_t> id;
};

PartyMatch existing_party(PartyRun& run, const LegacyPartyRow& r) {
  // Suppliers are matched by name alone, customers by name and phone.
  if (!run.customers) return PartyMatch{false, run.index.supplier(r.name)};
  auto m = run.index.customer(r.name, r.phone);
  if (m.kind == opening::CustomerMatch::Kind::Several) {
    run.b.problem(r.row, r.name, std::string(kSeveralCustomers));
    return PartyMatch{true, std::nullopt};
  }
  if (m.kind == opening::CustomerMatch::Kind::One) return PartyMatch{false, m.id};
  return PartyMatch{};
}

// A new party is counted; a matched one is taken only with a balance.
bool counted_as_matched_or_new(PartyRun& run, const LegacyPartyRow& r,
                               const std::optional<std::int64_t>& existing, const RowBalance& bal) {
  // A matched party without a balance brings nothing to add and is skipped, whereas a new party is
  // taken even without one.
  if (existing)
    return take_matched(run.b, {r.row}, r.name,
                        bal.direction ? money_text(bal.amount) : std::string(),
                        bal.direction.has_value());
  ++run.b.plan.counts.new_rows;
  return true;
}

// The opening entry checked as the commit will check it, then counted; a
// refused one takes back the row's count and becomes a problem.
Result<bool> counted_opening(PartyRun& run, const LegacyPartyRow& r,
                             const std::optional<std::int64_t>& existing, const RowBalance& bal) {
  auto& b = run.b;
  auto& counts = b.plan.counts;
  // Needs a balance with a direction; plan_party calls this only when there is one.
  const BalanceDirection direction = *bal.direction;
  opening::OpeningInput in{money_text(bal.amount), run.as_of, "", opening_direction(direction)};
  auto errors = opening::validate_for_import(in, run.today);
  if (!errors.empty()) {
    // The row was counted just before as new or as matched and taken. Left in place, that count
    // and the problem would count it twice, and the row sum would refuse the whole file.
    if (existing) {
      --counts.matched;
      --counts.matched_included;
    } else {
      --counts.new_rows;
    }
    b.problem(r.row, r.name, errors.front().message);
    return false;
  }
  TRY(add_to(direction == BalanceDirection::OwesUs ? counts.owes_us : counts.we_owe, bal.amount));
  ++counts.entries;
  // The sides serve to judge whether the sign was read the right way round, so existing parties,
  // pseudo accounts and amounts under a pound are kept out. The totals above include them.
  if (!existing && !r.pseudo && bal.amount >= 100) {
    if (direction == BalanceDirection::OwesUs) {
      TRY(add_to(run.sides.owes_us, bal.amount));
      ++run.sides.owes_us_people;
    } else {
      TRY(add_to(run.sides.we_owe, bal.amount));
      ++run.sides.we_owe_people;
    }
  }
  return true;
}

// The party as the commit writes it.
PlannedParty planned_party(const PartyRun& run, const FormRow& f,
                           const std::optional<std::int64_t>& existing, const RowBalance& bal) {
  const LegacyPartyRow& r = f.row;
  PlannedParty p;
  // The limit in the file wins, a zero included. Without one the shop's default applies, and that
  // may be none as well.
  p.credit_limit = r.credit_limit ? r.credit_limit : run.default_credit_limit;
  p.existing_id = existing;
  p.name = r.name;
  p.phone = r.phone;
  p.note = f.note;
  p.amount = bal.amount;
  p.direction = bal.direction;
  // Stays unset when the price tier is left out, even if the file has a value.
  if (!run.b.left_out(Part::PriceTier)) p.price_tier = r.price_tier;
  return p;
}

Status plan_party(PartyRun& run, const LegacyPartyRow& read) {
  const FormRow f = form_row(run.customers, read);
  const LegacyPartyRow& r = f.row;
  // The order matters: a row that is left out does not reach the second test, so it does not claim
  // a phone or name that a later good row needs.
  if (row_left_out(run, f) || repeated_row(run, r)) return {};
  TRY(RowBalance bal, row_balance(run, r));
  const PartyMatch match = existing_party(run, r);
  // A row that fits several customers is already a problem, so the test stops before the row is
  // counted as new.
  if (match.several || !counted_as_matched_or_new(run, r, match.id, bal)) return {};
  if (bal.direction) {
    TRY(bool counted, counted_opening(run, r, match.id, bal));
    if (!counted) return {};
  }
  // Reached by new parties without a balance as well as by those whose opening entry passed.
  run.b.plan.parties.push_back(planned_party(run, f, match.id, bal));
  return {};
}

Status plan_parties(Db& db, Builder& b, const std::vector<const LegacyPartyRow*>& rows,
                    time::Date today, BalanceSides& sides) {
  const bool customers = b.plan.kind == LegacyKind::Customers;
  const auto party = customers ? opening::OpeningParty::Customer : opening::OpeningParty::Supplier;
  TRY(auto settings, settings::load_sales_settings(db));
  TRY(auto index, opening::PartyIndex::load(db, party));
  const auto unusual = customers ? BalanceDirection::WeOwe : BalanceDirection::OwesUs;
  // The values must follow the order of the fields in PartyRun. The date is turned into text once
  // here, because each opening entry takes it as text.
  PartyRun run{b, customers, unusual, time::format_date(b.plan.as_of), today, sides, index,
               settings.default_credit_limit, {}, {}};
  for (const LegacyPartyRow* r : rows) TRY(plan_party(run, *r));
  return {};
}

}  // namespace

CoreError field_error(std::string_view field, std::string_view message) {
  return CoreError::validation({FieldError{std::string(field), std::string(message)}});
}

std::string_view part_text(Part p) { return kPartTexts[static_cast<std::size_t>(p)]; }
std::string_view group_text(GroupCode c) { return kGroupTexts[static_cast<std::size_t>(c)]; }

std::optional<std::string> unreadable_message(const Choices& choices,
                                              const std::vector<UnreadableCell>& values) {
  // Gives the first unreadable value that still matters, or none when the row can be used. A bad
  // value in a part that is left out is passed over; one in a column without a part is always
  // reported.
  for (const auto& v : values) {
    auto p = part_of(v.column);
    if (p && std::find(choices.leave_out.begin(), choices.leave_out.end(), *p) != choices.leave_out.end())
      continue;
    return fmt::format("القيمة «{}» في عمود {} مش رقم. صلّحها في الملف أو شيل الصف ده.", v.text,
                       column_label(v.column));
  }
  return std::nullopt;
}

std::string money_text(std::int64_t piasters) { return values::format_money(piasters); }

// The reverse of millionths, without needless zeros: -2500000 gives "-2.5" and 3000000 gives "3".
std::string quantity_text(std::int64_t millionths) {
  std::string out = millionths < 0 ? "-" : "";
  // The magnitude without negating the most negative value.
  const auto mag = millionths < 0 ? 0 - static_cast<std::uint64_t>(millionths)
                                  : static_cast<std::uint64_t>(millionths);
  out += std::to_string(mag / kMillion);
  if (auto frac = mag % kMillion; frac != 0) {
    // Filled to six digits so that zeros after the point survive: 50000 becomes "050000" and ends
    // as ".05". The fraction is not zero here, so the trimming stops at a digit.
    std::string f = fmt::format("{:06d}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

std::string item_key(const LegacyItemRow& row) { return identity(row.name, row.shade, row.size); }

// True when the usual side has more people but less money, as when 10 customers owe 1,000 in all
// while the shop owes 5,000 to 2 others. Items have no sides, so for them it is false.
bool is_lopsided(LegacyKind kind, const BalanceSides& s) {
  if (kind == LegacyKind::Customers) return s.we_owe_people < s.owes_us_people && s.we_owe > s.owes_us;
  if (kind == LegacyKind::Suppliers) return s.owes_us_people < s.we_owe_people && s.owes_us > s.we_owe;
  return false;
}

std::vector<excel::ItemRow> plan_item_rows(const std::vector<PlannedItem>& items) {
  using C = excel::ItemColumn;
  std::vector<excel::ItemRow> out;
  out.reserve(items.size());
  for (const auto& it : items) {
    excel::ItemRow row;
    // The item's own number stands in for a sheet row, and it is how the preview's answers are
    // matched with the items.
    row.row = it.index;
    auto put = [&](C c, const std::optional<std::string>& v) {
      if (v) row.cells[static_cast<std::size_t>(c)] = excel::CellValue::of_text(*v);
    };
    put(C::Name, it.name);
    put(C::Shade, it.shade);
    put(C::Size, it.size);
    put(C::Sku, it.code);
    put(C::Barcode, it.barcode);
    // A quantity of 0 leaves the cell unset and does not write a zero.
    if (it.quantity >= 1) put(C::AddQty, std::to_string(it.quantity));
    // For an item the shop already has, the brand, category, prices and minimum stock are not
    // passed on, so only the quantity comes from the file.
    if (!it.add_to_existing) {
      put(C::Brand, it.brand);
      put(C::Category, it.category);
      if (it.has_cost) put(C::Cost, values::format_money(it.cost));
      if (it.sale_price) put(C::Price, values::format_money(*it.sale_price));
      put(C::MinStock, it.min_stock);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<ImportPlan> plan(Db& db, std::string_view file_name, std::span<const std::uint8_t> bytes,
                        const Choices& ch, time::Date today) {
  // 1: the reading.
  TRY(auto a, choose_sheet(file_name, bytes, ch.overrides));
  return plan(db, std::move(a), file_name, bytes, ch, today);
}

// The bytes must be those the analysis was read from, as the hash of the file is taken from them.
// The analysis is taken by value because its item texts are rewritten and its columns moved out.
Result<ImportPlan> plan(Db& db, FileAnalysis a, std::string_view file_name,
                        std::span<const std::uint8_t> bytes, const Choices& ch, time::Date today) {
  // 2: its kind.
  if (a.kind == LegacyKind::OwnExport) return fail(field_error("file", kOwnExport));
  // Asked before the kind: with no column understood, choosing a kind would not help.
  if (!a.column_read) return fail(field_error("columns", kNoColumn));
  if (!a.kind) return fail(field_error("kind", kNoKind));
  ImportPlan plan;
  plan.file_name = std::string(file_name);
  plan.kind = *a.kind;
  plan.file_total = a.file_total;
  plan.rows_cut = a.rows_cut;
  // 3, 4: the parts.
  const auto parts = kind_parts(plan.kind);
  // A part that this kind does not have is refused, not ignored, so a choice made for another kind
  // of file comes to light.
  for (Part p : ch.leave_out)
    if (std::find(parts.begin(), parts.end(), p) == parts.end()) return fail(field_error("leave_out", kWrongPart));
  // Works on the plan above by reference. Its groups reach the plan only near the end.
  Builder b{ch, plan, {}};
  for (Part p : parts)
    if (part_present(p, a.columns)) plan.parts.push_back(PartMove{p, !b.left_out(p)});
  // 5, 6: the file's hash and the date of its balances.
  plan.sha256 = devices::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A date the user typed must be readable, or the plan is refused; there is no falling back to
  // another date.
  if (std::string_view as_of = text::trim(ch.as_of); !as_of.empty()) {
    auto d = opening::parse_date(as_of, today);
    if (!d) return fail(field_error("as_of", d.error()));
    plan.as_of = *d;
  } else {
    // The file's own date is used unless it lies after today; without a usable one, today is
    // taken.
    plan.as_of = a.as_of && *a.as_of <= today ? *a.as_of : today;
  }
  // 7, 8: skipped rows and the sign.
  const std::unordered_set<std::uint64_t> skip(ch.skip_rows.begin(), ch.skip_rows.end());
  // Stays unset for items and when balances are left out, which switches off the balances of the
  // rows and the checks on the two sides. Without a choice, a positive balance means owes us, for
  // suppliers as well.
  if (plan.kind != LegacyKind::Items && !b.left_out(Part::Balances))
    plan.positive_means = ch.positive_means.value_or(BalanceDirection::OwesUs);
  // 9: the rows.
  BalanceSides sides;
  if (a.rows_kind == FileAnalysis::RowsKind::None) return fail(field_error("kind", kNoRows));
  if (a.rows_kind == FileAnalysis::RowsKind::Items) {
    std::vector<const LegacyItemRow*> rows;
    // The texts are cleaned in place before any row is compared. The pointers stay good because
    // the list of rows is not resized.
    for (auto& r : a.items) {
      if (skip.contains(r.row)) continue;
      workbook_texts(r);
      rows.push_back(&r);
    }
    // Counted after the user's skipped rows are gone, so those are in no counter; counts.skipped
    // means something else.
    plan.counts.rows_read = rows.size();
    TRY(plan_items(db, b, rows));
  } else {
    std::vector<const LegacyPartyRow*> rows;
    for (const auto& r : a.parties)
      if (!skip.contains(r.row)) rows.push_back(&r);
    plan.counts.rows_read = rows.size();
    TRY(plan_parties(db, b, rows, today, sides));
  }
  // 10: every row ends in exactly one place.
  const auto& c = plan.counts;
  // For example, 10 rows may be 4 new, 2 matched, 1 merged, 1 duplicate, 1 left out and 1 problem.
  // The counters that overlap these, such as skipped and matched_included, must stay out of the
  // sum.
  if (c.new_rows + c.matched + c.merged + c.duplicates + c.left_out + c.problems != c.rows_read)
    return fail(CoreError::conflict(std::string(kRowCheckFailed)));
  // 11 to 13.
  TRY(plan.already_imported, imports::find_by_sha256(db, plan.sha256));
  if (plan.positive_means) {
    plan.sides = sides;
    // The side that is rare for the kind has more people, or as many people and more money. With 3
    // customers on each side, 900 that we owe against 500 owed to us is unusual; with no balances
    // at all nothing is.
    if (plan.kind == LegacyKind::Customers)
      plan.unusual = sides.we_owe_people > sides.owes_us_people ||
                     (sides.we_owe_people == sides.owes_us_people && sides.we_owe > sides.owes_us);
    else
      plan.unusual = sides.owes_us_people > sides.we_owe_people ||
                     (sides.owes_us_people == sides.we_owe_people && sides.owes_us > sides.we_owe);
    // Cannot be true together with unusual, because it needs fewer people on the rare side.
    plan.lopsided = is_lopsided(plan.kind, sides);
  }
  for (auto& g : b.groups)
    if (g) plan.groups.push_back(std::move(*g));
  // Moved out last, since the parts were worked out from these columns further up.
  plan.columns = std::move(a.columns);
  return plan;
}

// ---- JSON ------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const PlanCounts& c) {
  // The ordered type keeps the keys as written here. counts_from_json reads the same names back,
  // so a key must change in both places.
  j = nlohmann::ordered_json{{"rows_read", c.rows_read}, {"new", c.new_rows},
                             {"matched", c.matched},     {"matched_included", c.matched_included},
                             {"skipped", c.skipped},     {"problems", c.problems},
                             {"merged", c.merged},       {"duplicates", c.duplicates},
                             {"left_out", c.left_out},   {"units", c.units},
                             {"value", c.value},         {"owes_us", c.owes_us},
                             {"we_owe", c.we_owe},       {"entries", c.entries}};
}

// Each key is required: at throws when one is missing, and get throws when a value has the wrong
// type, so a caller must be ready for exceptions.
PlanCounts counts_from_json(const nlohmann::json& j) {
  PlanCounts c;
  auto u = [&](const char* k) { return j.at(k).get<std::uint64_t>(); };
  auto i = [&](const char* k) { return j.at(k).get<std::int64_t>(); };
  c.rows_read = u("rows_read");
  c.new_rows = u("new");
  c.matched = u("matched");
  c.matched_included = u("matched_included");
  c.skipped = u("skipped");
  c.problems = u("problems");
  c.merged = u("merged");
  c.duplicates = u("duplicates");
  c.left_out = u("left_out");
  c.units = i("units");
  c.value = i("value");
  c.owes_us = i("owes_us");
  c.we_owe = i("we_owe");
  c.entries = u("entries");
  return c;
}

void to_json(nlohmann::ordered_json& j, const BalanceSides& s) {
  j = nlohmann::ordered_json{{"owes_us", s.owes_us}, {"owes_us_people", s.owes_us_people},
                             {"we_owe", s.we_owe}, {"we_owe_people", s.we_owe_people}};
}

void to_json(nlohmann::ordered_json& j, const PartMove& p) {
  j = nlohmann::ordered_json{{"part", part_text(p.part)}, {"moved", p.moved}};
}

void to_json(nlohmann::ordered_json& j, const PlanGroup& g) {
  // Made an array outright, because a JSON value without content would be written as null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& r : g.rows)
    rows.push_back(nlohmann::ordered_json{{"rows", r.rows}, {"name", r.name}, {"detail", r.detail}});
  j = nlohmann::ordered_json{{"code", group_text(g.code)}, {"included", g.included},
                             {"optional", g.optional}, {"rows", std::move(rows)}};
}

void to_json(nlohmann::ordered_json& j, const PlanProblem& p) {
  j = nlohmann::ordered_json{{"row", p.row}, {"name", p.name}, {"message", p.message}};
}

}  // namespace tarvo::legacy::import

namespace tarvo::legacy {

// The actor is checked before the file is read, so a refused one does not cost the reading.
Result<import::ImportPlan> dry_run(Db& db, const Actor& actor, std::string_view file_name,
                                   std::span<const std::uint8_t> bytes,
                                   const import::Choices& choices, time::Date today) {
  TRY(check_main_device(db, actor));
  return import::plan(db, file_name, bytes, choices, today);
}

// For a caller that already holds the analysis, so the file is not read again. The same check on
// the actor comes first, and the bytes are still needed for the hash.
Result<import::ImportPlan> dry_run(Db& db, const Actor& actor, FileAnalysis analysis,
                                   std::string_view file_name, std::span<const std::uint8_t> bytes,
                                   const import::Choices& choices, time::Date today) {
  TRY(check_main_device(db, actor));
  return import::plan(db, std::move(analysis), file_name, bytes, choices, today);
}

}  // namespace tarvo::legacy
