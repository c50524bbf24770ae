/*
 * Keeps the catalogue of products and their sellable variants in SQLite: paged lists and code
 * lookups, the product form's save, removal and restore, price history and the stored search text.
 * Lists work in two steps: a narrow query picks one page of variant ids, then rows_for_ids() reads
 * the full rows for those ids. The save checks every line first, collecting problems by field, and
 * only then opens a transaction that writes the product, its variants, the search text and the
 * audit entry together. The search text must be refreshed after a write that changes a name, code
 * or barcode, since searches read that stored text.
 */
#include "core/catalog/products.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/catalog/barcode.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"

namespace tarvo::products {

namespace {

// The shared row query of every list of sellable items. ?1 is today and ?2
// the expiry horizon ("%Y-%m-%d"); dates compare as text.
constexpr std::string_view kRowsCte =
    "WITH rows AS (SELECT v.id AS variant_id, p.id AS product_id, p.name AS product_name, "
    "b.name AS brand_name, c.name AS category_name, p.category_id AS category_id, "
    "p.brand_id AS brand_id, v.shade AS shade, v.size AS size, v.sku AS sku, "
    "v.barcode AS barcode, v.barcode_internal AS barcode_internal, "
    "v.price_piasters AS price_piasters, v.wholesale_piasters AS wholesale_piasters, "
    "v.half_wholesale_piasters AS half_wholesale_piasters, v.cost_piasters AS cost_piasters, "
    "v.price_cost_piasters AS price_cost_piasters, v.min_stock AS min_stock, "
    "v.on_hand AS on_hand, v.needs_count AS needs_count, v.cost_missing AS cost_missing, "
    "v.active AS active, v.search_text AS search_text, p.has_expiry AS has_expiry, "
    "(SELECT min(bt.expiry_date) FROM batches bt WHERE bt.variant_id = v.id "
    "AND bt.qty_remaining > 0 AND bt.expiry_date >= ?1) AS next_expiry, "
    "(SELECT COALESCE(sum(bt.qty_remaining), 0) FROM batches bt WHERE bt.variant_id = v.id "
    "AND bt.qty_remaining > 0 AND bt.expiry_date < ?1) AS expired_qty, "
    "(SELECT COALESCE(sum(bt.qty_remaining), 0) FROM batches bt WHERE bt.variant_id = v.id "
    "AND bt.qty_remaining > 0 AND bt.expiry_date >= ?1 AND bt.expiry_date <= ?2) AS expiring_qty "
    "FROM variants v JOIN products p ON p.id = v.product_id "
    "LEFT JOIN brands b ON b.id = p.brand_id LEFT JOIN categories c ON c.id = p.category_id) ";

// The rows of the plain list (no filter, no word the search index narrows)
// in their order: the products by name from their index, each product's
// variants from the variants' index of their list order, so a deep page
// steps over index entries alone. Its first two parameters (today and the
// expiry horizon of the rows above) are the list's as well, unused here.
constexpr std::string_view kListOrderCte =
    "WITH rows AS (SELECT v.id AS variant_id, p.name AS product_name, "
    "p.category_id AS category_id, p.brand_id AS brand_id, v.shade AS shade, v.size AS size, "
    "v.active AS active, v.search_text AS search_text, ?1 AS today, ?2 AS horizon "
    "FROM products p CROSS JOIN variants v ON v.product_id = p.id) ";

// The rows of the expiry filters: the variants holding an open batch past
// its date (?1 today) or within the horizon (?2), found from the open
// batches' expiry index, so only those variants are read and sorted, never
// the whole catalogue. The candidates lead the join.
#define TARVO_EXPIRY_ROWS(batch_condition)                                                   \
  "WITH rows AS (SELECT v.id AS variant_id, p.name AS product_name, "                        \
  "p.category_id AS category_id, p.brand_id AS brand_id, v.shade AS shade, v.size AS size, " \
  "v.active AS active, v.search_text AS search_text, ?1 AS today, ?2 AS horizon "            \
  "FROM (SELECT DISTINCT bt.variant_id FROM batches bt INDEXED BY batches_expiry_variant "   \
  "WHERE bt.qty_remaining > 0 AND " batch_condition ") e "                                   \
  "CROSS JOIN variants v ON v.id = e.variant_id CROSS JOIN products p ON p.id = v.product_id) "

// Strictly before today, so a batch dated today is not expired; it falls to the expiring rows
// below, whose range starts at today. The two sets never share a batch, though one variant may
// appear in both through different batches.
constexpr std::string_view kExpiredRowsCte = TARVO_EXPIRY_ROWS("bt.expiry_date < ?1");
constexpr std::string_view kExpiringRowsCte =
    TARVO_EXPIRY_ROWS("bt.expiry_date >= ?1 AND bt.expiry_date <= ?2");
#undef TARVO_EXPIRY_ROWS

// The order here is the contract with read_row(), which reads by position from 0 (variant_id) to
// 21 (has_expiry). A column added in the middle shifts every later index there, so add at the end
// or change both together.
constexpr std::string_view kRowColumns =
    "variant_id, product_id, product_name, brand_name, category_name, shade, size, sku, "
    "barcode, barcode_internal, price_piasters, wholesale_piasters, half_wholesale_piasters, "
    "cost_piasters, min_stock, on_hand, needs_count, active, next_expiry, expired_qty, "
    "expiring_qty, has_expiry";

// Positions follow kRowColumns, not the order of the CTE. Brand, category, barcode and next expiry
// are read as optional because the joins, the column or the min() subquery can give NULL: a
// variant with no open batch dated today or later has no next expiry.
VariantRow read_row(const Stmt& st) {
  VariantRow r;
  r.variant_id = st.i64(0);
  r.product_id = st.i64(1);
  r.product_name = st.text(2);
  r.brand_name = st.opt_text(3);
  r.category_name = st.opt_text(4);
  r.shade = st.text(5);
  r.size = st.text(6);
  r.sku = st.text(7);
  r.barcode = st.opt_text(8);
  r.barcode_internal = st.i64(9) == 1;
  r.price_piasters = st.i64(10);
  r.wholesale_piasters = st.i64(11);
  r.half_wholesale_piasters = st.i64(12);
  r.cost_piasters = st.i64(13);
  r.min_stock = st.i64(14);
  r.on_hand = st.i64(15);
  r.needs_count = st.i64(16) == 1;
  r.active = st.i64(17) == 1;
  r.next_expiry = st.opt_text(18);
  r.expired_qty = st.i64(19);
  r.expiring_qty = st.i64(20);
  r.has_expiry = st.i64(21) == 1;
  return r;
}

// The largest alert window of stock.expiry_alert_days: pieces split at ","
// and read as whole numbers, unreadable ones skipped; 90 without any.
Result<std::int64_t> largest_alert_window(Db& db) {
  // A missing setting leaves stored empty, which skips the parsing and ends in the default of 90.
  TRY(auto stored, db.one<std::string>("SELECT value FROM settings WHERE key = ?1",
                                       "stock.expiry_alert_days"));
  // Minus one marks "nothing readable yet", which keeps a stored 0 apart from no value: "0" gives
  // a window of 0 days, while "abc" gives 90. As an example, "7, +30,x" reads 7, then 30, skips x
  // and returns 30.
  std::int64_t best = -1;
  if (stored) {
    std::string_view s = *stored;
    while (true) {
      auto comma = s.find(',');
      // With no comma left, find() gives npos and substr(0, npos) takes the rest of the text, so
      // the last piece needs no case of its own.
      std::string_view piece = text::trim(s.substr(0, comma));
      if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
      // At most ten characters, digits alone, so std::stoll below cannot overflow or throw; ten
      // digits fit easily in 64 bits.
      bool ok = !piece.empty() && piece.size() <= 10 &&
                std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (ok) {
        std::int64_t v = std::stoll(std::string(piece));
        // Ten digits can still exceed the unsigned 32-bit maximum; such a piece is skipped like an
        // unreadable one, not clamped.
        if (v <= 4294967295LL) best = std::max(best, v);
      }
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
  }
  return best < 0 ? 90 : best;
}

// The last day that counts as "expiring", as text for ?2 of the row queries. It is today plus the
// widest alert window, and the queries compare it with <=, so a batch dated exactly on the horizon
// is included.
Result<std::string> horizon_text(Db& db, time::Date today) {
  TRY(std::int64_t days, largest_alert_window(db));
  using namespace std::chrono;
  // The window may be as large as 4294967295 days, so it is cut to 3,000,000 before the addition
  // to stay inside the range of the calendar types. That is still over 8,200 years, enough to
  // reach the cap below from any present-day date.
  auto d = sys_days(today) + std::chrono::days(std::min<std::int64_t>(days, 3'000'000));
  year_month_day ymd{d};
  // Dates are compared as text, which orders correctly only while years have four digits:
  // "10238-…" would sort before "2…". A later year therefore becomes the last day of 9999.
  if (ymd.year() > year(9999)) return std::string("9999-12-31");
  return time::format_date(ymd);
}

// Packs a list of ids into one text parameter for json_each(), for example 3 and 7 into "[3,7]".
// The statement text then stays the same for any number of ids, so one cached statement serves
// them all. Only integers are written, so nothing needs escaping.
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(ids[i]);
  }
  s += ']';
  return s;
}

// "%" + word + "%" with the LIKE escape character itself, "%" and "_"
// escaped by "\".
using Param = std::variant<std::int64_t, std::string>;

// Binds params[i] to parameter i + 1. The builders of the statements rely on this: they append a
// value first and then use params.size() as its number, so the text and the values cannot drift
// apart as long as nothing is inserted in the middle.
Status bind_params(Stmt& st, const std::vector<Param>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int pos = static_cast<int>(i) + 1;
    if (auto* n = std::get_if<std::int64_t>(&params[i])) {
      TRY(st.bind_at(pos, *n));
    } else {
      TRY(st.bind_at(pos, std::get<std::string>(params[i])));
    }
  }
  return {};
}

}  // namespace

