// Completing a sale: the payment split, the request keys, the stock taken
// from batches, the payments rows and the chain of completed invoices.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/store/lock_report.h"
#include "core/store/read_around.h"
#include "core/store/read_pages.h"
#include "core/store/till_first.h"

namespace tarvo::sales {

using json = nlohmann::json;

namespace {

constexpr std::string_view kEmpty = "الفاتورة فاضية. امسح صنف الأول.";

std::string pounds(std::int64_t amount) { return money::format_plain(amount); }

bool blank(std::optional<std::string_view> key) { return !key || key->empty(); }

}  // namespace

std::int64_t cash_step(settings::CashRounding r) {
  switch (r) {
    case settings::CashRounding::None: return 0;
    case settings::CashRounding::Quarter: return 25;
    case settings::CashRounding::Half: return 50;
    case settings::CashRounding::Pound: return 100;
  }
  return 0;
}

// ---- Split -----------------------------------------------------------------

Result<PaymentSplit> split_payments(std::int64_t total, std::int64_t prepaid, const PayInput& in,
                                    std::int64_t step) {
  std::vector<FieldError> fields;
  PaymentSplit out;
  out.total = total;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < in.payments.size(); ++i) {
    const auto& p = in.payments[i];
    if (p.method == PaymentMethod::Cash || p.method == PaymentMethod::Exchange) {
      error::push_field(fields, fmt::format("payments.{}.method", i),
                        "اختار كارت أو محفظة هنا؛ الكاش بيتحسب لوحده.");
      continue;
    }
    const std::string field = fmt::format("payments.{}.amount", i);
    auto amount =
        error::collect_field(fields, field, money::parse_amount_field(p.amount, "amount", "المبلغ"));
    if (!amount) continue;
    if (*amount == 0) {
      error::push_field(fields, field, "اكتب مبلغ أكبر من صفر أو شيل السطر ده.");
      continue;
    }
    out.rows.push_back({p.method, *amount});
    sum += *amount;  // each at most 1,000,000 pounds: no overflow for any real list
  }
  const std::int64_t due = std::max<std::int64_t>(total - prepaid, 0);
  if (sum > due) {
    error::push_field(
        fields, "payments",
        fmt::format("المدفوع بالكارت والمحفظة والآجل أكبر من المطلوب ({} ج.م). صلّح المبلغ.",
                    pounds(due)));
  }
  out.cash_due = std::max<std::int64_t>(due - sum, 0);
  out.cash_rounded = out.cash_due;
  if (out.cash_due > 0 && step > 0) {
    out.cash_rounded = step * (out.cash_due / step + (2 * (out.cash_due % step) >= step ? 1 : 0));
  }
  if (text::trim(in.cash_tendered).empty()) {
    out.cash_tendered = out.cash_rounded;
  } else {
    auto tendered = error::collect_field(
        fields, "cash_tendered",
        money::parse_amount_field(in.cash_tendered, "cash_tendered", "المبلغ اللي العميل دفعه"));
    if (tendered) {
      out.cash_tendered = *tendered;
      if (*tendered < out.cash_rounded) {
        error::push_field(
            fields, "cash_tendered",
            fmt::format("المبلغ أقل من المطلوب بـ {} ج.م. اكتب المبلغ اللي العميل دفعه كاش.",
                        pounds(out.cash_rounded - *tendered)));
      }
    }
  }
  TRY(error::check_fields(fields));
  out.prepaid_applied = std::min(total, prepaid);
  out.rounding = out.cash_rounded - out.cash_due;
  out.change = out.cash_tendered - out.cash_rounded;
  return out;
}

// ---- Rows ------------------------------------------------------------------

Status insert_payment(Db& db, std::int64_t invoice_id, PaymentMethod method, std::int64_t amount) {
  if (amount <= 0) return {};
  TRY(Stmt st, db.cached("INSERT INTO payments (invoice_id, method, amount, created_at) "
                         "VALUES (?1, ?2, ?3, ?4)"));
  TRY(st.bind(invoice_id, payment_method_text(method), amount, time::now_rfc3339()));
  return st.run();
}

