// The day summary of a drawer shift, its strict JSON form, the drawer counts
// it lists and the cashier signals it folds them into.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/cash/shifts.h"
#include "core/shop/settings.h"

namespace tarvo::shifts {
namespace {

using ojson = nlohmann::ordered_json;

CoreError summary_overflow() { return CoreError::internal("money overflow"); }

// On overflow the wrapped value is already in acc when the failure returns, so callers must drop
// the total instead of using it. sub_from works the same way.
Status add_to(std::int64_t& acc, std::int64_t v) {
  if (__builtin_add_overflow(acc, v, &acc)) return fail(summary_overflow());
  return {};
}
Status sub_from(std::int64_t& acc, std::int64_t v) {
  if (__builtin_sub_overflow(acc, v, &acc)) return fail(summary_overflow());
  return {};
}

// Entries are keyed by name, so two user ids under one name share an entry; the first id that is
// not empty stays. The returned reference holds while more names are added, as std::map does not
// move its nodes.
CashierSignals& signals_entry(std::map<std::string, CashierSignals>& by_name,
                              const std::optional<std::int64_t>& user_id, const std::string& name) {
  auto [it, fresh] = by_name.try_emplace(name);
  if (fresh) it->second.user_name = name;
  if (!it->second.user_id) it->second.user_id = user_id;
  return it->second;
}

// ---- JSON ----

ojson opt(const std::optional<std::int64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }

// summary_from_json asks for these keys by the same names, so a rename here must be made there as
// well. Empty optionals are written as null, not left out.
ojson signals_json(const CashierSignals& c) {
  ojson j = ojson::object();
  j["user_id"] = opt(c.user_id);
  j["user_name"] = c.user_name;
  j["sales_count"] = c.sales_count;
  j["sales_total"] = c.sales_total;
  j["cancelled_count"] = c.cancelled_count;
  j["cancelled_total"] = c.cancelled_total;
  j["removed_lines"] = c.removed_lines;
  j["removed_qty"] = c.removed_qty;
  j["removed_value"] = c.removed_value;
  j["drawer_variance"] = opt(c.drawer_variance);
  return j;
}

// Thrown by the field readers below and caught in summary_from_json, which turns it into a Json
// error, so it does not reach that function's callers as an exception.
struct ReadError {
  std::string text;
};

const nlohmann::json& need(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw ReadError{std::string("missing field `") + key + "`"};
  return *it;
}

// 1.0 is refused because the parser stores it as a float. Non-negative whole numbers are stored
// unsigned, so 9223372036854775808, one above INT64_MAX, parses well and has to be stopped here
// before the conversion would make it negative.
std::int64_t int_of(const nlohmann::json& v, const char* key) {
  if (!v.is_number_integer()) throw ReadError{std::string("field `") + key + "` is not an integer"};
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    throw ReadError{std::string("field `") + key + "` is out of range"};
  }
  return v.get<std::int64_t>();
}

std::int64_t req_int(const nlohmann::json& o, const char* key) { return int_of(need(o, key), key); }

// A missing key reads as 0, but a key holding null still fails in int_of.
std::int64_t opt_int0(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? 0 : int_of(*it, key);
}

// Absent and null both mean no value, which for a drawer_variance differs from 0: no count under
// that name, as against counts that add up to no difference.
std::optional<std::int64_t> nullable_int(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return int_of(*it, key);
}

std::string req_text(const nlohmann::json& o, const char* key) {
  const auto& v = need(o, key);
  if (!v.is_string()) throw ReadError{std::string("field `") + key + "` is not a string"};
  return v.get<std::string>();
}

// Hands out a reference, hence the static empty array: a local one would be gone when the caller
// loops over it. Elements are checked to be objects here so the field readers can look up keys in
// them.
const nlohmann::json& array_of(const nlohmann::json& o, const char* key, bool required) {
  static const nlohmann::json empty = nlohmann::json::array();
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw ReadError{std::string("missing field `") + key + "`"};
    return empty;
  }
  if (!it->is_array()) throw ReadError{std::string("field `") + key + "` is not an array"};
  for (const auto& e : *it) {
    if (!e.is_object()) throw ReadError{std::string("field `") + key + "` holds a non-object"};
  }
  return *it;
}

}  // namespace