// ---- Reading ----

Variant read_variant(const Stmt& st) {
  Variant v;
  v.id = st.i64(0);
  v.product_id = st.i64(1);
  v.shade = st.text(2);
  v.size = st.text(3);
  v.sku = st.text(4);
  v.barcode = st.opt_text(5);
  v.barcode_internal = st.i64(6) == 1;
  v.cost_piasters = st.i64(7);
  v.price_piasters = st.i64(8);
  v.wholesale_piasters = st.i64(9);
  v.half_wholesale_piasters = st.i64(10);
  v.min_stock = st.i64(11);
  v.on_hand = st.i64(12);
  v.needs_count = st.i64(13) == 1;
  v.active = st.i64(14) == 1;
  v.cost_missing = st.i64(15) == 1;
  return v;
}

// Fails with not_found for an unknown id instead of returning an empty value. It does not look at
// the active flag, so stopped variants are returned too.
Result<Variant> get_variant(Db& db, std::int64_t variant_id) {
  // Built once, on the first call; the text never varies, so db.cached() is asked for the same
  // statement each time.
  static const std::string sql =
      "SELECT " + std::string(kVariantColumns) + " FROM variants WHERE id = ?1";
  TRY(Stmt st, db.cached(sql));
  TRY(st.bind(variant_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kVariantMissing)));
  return read_variant(st);
}

// The product with all its variants, stopped ones included but sorted after the active ones. Brand
// and category come through left joins, so a product without them is still found and those fields
// stay empty. An unknown id fails with not_found, which save() and delete_product() use as their
// existence check.
Result<ProductDetail> get(Db& db, std::int64_t product_id) {
  TRY(Stmt st, db.prepare(
                   "SELECT p.id, p.name, p.category_id, c.name, p.brand_id, b.name, p.notes, "
                   "p.has_expiry FROM products p LEFT JOIN categories c ON c.id = p.category_id "
                   "LEFT JOIN brands b ON b.id = p.brand_id WHERE p.id = ?1"));
  TRY(st.bind(product_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kProductMissing)));
  ProductDetail d;
  d.id = st.i64(0);
  d.name = st.text(1);
  d.category_id = st.opt_i64(2);
  d.category_name = st.opt_text(3);
  d.brand_id = st.opt_i64(4);
  d.brand_name = st.opt_text(5);
  d.notes = st.text(6);
  d.has_expiry = st.i64(7) == 1;
  TRY(db.each("SELECT " + std::string(kVariantColumns) +
                  " FROM variants WHERE product_id = ?1 ORDER BY active DESC, shade, size, id",
              [&](const Stmt& s) { d.variants.push_back(read_variant(s)); }, product_id));
  return d;
}

// Reads a typed quantity as a whole number from 0 to 1,000,000, with an empty text meaning 0.
// Digits are normalized and commas are accepted only where they group thousands. So "1,000" gives
// 1000, "+5" gives 5, "007" gives 7, "-0" gives 0, and "-3" or "1000001" fails with a message tied
// to `field`.
Result<std::int64_t> parse_qty(std::string_view typed, std::string_view field) {
  auto bad = [&] { return fail(error::validation_field_str(field, kQtyMessage)); };
  std::string s = text::normalize_digits(text::trim(typed));
  if (s.empty()) return std::int64_t{0};
  // The grouping must be checked before the commas are stripped; afterwards a misplaced comma
  // could no longer be told from a proper one.
  if (!text::commas_group_thousands(s)) return bad();
  s = text::strip_commas(s);
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.size() > 19 ||
      !std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return bad();
  // Leading zeros may make the text long; the value is what counts.
  std::int64_t v = 0;
  for (char c : body) {
    v = v * 10 + (c - '0');
    // Checked after each digit, so v never passes 10,000,009 and cannot overflow, however many
    // digits follow.
    if (v > 1'000'000) return bad();
  }
  // The sign is judged by the value, not the text, so a negative zero is accepted as 0.
  if (negative && v != 0) return bad();
  return v;
}

// ---- Price history ----

