/*
 * Runs a stock count from its start to its end: it writes one line per item with the quantity
 * expected, takes in counted quantities, and then books the differences or cancels. Starting goes
 * through several short write steps, and a marker row in stock_count_starting hides the count from
 * the readers here until the last step removes it. Typing and scanning change only the count's
 * lines; applying is what moves stock, in one transaction whose statements build on each other's
 * results and so depend on their order. The reading half loads a header, its lines and their
 * totals, and feeds the JSON and the Excel sheet.
 */
#include "core/stock/counts.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/money.h"
#include "core/base/stop.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/products.h"
#include "core/files/excel.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/store/lock_report.h"

namespace tarvo::counts {

using nlohmann::json;

namespace {

constexpr std::string_view kCountMissing = "الجرد ده مش موجود.";
constexpr std::string_view kCountClosed = "الجرد ده اتقفل خلاص. ابدأ جرد جديد.";
constexpr std::string_view kLineMissing = "الصنف ده مش في الجرد ده.";
constexpr std::string_view kNothingToCount = "مفيش أصناف في الفئة دي تتجرد.";

// The column order is a contract with read_header_row, which reads by position. The LEFT JOIN
// keeps counts that have no category. There is no WHERE here, so each caller adds its own.
constexpr std::string_view kHeaderSelect =
    "SELECT s.id, s.category_id, c.name, s.status, s.note, s.created_at, s.created_by, s.closed_at, "
    "(SELECT count(*) FROM stock_count_lines l WHERE l.count_id = s.id), "
    "(SELECT count(*) FROM stock_count_lines l WHERE l.count_id = s.id AND l.counted_qty IS NOT NULL) "
    "FROM stock_counts s LEFT JOIN categories c ON c.id = s.category_id";

// Read by position in read_line_row. The text ends inside its WHERE clause, so callers can append
// either a further AND or an ORDER BY. The cost is the variant's present one, so the value of a
// difference can change between two readings of the same count.
constexpr std::string_view kLineSelect =
    "SELECT v.id, p.name, b.name, v.shade, v.size, v.sku, v.barcode, l.expected_qty, l.counted_qty, "
    "v.cost_piasters FROM stock_count_lines l JOIN variants v ON v.id = l.variant_id "
    "JOIN products p ON p.id = v.product_id LEFT JOIN brands b ON b.id = p.brand_id "
    "WHERE l.count_id = ?1";

// Counted lines of the count, with the item's on-hand after the movements.
constexpr std::string_view kCountedItems =
    "SELECT l.variant_id, v.on_hand, v.cost_piasters FROM stock_count_lines l "
    "JOIN variants v ON v.id = l.variant_id WHERE l.count_id = ?1 AND l.counted_qty IS NOT NULL";

// The planner's taking order in SQL: a valid "%Y-%m-%d" date before none,
// expiry ascending, received_at as bytes, id. date(x, '+0 days') gives x
// back only for a real calendar day.
constexpr std::string_view kTakingOrder =
    "CASE WHEN date(b.expiry_date, '+0 days') = b.expiry_date THEN 0 ELSE 1 END, "
    "CASE WHEN date(b.expiry_date, '+0 days') = b.expiry_date THEN b.expiry_date END, "
    "b.received_at, b.id";

// Builds on load_header, so a count that is still starting is refused as missing and not as
// closed.
Result<StockCount> open_header(Db& db, std::int64_t count_id) {
  TRY(auto header, load_header(db, count_id));
  if (header.status != "open") return fail(CoreError::conflict(std::string(kCountClosed)));
  return header;
}

// Joins fragments without adding anything between them, so each fragment has to bring its own
// spaces. Numbered parameters keep their meaning across the joined parts: ?1 in a shared fragment
// and ?1 in the text around it are the same value.
std::string sql(std::string_view a, std::string_view b = {}, std::string_view c = {},
                std::string_view d = {}) {
  std::string s(a);
  s += b;
  s += c;
  s += d;
  return s;
}

}  // namespace

// Expects a row of kHeaderSelect. A column added or moved there must be matched here, since
// nothing checks names.
StockCount read_header_row(const Stmt& st) {
  StockCount c;
  c.id = st.i64(0);
  c.category_id = st.opt_i64(1);
  c.category_name = st.opt_text(2);
  c.status = st.text(3);
  c.note = st.text(4);
  c.created_at = st.text(5);
  c.created_by = st.text(6);
  c.closed_at = st.opt_text(7);
  c.lines_total = st.i64(8);
  c.lines_counted = st.i64(9);
  return c;
}

// Expects a row of kLineSelect, by position.
StockCountLine read_line_row(const Stmt& st) {
  StockCountLine l;
  l.variant_id = st.i64(0);
  l.product_name = st.text(1);
  l.brand_name = st.opt_text(2);
  l.shade = st.text(3);
  l.size = st.text(4);
  l.sku = st.text(5);
  l.barcode = st.opt_text(6);
  l.expected_qty = st.i64(7);
  l.counted_qty = st.opt_i64(8);
  l.cost = st.i64(9);
  // An uncounted line keeps diff and diff_value empty, which is different from a difference of
  // zero. For example, 10 expected, 7 counted and a cost of 250 give a diff of -3 and a value of
  // -750.
  if (l.counted_qty) {
    l.diff = *l.counted_qty - l.expected_qty;
    l.diff_value = money::mul(*l.diff, l.cost).value_or(0);
  }
  return l;
}

// A count whose start is still writing its lines is nobody's yet.
constexpr std::string_view kStarted =
    " NOT EXISTS (SELECT 1 FROM stock_count_starting x WHERE x.count_id = s.id)";

// The kStarted condition refers to the alias s of kHeaderSelect. Through it, a count being started
// looks the same as one that does not exist.
Result<StockCount> load_header(Db& db, std::int64_t count_id) {
  TRY(Stmt st, db.prepare(sql(kHeaderSelect, " WHERE s.id = ?1 AND", kStarted)));
  TRY(st.bind(count_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kCountMissing)));
  return read_header_row(st);
}