// The order of these columns is a contract with drawer_terms, which reads them by position; a
// change here needs the same change there and in kDrawerTermsColumns. A SUM over no rows is NULL,
// so COALESCE turns it into 0. Deposits are received less refunded; vouchers count as money in for
// 'receipt' and money out for other kinds, and just those with an entry_id are summed. Both of
// these columns can therefore be negative.
const std::string_view kDrawerTermsSql =
    "(SELECT COALESCE(SUM(p.amount), 0) FROM invoices i JOIN payments p ON p.invoice_id = i.id"
    " WHERE i.shift_id = s.id AND i.status = 'completed' AND i.kind = 'sale' AND p.method = 'cash'),"
    " (SELECT COALESCE(SUM(p.amount), 0) FROM invoices i JOIN payments p ON p.invoice_id = i.id"
    " WHERE i.shift_id = s.id AND i.status = 'completed' AND i.kind = 'return' AND p.method = 'cash'),"
    " (SELECT COALESCE(SUM(CASE WHEN method = 'cash' THEN amount END), 0) FROM customer_credits"
    " WHERE shift_id = s.id AND kind = 'payment'),"
    " (SELECT COALESCE(SUM(amount), 0) FROM supplier_payments WHERE shift_id = s.id AND source = 'drawer'),"
    " (SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE shift_id = s.id AND source = 'drawer'),"
    " (SELECT COALESCE(SUM(CASE kind WHEN 'received' THEN amount WHEN 'refunded' THEN -amount ELSE 0 END), 0)"
    " FROM deposits WHERE shift_id = s.id),"
    " (SELECT COALESCE(SUM(amount), 0) FROM employee_requests"
    " WHERE kind = 'advance' AND status = 'paid' AND shift_id = s.id),"
    " (SELECT COALESCE(SUM(amount), 0) FROM advance_repayments WHERE source = 'drawer' AND shift_id = s.id),"
    " (SELECT COALESCE(SUM(amount), 0) FROM payroll_payments WHERE shift_id = s.id),"
    " (SELECT COALESCE(SUM(amount), 0) FROM insurance_payments WHERE shift_id = s.id),"
    " (SELECT COALESCE(SUM(CASE kind WHEN 'receipt' THEN amount ELSE -amount END), 0)"
    " FROM vouchers WHERE shift_id = s.id AND entry_id IS NOT NULL),"
    " (SELECT COALESCE(SUM(amount), 0) FROM sale_edit_payments WHERE shift_id = s.id AND method = 'cash'),"
    " (SELECT COALESCE(SUM(amount), 0) FROM exchange_releases WHERE shift_id = s.id)";

Result<DrawerTerms> drawer_terms(const Stmt& st, int first) {
  auto at = [&](int k) { return st.i64(first + k); };
  DrawerTerms t;
  t.cash_received = at(0);
  t.cash_refunded = at(1);
  t.customer_cash = at(2);
  t.supplier_cash = at(3);
  t.drawer_expenses = at(4);
  t.deposits_cash = at(5);
  t.drawer_advances = at(6);
  // Columns 6 and 7 are advances paid out and repaid: 500 and 200 leave 300 as money out.
  // Repayments above the payouts give a negative term, which raises the expected cash.
  TRY(sub_from(t.drawer_advances, at(7)));
  t.drawer_salaries = at(8);
  TRY(add_to(t.drawer_salaries, at(9)));
  t.drawer_vouchers = at(10);
  t.edit_cash = at(11);
  t.exchange_cash = at(12);
  return t;
}

// Float 1000, cash received 5000, refunds 300 and expenses 200 give 1000 + 5000 - 300 - 200 =
// 5500. Terms that are already net, such as deposits and vouchers, are added with their sign.
// Overflow is checked at each step, so an intermediate sum out of range fails even if later terms
// would bring it back.
Result<std::int64_t> expected_cash(std::int64_t opening_float, const DrawerTerms& t) {
  std::int64_t e = opening_float;
  TRY(add_to(e, t.cash_received));
  TRY(sub_from(e, t.cash_refunded));
  TRY(add_to(e, t.customer_cash));
  TRY(sub_from(e, t.supplier_cash));
  TRY(sub_from(e, t.drawer_expenses));
  TRY(add_to(e, t.deposits_cash));
  TRY(sub_from(e, t.drawer_advances));
  TRY(sub_from(e, t.drawer_salaries));
  TRY(add_to(e, t.drawer_vouchers));
  TRY(add_to(e, t.edit_cash));
  TRY(sub_from(e, t.exchange_cash));
  return e;
}