Status insert_price_history(Db& db, const Actor& actor, std::int64_t variant_id,
                            const Variant& stored, std::int64_t new_price,
                            std::int64_t new_cost, std::string_view source) {
  // With price and cost both unchanged no row is written, so callers may call this without
  // comparing first. Wholesale and half-wholesale prices are not part of the history; a change in
  // those alone leaves no row.
  if (new_price == stored.price_piasters && new_cost == stored.cost_piasters) return {};
  TRY(Stmt st, db.cached(
                   "INSERT INTO price_history (variant_id, at, old_price, new_price, old_cost, "
                   "new_cost, source, user_id, user_name) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // The old values come from `stored`, so it must be the variant as read before the update, even
  // when this runs after it, as in update_variant().
  TRY(st.bind(variant_id, time::now_rfc3339(), stored.price_piasters, new_price,
              stored.cost_piasters, new_cost, source, actor.user_id, actor.user_name));
  return st.run();
}

// Takes a new cost from a receipt of goods. It leaves price_cost_piasters alone, which is what the
// CostUp filter compares against: with a price cost of 500 and a received cost of 620, an active
// variant shows there until a save from the form sets both figures to the same cost.
Status take_received_cost(Db& db, const Actor& actor, const Variant& v, std::int64_t cost) {
  if (cost == v.cost_piasters) return {};
  TRY(insert_price_history(db, actor, v.id, v, v.price_piasters, cost, "receive"));
  return db.exec("UPDATE variants SET cost_piasters = ?1 WHERE id = ?2", cost, v.id);
}

// Positions follow the select list in price_history(), which leaves out the ids.
PriceHistoryRow read_price_history_row(const Stmt& st) {
  PriceHistoryRow r;
  r.at = st.text(0);
  r.old_price = st.i64(1);
  r.new_price = st.i64(2);
  r.old_cost = st.i64(3);
  r.new_cost = st.i64(4);
  r.source = st.text(5);
  r.user_name = st.text(6);
  return r;
}

// The newest 100 changes. The id breaks ties between rows written at the same time stamp, so the
// later one still comes first.
Result<std::vector<PriceHistoryRow>> price_history(Db& db, std::int64_t variant_id) {
  std::vector<PriceHistoryRow> rows;
  TRY(db.each(
      "SELECT at, old_price, new_price, old_cost, new_cost, source, user_name "
      "FROM price_history WHERE variant_id = ?1 ORDER BY at DESC, id DESC LIMIT 100",
      [&](const Stmt& st) { rows.push_back(read_price_history_row(st)); }, variant_id));
  return rows;
}

// ---- Search text ----

std::string search_text_of(std::string_view product, std::string_view brand,
                           std::string_view category, std::string_view shade,
                           std::string_view size, std::string_view sku,
                           std::string_view barcode) {
  // Empty parts are joined too; the name key collapses the blanks.
  std::string joined;
  bool first = true;
  for (std::string_view part : {product, brand, category, shade, size, sku, barcode}) {
    if (!first) joined += ' ';
    first = false;
    joined += part;
  }
  return text::name_key(joined);
}

// Columns 1 to 7 hold the seven search parts, in the order search_text_of() takes them; column 0
// is the variant id. A query read through here must turn NULL into '' and keep that order.
std::vector<std::string> read_search_columns(const Stmt& st) {
  std::vector<std::string> cols;
  cols.reserve(7);
  for (int i = 1; i <= 7; ++i) cols.push_back(st.text(i));
  return cols;
}

std::pair<std::int64_t, std::string> read_search_source_row(const Stmt& st) {
  auto c = read_search_columns(st);
  return {st.i64(0), search_text_of(c[0], c[1], c[2], c[3], c[4], c[5], c[6])};
}

// Recomputes the stored search text of the variants touched by a change: those of one brand, one
// category or one product, with `value` as its id. Renaming a brand, for example, changes the text
// of the variants under it, because the brand name is part of each text.
Status refresh_search_text(Db& db, SearchScope scope, std::int64_t value) {
  // The column comes from the enum only, never from input.
  std::string_view column = scope == SearchScope::Brand      ? "brand_id"
                            : scope == SearchScope::Category ? "category_id"
                                                             : "id";
  std::string sql =
      "SELECT v.id, p.name, COALESCE(b.name, ''), COALESCE(c.name, ''), v.shade, v.size, v.sku, "
      "COALESCE(v.barcode, '') FROM variants v JOIN products p ON p.id = v.product_id "
      "LEFT JOIN brands b ON b.id = p.brand_id LEFT JOIN categories c ON c.id = p.category_id "
      "WHERE p.";
  sql += column;
  sql += " = ?1";
  // The rows are gathered before the first update, so the select is not still walking the variants
  // table while its rows are rewritten.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  TRY(db.each(sql, [&](const Stmt& st) { rows.push_back(read_search_source_row(st)); }, value));
  if (rows.empty()) return {};
  // "IS NOT" is the comparison that also works with NULL, so a variant without a text yet is
  // written, while one whose text is already right is left untouched.
  TRY(Stmt up, db.cached(
                   "UPDATE variants SET search_text = ?1 WHERE id = ?2 AND search_text IS NOT ?1"));
  for (const auto& [id, text] : rows) {
    TRY(up.bind(text, id));
    TRY(up.run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next round's bind.
    up.reset();
  }
  return {};
}

// ---- List and lookup ----

namespace {

// The names of the filters outside the code, read in both directions by filter_key() and
// parse_filter(). A new filter needs an entry here, with the array size raised, and a case in
// filter_condition().
constexpr std::array<std::pair<ProductFilter, std::string_view>, 10> kFilters{{
    {ProductFilter::NoBarcode, "no_barcode"},
    {ProductFilter::LowStock, "low_stock"},
    {ProductFilter::OutOfStock, "out_of_stock"},
    {ProductFilter::Expired, "expired"},
    {ProductFilter::Expiring, "expiring"},
    {ProductFilter::NeedsCount, "needs_count"},
    {ProductFilter::Inactive, "inactive"},
    {ProductFilter::CostMissing, "cost_missing"},
    {ProductFilter::CostUp, "cost_up"},
    {ProductFilter::NoPrice, "no_price"},
}};

// Each condition is written over the column names of kRowsCte. The narrower row queries lack
// several of them, such as barcode, on_hand or expired_qty, which is why list() uses kRowsCte
// whenever one of these conditions is added.
std::string_view filter_condition(ProductFilter f) {
  switch (f) {
    case ProductFilter::NoBarcode: return "barcode IS NULL";
    // A minimum of 0 means no alert. With a minimum of 5, a stock of 4 is low and a stock of 5 is
    // not.
    case ProductFilter::LowStock: return "min_stock > 0 AND on_hand < min_stock";
    case ProductFilter::OutOfStock: return "on_hand <= 0";
    case ProductFilter::Expired: return "expired_qty > 0";
    case ProductFilter::Expiring: return "expiring_qty > 0";
    case ProductFilter::NeedsCount: return "needs_count = 1";
    case ProductFilter::Inactive: return "active = 0";
    case ProductFilter::CostMissing: return "cost_missing = 1 AND active = 1";
    case ProductFilter::CostUp:
      return "price_cost_piasters > 0 AND cost_piasters > price_cost_piasters AND active = 1";
    case ProductFilter::NoPrice: return "price_piasters = 0 AND active = 1";
  }
  // Reached only by a value outside the cases above; "1" is true for every row, so such a filter
  // narrows nothing.
  return "1";
}

}  // namespace

std::string_view filter_key(ProductFilter f) {
  for (const auto& [k, name] : kFilters)
    if (k == f) return name;
  return "";
}

// An unknown key gives an empty result, leaving the caller to decide between no filter and an
// error.
std::optional<ProductFilter> parse_filter(std::string_view key) {
  for (const auto& [k, name] : kFilters)
    if (name == key) return k;
  return std::nullopt;
}

// Turns a list of ids into full rows in the order of that list. SQL promises no order for an IN
// condition, so the rows go into a map first and are then taken out id by id. Ids that are not
// found are skipped, so the result may be shorter than the input. Stopped variants are returned as
// well.
Result<std::vector<VariantRow>> rows_for_ids(Db& db, time::Date today,
                                             const std::vector<std::int64_t>& ids) {
  std::vector<VariantRow> out;
  if (ids.empty()) return out;
  TRY(std::string horizon, horizon_text(db, today));
  static const std::string sql = std::string(kRowsCte) + "SELECT " + std::string(kRowColumns) +
                                 " FROM rows WHERE variant_id IN (SELECT value FROM json_each(?3))";
  TRY(Stmt st, db.cached(sql));
  // ?1 and ?2 are the dates kRowsCte expects; the ids follow as one JSON text in ?3.
  TRY(st.bind(time::format_date(today), horizon, ids_json(ids)));
  std::unordered_map<std::int64_t, VariantRow> found;
  found.reserve(ids.size());
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    VariantRow r = read_row(st);
    found.emplace(r.variant_id, std::move(r));
  }
  out.reserve(found.size());
  for (std::int64_t id : ids) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    out.push_back(std::move(it->second));
    found.erase(it);  // a repeated id gives its row once, at its first place
  }
  return out;
}

namespace {

// The words of a name key (its blanks are single spaces).
std::vector<std::string> words_of(const std::string& key) {
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < key.size();) {
    auto end = key.find(' ', pos);
    if (end == std::string::npos) end = key.size();
    // Skips empty pieces, so a word is never empty. add_holds() and grams_of() are thus spared a
    // blank search word.
    if (end > pos) words.push_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// The grams search_grams keeps that a text holding the word must hold: the
// word itself when it is one letter, else each of its letter pairs.
std::vector<std::string> grams_of(std::string_view word) {
  // The byte positions where a UTF-8 character starts: continuation bytes have the form 10xxxxxx
  // and are left out. Pairs cut at these positions never split a letter, which matters for Arabic,
  // where a letter takes two bytes.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) starts.push_back(i);
  // The end of the word closes the last pair, so starts holds one more entry than the word has
  // letters.
  starts.push_back(word.size());
  // Three entries or fewer mean at most two letters, and the word is then its own single gram.
  if (starts.size() <= 3) return {std::string(word)};
  std::vector<std::string> grams;
  // Each pair runs from one letter to the start of the letter two further on. "rouge" gives ro,
  // ou, ug and ge; "baba" gives ba and ab, the second ba being dropped as a repeat.
  for (std::size_t k = 0; k + 2 < starts.size(); ++k) {
    std::string g(word.substr(starts[k], starts[k + 2] - starts[k]));
    if (std::find(grams.begin(), grams.end(), g) == grams.end()) grams.push_back(std::move(g));
  }
  return grams;
}

// Up to this many trigram candidates of a word are read and sorted into
// the list's order, about a microsecond each.
constexpr std::int64_t kSortedCandidates = 1000;
// A gram's names are counted up to this many to choose the rarest.
constexpr std::int64_t kGramNamesCounted = 500;

// Where a search of the names takes its matches from: nowhere (a word no
// text holds), the trigram candidates of its rarest long word (few, read
// and sorted), or, in the list's order, the names holding its rarest gram.
struct Source {
  enum Kind { None, Trigrams, Grams } kind = None;
  std::string text;         // the MATCH text or the gram
  std::int64_t bound = 0;   // candidates or names counted, up to its limit
};

// Quotes a word as one FTS5 string, doubling the quotes inside it, so its characters are not read
// as query operators. The word 5"x becomes "5""x".
std::string match_text(std::string_view word) {
  std::string m = "\"";
  for (char ch : word) {
    if (ch == '"') m += '"';
    m += ch;
  }
  m += '"';
  return m;
}

// Chooses the cheapest place to start a search. Words of three or more letters are tried in the
// trigram index first; the one with the fewest candidates wins if it has at most 1000. If none
// qualifies, the rarest gram of any word is taken. With 1001 or more for "rouge" and 40 for
// "matte", the 40 are read and then tested for "rouge".
Result<Source> source_of(Db& db, const std::vector<std::string>& words) {
  Source best;
  // Starts at the largest value, so the first count that qualifies always replaces it.
  best.bound = std::numeric_limits<std::int64_t>::max();
  for (const auto& w : words) {
    // A trigram index holds pieces of three characters, so a shorter word cannot be looked up
    // there; it is left for the grams below.
    if (text::code_points(w) < 3) continue;
    std::string m = match_text(w);
    // The inner LIMIT stops the count one past the bound. A result of 1001 therefore means "more
    // than 1000", and the cost stays bounded even for a very common word.
    TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM variants_search "
                                     "WHERE variants_search MATCH ?1 LIMIT ?2)",
                                     m, kSortedCandidates + 1));
    // Every word must be held, so a single word without a candidate settles the whole search as
    // empty.
    if (n.value_or(0) == 0) return Source{};
    if (*n <= kSortedCandidates && *n < best.bound) best = Source{Source::Trigrams, std::move(m), *n};
  }
  if (best.kind == Source::Trigrams) return best;
  for (const auto& w : words) {
    for (auto& g : grams_of(w)) {
      TRY(auto n, db.one<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM search_grams "
                                       "WHERE gram = ?1 LIMIT ?2)",
                                       g, kGramNamesCounted + 1));
      // The same shortcut for grams: a text that holds the word must hold each of its grams, so
      // one unknown gram rules out any match.
      if (n.value_or(0) == 0) return Source{};
      // The bound may be 501 here, which stands for "more than 500"; count_matches() tests for
      // exactly that.
      if (*n < best.bound) best = Source{Source::Grams, std::move(g), *n};
    }
  }
  return best;
}

