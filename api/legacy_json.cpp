/*
 * Turns the results of reading and importing an older program's files into JSON for the API, and
 * turns request bodies back into the overrides and choices those steps take. On the way in, a body
 * is first read by a record description into a plain input struct, then converted with the checks
 * the description cannot make; a value that does not fit ends the read with a 422 that names its
 * place. Choices carry the overrides within them, so both readers share one conversion. On the way
 * out, objects are ordered JSON, so their keys appear in the order written here, and an absent
 * value is written as null with its key kept.
 */
#include "api/legacy_json.h"

#include <fmt/format.h>

#include "api/frame/form_writers.h"

namespace tarvo::api::legacy_json {
namespace {

using routes::forms::opt_date;
using oj = nlohmann::ordered_json;

// A default-built oj is JSON null, so an empty optional still fills its place in the object.
template <class T>
oj opt(const std::optional<T>& v) {
  return v ? oj(*v) : oj();
}

// Each cell becomes a two-element array of column and text. oj::array is spelled out because
// nlohmann reads a brace list of pairs that start with a string as an object.
oj unreadable_json(const std::vector<legacy::UnreadableCell>& u) {
  oj out = oj::array();
  for (const auto& c : u) out.push_back(oj::array({c.column, c.text}));
  return out;
}

// Null when the row has no quantity at all, which a client can tell apart from a quantity of zero.
oj quantity_json(const std::optional<legacy::LegacyQuantity>& q) {
  if (!q) return nullptr;
  return oj{{"raw", q->raw}, {"whole", q->whole}, {"fractional", q->fractional}, {"negative", q->negative}};
}

const input::EnumDesc kKind{"LegacyKind", {"items", "customers", "suppliers", "own_export"}};

// What a body may say about how to read the file. columns stays raw JSON text here because its
// entries are pairs of mixed type; overrides_of parses them and can then name the exact entry it
// refuses.
struct OverridesInput {
  std::optional<std::string> sheet;
  std::optional<legacy::LegacyKind> kind;
  std::optional<std::uint32_t> header_row;
  input::RawJson columns;
  std::optional<bool> split_code;
};

const input::RecordDesc kOverrides{"Overrides", {
    input::field<&OverridesInput::sheet>("sheet", input::defaulted),
    input::field<&OverridesInput::kind>("kind", input::defaulted, kKind),
    input::field<&OverridesInput::header_row>("header_row", input::defaulted),
    input::field<&OverridesInput::columns>("columns", input::defaulted),
    input::field<&OverridesInput::split_code>("split_code", input::defaulted)}};

// The text given is joined directly to the word "columns", so callers begin it with ": " for the
// whole list or with an index: "[1]: invalid length 3" comes out as "columns[1]: invalid length
// 3".
input::Rejection bad_columns(std::string what) {
  return {422, "Failed to deserialize the JSON body into the target type: columns" + what};
}

// How the reader's refusals name a JSON value.
std::string json_kind(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  // Must come before the is_number test, which is true for integers too. dump writes the number as
  // it is held, signed or unsigned.
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  // The replace handler keeps dump from throwing on text that is not valid UTF-8.
  if (v.is_string()) return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // What is left is an object or an array, and the one caller has already ruled out arrays.
  return "map";
}

// Tries the enum's values from 0 up to kFieldCount, so the fields have to be numbered without gaps
// and kFieldCount kept in step with them. The match is exact, case included; no match gives
// nullopt, which the caller turns into a refusal.
std::optional<legacy::LegacyField> field_by_text(std::string_view t) {
  for (std::size_t i = 0; i < legacy::kFieldCount; ++i)
    if (legacy::field_text(static_cast<legacy::LegacyField>(i)) == t) return static_cast<legacy::LegacyField>(i);
  return std::nullopt;
}

}  // namespace

oj analysis_json(const legacy::FileAnalysis& a) {
  oj cols = oj::array();
  for (const auto& c : a.columns)
    cols.push_back(oj{{"index", c.index}, {"header", c.header},
                      {"field", c.field ? oj(legacy::field_text(*c.field)) : oj()}});
  // The kind of rows decides which list of the analysis is read, and is itself written as "kind",
  // so a client knows which row shape follows. With none there is no "rows" key inside.
  oj rows;
  switch (a.rows_kind) {
    case legacy::FileAnalysis::RowsKind::None: rows = oj{{"kind", "none"}}; break;
    case legacy::FileAnalysis::RowsKind::Items: {
      oj list = oj::array();
      for (const auto& r : a.items)
        list.push_back(oj{{"row", r.row}, {"code", opt(r.code)}, {"name", r.name},
                          {"barcode", opt(r.barcode)}, {"quantity", quantity_json(r.quantity)},
                          {"cost", opt(r.cost)}, {"sale_price", opt(r.sale_price)},
                          {"wholesale_price", opt(r.wholesale_price)},
                          {"half_wholesale_price", opt(r.half_wholesale_price)},
                          {"total", opt(r.total)}, {"warehouse", opt(r.warehouse)},
                          {"expiry", opt_date<oj>(r.expiry)}, {"category", opt(r.category)},
                          {"brand", opt(r.brand)}, {"shade", opt(r.shade)}, {"size", opt(r.size)},
                          {"min_stock", opt(r.min_stock)}, {"unreadable", unreadable_json(r.unreadable)}});
      rows = oj{{"kind", "items"}, {"rows", std::move(list)}};
      break;
    }
    case legacy::FileAnalysis::RowsKind::Parties: {
      oj list = oj::array();
      for (const auto& r : a.parties)
        list.push_back(oj{{"row", r.row}, {"name", r.name}, {"phone", r.phone},
                          {"other_phones", r.other_phones}, {"balance", opt(r.balance)},
                          {"address", opt(r.address)}, {"price_tier_text", opt(r.price_tier_text)},
                          {"price_tier", opt(r.price_tier)}, {"credit_limit", opt(r.credit_limit)},
                          {"pseudo", r.pseudo}, {"unreadable", unreadable_json(r.unreadable)}});
      rows = oj{{"kind", "parties"}, {"rows", std::move(list)}};
      break;
    }
  }
  oj dropped = oj::array();
  for (const auto& d : a.dropped) dropped.push_back(oj{{"row", d.row}, {"reason", legacy::drop_reason_text(d.reason)}});
  oj notes = oj::array();
  for (const auto& n : a.notes) notes.push_back(oj{{"code", n.code}, {"text", n.text}, {"column", opt(n.column)}});
  // Stays null unless the analysis has an example row to show which way a positive balance points.
  oj sign;
  if (a.sign_example)
    sign = oj{{"row", a.sign_example->row}, {"name", a.sign_example->name},
              {"balance", a.sign_example->balance},
              {"positive_means", legacy::direction_key(a.sign_example->positive_means)}};
  // The lists built above are moved in, so nothing may read them after this.
  return oj{{"file_name", a.file_name},
            {"sheet", a.sheet},
            {"kind", a.kind ? oj(legacy::kind_text(*a.kind)) : oj()},
            {"confidence", legacy::confidence_text(a.confidence)},
            {"header_row", opt(a.header_row)},
            {"columns", std::move(cols)},
            {"rows", std::move(rows)},
            {"dropped", std::move(dropped)},
            {"blank_rows", a.blank_rows},
            {"notes", std::move(notes)},
            {"as_of", opt_date<oj>(a.as_of)},
            {"sign_example", std::move(sign)},
            {"totals", oj{{"rows", a.totals.rows}, {"total", a.totals.total},
                          {"positive", a.totals.positive}, {"negative", a.totals.negative}}},
            {"file_total", opt(a.file_total)},
            {"preview", a.preview}};
}

// Used for the status list and for a plan's already_imported, so a past import has one shape in
// both. The summary is dumped and parsed again to sit inside as ordered JSON, not as a quoted
// string.
oj import_record_json(const imports::ImportRecord& r) {
  // The stored summary is written with its keys in byte order.
  return oj{{"id", r.id}, {"sha256", r.sha256}, {"kind", r.kind}, {"file_name", r.file_name},
            {"summary", oj::parse(r.summary.dump())}, {"created_at", r.created_at},
            {"user_name", r.user_name}};
}

oj status_json(const legacy::ImportStatus& s) {
  oj list = oj::array();
  for (const auto& r : s.imports) list.push_back(import_record_json(r));
  return oj{{"items", s.items}, {"customers", s.customers}, {"suppliers", s.suppliers},
            {"invoices", s.invoices}, {"imports", std::move(list)}};
}

namespace {

const input::EnumDesc kDirection{"PositiveMeans", {"we_owe", "owes_us"}};
const input::EnumDesc kPart{"Part", {"quantities", "cost", "sale_price", "balances", "price_tier"}};

const input::RecordDesc kInclude{"Include", {
    input::field<&legacy::import::Include::pseudo>("pseudo", input::defaulted),
    input::field<&legacy::import::Include::under_one>("under_one", input::defaulted),
    input::field<&legacy::import::Include::matched>("matched", input::defaulted)}};

// The overrides are flattened in kChoices: their keys stand beside the choices' own in the body,
// so no key may be used by both. skip_rows is signed so that a negative number gets as far as
// read_choices, which refuses it by its position.
struct ChoicesInput {
  std::optional<legacy::BalanceDirection> positive_means;
  std::string as_of;
  legacy::import::Include include;
  std::vector<std::int64_t> skip_rows;
  bool confirm_unusual = false;
  std::vector<legacy::import::Part> leave_out;
  OverridesInput overrides;
};

const input::RecordDesc kChoices{"Choices", {
    input::field<&ChoicesInput::positive_means>("positive_means", input::defaulted, kDirection),
    input::field<&ChoicesInput::as_of>("as_of", input::defaulted),
    input::field<&ChoicesInput::include>("include", input::defaulted, kInclude),
    input::field<&ChoicesInput::skip_rows>("skip_rows", input::defaulted),
    input::field<&ChoicesInput::confirm_unusual>("confirm_unusual", input::defaulted),
    input::field<&ChoicesInput::leave_out>("leave_out", input::defaulted, kPart),
    input::flatten<&ChoicesInput::overrides>(kOverrides)},
    // The whole object is taken before its keys are read, so every refusal
    // is one of a value that does not fit.
    {}, true};

// Moves the sheet name out of the input, which is spent afterwards. The first bad column pair ends
// the read and no partial overrides come back: [[4,null],[7]] takes column 4, then fails with
// "columns[1]: invalid length 1, expected a tuple of size 2".
input::Read<legacy::Overrides> overrides_of(OverridesInput* in) {
  legacy::Overrides o;
  o.sheet = std::move(in->sheet);
  o.kind = in->kind;
  // Set only when given, so that without it the value legacy::Overrides starts with stands.
  if (in->header_row) o.header_row = *in->header_row;
  o.split_code = in->split_code;
  // No text and an explicit null both mean no column overrides. parse throws on malformed text, so
  // this relies on the reader having stored one whole JSON value.
  if (!in->columns.text.empty() && in->columns.text != "null") {
    auto j = nlohmann::json::parse(in->columns.text);
    if (!j.is_array()) return std::unexpected(bad_columns(": invalid type, expected a sequence"));
    for (std::size_t i = 0; i < j.size(); ++i) {
      const auto& p = j[i];
      auto at = fmt::format("[{}]", i);
      // Each pair reads as a tuple of two.
      if (!p.is_array())
        return std::unexpected(bad_columns(
            fmt::format("{}: invalid type: {}, expected a tuple of size 2", at, json_kind(p))));
      if (p.size() != 2)
        return std::unexpected(bad_columns(
            fmt::format("{}: invalid length {}, expected a tuple of size 2", at, p.size())));
      // The parser marks only integers written without a minus sign as unsigned, so -1 and 2.0
      // both fail the first test, and get runs only after it passes. The upper bound keeps the
      // cast below from wrapping: 4294967295 is taken, while 4294967296 would become column 0.
      if (!p[0].is_number_unsigned() || p[0].get<std::uint64_t>() > UINT32_MAX)
        return std::unexpected(bad_columns(at + "[0]: expected a column number, 0 or more"));
      legacy::ColumnOverride c{static_cast<std::uint32_t>(p[0].get<std::uint64_t>()), std::nullopt};
      // A null field is kept as an override with no field, which differs from leaving the column
      // out of the list.
      if (!p[1].is_null()) {
        std::optional<legacy::LegacyField> f;
        if (p[1].is_string()) f = field_by_text(p[1].get<std::string>());
        // Reached both by a value that is not a string and by a string that names no field; either
        // way the refusal lists every accepted name.
        if (!f) {
          std::string texts;
          for (std::size_t k = 0; k < legacy::kFieldCount; ++k)
            texts += fmt::format("{}`{}`", k ? ", " : "", legacy::field_text(static_cast<legacy::LegacyField>(k)));
          return std::unexpected(bad_columns(fmt::format("{}[1]: unknown variant {}, expected one of {}", at,
                                                         p[1].dump(), texts)));
        }
        c.field = f;
      }
      // Pairs keep the order they were sent in, and a column given twice makes two entries.
      o.columns.push_back(c);
    }
  }
  return o;
}

}  // namespace

input::Read<legacy::Overrides> read_overrides(std::string_view content_type, std::string_view body) {
  auto in = input::body<OverridesInput>(kOverrides, content_type, body);
  if (!in) return std::unexpected(in.error());
  return overrides_of(&*in);
}

// The overrides are converted before skip_rows is looked at, so a body wrong in both is refused
// for its columns. as_of is passed on as the text it came in; its form is not checked here.
input::Read<legacy::import::Choices> read_choices(std::string_view content_type, std::string_view body) {
  auto in = input::body<ChoicesInput>(kChoices, content_type, body);
  if (!in) return std::unexpected(in.error());
  legacy::import::Choices ch;
  auto o = overrides_of(&in->overrides);
  if (!o) return std::unexpected(o.error());
  ch.overrides = std::move(*o);
  ch.positive_means = in->positive_means;
  ch.as_of = std::move(in->as_of);
  ch.include = in->include;
  for (std::size_t i = 0; i < in->skip_rows.size(); ++i) {
    // With [5,-3] the refusal names skip_rows[1] and the integer -3. The test has to precede the
    // cast, which would turn -1 into 18446744073709551615.
    if (in->skip_rows[i] < 0)
      return std::unexpected(input::Rejection{
          422, fmt::format("Failed to deserialize the JSON body into the target type: skip_rows[{}]: "
                           "invalid value: integer `{}`, expected u64",
                           i, in->skip_rows[i])});
    ch.skip_rows.push_back(static_cast<std::uint64_t>(in->skip_rows[i]));
  }
  ch.confirm_unusual = in->confirm_unusual;
  ch.leave_out = std::move(in->leave_out);
  return ch;
}

namespace {

// {"rows", "from_row"} of the rows of data past the reader's cap, or null.
oj rows_cut_json(const std::optional<legacy::RowsCut>& cut) {
  if (!cut) return nullptr;
  return oj{{"rows", cut->rows}, {"from_row", cut->from_row}};
}

}  // namespace

// The counts, groups, problems and the like go through their own types' JSON conversions, so a
// change to those conversions changes this answer as well.
oj plan_json(const legacy::import::ImportPlan& p) {
  // Left null when the plan has no sides to offer.
  oj sides;
  if (p.sides) sides = *p.sides;
  return oj{{"file_name", p.file_name},
            {"sha256", p.sha256},
            {"kind", legacy::kind_text(p.kind)},
            {"as_of", time::format_date(p.as_of)},
            {"positive_means", p.positive_means ? oj(legacy::direction_key(*p.positive_means)) : oj()},
            {"sides", std::move(sides)},
            {"unusual", p.unusual},
            {"lopsided", p.lopsided},
            {"parts", p.parts},
            {"already_imported", p.already_imported ? import_record_json(*p.already_imported) : oj()},
            {"counts", p.counts},
            {"groups", p.groups},
            {"problems", p.problems},
            {"file_total", opt(p.file_total)},
            {"read_total", p.read_total},
            {"rows_cut", rows_cut_json(p.rows_cut)}};
}

// positive_means and rows_cut are written just as in plan_json, so a client can read the plan and
// the finished import the same way.
oj commit_result_json(const legacy::import::ImportCommitResult& r) {
  return oj{{"import_id", r.import_id},
            {"counts", r.counts},
            {"positive_means", r.positive_means ? oj(legacy::direction_key(*r.positive_means)) : oj()},
            {"backup", r.backup},
            {"rows_cut", rows_cut_json(r.rows_cut)},
            {"problems", r.problems}};
}

}  // namespace tarvo::api::legacy_json