// This text is stored with a closed shift and read back by summary_from_json. ordered_json keeps
// the keys as inserted, where the plain json type would sort them, so the order of the assignments
// is the order in the text.
std::string summary_to_json(const DaySummary& s) {
  ojson j = ojson::object();
  j["sales_count"] = s.sales_count;
  j["sales_total"] = s.sales_total;
  j["discount_total"] = s.discount_total;
  j["returns_count"] = s.returns_count;
  j["returns_total"] = s.returns_total;
  j["net_sales"] = s.net_sales;
  j["cost_total"] = s.cost_total;
  j["gross_profit"] = s.gross_profit;
  j["cancelled_count"] = s.cancelled_count;
  j["held_count"] = s.held_count;
  ojson methods = ojson::array();
  for (const auto& m : s.by_method) {
    ojson e = ojson::object();
    e["method"] = m.method;
    e["received"] = m.received;
    e["refunded"] = m.refunded;
    methods.push_back(std::move(e));
  }
  j["by_method"] = std::move(methods);
  j["opening_float"] = s.opening_float;
  j["cash_received"] = s.cash_received;
  j["cash_refunded"] = s.cash_refunded;
  j["cash_rounding"] = s.cash_rounding;
  j["credit_sales"] = s.credit_sales;
  j["customer_payments"] = s.customer_payments;
  j["customer_cash"] = s.customer_cash;
  j["supplier_cash"] = s.supplier_cash;
  j["drawer_expenses"] = s.drawer_expenses;
  j["deposits_cash"] = s.deposits_cash;
  j["drawer_advances"] = s.drawer_advances;
  j["drawer_salaries"] = s.drawer_salaries;
  j["drawer_vouchers"] = s.drawer_vouchers;
  j["edit_cash"] = s.edit_cash;
  j["exchange_cash"] = s.exchange_cash;
  j["expected_cash"] = s.expected_cash;
  ojson cashiers = ojson::array();
  for (const auto& c : s.by_cashier) cashiers.push_back(signals_json(c));
  j["by_cashier"] = std::move(cashiers);
  ojson counts = ojson::array();
  for (const auto& c : s.drawer_counts) {
    ojson e = ojson::object();
    e["id"] = c.id;
    e["kind"] = c.kind;
    e["at"] = c.at;
    e["holder_id"] = opt(c.holder_id);
    e["holder_name"] = c.holder_name;
    e["counted_by_name"] = c.counted_by_name;
    e["expected_cash"] = c.expected_cash;
    e["counted_cash"] = c.counted_cash;
    e["variance"] = c.variance;
    counts.push_back(std::move(e));
  }
  j["drawer_counts"] = std::move(counts);
  return j.dump();
}