// A condition that `column` holds each word, its words bound after the
// params already there.
void add_holds(std::string& sql, std::vector<Param>& params, std::string_view column,
               const std::vector<std::string>& words) {
  for (const auto& w : words) {
    params.emplace_back(w);
    sql += " AND holds(" + std::string(column) + ", ?" + std::to_string(params.size()) + ")";
  }
}

// The statement over the source's variants that hold every word: `what` is
// the select list; ?1 is the source's text, the words follow.
std::pair<std::string, std::vector<Param>> source_sql(std::string_view what, const Source& source,
                                                      const std::vector<std::string>& words) {
  // The source text goes in first because both forms of the statement name it ?1.
  std::vector<Param> params{source.text};
  std::string sql = "SELECT " + std::string(what) +
                    (source.kind == Source::Trigrams
                         ? " FROM (SELECT rowid AS id FROM variants_search WHERE variants_search MATCH ?1) c "
                           "CROSS JOIN variants v ON v.id = c.id WHERE v.active = 1"
                         : " FROM search_grams g CROSS JOIN variants v INDEXED BY variants_name_order "
                           "ON v.active = 1 AND v.product_name = g.product_name WHERE g.gram = ?1");
  add_holds(sql, params, "v.search_text", words);
  return {std::move(sql), std::move(params)};
}

// How many active variants hold every word, walking the search texts' own
// index: for a source of many names, whose matches may be every variant.
Result<std::int64_t> count_walking(Db& db, const std::vector<std::string>& words) {
  std::vector<Param> params;
  std::string sql = "SELECT count(*) FROM variants INDEXED BY variants_search_text WHERE active = 1";
  add_holds(sql, params, "search_text", words);
  TRY(Stmt st, db.cached(sql));
  TRY(bind_params(st, params));
  TRY(bool row, st.next());
  return row ? st.i64(0) : 0;
}

// Counts with the same source the page uses, except when its gram belongs to more than 500 names.
// Then reading the variants name by name would cost more than one pass over the search text index,
// so the count goes to count_walking().
Result<std::int64_t> count_matches(Db& db, const Source& source, const std::vector<std::string>& words) {
  if (source.kind == Source::None) return 0;
  if (source.kind == Source::Grams && source.bound > kGramNamesCounted) return count_walking(db, words);
  auto [sql, params] = source_sql("count(*)", source, words);
  TRY(Stmt st, db.cached(sql));
  TRY(bind_params(st, params));
  TRY(bool row, st.next());
  return row ? st.i64(0) : 0;
}

// One page of the matches' ids in the list's order: the few trigram
// candidates sorted, or the variants of the gram's names, which come in
// that order, up to the page's last match.
Result<std::vector<std::int64_t>> matches_page(Db& db, const Source& source, const std::vector<std::string>& words,
                                               std::uint32_t per_page, std::int64_t offset) {
  std::vector<std::int64_t> out;
  if (source.kind == Source::None) return out;
  auto [sql, params] = source_sql("v.id", source, words);
  // The paging values come after the source text and the words. With two words params holds three
  // values, so the limit is ?4 and the offset ?5.
  const std::size_t limit_at = params.size() + 1;
  // The sort keys mean the same for both kinds, but the gram form names the gram table's own
  // column, so its rows can be taken in their stored order without a sort. The id at the end makes
  // the order total, so variants with equal names, shades and sizes keep their place from page to
  // page.
  sql += source.kind == Source::Trigrams ? " ORDER BY v.product_name, v.shade, v.size, v.id"
                                         : " ORDER BY g.product_name, v.shade, v.size, v.id";
  sql += " LIMIT ?" + std::to_string(limit_at) + " OFFSET ?" + std::to_string(limit_at + 1);
  params.emplace_back(static_cast<std::int64_t>(per_page));
  params.emplace_back(offset);
  TRY(Stmt st, db.cached(sql));
  TRY(bind_params(st, params));
  for (;;) {
    TRY(bool row, st.next());
    if (!row) break;
    out.push_back(st.i64(0));
  }
  return out;
}

}  // namespace

