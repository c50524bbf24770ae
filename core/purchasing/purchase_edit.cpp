/*
 * Rewrites a saved purchase in place: the whole input is read and checked first, then the header,
 * lines, batches, stock movements, payments and history are written in one transaction. The checks
 * collect field errors and yield an AcceptedEdit whose plan, gross and shares run in parallel by
 * index, and whose line pointers lead into the `before` purchase, which must outlive it. Lines
 * that were dropped go first, then the header, then the kept and new lines. For a kept line the
 * batch quantities are changed before the costs, because repricing spreads the line's net over the
 * quantity just set.
 */
#include "core/purchasing/purchase_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/catalog/products.h"
#include "core/parties/suppliers.h"
#include "core/parties/vouchers_issue.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/stock/stock.h"

namespace tarvo::purchase_edit {
namespace {

using nlohmann::json;
using purchases::LineBatch;
using purchases::Purchase;
using purchases::PurchaseLine;
namespace chr = std::chrono;
using Date = time::Date;

// The refusal text in check_header spells out this limit, so the two have to change together.
constexpr std::size_t kMaxLines = 500;

// One input line that read whole. `existing` is null for a new line and otherwise points into the
// lines of the purchase as it was before the edit.
struct PlanLine {
  const PurchaseLine* existing = nullptr;
  std::int64_t variant_id = 0;
  std::int64_t qty = 0;
  std::int64_t unit_cost = 0;
  std::optional<Date> expiry;
};

// The match is on the exact name: "lines" does not find an error on "lines.0.qty".
bool has_field(const std::vector<FieldError>& fields, std::string_view name) {
  return std::ranges::any_of(fields, [&](const FieldError& f) { return f.field == name; });
}

// Writes only the movement; callers change the batch's quantities with their own SQL beside it.
// Units leaving a batch are passed as a negative delta.
Status record_move(Db& db, const Actor& actor, std::int64_t variant_id, std::int64_t batch_id,
            std::int64_t delta, std::int64_t cost, std::string_view reason, std::string_view ref) {
  TRY(stock::record_movement(db, actor,
                             {variant_id, batch_id, delta, cost, stock::MovementKind::Purchase,
                              std::string(reason), "", std::string(ref)}));
  return {};
}

// A copy of the batch holding `received` units of which `remaining` are in
// stock, at `cost`; its id.
Result<std::int64_t> copy_batch(Db& db, std::int64_t batch_id, std::int64_t received,
                                std::int64_t remaining, std::int64_t cost) {
  // The copy keeps the line link, expiry, supplier and arrival time, so it counts as one more
  // batch of the same purchase line. batch_id has to name an existing row, as the INSERT takes its
  // values from it.
  TRY(db.exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
              "expiry_date, received_at, source, note, supplier_id, purchase_line_id) "
              "SELECT variant_id, ?2, ?3, ?4, expiry_date, received_at, 'purchase', note, "
              "supplier_id, purchase_line_id FROM batches WHERE id = ?1",
              batch_id, received, remaining, cost));
  return db.last_insert_rowid();
}

// Takes `units` of a batch's units in stock into a copy at `cost`, with
// their movements; the units that left the batch stay its own.
Result<std::int64_t> split_off(Db& db, const Actor& actor, std::int64_t variant_id,
                               const LineBatch& b, std::int64_t units, std::int64_t cost,
                               std::string_view ref) {
  // Both quantities drop by the same number, so the count of sold units (received less remaining)
  // stays put. Splitting 1 off a batch of 10 with 2 in stock leaves 9 with 1 in stock, still 8
  // sold, beside a copy of 1 with 1. `units` must not exceed what is in stock.
  TRY(db.exec("UPDATE batches SET qty_received = qty_received - ?1, qty_remaining = "
              "qty_remaining - ?1 WHERE id = ?2",
              units, b.id));
  TRY(record_move(db, actor, variant_id, b.id, -units, b.cost_piasters, "edit", ref));
  TRY(std::int64_t copy, copy_batch(db, b.id, units, units, cost));
  TRY(record_move(db, actor, variant_id, copy, units, cost, "edit", ref));
  return copy;
}

}  // namespace

json lines_json(const std::vector<PurchaseLine>& lines) {
  json out = json::array();
  for (const PurchaseLine& l : lines) {
    out.push_back(json{{"expiry", l.expiry_date ? json(*l.expiry_date) : json(nullptr)},
                       {"item", l.description},
                       {"qty", l.qty},
                       {"unit_cost", l.unit_cost},
                       {"variant_id", l.variant_id}});
  }
  return out;
}

// Before and after pass through this same shape, which keeps the two texts stored by record_edit
// comparable.
json snapshot_json(const Purchase& p) {
  return json{{"discount", p.discount},
              {"lines", lines_json(p.lines)},
              {"paid", p.paid},
              {"supplier_id", p.supplier_id},
              {"total", p.total}};
}