// Parses first, checks for duplicates next and reads the fields last. Unknown keys are not
// refused, as the readers look up just the names they need.
Result<DaySummary> summary_from_json(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently, so the keys of each
  // object are tracked while parsing.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // One set per open object, so the same key in a nested object is no duplicate:
    // {"a":1,"b":{"a":2}} passes, {"a":1,"a":2} fails. Objects in an array get a fresh set one
    // after the other.
    if (ev == E::object_start) seen.emplace_back();
    else if (ev == E::object_end && !seen.empty()) seen.pop_back();
    else if (ev == E::key && !seen.empty()) {
      auto key = parsed.get<std::string>();
      if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    // Returning false would make the parser discard the value.
    return true;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end(), cb);
  } catch (const nlohmann::json::exception& e) {
    return fail(CoreError::json(e.what()));
  }
  if (!duplicate.empty()) return fail(CoreError::json("duplicate field `" + duplicate + "`"));
  if (!j.is_object()) return fail(CoreError::json("the summary is not an object"));
  try {
    DaySummary s;
    s.sales_count = req_int(j, "sales_count");
    s.sales_total = req_int(j, "sales_total");
    s.discount_total = req_int(j, "discount_total");
    s.returns_count = req_int(j, "returns_count");
    s.returns_total = req_int(j, "returns_total");
    s.net_sales = req_int(j, "net_sales");
    s.cost_total = req_int(j, "cost_total");
    s.gross_profit = req_int(j, "gross_profit");
    s.cancelled_count = req_int(j, "cancelled_count");
    s.held_count = req_int(j, "held_count");
    for (const auto& m : array_of(j, "by_method", true)) {
      s.by_method.push_back({req_text(m, "method"), req_int(m, "received"), req_int(m, "refunded")});
    }
    s.opening_float = req_int(j, "opening_float");
    s.cash_received = req_int(j, "cash_received");
    s.cash_refunded = req_int(j, "cash_refunded");
    s.cash_rounding = req_int(j, "cash_rounding");
    // Keys from here to exchange_cash may be missing and then read as 0, so a stored text without
    // them still loads.
    s.credit_sales = opt_int0(j, "credit_sales");
    s.customer_payments = opt_int0(j, "customer_payments");
    s.customer_cash = opt_int0(j, "customer_cash");
    s.supplier_cash = opt_int0(j, "supplier_cash");
    s.drawer_expenses = opt_int0(j, "drawer_expenses");
    s.deposits_cash = opt_int0(j, "deposits_cash");
    s.drawer_advances = opt_int0(j, "drawer_advances");
    s.drawer_salaries = opt_int0(j, "drawer_salaries");
    s.drawer_vouchers = opt_int0(j, "drawer_vouchers");
    s.edit_cash = opt_int0(j, "edit_cash");
    s.exchange_cash = opt_int0(j, "exchange_cash");
    // Taken as stored, not recomputed from the terms above.
    s.expected_cash = req_int(j, "expected_cash");
    for (const auto& c : array_of(j, "by_cashier", false)) {
      CashierSignals e;
      e.user_id = nullable_int(c, "user_id");
      e.user_name = req_text(c, "user_name");
      e.sales_count = req_int(c, "sales_count");
      e.sales_total = req_int(c, "sales_total");
      e.cancelled_count = req_int(c, "cancelled_count");
      e.cancelled_total = req_int(c, "cancelled_total");
      e.removed_lines = req_int(c, "removed_lines");
      e.removed_qty = req_int(c, "removed_qty");
      e.removed_value = req_int(c, "removed_value");
      e.drawer_variance = nullable_int(c, "drawer_variance");
      s.by_cashier.push_back(std::move(e));
    }
    for (const auto& c : array_of(j, "drawer_counts", false)) {
      DrawerCount d;
      d.id = req_int(c, "id");
      d.kind = req_text(c, "kind");
      d.at = req_text(c, "at");
      d.holder_id = nullable_int(c, "holder_id");
      d.holder_name = req_text(c, "holder_name");
      d.counted_by_name = req_text(c, "counted_by_name");
      d.expected_cash = req_int(c, "expected_cash");
      d.counted_cash = req_int(c, "counted_cash");
      d.variance = req_int(c, "variance");
      s.drawer_counts.push_back(std::move(d));
    }
    return s;
  } catch (const ReadError& e) {
    return fail(CoreError::json(e.text));
  }
}

Result<std::vector<DrawerCount>> list_drawer_counts(Db& db, std::int64_t shift_id) {
  std::vector<DrawerCount> out;
  TRY(db.each("SELECT id, kind, at, holder_id, holder_name, counted_by_name, expected_cash, "
              "counted_cash, variance FROM drawer_counts WHERE shift_id = ?1 ORDER BY id",
              [&](const Stmt& st) {
                out.push_back({st.i64(0), st.text(1), st.text(2), st.opt_i64(3), st.text(4),
                               st.text(5), st.i64(6), st.i64(7), st.i64(8)});
              },
              shift_id));
  return out;
}

