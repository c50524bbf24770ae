/*
 * Turns treasury, expense, customer, dunning, quote, purchase order and legacy records into the
 * JSON the routes answer with. Records needed in two forms have one private template listing their
 * fields, and the public functions choose the JSON type: `ordered_json` keeps the keys as listed,
 * while `json` sorts them by name. Larger answers are put together from the same templates, so a
 * record looks alike alone, in a list or nested, apart from key order. Amounts and totals are
 * copied from the records or arguments; nothing is added up here, and no state is kept between
 * calls.
 */
#include "api/partners_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"
#include "core/base/time.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The order of the list shows only with `ordered_json`, where the object starts with id, name,
// phone; with `json` the same partner starts with capital, id, name. Each entry must stay a pair
// led by a string, because the library turns a braced list with any other entry into an array.
template <class J>
J partner(const treasury::Partner& p) {
  return J{{"id", p.id},
           {"name", p.name},
           {"phone", p.phone},
           {"share_bps", p.share_bps},
           {"note", p.note},
           {"capital", p.capital},
           {"withdrawals", p.withdrawals}};
}

// `cash_delta` and `amount` are both sent as the line holds them, neither worked out from the
// other. `opt` is given `J` so that the optional value is built in the same JSON type as the
// object around it.
template <class J>
J treasury_entry(const treasury::TreasuryLine& e) {
  return J{{"id", e.id},
           {"at", e.at},
           {"kind", e.kind},
           {"party", e.party},
           {"cash_delta", e.cash_delta},
           {"amount", e.amount},
           {"ref_id", opt<J>(e.ref_id)},
           {"user_name", e.user_name},
           {"note", e.note}};
}

// Serves the single expense in listed order and the items of `expenses_answer_json` with sorted
// keys, so a field added here appears in both.
template <class J>
J expense(const expenses::Expense& e) {
  return J{{"id", e.id},
           {"at", e.at},
           {"category", e.category},
           {"amount", e.amount},
           {"source", e.source},
           {"shift_id", opt<J>(e.shift_id)},
           {"user_name", e.user_name},
           {"note", e.note},
           {"cost_center_id", opt<J>(e.cost_center_id)}};
}

// Also used for the customer inside each row of `due_answer_json`; a change here reaches that
// answer as well as the two customer functions.
template <class J>
J customer(const customers::Customer& c) {
  return J{{"id", c.id},
           {"name", c.name},
           {"phone", c.phone},
           {"credit_limit", opt<J>(c.credit_limit)},
           {"note", c.note},
           {"price_tier", c.price_tier},
           {"balance", c.balance},
           {"created_at", c.created_at}};
}

// Shared by the single level, the list of levels and the due answer.
template <class J>
J level(const dunning::Level& l) {
  return J{{"days", l.days}, {"fee", l.fee}, {"text", l.text}};
}

// The channel is sent as its text key, not as the enum's number, so reordering the enum would not
// by itself change the answers. Besides the single and listed letters, this builds the letter in
// `sent_letter_json` and the last letter in `due_answer_json`.
template <class J>
J letter(const dunning::Letter& l) {
  return J{{"id", l.id},
           {"customer_id", l.customer_id},
           {"customer_name", l.customer_name},
           {"level", l.level},
           {"balance", l.balance},
           {"oldest_days", l.oldest_days},
           {"fee", l.fee},
           {"text", l.text},
           {"channel", dunning::channel_key(l.channel)},
           {"user_name", l.user_name},
           {"sent_at", l.sent_at},
           {"response", l.response},
           {"response_at", opt<J>(l.response_at)}};
}

// The parts are sent side by side with the raw value; they are not combined into one number here,
// so the reader of the answer has to apply `negative` itself.
template <class J>
J legacy_quantity(const legacy::LegacyQuantity& q) {
  return J{{"raw", q.raw},
           {"whole", q.whole},
           {"fractional", q.fractional},
           {"negative", q.negative}};
}

}  // namespace

// Here and in the pairs below, the `_json` function keeps the listed key order and its
// `serialize_` twin sorts the keys. The values are the same, but the dumped text is not, so
// swapping one for the other changes the bytes of an answer.
ordered_json partner_json(const treasury::Partner& p) { return partner<ordered_json>(p); }
json serialize_partner(const treasury::Partner& p) { return partner<json>(p); }

ordered_json treasury_entry_json(const treasury::TreasuryLine& e) {
  return treasury_entry<ordered_json>(e);
}
json serialize_treasury_entry(const treasury::TreasuryLine& e) { return treasury_entry<json>(e); }