// Brings the line's batches to new_qty received units in total, with movements for the difference.
// Costs are left to reprice_line_batches, which has to follow. The line's row and the purchase's
// supplier must already hold their new values, since a line without batches gets one built from
// them.
Status change_line_qty(Db& db, std::int64_t line_id, std::int64_t variant_id,
                       std::int64_t new_qty, const Actor& actor, std::string_view ref) {
  TRY(std::vector<LineBatch> batches, purchases::line_batches(db, line_id));
  if (batches.empty()) {
    if (new_qty < 1) return {};
    std::optional<std::string> expiry;
    std::int64_t supplier_id = 0;
    TRY(db.each("SELECT l.expiry_date, p.supplier_id FROM purchase_lines l JOIN purchases p ON "
                "p.id = l.purchase_id WHERE l.id = ?1",
                [&](const Stmt& st) {
                  expiry = st.opt_text(0);
                  supplier_id = st.i64(1);
                },
                line_id));
    // The batch starts at cost 0 and so does its movement; the repricing that follows gives the
    // batch its real cost.
    TRY(db.exec("INSERT INTO batches (variant_id, qty_received, qty_remaining, cost_piasters, "
                "expiry_date, received_at, source, supplier_id, purchase_line_id) "
                "VALUES (?1, ?2, ?2, 0, ?3, ?4, 'purchase', ?5, ?6)",
                variant_id, new_qty, expiry, time::now_rfc3339(), supplier_id, line_id));
    const std::int64_t id = db.last_insert_rowid();
    TRY(record_move(db, actor, variant_id, id, new_qty, 0, "edit", ref));
    TRY(stock::fill_deficits(db, variant_id, id));
    return {};
  }
  std::int64_t received = 0;
  // Sold units count too: new_qty is what was bought, not what is in stock. Batches of 6 and 4
  // with a new quantity of 12 give a delta of 2.
  for (const LineBatch& b : batches) received += b.qty_received;
  const std::int64_t delta = new_qty - received;
  if (delta > 0) {
    const LineBatch& first = batches.front();
    // Added units join the first batch at its present cost instead of opening another batch.
    TRY(db.exec("UPDATE batches SET qty_received = qty_received + ?1, qty_remaining = "
                "qty_remaining + ?1 WHERE id = ?2",
                delta, first.id));
    TRY(record_move(db, actor, variant_id, first.id, delta, first.cost_piasters, "edit", ref));
    TRY(stock::fill_deficits(db, variant_id, first.id));
    return {};
  }
  // Units are taken back from the last batch to the first, and only from stock. With batches of 6
  // (1 in stock) and 4 (4 in stock) and a new quantity of 5, the second gives all 4 and leaves the
  // line, and the first gives 1 and becomes 5 with none in stock. In an edit, check_not_below_used
  // has already refused a quantity that stock could not cover.
  std::int64_t left = -delta;
  TRY(Stmt untie, db.cached("UPDATE batches SET qty_remaining = 0, purchase_line_id = NULL "
                            "WHERE id = ?1"));
  TRY(Stmt shrink, db.cached("UPDATE batches SET qty_received = qty_received - ?1, "
                             "qty_remaining = qty_remaining - ?1 WHERE id = ?2"));
  for (auto it = batches.rbegin(); it != batches.rend() && left > 0; ++it) {
    const std::int64_t take = std::min(left, it->qty_remaining);
    if (take == 0) continue;
    // Nothing of this batch was ever used, so it is cut loose from the line instead of staying as
    // a batch of 0 received. Its row remains, and the movement below names it.
    if (take == it->qty_received) {
      // A cached statement that has run must be reset before it can be bound again for the next
      // batch.
      untie.reset();
      TRY(untie.bind(it->id));
      TRY(untie.run());
    } else {
      shrink.reset();
      TRY(shrink.bind(take, it->id));
      TRY(shrink.run());
    }
    TRY(record_move(db, actor, variant_id, it->id, -take, it->cost_piasters, "edit", ref));
    left -= take;
  }
  return {};
}