// One page of variants for a query. It takes one of three paths: words alone go through
// source_of(); an expiry filter with few enough batches starts from those batches; everything else
// runs the collected conditions over one of the row queries. Each path ends in rows_for_ids(), and
// the total is counted unless query.count is false.
Result<Page> list(Db& db, const ProductListQuery& query, time::Date today) {
  TRY(std::string horizon, horizon_text(db, today));
  // Today and the horizon must stay the first two values, since the row queries name them ?1 and
  // ?2; later conditions number themselves from ?3.
  std::vector<Param> params{time::format_date(today), horizon};
  std::vector<std::string> conds;
  // An unset filter also compares unequal to Inactive, so stopped variants are hidden unless asked
  // for. For Inactive, "active = 0" is added further down, so conds always holds at least one
  // condition and the WHERE clause is never empty.
  if (query.filter != ProductFilter::Inactive) conds.emplace_back("active = 1");
  // Brings the typed text into the form of the stored search text; without it, LIKE would compare
  // two different spellings.
  std::string key = text::name_key(query.q);
  // A search of the names alone takes its matches from the trigram
  // candidates of a long word when they are few, else from the names that
  // hold its rarest gram, in the list's order (source_of). Beside a filter,
  // a category or a brand, words of three characters or more narrow the
  // rows through the trigram index first; the LIKE conditions stay the rule
  // every row must meet.
  const bool names_only = !key.empty() && !query.filter && !query.category_id && !query.brand_id;
  const auto words = words_of(key);
  std::string match;
  for (const auto& word : words) {
    params.emplace_back(text::like_contains(word));
    conds.push_back("search_text LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'");
    // A word with a quote in it is left to its LIKE condition alone. Skipping it here cannot lose
    // a match, because the trigram condition only speeds up what LIKE decides.
    if (!names_only && text::code_points(word) >= 3 && word.find('"') == std::string::npos) {
      // FTS5 reads strings set side by side as "all of these", so one MATCH parameter covers the
      // long words together.
      if (!match.empty()) match += ' ';
      match += match_text(word);
    }
  }
  if (!match.empty()) {
    params.emplace_back(match);
    conds.push_back("variant_id IN (SELECT rowid FROM variants_search WHERE variants_search MATCH ?" +
                    std::to_string(params.size()) + ")");
  }
  if (query.category_id) {
    params.emplace_back(*query.category_id);
    conds.push_back("category_id = ?" + std::to_string(params.size()));
  }
  if (query.brand_id) {
    params.emplace_back(*query.brand_id);
    conds.push_back("brand_id = ?" + std::to_string(params.size()));
  }
  // The expiry filters' rows are only the variants that meet them, found
  // from their batches; past some tens of thousands of such batches,
  // walking the catalogue costs less than reading and sorting them all.
  constexpr std::int64_t kSortedAtMost = 20'000;
  bool expiry = query.filter == ProductFilter::Expired || query.filter == ProductFilter::Expiring;
  if (expiry) {
    // Counts the batches, not the variants, and stops at 20,001, which is enough to know that the
    // limit is passed.
    TRY(auto dated,
        query.filter == ProductFilter::Expired
            ? db.one<std::int64_t>(
                  "SELECT count(*) FROM (SELECT 1 FROM batches INDEXED BY batches_expiry_variant "
                  "WHERE qty_remaining > 0 AND expiry_date < ?1 LIMIT ?2)",
                  time::format_date(today), kSortedAtMost + 1)
            : db.one<std::int64_t>(
                  "SELECT count(*) FROM (SELECT 1 FROM batches INDEXED BY batches_expiry_variant "
                  "WHERE qty_remaining > 0 AND expiry_date >= ?1 AND expiry_date <= ?2 LIMIT ?3)",
                  time::format_date(today), horizon, kSortedAtMost + 1));
    // From here on `expiry` means "start from the batches". Past 20,000 it turns false, and the
    // filter is then applied as an ordinary condition over kRowsCte, with the same result.
    expiry = dated.value_or(0) <= kSortedAtMost;
  }
  // Left out while the batches lead, because their row query already holds just the variants that
  // meet the filter and has no expired_qty or expiring_qty column to test.
  if (query.filter && !expiry) conds.emplace_back(filter_condition(*query.filter));
  std::uint32_t per_page = query.per_page.value_or(50);
  // A page size of 0 becomes 1 and 1000 becomes 500.
  per_page = std::clamp<std::uint32_t>(per_page, 1, 500);
  // Page 0 is read as page 1, so the offset below cannot be negative.
  const std::uint32_t number = std::max<std::uint32_t>(query.page.value_or(1), 1);
  // Widened to 64 bits before the multiplication, since the largest page number times 500 does not
  // fit in 32. Page 3 of 50 starts at offset 100.
  const std::int64_t offset = (static_cast<std::int64_t>(number) - 1) * per_page;
  // A search of the names alone: its page and its count, when asked, from
  // its source.
  if (names_only) {
    Page page;
    page.per_page = per_page;
    page.page = number;
    TRY(const Source source, source_of(db, words));
    if (query.count.value_or(true)) {
      TRY(page.total, count_matches(db, source, words));
      // A page past the end returns here with its total but no items, so the page query is spared.
      // With 120 matches in pages of 50, page 3 starts at 100 and is read; page 4 starts at 150
      // and is not.
      if (*page.total <= offset) return page;
    } else {
      // An absent total tells the caller that nothing was counted, which a 0 could not.
      page.total = std::nullopt;
    }
    TRY(auto ids, matches_page(db, source, words, per_page, offset));
    TRY(page.items, rows_for_ids(db, today, ids));
    return page;
  }
  std::string where = "WHERE ";
  for (std::size_t i = 0; i < conds.size(); ++i) {
    if (i) where += " AND ";
    where += conds[i];
  }

  Page page;
  page.per_page = per_page;
  page.page = number;

  // kListOrderCte carries just the columns for activity, words, category and brand, so it serves
  // only without a filter. With a trigram condition kRowsCte is used, whose plain joins leave
  // SQLite free to begin at the matching variant ids; the CROSS JOIN of the list order would walk
  // the products regardless.
  const std::string_view rows = !expiry ? (!query.filter && match.empty() ? kListOrderCte : kRowsCte)
                                : query.filter == ProductFilter::Expired ? kExpiredRowsCte
                                                                         : kExpiringRowsCte;
  if (query.count.value_or(true)) {
    // The whole active catalogue is counted from the variants' list-order
    // index alone, without a probe per product: every variant has its
    // product (NOT NULL, foreign key).
    const bool whole = !expiry && conds.size() == 1 && conds.front() == "active = 1";
    TRY(Stmt st, whole ? db.cached("SELECT count(*) FROM variants WHERE active = 1")
                       : db.cached(std::string(rows) + "SELECT count(*) FROM rows " + where));
    // The short count statement has no parameters, so binding today and the horizon to it would
    // fail.
    if (!whole) TRY(bind_params(st, params));
    TRY(bool row, st.next());
    page.total = row ? st.i64(0) : 0;
    if (*page.total <= offset) return page;
  } else {
    page.total = std::nullopt;
  }

  // The page's ids first, so the expiry figures are worked out for one page
  // of rows only, never for every match. The limit and offset are bound, so
  // one prepared statement serves every page of the same conditions.
  std::vector<std::int64_t> ids;
  {
    // Limit and offset take the two numbers after the last condition and are bound directly, so
    // params stays as the count statement used it.
    const int limit_at = static_cast<int>(params.size()) + 1;
    // The order must be the one matches_page() uses, so a search and the plain list show the same
    // variants in the same sequence. variant_id settles ties and keeps pages from overlapping.
    TRY(Stmt st, db.cached(std::string(rows) + "SELECT variant_id FROM rows " + where +
                           " ORDER BY product_name, shade, size, variant_id LIMIT ?" +
                           std::to_string(limit_at) + " OFFSET ?" + std::to_string(limit_at + 1)));
    TRY(bind_params(st, params));
    TRY(st.bind_at(limit_at, static_cast<std::int64_t>(per_page)));
    TRY(st.bind_at(limit_at + 1, offset));
    for (;;) {
      TRY(bool row, st.next());
      if (!row) break;
      ids.push_back(st.i64(0));
    }
  }
  TRY(page.items, rows_for_ids(db, today, ids));
  return page;
}

// A lighter read than rows_for_ids() for one variant: no brand, category or stock, and no batch
// lookups. Those fields keep their defaults, so do not read them from this row. Stopped variants
// are returned, so the caller must look at `active`.
Result<std::optional<VariantRow>> sale_row(Db& db, std::int64_t variant_id) {
  TRY(Stmt st, db.cached(
      "SELECT v.id, v.product_id, p.name, v.shade, v.size, v.sku, v.barcode, v.barcode_internal, "
      "v.price_piasters, v.half_wholesale_piasters, v.wholesale_piasters, v.cost_piasters, "
      "v.active FROM variants v JOIN products p ON p.id = v.product_id WHERE v.id = ?1"));
  TRY(st.bind(variant_id));
  TRY(bool found, st.next());
  if (!found) return std::optional<VariantRow>();
  VariantRow r;
  r.variant_id = st.i64(0);
  r.product_id = st.i64(1);
  r.product_name = st.text(2);
  r.shade = st.text(3);
  r.size = st.text(4);
  r.sku = st.text(5);
  r.barcode = st.opt_text(6);
  r.barcode_internal = st.i64(7) == 1;
  r.price_piasters = st.i64(8);
  // This select puts half-wholesale before wholesale, the reverse of kRowColumns; the positions
  // here cannot be copied from read_row().
  r.half_wholesale_piasters = st.i64(9);
  r.wholesale_piasters = st.i64(10);
  r.cost_piasters = st.i64(11);
  r.active = st.i64(12) == 1;
  return std::optional<VariantRow>(std::move(r));
}

// Finds an active variant by a scanned or typed code. Digits are normalized and whitespace is
// removed anywhere in the code, and an empty rest gives no match without a query. Barcodes must
// match exactly; SKUs match in any ASCII case.
Result<std::optional<std::int64_t>> find_code(Db& db, std::string_view code) {
  std::string c = text::strip_whitespace(text::normalize_digits(code));
  if (c.empty()) return std::optional<std::int64_t>();
  // A barcode match wins over a SKU match: two index probes, the second
  // only when the first finds nothing (one statement over both sorted them).
  TRY(auto by_barcode,
      db.one<std::int64_t>("SELECT id FROM variants WHERE barcode = ?1 AND active = 1 LIMIT 1", c));
  if (by_barcode) return by_barcode;
  return db.one<std::int64_t>(
      "SELECT id FROM variants WHERE sku = ?1 COLLATE NOCASE AND active = 1 LIMIT 1", c);
}

// The full row for a code, or empty when nothing active has it.
Result<std::optional<VariantRow>> lookup_code(Db& db, std::string_view code, time::Date today) {
  TRY(auto id, find_code(db, code));
  if (!id) return std::optional<VariantRow>();
  TRY(auto rows, rows_for_ids(db, today, {*id}));
  if (rows.empty()) return std::optional<VariantRow>();
  return std::optional<VariantRow>(std::move(rows.front()));
}

// ---- Removal, restore, SKUs, internal barcodes ----

Result<bool> delete_product(Db& db, const Actor& actor, std::int64_t product_id) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  // Read before the deletion because the audit entry needs the name and the number of variants,
  // which are gone afterwards. It also fails early for an unknown id.
  TRY(ProductDetail p, get(db, product_id));
  const std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  bool stopped = false;
  {
    // The savepoint covers both deletes. If the variants go but the product is still referred to,
    // rolling back brings the variants back while the outer transaction stays usable for the
    // update and the audit entry.
    TRY(auto sp, db.savepoint());
    Status st = db.exec("DELETE FROM variants WHERE product_id = ?1", product_id);
    // Variants go first, since each refers to its product by a foreign key.
    if (st) st = db.exec("DELETE FROM products WHERE id = ?1", product_id);
    if (st) {
      TRY(sp.commit());
    } else if (is_constraint(st.error())) {
      // Something refers to the product or a variant: keep the rows, stop
      // every variant so the history still points somewhere.
      sp.rollback();
      stopped = true;
    } else {
      // Any other database error is passed on, and the function leaves before tx.commit().
      return fail(std::move(st).error());
    }
  }
  if (stopped)
    TRY(db.exec("UPDATE variants SET active = 0, updated_at = ?1 WHERE product_id = ?2", now,
                product_id));
  nlohmann::json details = {{"name", p.name},
                            {"variants", static_cast<std::int64_t>(p.variants.size())}};
  TRY(audit::record(db, actor, stopped ? "product.stop" : "product.delete", "product",
                    std::to_string(product_id), details));
  TRY(tx.commit());
  return stopped;
}