// The result is a plain `json`, so the keys come out sorted and the order of the long list below
// has no effect on the answer.
json serialize_net_worth(const treasury::NetWorth& w) {
  // Partners have their own shape here: `PartnerShare` brings a profit share and a balance, and
  // the phone and note that `partner` sends are left out.
  auto share = [](const treasury::PartnerShare& s) {
    return json{{"id", s.id},
                {"name", s.name},
                {"share_bps", s.share_bps},
                {"capital", s.capital},
                {"withdrawals", s.withdrawals},
                {"profit_share", s.profit_share},
                {"balance", s.balance}};
  };
  // `total`, `equity` and `unexplained` arrive already worked out in `w`. A new field in
  // `NetWorth` does not reach the answer until it is listed here.
  return json{{"treasury", w.treasury},
              {"drawers", w.drawers},
              {"cards_wallets", w.cards_wallets},
              {"stock", w.stock},
              {"customers_owe", w.customers_owe},
              {"suppliers_owed", w.suppliers_owed},
              {"deposits_held", w.deposits_held},
              {"employee_advances", w.employee_advances},
              {"salaries_owed", w.salaries_owed},
              {"fixed_assets", w.fixed_assets},
              {"total", w.total},
              {"capital_cash", w.capital_cash},
              {"capital_goods", w.capital_goods},
              {"withdrawals", w.withdrawals},
              {"retained_profit", w.retained_profit},
              {"equity", w.equity},
              {"unexplained", w.unexplained},
              {"partners", each<json>(w.partners, share)},
              {"customers_owed", w.customers_owed},
              {"suppliers_owe", w.suppliers_owe},
              {"opening_balances", w.opening_balances},
              {"drawer_differences", w.drawer_differences},
              {"returned_items", w.returned_items},
              {"stock_deficit", w.stock_deficit},
              {"goods_not_invoiced", w.goods_not_invoiced},
              {"exchange_credits", w.exchange_credits},
              {"goods_without_invoice", w.goods_without_invoice},
              {"opening_assets", w.opening_assets},
              {"deposits_kept", w.deposits_kept},
              {"stock_results", w.stock_results},
              {"treasury_adjustments", w.treasury_adjustments},
              {"cash_rounding", w.cash_rounding},
              {"stock_revaluation", w.stock_revaluation}};
}

// The balance is an argument of its own and is not summed from the entries, which need not add up
// to it. The two dates are sent as text made by `time::format_date`.
json treasury_answer_json(std::int64_t balance, const std::vector<treasury::TreasuryLine>& entries,
                          std::chrono::year_month_day from, std::chrono::year_month_day to,
                          const treasury::NetWorth& net_worth,
                          const std::vector<treasury::Partner>& partners) {
  return json{{"balance", balance},
              {"entries", each<json>(entries, treasury_entry<json>)},
              {"from", time::format_date(from)},
              {"net_worth", serialize_net_worth(net_worth)},
              {"partners", each<json>(partners, partner<json>)},
              {"to", time::format_date(to)}};
}

ordered_json expense_json(const expenses::Expense& e) { return expense<ordered_json>(e); }

// `total` comes from the caller and is not checked against the items.
json expenses_answer_json(std::span<const std::string_view> categories,
                          const std::vector<expenses::Expense>& items, std::int64_t total) {
  // Starts as an explicit array so that no categories gives `[]`; a default `json` would stay
  // null.
  json names = json::array();
  for (auto c : categories) names.push_back(c);
  return json{{"categories", std::move(names)},
              {"items", each<json>(items, expense<json>)},
              {"total", total}};
}

ordered_json customer_json(const customers::Customer& c) { return customer<ordered_json>(c); }
json serialize_customer(const customers::Customer& c) { return customer<json>(c); }

ordered_json level_json(const dunning::Level& l) { return level<ordered_json>(l); }
// Passes the same template as `level_json` to `each`, so an element of the list matches the single
// answer exactly.
ordered_json levels_json(const std::vector<dunning::Level>& levels) {
  return each<ordered_json>(levels, level<ordered_json>);
}
ordered_json letter_json(const dunning::Letter& l) { return letter<ordered_json>(l); }
ordered_json letters_json(const std::vector<dunning::Letter>& letters) {
  return each<ordered_json>(letters, letter<ordered_json>);
}

// A preview carries only the level, fee and text, with no id, customer or sending details, so it
// does not go through `letter`.
ordered_json letter_preview_json(const dunning::LetterPreview& p) {
  return ordered_json{{"level", p.level}, {"fee", p.fee}, {"text", p.text}};
}

// The letter is nested under its own key, and the link goes through `opt_link`, not the plain
// `opt` used for other optional values.
ordered_json sent_letter_json(const dunning::SentLetter& s) {
  return ordered_json{{"letter", letter<ordered_json>(s.letter)},
                      {"whatsapp", forms::opt_link<ordered_json>(s.whatsapp)}};
}