// Spreads the line's net over its batches in whole piasters: r units cost q + 1 and the others q,
// which adds up to the net exactly. 9919 over 10 units gives q = 991 and r = 9, so 9 x 992 + 1 x
// 991. The batches must already hold qty units between them, hence the call after change_line_qty.
Status reprice_line_batches(Db& db, const Actor& actor, std::int64_t line_id,
                            std::int64_t variant_id, std::int64_t net_total, std::int64_t qty,
                            std::string_view ref) {
  // A zero quantity would divide by zero, and a negative net would give a negative remainder that
  // the search below cannot place.
  if (qty <= 0 || net_total < 0) {
    return fail(CoreError::db({0, 0, "reprice needs a positive quantity and a net of 0 or more"}));
  }
  const std::int64_t q = net_total / qty, r = net_total % qty;
  // Ids of the batches that will cost q + 1. It stays empty when the net divides evenly, and every
  // batch then gets q.
  std::set<std::int64_t> dearer;
  if (r > 0) {
    TRY(std::vector<LineBatch> batches, purchases::line_batches(db, line_id));
    const LineBatch* exact = nullptr;
    const LineBatch* splittable = nullptr;
    const LineBatch* swappable = nullptr;
    for (const LineBatch& b : batches) {
      // A batch of exactly r units needs no split. This also keeps a repeated edit from splitting
      // again: once 10 units have become 9 and 1, the same net finds the batch of 9 here.
      if (!exact && b.qty_received == r) exact = &b;
      // All r dearer units are in stock, so they can move to a copy while the batch keeps the
      // rest.
      if (!splittable && b.qty_remaining >= r && b.qty_received > r) splittable = &b;
      // The reverse case: the units beyond r are in stock and can move out at q, leaving r in the
      // batch. For 10 received, 2 in stock and r = 9, the 9 are not in stock, but the 1 other unit
      // is.
      if (!swappable && b.qty_received > r && b.qty_received - r <= b.qty_remaining) swappable = &b;
    }
    // A batch that lends part of itself to a copy lends units in stock only:
    // its sold units may still come back to it.
    const auto split = [&](const LineBatch& b, const purchases::DearerPart& part) -> Status {
      // Nothing copied means no row is written and no batch is marked dearer.
      if (part.copied == 0) return {};
      TRY(std::int64_t copy, split_off(db, actor, variant_id, b, part.copied,
                                       part.copy_dearer ? q + 1 : q, ref));
      dearer.insert(part.copy_dearer ? copy : b.id);
      return {};
    };
    if (exact) {
      dearer.insert(exact->id);
    } else if (const LineBatch* one = splittable ? splittable : swappable) {
      // r units from its stock to a dearer copy, else its other units to a
      // copy at q and the batch itself the dearer one.
      TRY(split(*one, purchases::dearer_part(one->qty_received, one->qty_remaining, r)));
    } else {
      // No batch can hold the r dearer units alone: they are gathered from
      // the line's batches in id order. A batch that cannot give its share
      // from stock gives what it has there; what no batch can give is left
      // off the batches, and the stock valuation carries the difference.
      std::int64_t need = r;
      // The loop walks the list read before any split, so copies made on the way are not visited.
      // With 10 received, 2 in stock and 5 needed, only the 2 in stock can be split off at q + 1;
      // the 3 still needed stay at q, and the batches carry 3 piasters less than the net.
      for (const LineBatch& b : batches) {
        if (need == 0) break;
        // The whole batch fits in what is needed, so it turns dearer without a split, sold units
        // included. With r = 5 a batch of 3 goes in whole and the next batch is asked for 2.
        if (b.qty_received <= need) {
          dearer.insert(b.id);
          need -= b.qty_received;
          continue;
        }
        const auto part = purchases::dearer_part(b.qty_received, b.qty_remaining, need);
        TRY(split(b, part));
        need -= part.dearer;
      }
    }
  }
  // Read afresh, because a split has added a batch that the earlier list does not know.
  TRY(std::vector<LineBatch> now, purchases::line_batches(db, line_id));
  for (const LineBatch& b : now) {
    TRY(stock::set_batch_cost(db, actor, b.id, dearer.contains(b.id) ? q + 1 : q, "receipt", ref));
  }
  return {};
}