// Sales belong to the shift by shift_id, cancellations and removals by device and time window, so
// an invoice begun in one shift and cancelled in the next counts as cancelled in the next. The
// three queries add into one map, so a user with removals but no sales gets an entry too.
Result<std::vector<CashierSignals>> cashier_signals(Db& db, const DrawerShift& shift) {
  TRY(ShiftWindow w, shift_window(db, shift));
  std::map<std::string, CashierSignals> by_name;
  // The row callbacks return nothing, so the first overflow is kept here, later additions are
  // skipped and the failure is returned after the queries. A Status tests true while there is no
  // error.
  Status sum_err;
  auto add = [&](std::int64_t& to, std::int64_t v) {
    if (sum_err) sum_err = add_to(to, v);
  };
  // Falls back to the creator when completed_by is empty; the id and the name fall back
  // separately.
  TRY(db.each("SELECT COALESCE(completed_by, created_by), COALESCE(completed_by_name, created_by_name), "
              "count(*), COALESCE(SUM(total), 0) FROM invoices "
              "WHERE shift_id = ?1 AND kind = 'sale' AND status = 'completed' GROUP BY 1, 2",
              [&](const Stmt& st) {
                auto& e = signals_entry(by_name, st.opt_i64(0), st.text(1));
                // Added, not assigned, because the rows are grouped by id and name while the entry
                // is by name: ids 4 and 9 under one name with 3 and 2 sales give 5.
                add(e.sales_count, st.i64(2));
                add(e.sales_total, st.i64(3));
              },
              shift.id));
  TRY(db.each("SELECT cancelled_by, cancelled_by_name, count(*), COALESCE(SUM(total), 0) FROM invoices "
              "WHERE status = 'cancelled' AND device = ?1 AND cancelled_at >= ?2 AND cancelled_at < ?3 "
              "GROUP BY 1, 2",
              [&](const Stmt& st) {
                auto& e = signals_entry(by_name, st.opt_i64(0), st.text(1));
                add(e.cancelled_count, st.i64(2));
                add(e.cancelled_total, st.i64(3));
              },
              shift.device, w.from, w.to));
  TRY(db.each("SELECT user_id, user_name, count(*), SUM(qty), SUM(value) FROM sale_removals "
              "WHERE device = ?1 AND at >= ?2 AND at < ?3 GROUP BY 1, 2",
              [&](const Stmt& st) {
                auto& e = signals_entry(by_name, st.opt_i64(0), st.text(1));
                add(e.removed_lines, st.i64(2));
                add(e.removed_qty, st.i64(3));
                add(e.removed_value, st.i64(4));
              },
              shift.device, w.from, w.to));
  TRY(sum_err);
  std::vector<CashierSignals> out;
  out.reserve(by_name.size());
  for (auto& [_, e] : by_name) out.push_back(std::move(e));
  return out;
}