Result<std::vector<StockCount>> list(Db& db) {
  std::vector<StockCount> out;
  TRY(db.each(sql(kHeaderSelect, " WHERE", kStarted, " ORDER BY s.id DESC LIMIT 50"),
              [&](const Stmt& st) { out.push_back(read_header_row(st)); }));
  return out;
}

// Relies on diff and diff_value being set whenever counted_qty is, as read_line_row does. A sum
// that cannot be represented ends in an error instead of a wrong total.
Result<StockCountTotals> totals_of(const std::vector<StockCountLine>& lines) {
  StockCountTotals t;
  for (const auto& l : lines) {
    if (!l.counted_qty) {
      ++t.uncounted;
      continue;
    }
    ++t.counted;
    if (*l.diff == 0) {
      ++t.matching;
    } else if (*l.diff < 0) {
      // The difference is negative here, so subtracting it makes the shortage grow as a positive
      // number: 0 - (-3) = 3.
      TRY(t.shortage_qty, money::sub(t.shortage_qty, *l.diff));
      TRY(t.shortage_value, money::sub(t.shortage_value, *l.diff_value));
    } else {
      TRY(t.surplus_qty, money::add(t.surplus_qty, *l.diff));
      TRY(t.surplus_value, money::add(t.surplus_value, *l.diff_value));
    }
  }
  return t;
}

// The header is loaded first, so an unknown count ends as not found and is not mistaken for a
// count with no lines.
Result<StockCountDetail> detail(Db& db, std::int64_t count_id) {
  StockCountDetail d;
  TRY(d.header, load_header(db, count_id));
  TRY(db.each(sql(kLineSelect, " ORDER BY p.name, v.shade, v.size"),
              [&](const Stmt& st) { d.lines.push_back(read_line_row(st)); }, count_id));
  TRY(d.totals, totals_of(d.lines));
  return d;
}

Result<StockCountLine> find_line(Db& db, std::int64_t count_id, std::int64_t variant_id) {
  // One line by its key: a scan must not reload a count of thousands of items.
  TRY(Stmt st, db.cached(sql(kLineSelect, " AND l.variant_id = ?2")));
  TRY(st.bind(count_id, variant_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kLineMissing)));
  return read_line_row(st);
}

Result<bool> category_exists(Db& db, std::int64_t category_id) {
  TRY(auto row, db.one<std::int64_t>("SELECT 1 FROM categories WHERE id = ?1", category_id));
  return row.has_value();
}

namespace {

// Step 0: the refusals, and the count kept as starting; with what the
// last step needs to find what moved meanwhile.
struct Starting {
  std::int64_t id = 0;
  // Highest movement id when the start began. An item with a later movement gets its expected
  // quantity read again: with 500 here, a sale booked as movement 501 after the line was written
  // at 12 turns that line into 11.
  std::int64_t last_movement = 0;
  // Highest variant id when the start began. It bounds the range steps; items above it are picked
  // up by end_start.
  std::int64_t last_variant = 0;
  // The catalogue's change number when the start began. It is only compared for equality, to learn
  // whether the catalogue moved during the steps.
  std::int64_t changes = 0;
};

Result<std::int64_t> catalogue_seq(Db& db) {
  TRY(auto seq, db.one<std::int64_t>("SELECT seq FROM catalogue_changes WHERE id = 1"));
  return seq.value_or(0);
}

// The new header has status 'open' from this step on, so a second start is refused even while this
// one is still writing its lines and is hidden from list and load_header.
Result<Starting> begin_start(Db& db, const Actor& actor, const StartCount& in) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(auto open, db.one<std::int64_t>("SELECT id FROM stock_counts WHERE status = 'open'"));
  if (open) {
    return fail(CoreError::conflict("فيه جرد مفتوح بالفعل (رقم " + std::to_string(*open) +
                                    "). كمّله أو الغيه الأول."));
  }
  if (in.category_id) {
    TRY(bool exists, category_exists(db, *in.category_id));
    if (!exists) return fail(error::validation_field("category_id", "الفئة دي مش موجودة."));
  }
  Starting s;
  // The marks and the new header belong to one transaction, so no change can fall between reading
  // the marks and creating the count.
  TRY(auto tx, db.begin());
  TRY(auto movement, db.one<std::int64_t>("SELECT MAX(id) FROM stock_movements"));
  TRY(auto variant, db.one<std::int64_t>("SELECT MAX(id) FROM variants"));
  TRY(s.changes, catalogue_seq(db));
  // With no movements or variants yet the marks are 0, so anything that appears later counts as
  // new.
  s.last_movement = movement.value_or(0);
  s.last_variant = variant.value_or(0);
  TRY(db.exec("INSERT INTO stock_counts (category_id, status, created_at, created_by) "
              "VALUES (?1, 'open', ?2, ?3)",
              in.category_id, time::now_rfc3339(), actor.user_name));
  s.id = db.last_insert_rowid();
  // Written in the same transaction as the header, so the count is never visible without its
  // marker while its lines are incomplete.
  TRY(db.exec("INSERT INTO stock_count_starting (count_id) VALUES (?1)", s.id));
  TRY(tx.commit());
  return s;
}