namespace {

// The supplier, its invoice number and date, and how many lines.
std::optional<Date> check_header(Db& db, std::vector<FieldError>& fields,
                                 const PurchaseEditInput& in, Date today) {
  suppliers::check_choice(db, fields, in.supplier_id, "اختار المورد.");
  purchases::check_supplier_ref(fields, in.supplier_ref, "رقم الفاتورة طويل أوي (40 حرف بالكتير).");
  auto invoice_date = purchases::parse_invoice_date(in.invoice_date, today);
  if (!invoice_date) error::push_field(fields, "invoice_date", invoice_date.error());
  if (in.lines.empty()) {
    error::push_field(fields, "lines", "ضيف صنف واحد على الأقل.");
  } else if (in.lines.size() > kMaxLines) {
    error::push_field(fields, "lines", "الفاتورة فيها أصناف كتير أوي (500 بالكتير). قسّمها.");
  }
  // A missing date comes with a field error pushed above, so accepted_edit may dereference the
  // date once check_fields has passed.
  if (!invoice_date) return std::nullopt;
  return *invoice_date;
}

// What the lines read so far: the purchase's own lines by id, those kept,
// the (item, expiry) pairs taken, and the lines that read whole.
struct LinesRead {
  // The pointers lead into before.lines, so that purchase must not be changed or moved while lines
  // are being read.
  std::map<std::int64_t, const PurchaseLine*> by_id;
  std::set<std::int64_t> kept_ids;
  // A missing expiry is a value of its own here: two lines of one item, both without expiry, count
  // as the same pair.
  std::set<std::pair<std::int64_t, std::optional<std::int32_t>>> seen;
  // In input order. A line that does not make it in has pushed an error, so in an accepted edit
  // the plan matches the input index for index.
  std::vector<PlanLine> plan;
};

// The purchase's line the input names, if it names one still there.
const PurchaseLine* existing_line(std::vector<FieldError>& fields, const EditLine& l,
                                  const std::string& variant_field, LinesRead& r) {
  // A line without an id is a new one, and null is then no error.
  if (!l.line_id) return nullptr;
  if (auto it = r.by_id.find(*l.line_id); it != r.by_id.end()) {
    r.kept_ids.insert(it->second->id);
    return it->second;
  }
  // The caller goes on as if the line were new, so its other fields still get checked; the error
  // pushed here stops the edit in the end.
  error::push_field(fields, variant_field, "السطر ده مش في الفاتورة. حدّث الصفحة.");
  return nullptr;
}

// A kept line keeps its item; a new one needs an active item.
std::optional<std::int64_t> line_variant(Db& db, std::vector<FieldError>& fields, const EditLine& l,
                                         const PurchaseLine* existing,
                                         const std::string& variant_field) {
  // The input's own item id is ignored for a kept line, and its active flag is not looked at: an
  // item since withdrawn can stay on the invoice.
  if (existing) return existing->variant_id;
  if (!l.variant_id) {
    error::push_field(fields, variant_field, "اختار الصنف.");
  } else if (auto v = products::get_variant(db, *l.variant_id); v && v->active) {
    return v->id;
  } else {
    error::push_field(fields, variant_field, "الصنف ده مش موجود أو اتشال.");
  }
  return std::nullopt;
}

std::optional<std::int64_t> line_qty(std::vector<FieldError>& fields, const EditLine& l,
                                     const std::string& qty_field) {
  auto qty = error::collect_field(fields, qty_field, products::parse_qty(l.qty, qty_field));
  // Zero has its own message, telling the user to delete the line instead. The reset keeps the
  // line out of the plan and skips the check against used units.
  if (qty && *qty == 0) {
    error::push_field(fields, qty_field,
                      "اكتب الكمية (رقم أكبر من صفر). عشان تشيل الصنف امسح السطر.");
    qty.reset();
  }
  return qty;
}

std::optional<std::int64_t> line_cost(std::vector<FieldError>& fields, const EditLine& l,
                                      const std::string& cost_field) {
  // A blank cost is an error, unlike a blank paid amount, which check_paid takes as 0.
  if (text::trim(l.unit_cost).empty()) {
    error::push_field(fields, cost_field, "اكتب سعر شراء الوحدة.");
    return std::nullopt;
  }
  return error::collect_field(fields, cost_field,
                              money::parse_amount_field(l.unit_cost, cost_field, "سعر الشراء"));
}

std::optional<Date> line_expiry(std::vector<FieldError>& fields, const EditLine& l,
                                const std::string& expiry_field) {
  // An empty result means either that no expiry was given or that the text did not read; only the
  // second pushes an error.
  if (auto e = time::parse_expiry_date(l.expiry)) return *e;
  else error::push_field(fields, expiry_field, e.error());
  return std::nullopt;
}

// The item's expiry rule, and one line per item and expiry.
Status check_item_expiry(Db& db, std::vector<FieldError>& fields, const EditLine& l,
                         std::int64_t variant, const std::optional<Date>& expiry,
                         const std::string& variant_field, const std::string& expiry_field,
                         LinesRead& r) {
  TRY(purchases::check_expiry_given(db, fields, expiry_field, variant, expiry, l.expiry));
  std::optional<std::int32_t> day;
  // Counted in days since the epoch, which gives the set a plain number to compare.
  if (expiry) day = chr::sys_days(*expiry).time_since_epoch().count();
  // insert reports false when the pair is already there. The same item with two different expiry
  // dates passes; with the same date twice it is refused.
  if (!r.seen.insert({variant, day}).second) {
    error::push_field(fields, variant_field,
                      "الصنف ده متكرر بنفس الصلاحية. اجمع الكمية في سطر واحد.");
  }
  return {};
}

// A past expiry is refused unless the line already had it.
void check_past_expiry(std::vector<FieldError>& fields, const std::optional<Date>& expiry,
                       const PurchaseLine* existing, const std::string& expiry_field, Date today) {
  // Goods expiring today are not yet past.
  if (!expiry || chr::sys_days(*expiry) >= chr::sys_days(today)) return;
  std::optional<Date> current;
  if (existing && existing->expiry_date) current = time::parse_date(*existing->expiry_date);
  // A line stored with an expiry of last month can be saved again with that date, but not moved to
  // another past one. For a new line `current` is empty, so a past date is always refused.
  if (current != expiry) {
    error::push_field(fields, expiry_field,
                      "التاريخ ده عدّى. البضاعة دي منتهية؛ متستلمهاش أو رجّعها للمورد.");
  }
}

// A kept line cannot go below what was already sold or spent of it.
Status check_not_below_used(Db& db, std::vector<FieldError>& fields, const PurchaseLine& existing,
                            std::int64_t qty, const std::string& qty_field) {
  TRY(std::vector<LineBatch> batches, purchases::line_batches(db, existing.id));
  const std::int64_t used = purchases::used_units(batches);
  // Equal is allowed: with 8 of 10 units used, 8 is accepted and leaves the line without stock,
  // while 7 is refused.
  if (qty < used) {
    error::push_field(
        fields, qty_field,
        fmt::format("اتباع أو اتصرف من الصنف ده {} بالفعل، فالكمية متقلش عن كده.", text::grouped(used)));
  }
  return {};
}

// Reads one input line field by field, going on after a bad one so that its errors come back
// together. Problems of the input go to `fields` under names such as "lines.2.qty", counted from
// 0; the returned Status carries only failures of the calls themselves.
Status read_line(Db& db, std::vector<FieldError>& fields, std::size_t i, const EditLine& l,
                 Date today, LinesRead& r) {
  auto name_of = [&](std::string_view key) { return fmt::format("lines.{}.{}", i, key); };
  const std::string variant_field = name_of("variant_id");
  const PurchaseLine* existing = existing_line(fields, l, variant_field, r);
  const auto variant = line_variant(db, fields, l, existing, variant_field);
  const std::string qty_field = name_of("qty");
  const auto qty = line_qty(fields, l, qty_field);
  const std::string cost_field = name_of("unit_cost");
  const auto cost = line_cost(fields, l, cost_field);
  const std::string expiry_field = name_of("expiry");
  const auto expiry = line_expiry(fields, l, expiry_field);
  if (variant) TRY(check_item_expiry(db, fields, l, *variant, expiry, variant_field, expiry_field, r));
  check_past_expiry(fields, expiry, existing, expiry_field, today);
  if (existing && qty) TRY(check_not_below_used(db, fields, *existing, *qty, qty_field));
  // Expiry is not asked for here: a line with a bad expiry still enters the plan and counts
  // towards the total that check_paid compares with, while its error stops the edit.
  if (variant && qty && cost) {
    // Guards the product against overflow, which is why accepted_edit can multiply the same two
    // numbers without a check.
    if (!money::mul(*qty, *cost)) {
      error::push_field(fields, qty_field, "الكمية أو السعر كبير أوي.");
    } else {
      r.plan.push_back(PlanLine{existing, *variant, *qty, *cost, expiry});
    }
  }
  return {};
}

// The lines the input leaves out; one already sold or spent from stays.
Result<std::vector<const PurchaseLine*>> removed_lines(Db& db, std::vector<FieldError>& fields,
                                                       const Purchase& before,
                                                       const std::set<std::int64_t>& kept_ids) {
  std::vector<const PurchaseLine*> removed;
  for (const PurchaseLine& l : before.lines) {
    if (kept_ids.contains(l.id)) continue;
    removed.push_back(&l);
    TRY(std::vector<LineBatch> batches, purchases::line_batches(db, l.id));
    if (const std::int64_t used = purchases::used_units(batches); used > 0) {
      // The error goes on "lines" because a removed line has no input row to attach it to. It also
      // silences the paid-over-total message in check_paid, whose total lacks this line.
      error::push_field(fields, "lines",
                        fmt::format("«{}» اتباع أو اتصرف منه {}، فمينفعش يتشال من الفاتورة. "
                                    "قلّل كميته بدل ما تمسحه.",
                                    l.description, text::grouped(used)));
    }
  }
  return removed;
}

// The paid total after the edit, no more than the invoice, with where a
// difference comes from or goes to.
std::optional<std::int64_t> check_paid(std::vector<FieldError>& fields, const PurchaseEditInput& in,
                                       const Purchase& before, std::int64_t total) {
  // A blank amount means nothing paid. Clearing the field on a purchase with 5000 paid therefore
  // makes a difference of 5000 coming back, and a source is asked for.
  std::optional<std::int64_t> paid = 0;
  if (!text::trim(in.paid).empty()) {
    paid = error::collect_field(fields, "paid",
                                money::parse_amount_field(in.paid, "paid", "المدفوع"));
  }
  // When the list of lines itself is refused, the total means little, so paid is not measured
  // against it.
  if (paid && *paid > total && !has_field(fields, "lines")) {
    error::push_field(fields, "paid",
                      fmt::format("المدفوع أكبر من إجمالي الفاتورة ({} ج.م).",
                                  money::format_plain(total)));
  }
  // An unreadable amount has no difference to ask a source for.
  if (paid && *paid != before.paid && !in.paid_source) {
    error::push_field(fields, "paid_source",
                      *paid > before.paid
                          ? "اختار الفرق اتدفع منين: من درج الكاشير ولا من الخزنة."
                          : "اختار الفرق اللي رجع من المورد دخل فين: درج الكاشير ولا الخزنة.");
  }
  return paid;
}

void check_texts(std::vector<FieldError>& fields, const PurchaseEditInput& in) {
  // Code points, not bytes: an Arabic letter takes two bytes in UTF-8 but counts once. The text is
  // measured as typed, although it is stored trimmed.
  if (text::code_points(in.note) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  if (text::code_points(in.reason) > 200) {
    error::push_field(fields, "reason", "السبب طويل أوي (200 حرف بالكتير).");
  }
}

// The edit once every field reads.
struct AcceptedEdit {
  Date invoice_date;
  std::vector<PlanLine> plan;
  std::vector<const PurchaseLine*> removed;
  // Quantity times unit cost for each plan line, before the discount. The entry of `shares` at the
  // same index is that line's part of the invoice discount, and gross less share is its net.
  std::vector<std::int64_t> gross;
  std::vector<std::int64_t> shares;
  purchases::PurchaseTotals sums;
  std::int64_t paid = 0;
};

// Every problem of the input at once.
Result<AcceptedEdit> accepted_edit(Db& db, const Purchase& before, const PurchaseEditInput& in,
                                   Date today) {
  // Two kinds of failure run through here: a failed call returns at once through TRY, while
  // problems of the input pile up in this list until check_fields.
  std::vector<FieldError> fields;
  const auto invoice_date = check_header(db, fields, in, today);
  LinesRead lines;
  for (const PurchaseLine& l : before.lines) lines.by_id[l.id] = &l;
  for (std::size_t i = 0; i < in.lines.size(); ++i)
    TRY(read_line(db, fields, i, in.lines[i], today, lines));
  TRY(auto removed, removed_lines(db, fields, before, lines.kept_ids));
  std::vector<std::int64_t> gross;
  for (const PlanLine& p : lines.plan) gross.push_back(p.qty * p.unit_cost);
  TRY(purchases::PurchaseTotals sums, purchases::purchase_totals(fields, gross, in.discount));
  const auto paid = check_paid(fields, in, before, sums.total);
  check_texts(fields, in);
  // The gate for everything below: the date and the paid amount are dereferenced without another
  // check, as each is empty only when an error was pushed.
  TRY(error::check_fields(fields));
  auto shares = money::allocate(sums.discount.amount, gross);
  return AcceptedEdit{*invoice_date, std::move(lines.plan), std::move(removed), std::move(gross),
                      std::move(shares), sums, *paid};
}

// The removed lines' batches leave stock and the lines go.
Status remove_lines(Db& db, const Actor& actor, const std::vector<const PurchaseLine*>& removed,
                    const std::string& ref) {
  // Whole batches can go because removed_lines has refused a line with used units. Each batch is
  // untied before its line is deleted, so none is left pointing at a row that is gone.
  TRY(Stmt untie, db.cached("UPDATE batches SET qty_remaining = 0, purchase_line_id = NULL "
                            "WHERE id = ?1"));
  for (const PurchaseLine* l : removed) {
    TRY(std::vector<LineBatch> batches, purchases::line_batches(db, l->id));
    for (const LineBatch& b : batches) {
      untie.reset();
      TRY(untie.bind(b.id));
      TRY(untie.run());
      // `b` was read before the update, so it still holds the stock that the row has just lost.
      TRY(record_move(db, actor, l->variant_id, b.id, -b.qty_remaining, b.cost_piasters, "edit", ref));
    }
    TRY(db.exec("DELETE FROM purchase_lines WHERE id = ?1", l->id));
  }
  return {};
}

// The header's new values; the kept lines' numbers are set aside (negated)
// so they can be numbered again.
Status update_header(Db& db, std::int64_t purchase_id, const PurchaseEditInput& in,
                     const AcceptedEdit& e) {
  // The names bind by position and rely on the member order of PurchaseTotals.
  const auto& [subtotal, discount, total] = e.sums;
  TRY(db.exec("UPDATE purchases SET supplier_id = ?1, supplier_ref = ?2, invoice_date = ?3, "
              "subtotal = ?4, discount = ?5, discount_bps = ?6, total = ?7, note = ?8 WHERE id = ?9",
              *in.supplier_id, std::string(text::trim(in.supplier_ref)),
              time::format_date(e.invoice_date), subtotal, discount.amount, discount.rate_bps,
              total, std::string(text::trim(in.note)), purchase_id));
  TRY(db.exec("UPDATE purchase_lines SET line_no = -line_no WHERE purchase_id = ?1", purchase_id));
  return {};
}

// The item's current cost follows only a line whose cost really moved,
// and only while nothing has costed the item since.
Status follow_current_cost(Db& db, const Actor& actor, Stmt& later, const Purchase& before,
                           const PlanLine& l, std::int64_t net) {
  // The statement is prepared once in write_lines and reused for each line. It is reset before
  // binding and again after the read, so it is not left open during the writes below.
  later.reset();
  TRY(later.bind(l.variant_id, before.id, before.created_at));
  TRY(bool row, later.next());
  const bool superseded = row && later.i64(0) == 1;
  later.reset();
  if (superseded) return {};
  TRY(products::Variant v, products::get_variant(db, l.variant_id));
  // The item carries one cost per unit, so the net is rounded here, whereas the batches keep the
  // exact split into q and q + 1.
  const std::int64_t rounded = purchases::net_unit_cost(net, l.qty);
  TRY(products::take_received_cost(db, actor, v, rounded));
  return {};
}

// Every line of the edit written in order: a kept line changed in place with
// its batches following, a new one inserted with its batches.
Status write_lines(Db& db, const Actor& actor, const Purchase& before, const AcceptedEdit& e,
                   std::int64_t supplier_id, const std::string& now, const std::string& ref) {
  const std::int64_t purchase_id = before.id;
  TRY(Stmt update_line, db.cached(
      "UPDATE purchase_lines SET line_no = ?1, qty = ?2, unit_cost = ?3, discount_share = ?4, "
      "net_total = ?5, expiry_date = ?6 WHERE id = ?7"));
  // Batches carry their own copy of supplier and expiry, so a change of either on the invoice has
  // to be written to them as well.
  TRY(Stmt follow, db.cached("UPDATE batches SET supplier_id = ?1, expiry_date = ?2 "
                             "WHERE purchase_line_id = ?3"));
  // A cost set since this purchase, by any road: a later purchase (a
  // completed goods receipt is one), stock received or imported by hand, or
  // a cost typed on the product form or changed in bulk.
  TRY(Stmt later, db.cached(
      "SELECT EXISTS (SELECT 1 FROM purchase_lines WHERE variant_id = ?1 AND purchase_id > ?2) "
      "OR EXISTS (SELECT 1 FROM batches WHERE variant_id = ?1 AND purchase_line_id IS NULL "
      "AND provisional = 0 AND source IN ('receive', 'import') AND received_at >= ?3) "
      "OR EXISTS (SELECT 1 FROM price_history WHERE variant_id = ?1 AND at >= ?3 "
      "AND source <> 'receive' AND new_cost <> old_cost)"));
  for (std::size_t p = 0; p < e.plan.size(); ++p) {
    const PlanLine& l = e.plan[p];
    const std::int64_t share = e.shares[p];
    const std::int64_t net = e.gross[p] - share;
    std::optional<std::string> expiry_text;
    if (l.expiry) expiry_text = time::format_date(*l.expiry);
    // Stays true for a new line, which has no earlier cost to compare with.
    bool costs_moved = true;
    if (l.existing) {
      const PurchaseLine& old = *l.existing;
      // A line can move without being touched itself: a new price on another line may shift this
      // one's share of the discount. A change of expiry or supplier alone does not count as a
      // moved cost.
      costs_moved = old.qty != l.qty || old.unit_cost != l.unit_cost || old.discount_share != share;
      update_line.reset();
      TRY(update_line.bind(static_cast<std::int64_t>(p + 1), l.qty, l.unit_cost, share, net,
                           expiry_text, old.id));
      // Must run before change_line_qty, which reads the expiry back from this row when the line
      // has no batches.
      TRY(update_line.run());
      follow.reset();
      TRY(follow.bind(supplier_id, expiry_text, old.id));
      TRY(follow.run());
      // Quantity first: the repricing below divides the net by l.qty and needs the batches to hold
      // that many units.
      TRY(change_line_qty(db, old.id, l.variant_id, l.qty, actor, ref));
      TRY(reprice_line_batches(db, actor, old.id, l.variant_id, net, l.qty, ref));
    } else {
      TRY(std::int64_t line_id, purchases::insert_line(db, purchase_id, p, l.variant_id, l.qty,
                                                       l.unit_cost, share, net, l.expiry));
      // The net goes in with the quantity, so a new line needs no repricing afterwards.
      TRY(purchases::insert_line_batches(db, actor, supplier_id, line_id, l.variant_id, net,
                                         l.qty, l.expiry, now, ref));
    }
    if (costs_moved) TRY(follow_current_cost(db, actor, later, before, l, net));
  }
  return {};
}

// The purchase's payments, vouchers and their opening entries move with it
// to the new supplier.
Status move_payments_to_supplier(Db& db, std::int64_t supplier_id, std::int64_t purchase_id) {
  // Runs even when the supplier is unchanged, and then writes the same id again. Vouchers are
  // found by the purchase, and opening balances through those vouchers' entry_id.
  TRY(db.exec("UPDATE supplier_payments SET supplier_id = ?1 WHERE purchase_id = ?2", supplier_id,
              purchase_id));
  TRY(db.exec("UPDATE vouchers SET supplier_id = ?1 WHERE purchase_id = ?2", supplier_id,
              purchase_id));
  TRY(db.exec("UPDATE opening_balances SET supplier_id = ?1 WHERE id IN (SELECT entry_id FROM "
              "vouchers WHERE purchase_id = ?2)",
              supplier_id, purchase_id));
  return {};
}

// More paid is a payment to the supplier; less is money back from them.
Status settle_paid_difference(Db& db, const Actor& actor, const Purchase& before,
                              const PurchaseEditInput& in, std::int64_t paid) {
  const std::int64_t supplier_id = *in.supplier_id;
  // Only the difference is recorded; earlier payments stay as they are. Going from 5000 paid to
  // 3000 gives d = -2000, recorded as a refund of 2000. With d = 0 nothing is written.
  const std::int64_t d = paid - before.paid;
  // A missing source becomes the treasury, but that matters only when nothing is due: check_paid
  // has demanded a source for any difference.
  const MoneySource source =
      in.paid_source == MoneySource::Drawer ? MoneySource::Drawer : MoneySource::Treasury;
  if (d > 0) {
    TRY(suppliers::insert_payment(db, actor, supplier_id, d, source, before.id, "",
                                  std::nullopt));
  } else if (d < 0) {
    TRY(vouchers::record_payout_or_refund(
        db, actor, true, supplier_id, -d, source == MoneySource::Treasury, before.id,
        fmt::format("فرق تعديل فاتورة الشراء رقم {}", before.number), std::nullopt));
  }
  return {};
}

// The before and after kept for the invoice's history, and the audit entry.
Status record_edit(Db& db, const Actor& actor, const Purchase& before, const Purchase& after,
                   const AcceptedEdit& e, const std::string& reason, const std::string& now) {
  // `after` is what was read back from the tables, so the stored snapshot shows the purchase as
  // written, not as typed.
  TRY(db.exec("INSERT INTO invoice_edits (purchase_id, total_before, total_after, before, after, "
              "reason, device, user_id, user_name, at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              before.id, before.total, after.total, snapshot_json(before).dump(),
              snapshot_json(after).dump(), reason, actor.device, actor.user_id, actor.user_name,
              now));
  TRY(audit::record(db, actor, "purchase.edited", "purchase", std::to_string(before.number),
                    json{{"paid_after", e.paid},
                         {"paid_before", before.paid},
                         {"reason", reason},
                         {"total_after", e.sums.total},
                         {"total_before", before.total}}));
  return {};
}

}  // namespace

// Permission, loading and checking all come before the transaction opens, so a refused edit writes
// nothing. The steps inside depend on their order: the header sets the supplier and frees the line
// numbers before the lines are written, and the purchase is read back only once the payments are
// settled.
Result<Purchase> edit(Db& db, const Actor& actor, std::int64_t purchase_id,
                      const PurchaseEditInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::ManagePurchases));
  TRY(Purchase before, purchases::get(db, actor, purchase_id));
  TRY(AcceptedEdit e, accepted_edit(db, before, in, today));  // every problem at once
  // To be dereferenced only after accepted_edit, whose header check covers the choice of supplier.
  const std::int64_t supplier_id = *in.supplier_id;
  // Built from the invoice number, not the row id; it marks the stock movements and batch cost
  // changes made by this edit.
  const std::string ref = fmt::format("purchase:{}", before.number);
  const std::string now = time::now_rfc3339();
  const std::string reason(text::trim(in.reason));

  TRY(Tx tx, db.begin());
  TRY(remove_lines(db, actor, e.removed, ref));
  TRY(update_header(db, purchase_id, in, e));
  TRY(write_lines(db, actor, before, e, supplier_id, now, ref));
  TRY(move_payments_to_supplier(db, supplier_id, purchase_id));
  TRY(settle_paid_difference(db, actor, before, in, e.paid));
  // Read inside the transaction, so it sees the rows written above before they are committed.
  TRY(Purchase after, purchases::get(db, actor, purchase_id));
  TRY(record_edit(db, actor, before, after, e, reason, now));
  TRY(tx.commit());
  // Committed: a failed read afterwards answers what the transaction saw.
  if (auto fresh = purchases::get(db, actor, purchase_id)) return std::move(*fresh);
  return after;
}

}  // namespace tarvo::purchase_edit