// Every nested part is built as `json` too, so the keys are sorted at each depth, unlike in
// `levels_json` and `letters_json`.
json due_answer_json(const std::vector<dunning::Level>& levels,
                     const std::vector<dunning::DueCustomer>& rows) {
  auto row = [](const dunning::DueCustomer& d) {
    return json{{"customer", customer<json>(d.customer)},
                {"oldest_days", d.oldest_days},
                {"reached", d.reached},
                {"due", opt<json>(d.due)},
                {"last", d.last ? letter<json>(*d.last) : json()}};
  };
  return json{{"levels", each<json>(levels, level<json>)}, {"rows", each<json>(rows, row)}};
}

// The customer's name and phone are plain fields while the id is optional, so a quote without a
// customer id still sends both.
ordered_json quote_json(const quotes::Quote& q) {
  // The line's total is the stored one, not the quantity times the unit price worked out again.
  auto line = [](const quotes::QuoteLine& l) {
    return ordered_json{{"id", l.id},
                        {"variant_id", l.variant_id},
                        {"description", l.description},
                        {"qty", l.qty},
                        {"unit_price", l.unit_price},
                        {"total", l.total}};
  };
  return ordered_json{{"id", q.id},
                      {"number", q.number},
                      {"customer_id", opt<ordered_json>(q.customer_id)},
                      {"customer_name", q.customer_name},
                      {"customer_phone", q.customer_phone},
                      {"status", q.status},
                      {"expired", q.expired},
                      {"valid_until", opt<ordered_json>(q.valid_until)},
                      {"subtotal", q.subtotal},
                      {"discount", q.discount},
                      {"total", q.total},
                      {"note", q.note},
                      {"invoice_id", opt<ordered_json>(q.invoice_id)},
                      {"invoice_number", opt<ordered_json>(q.invoice_number)},
                      {"created_by", q.created_by},
                      {"created_at", q.created_at},
                      {"lines", each<ordered_json>(q.lines, line)}};
}
// Each element is the full quote with its lines, not a shortened row for lists.
ordered_json quotes_json(const std::vector<quotes::Quote>& qs) {
  return each<ordered_json>(qs, quote_json);
}

// Close to `quote_json`, but the lines carry `unit_cost` in place of `unit_price`, the supplier's
// id is not optional, and there is no subtotal or discount. The two are written separately, so a
// change to one does not carry over.
ordered_json purchase_order_json(const purchase_orders::PurchaseOrder& o) {
  auto line = [](const purchase_orders::PurchaseOrderLine& l) {
    return ordered_json{{"id", l.id},
                        {"variant_id", l.variant_id},
                        {"description", l.description},
                        {"qty", l.qty},
                        {"unit_cost", l.unit_cost},
                        {"total", l.total}};
  };
  return ordered_json{{"id", o.id},
                      {"number", o.number},
                      {"supplier_id", o.supplier_id},
                      {"supplier_name", o.supplier_name},
                      {"supplier_phone", o.supplier_phone},
                      {"status", o.status},
                      {"expected_date", opt<ordered_json>(o.expected_date)},
                      {"total", o.total},
                      {"note", o.note},
                      {"purchase_id", opt<ordered_json>(o.purchase_id)},
                      {"purchase_number", opt<ordered_json>(o.purchase_number)},
                      {"created_by", o.created_by},
                      {"created_at", o.created_at},
                      {"lines", each<ordered_json>(o.lines, line)}};
}

ordered_json purchase_orders_json(const std::vector<purchase_orders::PurchaseOrder>& os) {
  return each<ordered_json>(os, purchase_order_json);
}

// No direction becomes null. Both arms are spelled as `json` because the conditional needs one
// common type for the key and the null.
json balance_direction_json(std::optional<legacy::BalanceDirection> d) {
  return d ? json(legacy::direction_key(*d)) : json();
}

ordered_json legacy_quantity_json(const legacy::LegacyQuantity& q) {
  return legacy_quantity<ordered_json>(q);
}
json serialize_legacy_quantity(const legacy::LegacyQuantity& q) {
  return legacy_quantity<json>(q);
}

// Each cell becomes a pair read by position, the column first and its text second; no cells at all
// is left to `each`, as for the other lists.
json serialize_unreadable(const std::vector<legacy::UnreadableCell>& cells) {
  return each<json>(cells, [](const legacy::UnreadableCell& c) {
    // `json::array` is spelled out because a braced pair can be taken for a key and its value when
    // the first part is a string.
    return json::array({c.column, c.text});
  });
}

}  // namespace tarvo::api::routes