// Works through the ids one by one: each variant is deleted if nothing refers to it, else stopped,
// and the result counts both. Unknown ids are skipped, including an id listed again after its
// deletion.
Result<VariantsRemoved> delete_variants(Db& db, const Actor& actor,
                                        const std::vector<std::int64_t>& ids) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  const std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  VariantsRemoved out;
  std::vector<std::int64_t> products;
  for (std::int64_t id : ids) {
    TRY(auto product, db.one<std::int64_t>("SELECT product_id FROM variants WHERE id = ?1", id));
    if (!product) continue;
    products.push_back(*product);
    // One savepoint per variant, so a refusal undoes that delete alone and keeps the earlier ones.
    TRY(auto sp, db.savepoint());
    Status st = db.exec("DELETE FROM variants WHERE id = ?1", id);
    if (st) {
      TRY(sp.commit());
      ++out.deleted;
    } else if (is_constraint(st.error())) {
      sp.rollback();
      TRY(db.exec("UPDATE variants SET active = 0, updated_at = ?1 WHERE id = ?2", now, id));
      ++out.stopped;
    } else {
      return fail(std::move(st).error());
    }
  }
  // Several ids often share a product, so the list is made unique before the products are looked
  // at.
  std::sort(products.begin(), products.end());
  products.erase(std::unique(products.begin(), products.end()), products.end());
  // A product goes only when no variant row is left. One whose variants were merely stopped still
  // has rows and stays.
  for (std::int64_t pid : products)
    TRY(db.exec("DELETE FROM products WHERE id = ?1 AND NOT EXISTS "
                "(SELECT 1 FROM variants WHERE product_id = ?1)",
                pid));
  nlohmann::json details = {{"ids", ids}, {"deleted", out.deleted}, {"stopped", out.stopped}};
  TRY(audit::record(db, actor, "product.delete_variants", "variant", "", details));
  TRY(tx.commit());
  return out;
}

// Makes every variant of the product active again, including any that was stopped on its own
// earlier. It can only bring back stopped products; a deleted one fails with not_found in get().
Result<ProductDetail> restore(Db& db, const Actor& actor, std::int64_t product_id) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  TRY(ProductDetail p, get(db, product_id));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE variants SET active = 1, updated_at = ?1 WHERE product_id = ?2",
              time::now_rfc3339(), product_id));
  TRY(audit::record(db, actor, "product.restore", "product", std::to_string(product_id),
                    nlohmann::json{{"name", p.name}}));
  TRY(tx.commit());
  return get(db, product_id);
}

// Gives an internal barcode to each listed variant that is active and has none, and returns how
// many were given. An unknown id fails the whole call before its commit. An id listed twice gets
// one code, because the second round already sees the barcode.
Result<std::int64_t> generate_barcode(Db& db, const Actor& actor,
                                      const std::vector<std::int64_t>& ids) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  const std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  nlohmann::json generated = nlohmann::json::array();
  for (std::int64_t id : ids) {
    TRY(Variant v, get_variant(db, id));
    if (v.barcode || !v.active) continue;
    TRY(std::string code, barcode::next_internal(db));
    TRY(db.exec("UPDATE variants SET barcode = ?1, barcode_internal = 1, updated_at = ?2 "
                "WHERE id = ?3",
                code, now, id));
    // The barcode is part of the search text, so without this the new code could not be found by a
    // search.
    TRY(refresh_search_text(db, SearchScope::Product, v.product_id));
    generated.push_back({{"variant", id}, {"barcode", code}});
  }
  if (!generated.empty())
    TRY(audit::record(db, actor, "barcode.generate", "variant", "",
                      nlohmann::json{{"generated", generated}}));
  TRY(tx.commit());
  return static_cast<std::int64_t>(generated.size());
}

namespace {

// Changes A to Z alone, like SQLite's NOCASE. Both sides of a SKU comparison must fold the same
// way, or a code accepted in memory could clash in the table.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A generated SKU that no variant has in any ASCII case and that is not in
// `skip` (lower-cased SKUs typed on the lines of the same save).
Result<std::string> next_sku_skipping(Db& db, const std::vector<std::string>& skip) {
  // Every refusal goes back for another counter value, so a number already used by hand is passed
  // over.
  for (;;) {
    TRY(std::int64_t n, settings::next_counter(db, "sku.next", 1));
    if (n < 1) {
      // Never written by the system; a damaged counter restarts the range,
      // whose taken SKUs are skipped below.
      TRY(settings::put(db, "sku.next", "1"));
      continue;
    }
    std::string digits = std::to_string(n);
    std::string sku = "TZ-";
    // Pads to six digits and never cuts: 42 gives TZ-000042 and 1234567 gives TZ-1234567.
    if (digits.size() < 6) sku.append(6 - digits.size(), '0');
    sku += digits;
    // Checked apart from the table because codes typed on later lines of the same save are not
    // stored yet.
    if (std::find(skip.begin(), skip.end(), ascii_lower(sku)) != skip.end()) continue;
    TRY(Stmt st, db.cached("SELECT 1 FROM variants WHERE sku = ?1 COLLATE NOCASE"));
    TRY(st.bind(sku));
    TRY(bool taken, st.next());
    if (!taken) return sku;
  }
}

}  // namespace

// For use outside the form, where no other typed codes are waiting to be saved.
Result<std::string> next_sku(Db& db) { return next_sku_skipping(db, {}); }

// ---- The product form ----

namespace {

constexpr std::string_view kLineOtherProduct = "النوع ده مش تبع المنتج ده. افتح المنتج من جديد.";

// The checked and converted form of one input line, filled by read_lines() and written by
// create_variant() or update_variant(). A line marked for removal keeps the defaults, and its plan
// is not read.
struct LinePlan {
  std::string shade;
  std::string size;
  std::string sku;  // digits made Latin; empty: generated or kept
  // Set only from a typed barcode that passed validation; empty when one is to be generated or
  // none was typed.
  std::optional<std::string> barcode;
  std::optional<std::int64_t> cost;  // none: not typed by the owner
  std::int64_t price = 0;
  std::int64_t wholesale = 0;
  std::int64_t half_wholesale = 0;
  std::int64_t min_stock = 0;
};

// The name under which a problem is reported to the form. The index counts from 0, so the price of
// the third line is "variants.2.price"; the messages themselves name lines counting from 1.
std::string line_field(std::size_t i, std::string_view f) {
  return "variants." + std::to_string(i) + "." + std::string(f);
}

std::string fill(std::string_view before, std::int64_t n, std::string_view after) {
  return std::string(before) + std::to_string(n) + std::string(after);
}

// ASCII only. Accented or Arabic letters are refused, which keeps the NOCASE comparison of SKUs
// complete.
bool sku_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_' || c == '.' || c == '/';
}

}  // namespace

Result<ResolvedBarcode> resolve_barcode(Db& db, bool generate,
                                        const std::optional<std::string>& typed,
                                        const Variant* stored,
                                        const std::vector<std::string>& generated_skip) {
  if (generate) {
    // A variant that already has an internal code keeps it, so saving the form again does not use
    // up a new code or make a printed label wrong.
    if (stored && stored->barcode_internal && stored->barcode)
      return ResolvedBarcode{stored->barcode, true};
    for (;;) {
      TRY(std::string code, barcode::next_internal(db));
      // A code typed on another line of the same save is taken by that line.
      if (std::find(generated_skip.begin(), generated_skip.end(), code) != generated_skip.end())
        continue;
      return ResolvedBarcode{std::move(code), true};
    }
  }
  // Nothing typed and nothing to generate gives an empty barcode, so an existing one is cleared by
  // the save.
  if (!typed) return ResolvedBarcode{};
  // A typed code counts as internal only when it is the variant's own internal code sent back
  // unchanged; any other typed code drops the mark.
  bool internal = stored && stored->barcode_internal && stored->barcode == typed;
  return ResolvedBarcode{typed, internal};
}