// ?1 is the count and ?2 the category, where NULL means the whole shop; callers append limits on
// v.id from ?3 on. OR IGNORE lets the steps overlap: an item that already has its line keeps it,
// and only the gaps are filled.
constexpr std::string_view kLinesOf =
    "INSERT OR IGNORE INTO stock_count_lines (count_id, variant_id, expected_qty) "
    "SELECT ?1, v.id, v.on_hand FROM variants v JOIN products p ON p.id = v.product_id "
    "WHERE v.active = 1 AND (?2 IS NULL OR p.category_id = ?2)";

// Removes the lines, the marker and the header together. Were the marker to go first on its own, a
// half-written count would become visible.
Status drop_start(Db& db, std::int64_t id) {
  TRY(auto tx, db.begin());
  TRY(db.exec("DELETE FROM stock_count_lines WHERE count_id = ?1", id));
  TRY(db.exec("DELETE FROM stock_count_starting WHERE count_id = ?1", id));
  TRY(db.exec("DELETE FROM stock_counts WHERE id = ?1", id));
  return tx.commit();
}

// The last step: what moved since step 0 set right, then the count is
// everyone's, its start's moment now. None when it has no line (then gone).
Result<std::optional<std::int64_t>> end_start(Db& db, const Actor& actor, const StartCount& in,
                                               const Starting& s) {
  // The corrections and the removal of the marker share one transaction, so the count appears only
  // with its lines already brought up to date.
  TRY(auto tx, db.begin());
  // Items made since, and, when the catalogue moved (an item stopped or
  // started again) or a category's items may have changed category, the
  // scope read again whole.
  TRY(db.exec(sql(kLinesOf, " AND v.id > ?3"), s.id, in.category_id, s.last_variant));
  TRY(auto changes, catalogue_seq(db));
  // A category count takes this path even when the change number is the same, because an item may
  // have moved to another category. A whole-shop count can skip it while the catalogue stood
  // still.
  if (changes != s.changes || in.category_id) {
    // Lines that left the scope are deleted and the missing ones are then inserted. An item
    // stopped during the start loses its line; an older one activated again gets one, which the
    // insert by new ids alone would not find.
    TRY(db.exec("DELETE FROM stock_count_lines WHERE count_id = ?1 AND variant_id NOT IN "
                "(SELECT v.id FROM variants v JOIN products p ON p.id = v.product_id "
                "WHERE v.active = 1 AND (?2 IS NULL OR p.category_id = ?2))",
                s.id, in.category_id));
    TRY(db.exec(kLinesOf, s.id, in.category_id));
  }
  // Sold, received or adjusted since: the on-hand of this moment.
  TRY(db.exec("UPDATE stock_count_lines SET expected_qty = "
              "(SELECT v.on_hand FROM variants v WHERE v.id = stock_count_lines.variant_id) "
              "WHERE count_id = ?1 AND variant_id IN (SELECT variant_id FROM stock_movements WHERE id > ?2)",
              s.id, s.last_movement));
  TRY(auto lines, db.one<std::int64_t>("SELECT count(*) FROM stock_count_lines WHERE count_id = ?1", s.id));
  // Nothing to count is not a failure of this step: the empty count is removed, the removal
  // committed, and the empty result tells start_steps to refuse with a message about the category.
  if (lines.value_or(0) == 0) {
    TRY(db.exec("DELETE FROM stock_count_starting WHERE count_id = ?1", s.id));
    TRY(db.exec("DELETE FROM stock_counts WHERE id = ?1", s.id));
    TRY(tx.commit());
    return std::optional<std::int64_t>();
  }
  // From the commit on, this is what makes the count visible to load_header and list, and so open
  // for counting.
  TRY(db.exec("DELETE FROM stock_count_starting WHERE count_id = ?1", s.id));
  // The start time moves to this moment because the expected quantities are those of now, not of
  // step 0.
  TRY(db.exec("UPDATE stock_counts SET created_at = ?1 WHERE id = ?2", time::now_rfc3339(), s.id));
  TRY(audit::record(db, actor, "stock.count.start", "stock_count", std::to_string(s.id),
                    json{{"category_id", in.category_id ? json(*in.category_id) : json(nullptr)},
                         {"lines", *lines}}));
  TRY(tx.commit());
  return lines;
}

}  // namespace