Status insert_line_stock(Db& db, std::int64_t line_id,
                         const std::vector<stock::StockSource>& sources) {
  TRY(Stmt st, db.cached("INSERT INTO invoice_line_stock (line_id, batch_id, deficit_id, qty, "
                         "unit_cost_piasters) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (const auto& s : sources) {
    TRY(st.bind(line_id, s.batch_id, s.deficit_id, s.qty, s.unit_cost_piasters));
    TRY(st.run());
    st.reset();
  }
  return {};
}

Status chain_completed_uuid(Db& db, std::int64_t invoice_id) {
  TRY(auto previous, settings::get(db, "invoice.last_completed_uuid"));
  TRY(auto uuid, db.one<std::string>("SELECT uuid FROM invoices WHERE id = ?1", invoice_id));
  if (!uuid) return fail(CoreError::not_found("الفاتورة دي مش موجودة."));
  TRY(db.exec("UPDATE invoices SET previous_uuid = ?1 WHERE id = ?2", previous, invoice_id));
  return settings::put(db, "invoice.last_completed_uuid", *uuid);
}

// ---- Request keys ------------------------------------------------------------

Result<std::optional<std::int64_t>> check_request_key(Db& db, const Actor& actor,
                                                      std::optional<std::string_view> key,
                                                      std::string_view kind,
                                                      std::optional<std::int64_t> target) {
  if (blank(key)) return std::optional<std::int64_t>();
  TRY(Stmt st, db.cached("SELECT kind, invoice_id, user_id, device, target_id, device_id FROM request_keys "
                         "WHERE key = ?1"));
  TRY(st.bind(*key));
  TRY(bool row, st.next());
  if (!row) return std::optional<std::int64_t>();
  // Someone else's key, or this key for another invoice, must not answer
  // with that other request's success.
  const bool same = st.text(0) == kind && st.opt_i64(2) == std::optional(actor.user_id) &&
                    same_device(actor, st.text_view(3), st.opt_i64(5)) && (!target || st.opt_i64(4) == target);
  if (!same) return fail(CoreError::conflict(std::string(kKeyOtherOperation)));
  return std::optional<std::int64_t>(st.i64(1));
}

Status store_request_key(Db& db, const Actor& actor, std::optional<std::string_view> key,
                         std::string_view kind, std::int64_t invoice_id,
                         std::optional<std::int64_t> target) {
  if (blank(key)) return {};
  if (key->size() > 100) return fail(error::validation_field("request_key", "مفتاح الطلب طويل أوي."));
  TRY(Stmt st, db.cached("INSERT INTO request_keys (key, kind, invoice_id, created_at, user_id, "
                         "device, target_id, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  TRY(st.bind(*key, kind, invoice_id, time::now_rfc3339(), actor.user_id, actor.device,
              target.value_or(invoice_id), device_key(actor)));
  return st.run();
}

// ---- Paying ------------------------------------------------------------------

namespace {

// The device's open invoice as paying it reads it.
struct SaleToPay {
  std::int64_t id = 0;
  std::vector<InvoiceLine> lines;
  std::int64_t number = 0;
  std::int64_t exchange_credit = 0;
  std::int64_t deposit = 0;
  std::optional<std::int64_t> approved_bps;
  std::optional<std::int64_t> customer_id;
};

// The device's open invoice with its lines; an empty one is refused.
Result<SaleToPay> sale_to_pay(Db& db, const Actor& actor) {
  TRY(auto open, open_invoice_id(db, actor.device));
  if (!open) return fail(CoreError::conflict(std::string(kNoOpen)));
  SaleToPay sale;
  sale.id = *open;
  TRY(sale.lines, load_lines(db, sale.id));
  if (sale.lines.empty()) return fail(CoreError::conflict(std::string(kEmpty)));
  TRY(Stmt st, db.cached("SELECT number, exchange_credit, discount_approved_bps, customer_id, "
                         "deposit FROM invoices WHERE id = ?1"));
  TRY(st.bind(sale.id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("الفاتورة دي مش موجودة."));
  sale.number = st.i64(0);
  sale.exchange_credit = st.i64(1);
  sale.approved_bps = st.opt_i64(2);
  sale.customer_id = st.opt_i64(3);
  sale.deposit = st.i64(4);
  return sale;
}

// An invoice discount beyond the cashier's limit, or beyond the rate
// already approved on the invoice, needs the owner.
Result<std::optional<overrides::Approval>> approve_invoice_discount(
    Db& db, const Actor& actor, const settings::SalesSettings& s, const SaleToPay& sale,
    std::int64_t base, std::int64_t d, std::optional<std::string_view> pin) {
  const std::int64_t lim = std::max(s.cashier_max_discount_bps, sale.approved_bps.value_or(0));
  if (static_cast<__int128>(lim) * base < static_cast<__int128>(d) * 10000) {
    return authorize_discount(db, actor, d, base, pin, "الفاتورة");
  }
  return std::optional<overrides::Approval>();
}

// Where each line's units come from, every line checked before anything is
// taken.
Result<std::vector<stock::StockPlan>> plan_lines_stock(Db& db, const std::vector<InvoiceLine>& lines,
                                                       time::Date today) {
  std::vector<stock::StockPlan> plans;
  plans.reserve(lines.size());
  for (const auto& l : lines) {
    TRY(auto availability, line_availability(db, l.variant_id, l.qty, l.allow_expired, today));
    if (!l.allow_expired && availability.expired_would_help) {
      return fail(CoreError::conflict(fmt::format(
          "«{}» محتاج يتباع من دفعة منتهية. غيّر كميته عشان تطلب موافقة صاحب المحل، أو شيله.",
          l.description)));
    }
    TRY(check_stock(db, availability, l.description));
    plans.push_back(std::move(availability.plan));
  }
  return plans;
}

// What was paid before this checkout, the exchange credit and the deposit,
// within the total.
Status check_prepaid_within_total(const SaleToPay& sale, std::int64_t total) {
  const std::int64_t exchange_credit = sale.exchange_credit, deposit = sale.deposit;
  if (exchange_credit > total) {
    return fail(CoreError::conflict(fmt::format(
        "قيمة المرتجع ({} ج.م) أكبر من الفاتورة ({} ج.م). ضيف أصناف بالفرق، أو دوس «رجّع الاستبدال كاش».",
        pounds(exchange_credit), pounds(total))));
  }
  // Money paid before this checkout beyond the total would be recorded
  // nowhere: refuse until the lines cover it.
  if (deposit + exchange_credit > total) {
    return fail(CoreError::conflict(fmt::format(
        "العربون والمرتجع مع بعض ({} ج.م) أكبر من الفاتورة ({} ج.م). ضيف أصناف بالفرق{}.",
        pounds(deposit + exchange_credit), pounds(total),
        exchange_credit > 0 ? "، أو دوس «رجّع الاستبدال كاش»" : "، أو الغي الحجز ورجّع العربون")));
  }
  return {};
}

std::int64_t credit_in_split(const PaymentSplit& split) {
  std::int64_t credit = 0;
  for (const auto& r : split.rows) {
    if (r.method == PaymentMethod::Credit) credit += r.amount;
  }
  return credit;
}

// Credit only on a customer's name, within their limit or with the owner.
Result<std::optional<overrides::Approval>> approve_credit_sale(Db& db, const Actor& actor,
                                                               const PayInput& in,
                                                               const SaleToPay& sale,
                                                               std::int64_t credit,
                                                               std::optional<std::string_view> pin) {
  if (credit <= 0) return std::optional<overrides::Approval>();
  if (!sale.customer_id) {
    std::size_t first = 0;
    while (first < in.payments.size() && in.payments[first].method != PaymentMethod::Credit) {
      ++first;
    }
    return fail(error::validation_field(fmt::format("payments.{}.method", first),
                                        "البيع بالآجل لازم يكون على اسم عميل. اختار العميل الأول."));
  }
  return customers::check_credit_limit(db, actor, *sale.customer_id, credit, pin);
}

// Each line takes its planned units; a shortfall sold is audited. Answers
// the invoice's cost.
Result<std::int64_t> take_planned_stock(Db& db, const Actor& actor, const SaleToPay& sale,
                                        const std::vector<stock::StockPlan>& plans) {
  const std::string ref = fmt::format("invoice:{}", sale.number);
  const std::string entity = std::to_string(sale.number);
  std::int64_t cost_total = 0;
  for (std::size_t i = 0; i < sale.lines.size(); ++i) {
    const auto& l = sale.lines[i];
    TRY(products::Variant variant, products::get_variant(db, l.variant_id));
    TRY(stock::StockTakeResult taken,
        stock::apply_take(db, actor, variant, plans[i], stock::MovementKind::Sale, "", "", ref));
    TRY(insert_line_stock(db, l.id, taken.sources));
    TRY(Stmt up, db.cached("UPDATE invoice_lines SET cost_total = ?1 WHERE id = ?2"));
    TRY(up.bind(taken.cost_total, l.id));
    TRY(up.run());
    TRY(cost_total, money::add(cost_total, taken.cost_total));
    if (plans[i].shortfall > 0) {
      TRY(audit::record(db, actor, "sale.negative_stock", "invoice", entity,
                        json{{"item", l.description},
                             {"qty", plans[i].shortfall},
                             {"variant_id", l.variant_id}}));
    }
  }
  return cost_total;
}

// The payments rows: the exchange credit used, each card, wallet or
// credit row, then the cash. Answers the paid total.
Result<std::int64_t> insert_split_payments(Db& db, std::int64_t id, const PaymentSplit& split,
                                           std::int64_t deposit) {
  TRY(insert_payment(db, id, PaymentMethod::Exchange, split.prepaid_applied - deposit));
  std::int64_t rows_sum = 0;
  for (const auto& r : split.rows) {
    TRY(insert_payment(db, id, r.method, r.amount));
    rows_sum += r.amount;
  }
  TRY(insert_payment(db, id, PaymentMethod::Cash, split.cash_rounded));
  return split.prepaid_applied + rows_sum + split.cash_rounded;
}

Status mark_completed(Db& db, const Actor& actor, std::int64_t id, std::int64_t shift,
                      const PaymentSplit& split, std::int64_t paid_total, std::int64_t cost_total,
                      std::int64_t credit) {
  return db.exec("UPDATE invoices SET status = 'completed', completed_at = ?1, completed_by_name = ?2, "
                 "shift_id = ?3, cash_rounding = ?4, paid_total = ?5, cash_tendered = ?6, "
                 "change_due = ?7, cost_total = ?8, credit_amount = ?10, completed_by = ?11 "
                 "WHERE id = ?9",
                 time::now_rfc3339(), actor.user_name, shift, split.rounding, paid_total,
                 split.cash_tendered, split.change, cost_total, id, credit, actor.user_id);
}

// The owner's approvals the sale needed, each its own audit entry.
Status audit_pay_approvals(Db& db, const Actor& actor, const SaleToPay& sale, std::int64_t credit,
                           const std::optional<overrides::Approval>& credit_approval,
                           std::int64_t d, std::int64_t base,
                           const std::optional<overrides::Approval>& discount_approval) {
  const std::string entity = std::to_string(sale.number);
  if (credit_approval) {
    TRY(audit::record(db, actor, "sale.credit_beyond_limit", "invoice", entity,
                      overrides::with_approval(*credit_approval,
                                               json{{"credit", credit}, {"customer_id", *sale.customer_id}})));
  }
  if (discount_approval) {
    const json details{{"discount", d}, {"rate_bps", money::ratio_bps_up(d, base)}};
    TRY(audit::record(db, actor, "sale.invoice_discount", "invoice", entity,
                      overrides::with_approval(*discount_approval, details)));
  }
  return {};
}

}  // namespace

// The open invoice's lines' variants, then per variant the entries the pay
// rewrites that its scans left unread, each a look-up of its own: the
// variant's last stock movement, its place among the variants in stock,
// its kept stock value, its last sale, and per open batch its place by
// expiry (IS: a batch without an expiry has its entry among the NULLs, which
// `=` never seeks) and its last stock row, each of those two a look-up of its
// own (one after the other they were one more chain of reads for the pay).
const char* const kPayReadAheadLines =
    "SELECT l.variant_id FROM invoices i CROSS JOIN invoice_lines l ON l.invoice_id = i.id "
    "WHERE i.device = ?1 AND i.status = 'open'";
const std::array<const char*, 6> kPayReadAheadLookUps = {
    "SELECT MAX(m.at) FROM stock_movements m WHERE m.variant_id = ?1",
    "SELECT v.on_hand FROM variants v INDEXED BY variants_in_stock "
    "WHERE v.id = ?1 AND v.active = 1 AND v.on_hand > 0",
    "SELECT k.qty FROM stock_variant_value k WHERE k.variant_id = ?1",
    "SELECT count(*) FROM variant_last_sales s INDEXED BY variant_last_sales_sold "
    "WHERE s.sold_at = (SELECT t.sold_at FROM variant_last_sales t WHERE t.variant_id = ?1)",
    "SELECT SUM((SELECT count(*) FROM batches x INDEXED BY batches_expiry_variant "
    "WHERE x.expiry_date IS b.expiry_date AND x.variant_id = b.variant_id AND x.qty_remaining > 0)) "
    "FROM batches b WHERE b.variant_id = ?1 AND b.qty_remaining > 0",
    "SELECT SUM((SELECT COALESCE(MAX(r.line_id), 0) FROM invoice_line_stock r WHERE r.batch_id = b.id)) "
    "FROM batches b WHERE b.variant_id = ?1 AND b.qty_remaining > 0"};

// Where the lines' takes from each batch go (their stock rows go by
// stock::kMovementsByVariant): like those, mostly in leaves a bulk build
// left full, which the insert splits, reading their siblings.
constexpr db::IndexAround kTakesByBatch{"invoice_line_stock", "invoice_line_stock_batch_cost",
                                        "batch_id, line_id, qty, unit_cost_piasters", 220};

// Where a pay's request key goes: anywhere in its index (a till's keys are
// random), read ahead with the pay's own leaves.
constexpr db::IndexAround kRequestKeys{"request_keys", "sqlite_autoindex_request_keys_1", "key", 120};

namespace {

// The look-ups dealt out over `reader` and `more`, each connection on a
// thread of its own: on a cold disk each is a few reads one after the
// other, and one after the other they were a second of a pay's.
Status look_up_side_by_side(Db& reader, db::SnapshotReaders more, const std::vector<std::int64_t>& variants) {
  const std::size_t looks = variants.size() * kPayReadAheadLookUps.size();
  const std::size_t on = std::min(looks, more.size() + 1);
  auto run_share = [&](Db& db, std::size_t first) -> Status {
    for (std::size_t k = first; k < looks; k += on)
      TRY(db.one<std::int64_t>(kPayReadAheadLookUps[k % kPayReadAheadLookUps.size()],
                               variants[k / kPayReadAheadLookUps.size()]));
    return {};
  };
  std::vector<Status> helped(on > 0 ? on - 1 : 0);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t h = 1; h < on; ++h)
      helpers.emplace_back([&, h, till = db::in_till_request()] {
        // A till's reads on its helpers' threads are a till's.
        std::optional<db::TillReads> for_till;
        if (till) for_till.emplace();
        db::ReadAheadWatch watch;
        helped[h - 1] = run_share(*more[h - 1], h);
      });
    TRY(run_share(reader, 0));
  }
  for (auto& st : helped) TRY(st);
  return {};
}

// The open invoice's lines' variants, each once, in order.
Result<std::vector<std::int64_t>> pay_variants(Db& db, const Actor& actor) {
  std::vector<std::int64_t> variants;
  TRY(db.each(kPayReadAheadLines, [&](const Stmt& st) { variants.push_back(st.i64(0)); }, actor.device));
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

// The look-ups and new entries of the lines of `variants`, and the key's.
Status read_ahead_lines(Db& reader, db::SnapshotReaders more, const std::vector<std::int64_t>& variants,
                        std::optional<std::string_view> key) {
  TRY(look_up_side_by_side(reader, more, variants));
  std::vector<db::NewEntry> entries;
  if (!blank(key)) entries.emplace_back(&kRequestKeys, std::string(*key));
  for (std::int64_t v : variants) {
    entries.emplace_back(&stock::kMovementsByVariant, v);
    TRY(auto batches, stock::open_batch_ids(reader, v));
    for (std::int64_t b : batches) entries.emplace_back(&kTakesByBatch, b);
  }
  // Every line's leaves side by side: a pay waits on the disk about twice.
  db::read_new_entries(reader, entries);
  return {};
}

}  // namespace

Status read_ahead_pay(Db& reader, const Actor& actor, db::SnapshotReaders more, std::optional<std::string_view> key) {
  TRY(auto variants, pay_variants(reader, actor));
  return read_ahead_lines(reader, more, variants, key);
}

Status read_ahead_pay_line(Db& reader, std::int64_t variant_id, db::SnapshotReaders more) {
  return read_ahead_lines(reader, more, {variant_id}, std::nullopt);
}

db::Probe probe_pay(Db& db, const Actor& actor, std::optional<std::string_view> key) {
  db::Probe probe;
  if (!blank(key)) probe.around(db, kRequestKeys, *key);
  auto variants = probe.look([&] { return pay_variants(db, actor); });
  if (!variants) return probe;
  for (std::int64_t v : *variants) {
    for (const char* sql : kPayReadAheadLookUps) (void)probe.look([&] { return db.one<std::int64_t>(sql, v); });
    probe.around(db, stock::kMovementsByVariant, v);
    auto batches = probe.look([&] { return stock::open_batch_ids(db, v); });
    if (!batches) continue;
    for (std::int64_t b : *batches) probe.around(db, kTakesByBatch, b);
  }
  return probe;
}

Result<InvoiceView> pay(Db& db, const Actor& actor, const PayInput& in,
                        std::optional<std::string_view> pin, time::Date today) {
  std::optional<std::string_view> key;
  if (in.request_key) key = *in.request_key;
  TRY(auto known, check_request_key(db, actor, key, "pay"));
  if (known) return invoice_view(db, *known, today);

  TRY(SaleToPay sale, sale_to_pay(db, actor));
  const std::int64_t id = sale.id;
  TRY(std::int64_t base, discount_base(db, id));

  // The re-spread is right whatever follows, so it stays committed.
  InvoiceTotals totals;
  {
    TRY(Tx tx, db.begin());
    TRY(totals, respread_discount(db, id));
    TRY(tx.commit());
  }
  const std::int64_t total = totals.total;
  const std::int64_t d = totals.invoice_discount;

  TRY(auto s, settings::load_sales_settings(db));
  TRY(auto discount_approval, approve_invoice_discount(db, actor, s, sale, base, d, pin));
  TRY(std::vector<stock::StockPlan> plans, plan_lines_stock(db, sale.lines, today));
  TRY(check_prepaid_within_total(sale, total));
  const std::int64_t prepaid = sale.exchange_credit + sale.deposit;
  TRY(PaymentSplit split, split_payments(total, prepaid, in, cash_step(s.cash_rounding)));
  const std::int64_t credit = credit_in_split(split);
  TRY(auto credit_approval, approve_credit_sale(db, actor, in, sale, credit, pin));

  TRY(Tx tx, db.begin());
  TRY(std::int64_t shift, shifts::ensure_open_shift(db, actor));
  TRY(std::int64_t cost_total, take_planned_stock(db, actor, sale, plans));
  TRY(std::int64_t paid_total, insert_split_payments(db, id, split, sale.deposit));
  TRY(mark_completed(db, actor, id, shift, split, paid_total, cost_total, credit));
  if (credit > 0) {
    TRY(customers::allocate_credits(db, *sale.customer_id));
  }
  TRY(audit_pay_approvals(db, actor, sale, credit, credit_approval, d, base, discount_approval));
  TRY(chain_completed_uuid(db, id));
  TRY(store_request_key(db, actor, key, "pay", id));
  TRY(tx.commit());
  return invoice_view(db, id, today);
}

}  // namespace tarvo::sales