// The figures come in stages: invoice totals, window counts, payments per method, drawer terms,
// then the cashier signals with the drawer counts folded in. These are separate statements, so a
// caller that needs them to agree runs this inside a transaction, as close_shift does.
Result<DaySummary> compute_day_summary(Db& db, std::int64_t shift_id) {
  TRY(DrawerShift shift, shift_by_id(db, shift_id));
  DaySummary s;
  std::int64_t sales_cost = 0, returns_cost = 0;
  Status err;
  TRY(db.each("SELECT kind, count(*), COALESCE(SUM(total), 0), COALESCE(SUM(discount_total), 0), "
              "COALESCE(SUM(cost_total), 0), COALESCE(SUM(cash_rounding), 0) FROM invoices "
              "WHERE shift_id = ?1 AND status = 'completed' GROUP BY kind",
              [&](const Stmt& st) {
                // One row per kind; a kind with no invoices gives no row and its figures stay 0.
                // Anything other than 'sale' lands in the returns branch. The returns' discounts
                // are not read, while the rounding is summed over both.
                if (st.text(0) == "sale") {
                  s.sales_count = st.i64(1);
                  s.sales_total = st.i64(2);
                  s.discount_total = st.i64(3);
                  sales_cost = st.i64(4);
                } else {
                  s.returns_count = st.i64(1);
                  s.returns_total = st.i64(2);
                  returns_cost = st.i64(4);
                }
                if (err) err = add_to(s.cash_rounding, st.i64(5));
              },
              shift_id));
  TRY(err);
  // Sales 10000 at cost 6000 and returns 1000 at cost 600 give net sales 9000, cost 5400 and gross
  // profit 3600.
  s.net_sales = s.sales_total;
  TRY(sub_from(s.net_sales, s.returns_total));
  s.cost_total = sales_cost;
  TRY(sub_from(s.cost_total, returns_cost));
  s.gross_profit = s.net_sales;
  TRY(sub_from(s.gross_profit, s.cost_total));

  TRY(ShiftWindow w, shift_window(db, shift));
  TRY(auto cancelled,
      db.one<std::int64_t>("SELECT count(*) FROM invoices WHERE status = 'cancelled' AND device = ?1 "
                           "AND cancelled_at >= ?2 AND cancelled_at < ?3",
                           shift.device, w.from, w.to));
  s.cancelled_count = cancelled.value_or(0);
  // No shift or time limit here: it is the number held on the device at this moment, so a stored
  // summary keeps the number at the close.
  TRY(auto held, db.one<std::int64_t>(
                     "SELECT count(*) FROM invoices WHERE device = ?1 AND status = 'held'", shift.device));
  s.held_count = held.value_or(0);

  // Sales and returns of one method share a row: 300 in and 50 back read as received 300 and
  // refunded 50, not 250. Methods outside the four listed come last.
  TRY(db.each("SELECT p.method, COALESCE(SUM(CASE WHEN i.kind = 'sale' THEN p.amount END), 0), "
              "COALESCE(SUM(CASE WHEN i.kind = 'return' THEN p.amount END), 0) "
              "FROM payments p JOIN invoices i ON i.id = p.invoice_id "
              "WHERE i.shift_id = ?1 AND i.status = 'completed' GROUP BY p.method "
              "ORDER BY CASE p.method WHEN 'cash' THEN 0 WHEN 'card' THEN 1 WHEN 'wallet' THEN 2 "
              "WHEN 'exchange' THEN 3 ELSE 4 END",
              [&](const Stmt& st) { s.by_method.push_back({st.text(0), st.i64(1), st.i64(2)}); },
              shift_id));
  // Every drawer movement of the shift in one statement, through the
  // columns the books read too.
  static const std::string sums =
      "SELECT (SELECT COALESCE(SUM(credit_amount), 0) FROM invoices"
      " WHERE shift_id = s.id AND status = 'completed' AND kind = 'sale'),"
      " (SELECT COALESCE(SUM(amount), 0) FROM customer_credits WHERE shift_id = s.id AND kind = 'payment'), " +
      std::string(kDrawerTermsSql) + " FROM shifts s WHERE s.id = ?1";
  TRY(Stmt st, db.cached(sums));
  TRY(st.bind(shift_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::internal("no drawer sums"));
  s.credit_sales = st.i64(0);
  s.customer_payments = st.i64(1);
  // The terms start at column 2, behind the credit sales and the customer payments of every
  // method; the expected cash takes in just customer_cash, the cash part of those payments.
  TRY(DrawerTerms t, drawer_terms(st, 2));
  // Ends the read before the statements that follow; t already holds the values.
  st.reset();
  s.cash_received = t.cash_received;
  s.cash_refunded = t.cash_refunded;
  s.customer_cash = t.customer_cash;
  s.supplier_cash = t.supplier_cash;
  s.drawer_expenses = t.drawer_expenses;
  s.deposits_cash = t.deposits_cash;
  s.drawer_advances = t.drawer_advances;
  s.drawer_salaries = t.drawer_salaries;
  s.drawer_vouchers = t.drawer_vouchers;
  s.edit_cash = t.edit_cash;
  s.exchange_cash = t.exchange_cash;
  s.opening_float = shift.opening_float;
  TRY(s.expected_cash, expected_cash(shift.opening_float, t));

  TRY(s.by_cashier, cashier_signals(db, shift));
  TRY(s.drawer_counts, list_drawer_counts(db, shift_id));
  // Counts are matched to signals by the holder's name, not id: the signals
  // are keyed by name too.
  for (const auto& c : s.drawer_counts) {
    CashierSignals* hit = nullptr;
    for (auto& e2 : s.by_cashier) {
      if (e2.user_name == c.holder_name) {
        hit = &e2;
        break;
      }
    }
    // A holder with two stretches of -50 and +20 ends at -30. The first count turns an empty
    // variance into a number. A holder without sales, cancellations or removals gets a new entry
    // at the end, behind the names in byte order, and a later count under that name finds it.
    if (hit) {
      std::int64_t v = hit->drawer_variance.value_or(0);
      TRY(add_to(v, c.variance));
      hit->drawer_variance = v;
    } else {
      CashierSignals fresh;
      fresh.user_id = c.holder_id;
      fresh.user_name = c.holder_name;
      fresh.drawer_variance = c.variance;
      s.by_cashier.push_back(std::move(fresh));
    }
  }
  return s;
}

Result<ShiftWithSummary> shift_summary(Db& db, std::int64_t shift_id) {
  TRY(DrawerShift shift, shift_by_id(db, shift_id));
  TRY(auto stored, db.one<std::string>("SELECT summary FROM shifts WHERE id = ?1", shift_id));
  // close_shift is what writes the summary, so a shift without one is computed live and its
  // figures can still change between calls.
  if (!stored) {
    TRY(DaySummary live, compute_day_summary(db, shift_id));
    return ShiftWithSummary{std::move(shift), std::move(live)};
  }
  // A stored text that fails to read is reported, not replaced by live figures, which could differ
  // from those at the close.
  TRY(DaySummary s, summary_from_json(*stored));
  return ShiftWithSummary{std::move(shift), std::move(s)};
}

Result<bool> can_see_expected_cash(Db& db, const Actor& actor) {
  // The owner is answered before the setting is read; other roles follow blind_close.
  if (actor.role == Role::Owner) return true;
  TRY(auto sales, settings::load_sales_settings(db));
  return !sales.blind_close;
}

}  // namespace tarvo::shifts