namespace {

// The steps one after another through `write`.
Result<std::int64_t> start_steps(const steps::Runner& write, const Actor& actor, const StartCount& in,
                                 std::int64_t range) {
  Starting s;
  // A failure here returns directly, with no clean-up, because the count is only there once this
  // step has committed.
  TRY(write([&](Db& db) -> Status {
    TRY(s, begin_start(db, actor, in));
    return {};
  }));
  // For failures after step 0: removes what was committed so far, then returns the error that
  // caused it. If the removal fails too, that is only logged, so the caller still sees the first
  // cause.
  auto dropped = [&](const CoreError& e) -> Result<std::int64_t> {
    // Stopping, its lines may be too many to remove now: the next start does.
    if (auto st = write([&](Db& db) { return drop_start(db, s.id); }); !st)
      spdlog::warn("stock count start: count {} left for the next start: {}", s.id, error::diagnostic(st.error()));
    return fail(e);
  };
  // Each turn covers the ids above from, up to and including from + range. With last_variant 2500
  // and a range of 1024 the turns are 1-1024, 1025-2048 and 2049-3072. The last one may already
  // take in newer items, which end_start then skips as present. The range must be positive for the
  // loop to advance.
  for (std::int64_t from = 0; from < s.last_variant; from += range) {
    if (auto st = stop::check(); !st) return dropped(st.error());
    if (auto st = write([&](Db& db) {
          return db.exec(sql(kLinesOf, " AND v.id > ?3 AND v.id <= ?4"), s.id, in.category_id, from,
                         from + range);
        });
        !st)
      return dropped(st.error());
  }
  // One more look before the closing step, which cannot be interrupted between ranges. It also
  // covers a shop without variants, where the loop never runs.
  if (auto st = stop::check(); !st) return dropped(st.error());
  std::optional<std::int64_t> lines;
  if (auto st = write([&](Db& db) -> Status {
        TRY(lines, end_start(db, actor, in, s));
        return {};
      });
      !st)
    return dropped(st.error());
  // end_start has already deleted the empty count, so there is nothing left to drop.
  if (!lines) return fail(error::validation_field("category_id", std::string(kNothingToCount)));
  return s.id;
}

}  // namespace

Result<std::int64_t> start_in_steps(const steps::Runner& write, const Actor& actor, const StartCount& in,
                                    std::int64_t range) {
  return start_steps(steps::resting(write), actor, in, range);
}

// Runs each step directly on the given connection, with no pause or handover between them.
Result<std::int64_t> start(Db& db, const Actor& actor, const StartCount& in) {
  return start_steps([&](const steps::Step& step) { return step(db); }, actor, in, kStartRange);
}

Status drop_unfinished_starts(Db& db) {
  // The ids are collected before the first deletion, so the query is not still reading the table
  // that drop_start deletes from.
  std::vector<std::int64_t> ids;
  TRY(db.each("SELECT count_id FROM stock_count_starting", [&](const Stmt& st) { ids.push_back(st.i64(0)); }));
  for (auto id : ids) TRY(drop_start(db, id));
  return {};
}

// Empty text and "0" mean different things: the first stores NULL, so the line is uncounted again,
// while a typed 0 records that none were found and can produce a shortage.
Result<StockCountLine> set_counted(Db& db, const Actor& actor, std::int64_t count_id,
                                   std::int64_t variant_id, std::string_view counted) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(open_header(db, count_id));
  std::optional<std::int64_t> value;
  std::string_view typed = text::trim(counted);
  if (!typed.empty()) {
    TRY(value, products::parse_qty(typed, "counted_qty"));
  }
  TRY(db.exec("UPDATE stock_count_lines SET counted_qty = ?1 WHERE count_id = ?2 AND variant_id = ?3",
              value, count_id, variant_id));
  // The update itself does not fail for an item outside the count; that no row changed is the only
  // sign of it.
  if (db.changes() == 0) return fail(CoreError::not_found(std::string(kLineMissing)));
  return find_line(db, count_id, variant_id);
}

Result<StockCountLine> scan(Db& db, const Actor& actor, std::int64_t count_id,
                            std::string_view code) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(open_header(db, count_id));
  // Digits and spaces are normalized before the lookup, so a code typed with other digit forms or
  // stray spaces can still match. If 123 is one item's barcode and another's SKU, the ordering
  // below puts the barcode match first.
  const std::string normal = text::strip_whitespace(text::normalize_digits(code));
  // A barcode match wins over a SKU match; stopped items are found too, so
  // the refusal below can say why they do not count.
  TRY(auto variant, db.one<std::int64_t>(
      "SELECT id FROM variants WHERE barcode = ?1 OR sku = ?1 COLLATE NOCASE "
      "ORDER BY barcode = ?1 DESC LIMIT 1",
      normal));
  if (!variant) {
    return fail(CoreError::not_found("مفيش صنف بالباركود " + normal +
                                     ". اتأكد إنه متسجل في الأصناف."));
  }
  // The first scan turns NULL into 1, later ones add to what is there, including a typed quantity:
  // 12 typed and one scan give 13. Adding inside the statement avoids a separate read before the
  // write.
  TRY(db.exec("UPDATE stock_count_lines SET counted_qty = COALESCE(counted_qty, 0) + 1 "
              "WHERE count_id = ?1 AND variant_id = ?2",
              count_id, *variant));
  // The item exists but has no line here, so this is a conflict telling the user to set it aside,
  // not the not found of an unknown code.
  if (db.changes() == 0) {
    return fail(CoreError::conflict(
        "الصنف ده مش من الفئة اللي بتجردها. حطّه على جنب واجرده في جرد فئته."));
  }
  return find_line(db, count_id, *variant);
}