namespace {

// The product's own fields: its name, category, brand and notes.
Status check_product_fields(Db& db, std::vector<FieldError>& errors, const ProductInput& in,
                            const std::string& name, const std::string& notes) {
  if (name.empty())
    error::push_field(errors, "name", "اكتب اسم المنتج، مثلًا: روج مات.");
  else if (text::code_points(name) > 120)
    error::push_field(errors, "name", "اسم المنتج طويل أوي. خليه 120 حرف أو أقل.");
  if (in.category_id) {
    TRY(auto found, db.one<std::int64_t>("SELECT 1 FROM categories WHERE id = ?1", *in.category_id));
    if (!found)
      error::push_field(errors, "category_id", "الفئة دي مش موجودة. اختار فئة من القايمة.");
  }
  if (in.brand_id) {
    TRY(auto found, db.one<std::int64_t>("SELECT 1 FROM brands WHERE id = ?1", *in.brand_id));
    if (!found)
      error::push_field(errors, "brand_id", "الماركة دي مش موجودة. اختار ماركة من القايمة.");
  }
  if (text::code_points(notes) > 500)
    error::push_field(errors, "notes", "الملاحظات طويلة أوي. خليها 500 حرف أو أقل.");
  return {};
}

// The product's variants as stored, by id; none for a new product.
Result<std::unordered_map<std::int64_t, Variant>> stored_variants(
    Db& db, std::optional<std::int64_t> product_id) {
  std::unordered_map<std::int64_t, Variant> stored;
  if (product_id)
    TRY(db.each("SELECT " + std::string(kVariantColumns) + " FROM variants WHERE product_id = ?1",
                [&](const Stmt& st) {
                  Variant v = read_variant(st);
                  stored.emplace(v.id, std::move(v));
                },
                *product_id));
  return stored;
}

// What the lines read so far: each line's plan, and the (shade, size)
// pairs, codes and barcodes already taken by a line, with its index.
struct LinesRead {
  std::vector<LinePlan> plans;
  std::map<std::pair<std::string, std::string>, std::size_t> pairs;
  std::unordered_map<std::string, std::size_t> skus;
  std::unordered_map<std::string, std::size_t> barcodes;
};

void check_shade_size(std::vector<FieldError>& errors, std::size_t i, const VariantInput& l,
                      LinePlan& plan, LinesRead& r) {
  plan.shade = text::clean_name(l.shade);
  plan.size = text::clean_name(l.size);
  if (text::code_points(plan.shade) > 60)
    error::push_field(errors, line_field(i, "shade"), "اللون/الدرجة طويل أوي. خليه 60 حرف أو أقل.");
  if (text::code_points(plan.size) > 40)
    error::push_field(errors, line_field(i, "size"), "المقاس طويل أوي. خليه 40 حرف أو أقل.");
  // Compared by name key, so spellings that the key treats as equal count as the same pair. Two
  // lines with neither shade nor size clash as well, since both give the empty pair.
  auto pair_key = std::make_pair(text::name_key(plan.shade), text::name_key(plan.size));
  if (auto it = r.pairs.find(pair_key); it != r.pairs.end())
    error::push_field(errors, line_field(i, "shade"),
                      fill("نفس اللون والمقاس متكررين في السطر ",
                           static_cast<std::int64_t>(it->second + 1), ". غيّر واحد منهم."));
  r.pairs[pair_key] = i;
}

// Whether a variant other than the line's own holds the value `taken` looks up.
Result<bool> held_by_another(Stmt& taken, const std::string& value, const Variant* own) {
  // A new line binds NULL, and "id IS NOT NULL" holds for every stored row. For variant 7, "id IS
  // NOT 7" leaves out its own row, so keeping its code is no clash.
  TRY(taken.bind(value, own ? std::optional<std::int64_t>(own->id) : std::nullopt));
  TRY(bool row, taken.next());
  // The same statement is used for each line, so it must be reset before the next bind.
  taken.reset();
  return row;
}

// A typed code: short, of code characters, once in the save and not
// another item's.
Status check_sku(std::vector<FieldError>& errors, std::size_t i, const VariantInput& l,
                 const Variant* own, Stmt& sku_taken, LinePlan& plan, LinesRead& r) {
  plan.sku = text::normalize_digits(text::trim(l.sku));
  if (plan.sku.empty()) return {};
  if (text::code_points(plan.sku) > 32) {
    error::push_field(errors, line_field(i, "sku"), "الكود طويل أوي. خليه 32 حرف أو أقل.");
    return {};
  }
  if (!std::all_of(plan.sku.begin(), plan.sku.end(), sku_char)) {
    error::push_field(errors, line_field(i, "sku"),
                      "الكود يكون حروف إنجليزي وأرقام بس (ممكن - أو _ أو . أو /).");
    return {};
  }
  const std::string lower = ascii_lower(plan.sku);
  if (auto it = r.skus.find(lower); it != r.skus.end()) {
    error::push_field(errors, line_field(i, "sku"),
                      fill("الكود ده متكرر في السطر ",
                           static_cast<std::int64_t>(it->second + 1), "."));
  } else {
    TRY(bool taken, held_by_another(sku_taken, plan.sku, own));
    if (taken)
      error::push_field(
          errors, line_field(i, "sku"),
          "الكود ده مستخدم في صنف تاني. اكتب كود مختلف أو سيبه فاضي والبرنامج يعمله.");
  }
  r.skus[lower] = i;
  return {};
}

// A typed barcode: valid, once in the save and not another item's.
Status check_barcode(std::vector<FieldError>& errors, std::size_t i, const VariantInput& l,
                     const Variant* own, Stmt& barcode_taken, LinePlan& plan, LinesRead& r) {
  // When a code is to be generated, whatever was typed is ignored and not validated.
  if (l.generate_barcode) return {};
  auto bc = error::collect_field(errors, line_field(i, "barcode"), barcode::validate(l.barcode));
  // Two levels of optional: the outer one is empty when validation failed and its problem was
  // recorded, the inner one when no barcode was typed.
  if (!bc || !*bc) return {};
  const std::string& code = **bc;
  if (auto it = r.barcodes.find(code); it != r.barcodes.end()) {
    error::push_field(errors, line_field(i, "barcode"),
                      fill("الباركود ده متكرر في السطر ",
                           static_cast<std::int64_t>(it->second + 1), "."));
  } else {
    TRY(bool taken, held_by_another(barcode_taken, code, own));
    if (taken)
      error::push_field(errors, line_field(i, "barcode"),
                        "الباركود ده متسجل على صنف تاني. امسح الباركود الصح أو سيبه فاضي.");
  }
  r.barcodes[code] = i;
  plan.barcode = code;
  return {};
}

// The prices and the minimum stock; only the owner types the cost.
void read_prices(std::vector<FieldError>& errors, std::size_t i, const VariantInput& l,
                 bool owner, LinePlan& plan) {
  // A cost sent by anyone else is ignored without an error and plan.cost stays empty, which later
  // means "keep the stored cost" or, for a new variant, "mark as missing".
  if (owner && !text::trim(l.cost).empty())
    plan.cost = error::collect_field(errors, line_field(i, "cost"),
                                     money::parse_amount_field(l.cost, "cost", "سعر الشراء"));
  // Unlike the wholesale prices below, this is parsed even when the text is empty. The 0 after a
  // failed parse is only a filler, as save() passes the recorded errors to check_fields() before
  // writing.
  plan.price = error::collect_field(errors, line_field(i, "price"),
                                    money::parse_amount_field(l.price, "price", "سعر البيع"))
                   .value_or(0);
  if (!text::trim(l.wholesale).empty())
    plan.wholesale =
        error::collect_field(errors, line_field(i, "wholesale"),
                             money::parse_amount_field(l.wholesale, "wholesale", "سعر الجملة"))
            .value_or(0);
  if (!text::trim(l.half_wholesale).empty())
    plan.half_wholesale =
        error::collect_field(
            errors, line_field(i, "half_wholesale"),
            money::parse_amount_field(l.half_wholesale, "half_wholesale", "سعر نص الجملة"))
            .value_or(0);
  plan.min_stock = error::collect_field(errors, line_field(i, "min_stock"),
                                        parse_qty(l.min_stock, "min_stock"))
                       .value_or(0);
}

// The lines' plans, every problem listed; a line names only a variant of
// this product, and one with stock cannot be removed.
Result<LinesRead> read_lines(Db& db, const Actor& actor, std::vector<FieldError>& errors,
                             const ProductInput& in,
                             const std::unordered_map<std::int64_t, Variant>& stored) {
  // Also true for an empty list, so a product without lines is refused just like one whose lines
  // are all removed.
  if (std::none_of(in.variants.begin(), in.variants.end(),
                   [](const VariantInput& l) { return !l.remove; }))
    error::push_field(errors, "variants",
                      "المنتج لازم يكون له نوع واحد على الأقل (لون أو مقاس أو الأساسي).");
  const bool owner = actor.role == Role::Owner;
  LinesRead r;
  // One plan per input line, at the same index, since write_variants() pairs them by position.
  r.plans.resize(in.variants.size());
  TRY(Stmt sku_taken, db.prepare(
                          "SELECT id FROM variants WHERE sku = ?1 COLLATE NOCASE AND id IS NOT ?2 "
                          "LIMIT 1"));
  TRY(Stmt barcode_taken,
      db.prepare("SELECT id FROM variants WHERE barcode = ?1 AND id IS NOT ?2 LIMIT 1"));
  for (std::size_t i = 0; i < in.variants.size(); ++i) {
    const VariantInput& l = in.variants[i];
    LinePlan& plan = r.plans[i];
    const Variant* own = nullptr;
    if (l.id) {
      auto it = stored.find(*l.id);
      // An id from another product, or any id on a new product, is a problem. `own` stays null and
      // the remaining checks still run, so the form gets the full list.
      if (it == stored.end())
        error::push_field(errors, line_field(i, "id"), kLineOtherProduct);
      else
        own = &it->second;
    }
    if (l.remove) {
      if (own && own->on_hand > 0)
        error::push_field(errors, line_field(i, "remove"),
                          fill("مش هينفع تشيل النوع ده وفيه ", own->on_hand,
                               " قطعة في المخزون. اعمل تسوية للمخزون الأول."));
      // A removed line is not checked further and its codes and pair are not recorded, so another
      // line may take the same shade and size.
      continue;
    }
    check_shade_size(errors, i, l, plan, r);
    TRY(check_sku(errors, i, l, own, sku_taken, plan, r));
    TRY(check_barcode(errors, i, l, own, barcode_taken, plan, r));
    read_prices(errors, i, l, owner, plan);
  }
  return r;
}

// The product row, inserted or updated; its id.
Result<std::int64_t> write_product(Db& db, std::optional<std::int64_t> product_id,
                                   const ProductInput& in, const std::string& name,
                                   const std::string& notes, const std::string& now) {
  if (!product_id) {
    TRY(db.exec("INSERT INTO products (name, category_id, brand_id, notes, has_expiry, created_at, "
                "updated_at) VALUES (?1, ?2, ?3, ?4, ?6, ?5, ?5)",
                name, in.category_id, in.brand_id, notes, now, in.has_expiry));
    return db.last_insert_rowid();
  }
  TRY(db.exec("UPDATE products SET name = ?1, category_id = ?2, brand_id = ?3, notes = ?4, "
              "updated_at = ?5, has_expiry = ?7 WHERE id = ?6",
              name, in.category_id, in.brand_id, notes, now, *product_id, in.has_expiry));
  return *product_id;
}

// Codes typed on the lines of this save; generated ones never take them.
struct TypedCodes {
  std::vector<std::string> skus, barcodes;
};

// A new variant; without a typed cost it takes the product's highest and
// is marked as missing its cost.
Result<std::int64_t> create_variant(Db& db, std::int64_t pid, const VariantInput& l,
                                    const LinePlan& plan, const TypedCodes& typed,
                                    const std::string& now) {
  std::int64_t cost = 0;
  if (plan.cost) {
    cost = *plan.cost;
  } else {
    // Takes the highest cost among the product's active variants, or 0 without any. With costs of
    // 300 and 450 the new variant gets 450 and is marked below, so it can be found through the
    // CostMissing filter.
    TRY(auto highest, db.one<std::int64_t>("SELECT COALESCE(MAX(cost_piasters), 0) FROM "
                                           "variants WHERE product_id = ?1 AND active = 1",
                                           pid));
    cost = highest.value_or(0);
  }
  TRY(ResolvedBarcode rb,
      resolve_barcode(db, l.generate_barcode, plan.barcode, nullptr, typed.barcodes));
  std::string sku = plan.sku;
  if (sku.empty()) {
    TRY(sku, next_sku_skipping(db, typed.skus));
  }
  // ?7 fills both the cost and the price cost, so a new variant does not start out under CostUp.
  TRY(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, barcode_internal, "
              "cost_piasters, price_cost_piasters, price_piasters, min_stock, created_at, "
              "updated_at, wholesale_piasters, half_wholesale_piasters) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10, ?10, ?11, ?12)",
              pid, plan.shade, plan.size, sku, rb.barcode, rb.internal, cost, plan.price,
              plan.min_stock, now, plan.wholesale, plan.half_wholesale));
  // Must directly follow the insert; another insert on the connection would change the value.
  const std::int64_t id = db.last_insert_rowid();
  if (!plan.cost) TRY(db.exec("UPDATE variants SET cost_missing = 1 WHERE id = ?1", id));
  return id;
}