Result<StockCountTotals> apply(Db& db, const Actor& actor, std::int64_t count_id,
                               std::string_view note_text, time::Date /*today*/) {
  // The removal below takes expired batches too, so its order does not
  // depend on the day.
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  // Read before anything changes: these totals go into the audit entry and back to the caller, and
  // the refusals below happen before the transaction opens.
  TRY(auto d, detail(db, count_id));
  if (d.header.status != "open") return fail(CoreError::conflict(std::string(kCountClosed)));
  // Uncounted lines are left alone by the steps below, so a count without a single counted line
  // would close without doing anything.
  if (d.totals.counted == 0) {
    return fail(error::validation_field(
        "lines", "لسه ما عدّتش أي صنف. اكتب الكميات اللي عدّيتها الأول."));
  }
  const std::string note = text::clean(note_text);
  // Marks the movements and deficits of this count. The balancing step below sums the movements by
  // this reference, so it has to be unique to the count.
  const std::string ref = "count:" + std::to_string(count_id);
  const std::string now = time::now_rfc3339();

  // Every step is one statement over all counted lines, so applying a count
  // of thousands of items costs a handful of statements.
  TRY(auto tx, db.begin());

  // 1. The differences, relative to the quantity expected at the start:
  // sales made while the count was open stay in effect. The movements below
  // carry each change of batches and deficits at its own cost, so the stock
  // moves by exactly what they add up to; their quantities add up to the
  // difference.
  TRY(db.exec(
      "UPDATE variants SET on_hand = on_hand + m.diff, updated_at = ?1 "
      "FROM (SELECT variant_id, counted_qty - expected_qty AS diff FROM stock_count_lines "
      "WHERE count_id = ?2 AND counted_qty IS NOT NULL AND counted_qty <> expected_qty) m "
      "WHERE variants.id = m.variant_id",
      now, count_id));
  // The movement of each row of a query giving variant_id, batch_id,
  // qty_delta and unit_cost (?1 the count, ?2.. the movement's fields).
  const auto moved = [&](std::string_view rows) -> Status {
    // Rows of zero are dropped. Parameters ?1 to ?7 are bound in a fixed order, and the row
    // queries may use them as well: ?1 is the count and ?4 the reference.
    return db.exec(sql("INSERT INTO stock_movements (at, variant_id, batch_id, qty_delta, unit_cost_piasters, "
                       "kind, reason, note, ref, user_id, user_name, device) "
                       "SELECT ?2, r.variant_id, r.batch_id, r.qty_delta, r.unit_cost, 'count', 'count', ?3, ?4, "
                       "?5, ?6, ?7 FROM (", rows, ") r WHERE r.qty_delta <> 0 ORDER BY r.variant_id, r.batch_id"),
                   count_id, now, note, ref, actor.user_id, actor.user_name, actor.device);
  };

  // 2. Batches up to max(on_hand, 0): one new undated batch for what is
  // missing (it fills no deficit: the deficits are settled below).
  TRY(auto last_batch, db.one<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM batches"));
  // Reads on_hand as step 1 left it. With 5 on hand and 3 held in batches, a batch of 2 is made.
  // Below zero the target is 0, so no batch is made.
  TRY(db.exec(sql("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
                  "expiry_date, received_at, source, note) "
                  "SELECT c.variant_id, c.target - c.held, c.target - c.held, c.cost_piasters, NULL, "
                  "?2, 'count', 'جرد' FROM (SELECT k.variant_id, k.cost_piasters, "
                  "MAX(k.on_hand, 0) AS target, (SELECT COALESCE(SUM(qty_remaining), 0) FROM batches "
                  "WHERE variant_id = k.variant_id AND qty_remaining > 0) AS held FROM (",
                  kCountedItems, ") k) c WHERE c.target > c.held"),
              count_id, now));
  // Finds the batches just made by their ids above the earlier maximum, and books each at the cost
  // it was given.
  TRY(moved(fmt::format("SELECT variant_id, id AS batch_id, qty_received AS qty_delta, cost_piasters AS unit_cost "
                        "FROM batches WHERE id > {} AND source = 'count'",
                        last_batch.value_or(0))));

  // 3. ... or down to it, first expiry first, expired batches included.
  const std::string takes = sql("WITH k AS (", kCountedItems,
                                "), o AS (SELECT b.id, b.qty_remaining, "
                                "SUM(b.qty_remaining) OVER (PARTITION BY b.variant_id) - MAX(k.on_hand, 0) AS excess, "
                                "COALESCE(SUM(b.qty_remaining) OVER (PARTITION BY b.variant_id ORDER BY ") +
                            sql(kTakingOrder,
                                " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before "
                                "FROM batches b JOIN k ON k.variant_id = b.variant_id WHERE b.qty_remaining > 0), "
                                "t AS (SELECT id, MIN(qty_remaining, excess - before) AS take FROM o "
                                "WHERE excess > before) ");
  // With 4 on hand and batches of 3, 2 and 5 in taking order, the excess is 6; the units before
  // each batch are 0, 3 and 5, so the takes are 3, 2 and 1 and the last batch keeps 4. This must
  // run before the update below, because both compute the takes from qty_remaining, and afterwards
  // no excess is left.
  TRY(moved(sql(takes, "SELECT b.variant_id, b.id AS batch_id, -t.take AS qty_delta, b.cost_piasters AS unit_cost "
                       "FROM t JOIN batches b ON b.id = t.id")));
  TRY(db.exec(sql(takes, "UPDATE batches SET qty_remaining = qty_remaining - t.take FROM t "
                         "WHERE batches.id = t.id"),
              count_id));

  // 4. Deficits: none stay open for an item at or above zero. An item left
  // below zero (sold during the count beyond what was counted) keeps open
  // deficits of exactly -on_hand, newest kept first, so on_hand still equals
  // its batches minus its open deficits. What each deficit settles moves in
  // at the deficit's own cost.
  const std::string settled = sql("SELECT s.variant_id, NULL AS batch_id, s.qty_open AS qty_delta, "
                                  "s.unit_cost_piasters AS unit_cost FROM stock_deficits s WHERE s.qty_open > 0 "
                                  "AND s.variant_id IN (SELECT variant_id FROM (",
                                  kCountedItems, ") WHERE on_hand >= 0)");
  // room is what remains to be kept once the newer deficits have had their share. With -4 on hand
  // and open deficits of 3, 2 and 5, newest first, the rooms are 4, 1 and -1: the first is
  // untouched, the second keeps 1 and the third 0. The open total is then 4.
  const std::string kept = sql("WITH k AS (SELECT variant_id, -on_hand AS keep FROM (", kCountedItems,
                               ") WHERE on_hand < 0), o AS (SELECT s.id, s.qty_open, k.keep - COALESCE(SUM(s.qty_open) "
                               "OVER (PARTITION BY s.variant_id ORDER BY s.id DESC ROWS BETWEEN UNBOUNDED PRECEDING "
                               "AND 1 PRECEDING), 0) AS room FROM stock_deficits s JOIN k ON k.variant_id = s.variant_id "
                               "WHERE s.qty_open > 0), t AS (SELECT id, MAX(0, MIN(qty_open, room)) AS left FROM o "
                               "WHERE room < qty_open) ");
  // Both movements come before the updates below, which overwrite the qty_open values they are
  // computed from.
  TRY(moved(settled));
  TRY(moved(sql(kept, "SELECT s.variant_id, NULL AS batch_id, s.qty_open - t.left AS qty_delta, "
                      "s.unit_cost_piasters AS unit_cost FROM t JOIN stock_deficits s ON s.id = t.id")));
  TRY(db.exec(sql("UPDATE stock_deficits SET closed_by = ?2, qty_open = 0 WHERE qty_open > 0 AND "
                  "variant_id IN (SELECT variant_id FROM (",
                  kCountedItems, ") WHERE on_hand >= 0)"),
              count_id, ref));
  // A deficit reduced only in part stays open and keeps its closed_by; the reference is set only
  // when nothing is left.
  TRY(db.exec(sql(kept, "UPDATE stock_deficits SET qty_open = t.left, "
                        "closed_by = CASE WHEN t.left = 0 THEN ?2 ELSE stock_deficits.closed_by END "
                        "FROM t WHERE stock_deficits.id = t.id"),
              count_id, ref));
  // A shortage beyond the open deficits can only come from this count's own
  // negative difference: its movement, at the item's cost, carries the new
  // deficit.
  const std::string missing = sql("SELECT k.variant_id, k.cost_piasters, -k.on_hand - (SELECT COALESCE(SUM(qty_open), 0) "
                                  "FROM stock_deficits WHERE variant_id = k.variant_id AND qty_open > 0) AS missing FROM (",
                                  kCountedItems, ") k WHERE k.on_hand < 0");
  // Batches found out of line with on_hand (an older fault) are settled
  // above at their own cost; what that moved beyond the difference goes
  // back at the item's cost, so the movements still add up to it.
  TRY(moved(sql("SELECT k.variant_id, NULL AS batch_id, l.counted_qty - l.expected_qty + MAX(0, COALESCE(m.missing, 0)) "
                "- COALESCE((SELECT SUM(qty_delta) FROM stock_movements WHERE ref = ?4 AND variant_id = k.variant_id), 0) "
                "AS qty_delta, k.cost_piasters AS unit_cost FROM (",
                kCountedItems, ") k JOIN stock_count_lines l ON l.count_id = ?1 AND l.variant_id = k.variant_id "
                "LEFT JOIN (" + missing + ") m ON m.variant_id = k.variant_id")));
  // Together with the balancing movement above, this completes the sum. Say the difference is -5,
  // 2 units came out of batches and 3 are missing: the balance is -5 + 3 + 2 = 0, so no row is
  // written for it, and the -3 here brings the movements to -5. It must follow the balance, which
  // already allows for it.
  TRY(moved(sql("SELECT variant_id, NULL AS batch_id, -missing AS qty_delta, cost_piasters AS unit_cost FROM (",
                missing, ") WHERE missing > 0")));
  // The deficit is tied to the item's latest movement of this count, which is the one just written
  // for the missing units. Another movement booked in between would take its place.
  TRY(db.exec(sql("INSERT INTO stock_deficits (movement_id, variant_id, qty, qty_open, "
                  "unit_cost_piasters, ref, created_at) "
                  "SELECT (SELECT max(id) FROM stock_movements WHERE variant_id = c.variant_id AND ref = ?2 "
                  "AND kind = 'count'), c.variant_id, c.missing, c.missing, c.cost_piasters, ?2, ?3 FROM (",
                  missing, ") c WHERE c.missing > 0"),
              count_id, ref, now));

  // Only counted items lose the flag; an item left uncounted still needs its count.
  TRY(db.exec(sql("UPDATE variants SET needs_count = 0 WHERE id IN (SELECT variant_id FROM (",
                  kCountedItems, "))"),
              count_id));
  // In the same transaction as the stock changes, so the count cannot be closed without them or
  // applied a second time after them.
  TRY(db.exec("UPDATE stock_counts SET status = 'applied', note = ?1, closed_at = ?2 WHERE id = ?3",
              note, now, count_id));
  TRY(audit::record(db, actor, "stock.count.apply", "stock_count", std::to_string(count_id),
                    json{{"note", note}, {"totals", d.totals}}));
  TRY(tx.commit());
  return d.totals;
}

// Stock is untouched and the lines stay, so a cancelled count can still be read and exported.
// Leaving 'open' also lets the next count start.
Status cancel(Db& db, const Actor& actor, std::int64_t count_id) {
  TRY(permissions::require(db, actor, Permission::AdjustStock));
  TRY(open_header(db, count_id));
  // The change and its audit entry commit together.
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE stock_counts SET status = 'cancelled', closed_at = ?1 WHERE id = ?2",
              time::now_rfc3339(), count_id));
  TRY(audit::record(db, actor, "stock.count.cancel", "stock_count", std::to_string(count_id),
                    json::object()));
  return tx.commit();
}

namespace {

// Joins the parts that are present with single spaces: "Cream", no shade and "50ml" become "Cream
// 50ml".
std::string line_name(const StockCountLine& l) {
  std::string out;
  for (const std::string* part : {&l.product_name, &l.shade, &l.size}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

// The start as the page shows it, on the Cairo clock; the stored text
// when it does not read as a time.
std::string started_words(const std::string& stored) {
  auto t = time::parse_rfc3339(stored);
  if (!t) return stored;
  return time::cairo_words(std::chrono::floor<std::chrono::milliseconds>(t->utc));
}

// An unknown status comes back unchanged, as a view of the caller's own text, so the result must
// not outlive the argument.
std::string_view status_word(std::string_view status) {
  if (status == "open") return "مفتوح";
  if (status == "applied") return "اتطبق";
  if (status == "cancelled") return "اتلغى";
  return status;
}

// Row 0 holds the title, row 1 the start and status, row 3 the headings, and the lines begin at
// row 4. After them come an empty row and three rows of totals. Column numbers are written out in
// each call, so a new column means changing the headings, the lines and the totals together.
Result<std::vector<std::uint8_t>> build_sheet(const StockCountDetail& d) {
  db::note_slow_step();
  TRY(auto wb, excel::Workbook::create());
  TRY(auto sheet, wb.add_sheet("الجرد"));
  TRY(sheet.right_to_left());
  TRY(auto bold, wb.add_format({.bold = true}));
  TRY(sheet.set_column_width(0, 36));

  const auto& h = d.header;
  TRY(sheet.write_string(0, 0,
                         "جرد رقم " + std::to_string(h.id) + " — " +
                             h.category_name.value_or("كل الأصناف (جرد عام)"),
                         bold));
  TRY(sheet.write_string(1, 0, "بدأ " + started_words(h.created_at) + " (" + h.created_by +
                                   ")، الحالة: " + std::string(status_word(h.status))));
  constexpr std::array<std::string_view, 10> kHeads{
      "الصنف",   "الماركة", "الكود",   "الباركود",          "في السيستم",
      "العدد الفعلي", "الفرق",   "التكلفة", "قيمة الرصيد الفعلي", "قيمة الفرق"};
  for (std::uint16_t c = 0; c < kHeads.size(); ++c) TRY(sheet.write_string(3, c, kHeads[c], bold));

  std::uint32_t row = 4;
  std::int64_t held_total = 0;
  for (const auto& l : d.lines) {
    TRY(sheet.write_string(row, 0, line_name(l)));
    TRY(sheet.write_string(row, 1, l.brand_name.value_or("")));
    TRY(sheet.write_string(row, 2, l.sku));
    TRY(sheet.write_string(row, 3, l.barcode.value_or("")));
    TRY(sheet.write_number(row, 4, static_cast<double>(l.expected_qty)));
    // Says in words that the line was not counted, so it cannot be read as a count of zero. The
    // difference beside it is still written as 0.
    if (l.counted_qty) {
      TRY(sheet.write_number(row, 5, static_cast<double>(*l.counted_qty)));
    } else {
      TRY(sheet.write_string(row, 5, "ما اتعدّش"));
    }
    TRY(sheet.write_number(row, 6, static_cast<double>(l.diff.value_or(0))));
    TRY(sheet.write_string(row, 7, money::format_plain(l.cost)));
    // An uncounted line is valued at its expected quantity: 10 expected at a cost of 250 add 2500.
    // A single value that overflows becomes 0, while an overflow of the running total stops the
    // export.
    std::int64_t held = money::mul(l.counted_qty.value_or(l.expected_qty), l.cost).value_or(0);
    TRY(held_total, money::add(held_total, held));
    TRY(sheet.write_string(row, 8, money::format_plain(held)));
    if (l.diff_value) TRY(sheet.write_string(row, 9, money::format_plain(*l.diff_value)));
    ++row;
  }
  ++row;  // one empty row before the totals
  const auto& t = d.totals;
  // Surplus less shortage, which makes it the total of the difference column: a surplus of 500 and
  // a shortage of 750 give -250.
  TRY(auto net, money::sub(t.surplus_value, t.shortage_value));
  TRY(sheet.write_string(row, 0, "الإجمالي", bold));
  TRY(sheet.write_string(row, 8, money::format_plain(held_total), bold));
  TRY(sheet.write_string(row, 9, money::format_plain(net), bold));
  TRY(sheet.write_string(row + 1, 0,
                         "عجز " + std::to_string(t.shortage_qty) + " قطعة بقيمة " +
                             money::format_plain(t.shortage_value)));
  TRY(sheet.write_string(row + 2, 0,
                         "زيادة " + std::to_string(t.surplus_qty) + " قطعة بقيمة " +
                             money::format_plain(t.surplus_value)));
  return wb.save();
}

}  // namespace

// Only reads, and needs a different permission from the writing operations. Logging is left to
// record_export, which the caller runs afterwards with this result.
Result<CountSheet> export_sheet(Db& db, const Actor& actor, std::int64_t count_id) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  TRY(auto d, detail(db, count_id));
  TRY(auto bytes, build_sheet(d));
  return CountSheet{std::move(bytes), static_cast<std::int64_t>(d.lines.size())};
}

Status record_export(Db& db, const Actor& actor, std::int64_t count_id, const CountSheet& sheet) {
  TRY(audit::record(db, actor, "count.export", "stock_count", std::to_string(count_id),
                    json{{"lines", sheet.lines}}));
  return {};
}

// The form for audit details. nlohmann::json sorts its keys by name, so the order written here is
// not the order in the output; the ordered_json overloads below do keep theirs.
void to_json(json& j, const StockCountTotals& t) {
  j = json{{"counted", t.counted},         {"uncounted", t.uncounted},
           {"matching", t.matching},       {"shortage_qty", t.shortage_qty},
           {"shortage_value", t.shortage_value}, {"surplus_qty", t.surplus_qty},
           {"surplus_value", t.surplus_value}};
}

json serialize_count_summary(const StockCountTotals& t) { return json(t); }

namespace {
using ojson = nlohmann::ordered_json;
// Turns an empty optional into null, so the key stays in the object and a reader can tell "not
// counted" from 0.
template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}
}  // namespace