// A stored variant rewritten; a price moves only with the right to edit
// prices, and a cost typed where one was missing confirms it.
Status update_variant(Db& db, const Actor& actor, std::int64_t pid, const VariantInput& l,
                      const LinePlan& plan, const TypedCodes& typed, bool can_edit_prices,
                      const std::string& now) {
  // Read before the update and kept as the old state, which the permission check, the barcode and
  // the price history all compare with.
  TRY(Variant st, get_variant(db, *l.id));
  const std::int64_t cost = plan.cost.value_or(st.cost_piasters);
  // Compares values instead of asking whether a price was sent. A user without the right can thus
  // save a new shade or minimum stock as long as the four amounts stay as they are.
  const bool prices_change = plan.price != st.price_piasters || cost != st.cost_piasters ||
                             plan.wholesale != st.wholesale_piasters ||
                             plan.half_wholesale != st.half_wholesale_piasters;
  if (prices_change && !can_edit_prices)
    return fail(CoreError::permission_denied(Permission::EditPrices));
  TRY(ResolvedBarcode rb,
      resolve_barcode(db, l.generate_barcode, plan.barcode, &st, typed.barcodes));
  const std::string& sku = plan.sku.empty() ? st.sku : plan.sku;
  // Also sets the price cost to the current cost, which takes the variant out of CostUp: saving
  // the form counts as having looked at the price. active = 1 brings back a stopped variant.
  TRY(db.exec("UPDATE variants SET shade = ?1, size = ?2, sku = ?3, barcode = ?4, "
              "barcode_internal = ?5, cost_piasters = ?6, price_cost_piasters = ?6, "
              "price_piasters = ?7, min_stock = ?8, active = 1, updated_at = ?9, "
              "wholesale_piasters = ?11, half_wholesale_piasters = ?12 WHERE id = ?10",
              plan.shade, plan.size, sku, rb.barcode, rb.internal, cost, plan.price,
              plan.min_stock, now, st.id, plan.wholesale, plan.half_wholesale));
  TRY(insert_price_history(db, actor, st.id, st, plan.price, cost, "edit"));
  if (plan.cost) {
    // Asked only when the owner typed a cost. The update above does not touch cost_missing, so it
    // still tells whether the cost was an assumed one.
    TRY(auto missing, db.one<std::int64_t>("SELECT cost_missing FROM variants WHERE id = ?1",
                                           st.id));
    if (missing.value_or(0) == 1)
      TRY(stock::confirm_cost(db, actor, st.id, cost, "product:" + std::to_string(pid)));
  }
  return {};
}

// Every line written in order: removed, created or updated; the changes
// for the audit entry.
Result<nlohmann::json> write_variants(Db& db, const Actor& actor, std::int64_t pid,
                                      const ProductInput& in, const LinesRead& lines,
                                      const std::string& now) {
  TypedCodes typed;
  for (const auto& [sku, line] : lines.skus) typed.skus.push_back(sku);
  for (const auto& [code, line] : lines.barcodes) typed.barcodes.push_back(code);
  TRY(bool can_edit_prices, permissions::is_granted(db, actor, Permission::EditPrices));
  nlohmann::json changes = nlohmann::json::array();
  for (std::size_t i = 0; i < in.variants.size(); ++i) {
    const VariantInput& l = in.variants[i];
    const LinePlan& plan = lines.plans[i];
    if (l.remove) {
      // A line without an id that is marked for removal was never stored, so there is nothing to
      // write. A stored one is stopped, not deleted.
      if (l.id) {
        TRY(db.exec("UPDATE variants SET active = 0, updated_at = ?1 WHERE id = ?2", now, *l.id));
        changes.push_back({{"variant", *l.id}, {"removed", true}});
      }
    } else if (!l.id) {
      TRY(std::int64_t id, create_variant(db, pid, l, plan, typed, now));
      changes.push_back({{"variant", id}, {"created", true}});
    } else {
      TRY(update_variant(db, actor, pid, l, plan, typed, can_edit_prices, now));
    }
  }
  return changes;
}

}  // namespace

// Creates a product when product_id is empty and updates it otherwise, then returns it as stored.
// Problems with the input are gathered over the whole form and reported together before the
// transaction opens, so refused input writes nothing.
Result<ProductDetail> save(Db& db, const Actor& actor, std::optional<std::int64_t> product_id,
                           const ProductInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageProducts));
  // Only for its failure: an unknown product ends here with not_found before any field is checked.
  if (product_id) TRY(get(db, *product_id));

  std::vector<FieldError> errors;
  const std::string name = text::clean_name(in.name);
  const std::string notes = text::clean(in.notes);
  TRY(check_product_fields(db, errors, in, name, notes));
  TRY(auto stored, stored_variants(db, product_id));
  TRY(LinesRead lines, read_lines(db, actor, errors, in, stored));
  TRY(error::check_fields(errors));

  const std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  TRY(std::int64_t pid, write_product(db, product_id, in, name, notes, now));
  TRY(nlohmann::json changes, write_variants(db, actor, pid, in, lines, now));
  // After both the product and its lines are written, because the text joins the product's name
  // with each variant's shade, size and codes. It must be inside the transaction, so stored names
  // and search texts change together.
  TRY(refresh_search_text(db, SearchScope::Product, pid));
  TRY(audit::record(db, actor, product_id ? "product.update" : "product.create", "product",
                    std::to_string(pid), nlohmann::json{{"name", name}, {"variants", changes}}));
  TRY(tx.commit());
  // Read again after the commit, so the caller sees generated SKUs, barcodes and assumed costs.
  return get(db, pid);
}

}  // namespace tarvo::products