void to_json(ojson& j, const StockCount& c) {
  j = ojson{{"id", c.id},
            {"category_id", opt(c.category_id)},
            {"category_name", opt(c.category_name)},
            {"status", c.status},
            {"note", c.note},
            {"created_at", c.created_at},
            {"created_by", c.created_by},
            {"closed_at", opt(c.closed_at)},
            {"lines_total", c.lines_total},
            {"lines_counted", c.lines_counted}};
}

void to_json(ojson& j, const StockCountLine& l) {
  j = ojson{{"variant_id", l.variant_id},   {"product_name", l.product_name},
            {"brand_name", opt(l.brand_name)}, {"shade", l.shade},
            {"size", l.size},               {"sku", l.sku},
            {"barcode", opt(l.barcode)},    {"expected_qty", l.expected_qty},
            {"counted_qty", opt(l.counted_qty)}, {"diff", opt(l.diff)},
            {"cost", l.cost},               {"diff_value", opt(l.diff_value)}};
}

// Has the same keys as the audit form, but ordered_json is a separate type and needs its own
// overload; a field added to the totals has to go into both.
void to_json(ojson& j, const StockCountTotals& t) {
  j = ojson{{"counted", t.counted},           {"uncounted", t.uncounted},
            {"matching", t.matching},         {"shortage_qty", t.shortage_qty},
            {"shortage_value", t.shortage_value}, {"surplus_qty", t.surplus_qty},
            {"surplus_value", t.surplus_value}};
}

// The header, each line and the totals are converted by the overloads above, so a change to one of
// those shows up here as well.
void to_json(ojson& j, const StockCountDetail& d) {
  j = ojson{{"header", d.header}, {"lines", d.lines}, {"totals", d.totals}};
}

}  // namespace tarvo::counts
