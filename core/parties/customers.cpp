/*
 * Keeps customer records and what customers owe. Each read builds its customer from one shared
 * column list whose balance is summed by SQL at that moment, so no balance is stored here. Debts
 * are completed credit sales and opening entries, while payments and returns are credits, and
 * `allocate_credits` ties the two together by writing allocation rows. Open debts, aging and the
 * debtors report are worked out from those rows, so code that adds a credit must allocate it
 * before they show it. Input is validated into field errors before a write, and creating, updating
 * and taking a payment each run their writes in one transaction.
 */
#include "core/parties/customers.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/cash/shifts.h"
#include "core/cash/vouchers.h"
#include "core/files/excel.h"
#include "core/parties/balance.h"
#include "core/parties/payment_checks.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"
#include "core/store/idempotency.h"

namespace tarvo::customers {
namespace {

namespace chr = std::chrono;
using nlohmann::json;

constexpr std::string_view kMissing = "العميل ده مش موجود.";
using idempotency::kKeyReused;

// The order is a contract with `map_row`, which reads by position: 5 is created_at, 6 the price
// tier and 7 the balance. The balance expression refers to `c.id`, so a query using these columns
// must alias customers as `c`.
constexpr std::string_view kColumns =
    "c.id, c.name, c.phone, c.credit_limit, c.note, c.created_at, c.price_tier, " TARVO_CUSTOMER_BALANCE;

// Blank input means retail, so a form that leaves the tier out still validates; any other unknown
// text gives nullopt, which the caller turns into a field error.
std::optional<PriceTier> parse_tier(std::string_view s) {
  if (s.empty() || s == "retail") return PriceTier::Retail;
  if (s == "half_wholesale") return PriceTier::HalfWholesale;
  if (s == "wholesale") return PriceTier::Wholesale;
  return std::nullopt;
}

// Must be rebuilt whenever the name or phone changes, since `list` matches this stored key and not
// the name. It goes through the same `name_key` as the typed query, so both sides are folded
// alike.
std::string search_text(std::string_view name, std::string_view phone) {
  return text::name_key(std::string(name) + " " + std::string(phone));
}

// A missing limit is written as null, which keeps "no limit" apart from a limit of 0 in the audit
// trail.
json limit_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Puts a backslash before the LIKE wildcards and before the backslash itself, so typed text
// matches literally: `50%` becomes `50\%`. It works only with a pattern that declares ESCAPE '\',
// as the search in `list` does.
std::string escape_like(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// The prefix must not be empty: an empty one matches forever and erases nothing, so the loop would
// not end.
std::string strip_prefix_repeats(std::string s, std::string_view p) {
  while (s.size() >= p.size() && std::string_view(s).substr(0, p.size()) == p) s.erase(0, p.size());
  return s;
}

// Counts calendar days in Cairo, not spans of 24 hours: a sale late yesterday evening is one day
// old this morning. An unreadable time, such as the empty text standing for a null completed_at,
// counts as 0, and so does a date after `today`.
std::int64_t age_days(std::string_view at, Date today) {
  auto t = time::parse_rfc3339(at);
  if (!t) return 0;
  const Date d = time::cairo_date(chr::floor<chr::milliseconds>(t->utc));
  const auto days = (chr::sys_days(today) - chr::sys_days(d)).count();
  return days < 0 ? 0 : days;
}

// The bounds are inclusive: 30 days is still current, 31 and 60 fall in the middle bucket, 61 is
// over 60. `bucket` is a reference, so the checked sum lands in the aging itself, and a failed
// addition is passed on to the caller.
Status add_to(Aging& a, const OpenDebt& d) {
  std::int64_t& bucket = d.age_days <= 30 ? a.current : d.age_days <= 60 ? a.days_31_60 : a.over_60;
  TRY(bucket, money::add(bucket, d.due));
  return {};
}

// Both halves yield the seven columns `debt_row` expects, the first being 1 for an opening entry
// and 0 for a sale. Rows come oldest first, and at the same time an opening entry precedes a sale,
// then the lower id wins. `allocate_credits` pays debts in this order, so changing it changes
// which debt a payment settles.
constexpr std::string_view kDebtsSql = R"(
SELECT 0, i.id, i.number, COALESCE(i.completed_at, ''), i.credit_amount,
       COALESCE((SELECT SUM(a.amount) FROM credit_allocations a WHERE a.invoice_id = i.id), 0), 'sale'
  FROM invoices i
 WHERE i.customer_id = ?1 AND i.kind = 'sale' AND i.status = 'completed' AND i.credit_amount > 0
UNION ALL
SELECT 1, o.id, NULL, o.at, o.amount,
       COALESCE((SELECT SUM(a.amount) FROM opening_allocations a WHERE a.opening_id = o.id), 0), o.kind
  FROM opening_balances o
 WHERE o.customer_id = ?1
ORDER BY 4 ASC, 1 DESC, 2 ASC
)";

// `base` is the position of the first debt column: 0 for `kDebtsSql`, 1 for the query of
// `list_debtors`, which puts the customer id in front.
DebtRow debt_row(const Stmt& st, int base = 0) {
  return DebtRow{st.i64(base) == 1, st.i64(base + 1), st.opt_i64(base + 2), st.text(base + 3),
                 st.i64(base + 4), st.i64(base + 5), st.text(base + 6)};
}

}  // namespace

// The reverse of `parse_tier`, and the text stored in the price_tier column. The two must agree,
// or a saved tier could not be sent back through validation.
std::string_view tier_key(PriceTier t) {
  switch (t) {
    case PriceTier::Retail: return "retail";
    case PriceTier::HalfWholesale: return "half_wholesale";
    case PriceTier::Wholesale: return "wholesale";
  }
  return "retail";
}

// ---- Records ----

Result<Customer> map_row(const Stmt& st) {
  // The fields are not in column order: the tier (6) and the balance (7) come before created_at
  // (5).
  return Customer{st.i64(0),  st.text(1), st.text(2), st.opt_i64(3),
                  st.text(4), st.text(6), st.i64(7),  st.text(5)};
}

Result<Customer> get(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kColumns) +
                         " FROM customers c WHERE c.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kMissing)));
  return map_row(st);
}

// Returns the name even when it is refused, so validation can go on to the other fields; the
// caller must check `fields` before using it. Spaces are collapsed first, so a name of spaces
// alone counts as empty, and the limit counts code points, because an Arabic letter takes more
// than one byte in UTF-8.
std::string checked_name(std::vector<FieldError>& fields, std::string_view typed) {
  std::string name = text::collapse_spaces(typed);
  if (name.empty()) {
    error::push_field(fields, "name", "اكتب اسم العميل.");
  } else if (text::code_points(name) > 80) {
    error::push_field(fields, "name", "الاسم طويل أوي (80 حرف بالكتير).");
  }
  return name;
}

// The length is measured on the text as typed, before cleaning, so characters that cleaning would
// drop still count towards the 300.
std::string checked_note(std::vector<FieldError>& fields, std::string_view typed) {
  if (text::code_points(typed) > 300) {
    error::push_field(fields, "note", "الملاحظة طويلة أوي (300 حرف بالكتير).");
  }
  return text::clean(typed);
}

// Gathers the problems of all the fields and fails once at the end, so the form can mark them
// together; only a database failure returns early. `own_id` is the customer being edited, or
// nullopt for a new one.
Result<ValidatedCustomer> validate_input(Db& db, const CustomerInput& in,
                                         std::optional<std::int64_t> own_id) {
  std::vector<FieldError> fields;
  ValidatedCustomer v;
  v.name = checked_name(fields, in.name);
  if (!text::trim(in.phone).empty()) {
    auto phone = error::collect_field(fields, "phone", text::normalize_mobile(in.phone));
    if (phone) {
      v.phone = *phone;
      // Looks up the normalized number, the form in which phones are stored, so another way of
      // typing the same number still finds its holder.
      TRY(Stmt st, db.cached("SELECT id, name FROM customers WHERE phone = ?1"));
      TRY(st.bind(v.phone));
      TRY(bool row, st.next());
      // The customer's own row is no clash when saving an unchanged phone. For a new customer the
      // comparison is with 0, so a row with an ordinary id is a clash.
      if (row && st.i64(0) != own_id.value_or(0)) {
        error::push_field(fields, "phone",
                          fmt::format("الرقم ده متسجل للعميل «{}». افتح حسابه بدل ما تعمل واحد جديد.",
                                      st.text(1)));
      }
    }
  }
  // Blank skips parsing, because a blank limit is a valid choice and not a bad amount; "0" is
  // parsed like any other amount.
  if (!text::trim(in.credit_limit).empty()) {
    v.credit_limit = error::collect_field(
        fields, "credit_limit", money::parse_amount_field(in.credit_limit, "credit_limit", "حد الآجل"));
  }
  v.note = checked_note(fields, in.note);
  if (auto tier = parse_tier(text::trim(in.price_tier))) {
    v.price_tier = *tier;
  } else {
    error::push_field(fields, "price_tier", "اختار تصنيف العميل: قطاعي، نص جملة أو جملة.");
  }
  TRY(error::check_fields(fields));
  return v;
}

// Opens no transaction, so the caller must hold one to keep the row and its audit entry together.
// The price tier is not written here; `create` sets it in a second statement.
Result<std::int64_t> insert(Db& db, const Actor& actor, std::string_view name,
                            std::string_view phone, std::optional<std::int64_t> credit_limit,
                            std::string_view note) {
  const std::string now = time::now_rfc3339();
  TRY(db.exec("INSERT INTO customers (name, phone, search_text, credit_limit, note, created_at, "
              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
              name, phone, search_text(name, phone), credit_limit, note, now));
  // Read straight after the insert: another insert on this connection, such as one made while
  // recording the audit entry, would replace the value.
  const std::int64_t id = db.last_insert_rowid();
  TRY(audit::record(db, actor, "customer.created", "customer", std::to_string(id),
                    json{{"name", name}, {"credit_limit", limit_json(credit_limit)}}));
  return id;
}

// Adding a customer needs no right over limits, but choosing the limit does. With that right a
// blank limit stays unset. Without it, and with a shop default of 500, blank becomes 500, a typed
// 500 passes and 600 is denied.
Result<Customer> create(Db& db, const Actor& actor, const CustomerInput& in) {
  TRY(ValidatedCustomer v, validate_input(db, in, std::nullopt));
  TRY(bool may_set, permissions::is_granted(db, actor, Permission::SetCreditLimits));
  if (!may_set) {
    TRY(auto sales, settings::load_sales_settings(db));
    if (text::trim(in.credit_limit).empty()) {
      v.credit_limit = sales.default_credit_limit;
    } else if (!sales.default_credit_limit || v.credit_limit != sales.default_credit_limit) {
      // With no shop default there is no limit this actor may type, so any typed amount ends here.
      return fail(CoreError::permission_denied(Permission::SetCreditLimits));
    }
  }
  TRY(Tx tx, db.begin());
  TRY(std::int64_t id, insert(db, actor, v.name, v.phone, v.credit_limit, v.note));
  // `insert` leaves the tier out, so it is set within the same transaction; no other connection
  // sees the customer without it.
  TRY(db.exec("UPDATE customers SET price_tier = ?1 WHERE id = ?2", tier_key(v.price_tier), id));
  TRY(tx.commit());
  return get(db, id);
}

// Replaces the whole record, so a field left blank is cleared and not kept, and a blank tier
// becomes retail. The old record is read first, both to refuse an unknown id and to tell what
// changed.
Result<Customer> update(Db& db, const Actor& actor, std::int64_t id, const CustomerInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageCustomers));
  TRY(Customer old, get(db, id));
  TRY(ValidatedCustomer v, validate_input(db, in, id));
  // Compares optionals, so removing a limit is a change too: from 500 to blank needs the right
  // over limits, while saving 500 again does not.
  const bool limit_changed = v.credit_limit != old.credit_limit;
  if (limit_changed) TRY(permissions::require(db, actor, Permission::SetCreditLimits));
  TRY(Tx tx, db.begin());
  TRY(db.exec("UPDATE customers SET name = ?1, phone = ?2, search_text = ?3, credit_limit = ?4, "
              "note = ?5, updated_at = ?6, price_tier = ?7 WHERE id = ?8",
              v.name, v.phone, search_text(v.name, v.phone), v.credit_limit, v.note,
              time::now_rfc3339(), tier_key(v.price_tier), id));
  const bool phone_changed = v.phone != old.phone;
  // Only a new limit or phone is recorded. The entry holds both values of the limit, but for the
  // phone just the fact that it changed.
  if (limit_changed || phone_changed) {
    TRY(audit::record(db, actor, "customer.updated", "customer", std::to_string(id),
                      json{{"name", v.name},
                           {"credit_limit",
                            json{{"from", limit_json(old.credit_limit)}, {"to", limit_json(v.credit_limit)}}},
                           {"phone_changed", phone_changed}}));
  }
  TRY(tx.commit());
  return get(db, id);
}

// A phone that cannot be normalized gives an empty result, not an error, the same answer as a
// number nobody has. Only a database failure makes this fail.
Result<std::optional<Customer>> find_by_phone(Db& db, std::string_view phone) {
  auto canonical = text::normalize_mobile(phone);
  if (!canonical) return std::optional<Customer>();
  TRY(Stmt st, db.cached(std::string("SELECT ") + std::string(kColumns) +
                         " FROM customers c WHERE c.phone = ?1"));
  TRY(st.bind(*canonical));
  TRY(bool row, st.next());
  if (!row) return std::optional<Customer>();
  TRY(Customer c, map_row(st));
  return std::optional<Customer>(std::move(c));
}

// Compares folded keys, so names that differ only in what `name_key` evens out count as the same.
// The key is computed for each row in code, which means a walk over the whole table. Ids come in
// ascending order, and a name with an empty key matches nobody.
Result<std::vector<std::int64_t>> ids_with_name(Db& db, std::string_view name) {
  const std::string key = text::name_key(name);
  std::vector<std::int64_t> out;
  if (key.empty()) return out;
  TRY(db.each("SELECT id, name FROM customers ORDER BY id", [&](const Stmt& st) {
    if (text::name_key(st.text(1)) == key) out.push_back(st.i64(0));
  }));
  return out;
}

// Works in three steps: count the matches of the search, find the page's ids in order, then read
// those customers in full. The balance filter applies only from the second step on.
Result<CustomerPage> list(Db& db, const CustomerListQuery& query, Date today) {
  CustomerPage page;
  // No page size means 50, 0 becomes 1 and the ceiling is 200. Page numbers start at 1, and 0 is
  // read as 1, which keeps `page - 1` below from wrapping round.
  page.per_page = !query.per_page ? 50 : *query.per_page == 0 ? 1 : std::min<std::uint32_t>(*query.per_page, 200);
  page.page = query.page.value_or(1) == 0 ? 1 : query.page.value_or(1);
  const std::string key = escape_like(text::name_key(query.q));
  // Cuts the country code and leading zeros so that local and international spellings meet:
  // `01001234567` and `00201001234567` both become `1001234567`, which is then looked for anywhere
  // in the stored phone. The longest prefix goes first, since stripping zeros first would leave
  // `20` in front.
  std::string digits = text::digits_only(text::normalize_digits(query.q));
  digits = strip_prefix_repeats(std::move(digits), "0020");
  digits = strip_prefix_repeats(std::move(digits), "20");
  digits = strip_prefix_repeats(std::move(digits), "0");
  // Start of the Cairo day 30 days back, which agrees with `age_days`. With today at 31 March the
  // cutoff is the start of 1 March: a debt of that day is 30 days old and not overdue, one from
  // the day before is 31 days old and is.
  const std::string cutoff =
      time::cairo_day_start_utc(Date{chr::sys_days(today) - chr::days(30)});

  // The filter is one of three fixed clauses, never text from the request.
  std::string_view filter = "";
  if (query.filter == CustomerFilter::Owing) filter = " AND m.balance > 0";
  if (query.filter == CustomerFilter::Overdue) {
    filter = R"( AND m.balance > 0 AND (
      EXISTS (SELECT 1 FROM invoices i WHERE i.customer_id = m.id AND i.kind = 'sale'
              AND i.status = 'completed' AND i.credit_amount > 0 AND i.completed_at < ?3
              AND i.credit_amount > COALESCE((SELECT SUM(a.amount) FROM credit_allocations a
                                              WHERE a.invoice_id = i.id), 0))
      OR EXISTS (SELECT 1 FROM opening_balances o WHERE o.customer_id = m.id AND o.at < ?3
              AND o.amount > COALESCE((SELECT SUM(a.amount) FROM opening_allocations a
                                       WHERE a.opening_id = o.id), 0))))";
  }
  // An empty key matches every customer. The phone branch needs its own test for empty digits,
  // because LIKE '%%' would match any phone and a search by name would return everybody. The
  // digits hold no wildcards, so only the key is escaped.
  constexpr std::string_view kMatches =
      " WHERE ?1 = '' OR c.search_text LIKE '%' || ?1 || '%' ESCAPE '\\' "
      "OR (?2 <> '' AND c.phone LIKE '%' || ?2 || '%')";
  TRY(auto matching, db.one<std::int64_t>("SELECT COUNT(*) FROM customers c" + std::string(kMatches),
                                          key, digits));
  // A search of a few customers sums each one's balance, as the till's
  // customer picker asks; many take every balance from one grouped pass,
  // cheaper than three sums for each.
  constexpr std::int64_t kSummedEach = 2000;
  // Both forms give `m` the same columns, so the rest of the query does not care which was chosen.
  // The grouped form uses a LEFT JOIN with COALESCE, as a customer without credit sales, openings
  // or credits has no row in `b` and must show 0.
  const bool grouped = matching.value_or(0) > kSummedEach;
  const std::string base =
      (grouped ? std::string(parties::kCustomerBalancesCte) + ", " : std::string("WITH ")) +
      "m AS (SELECT c.id, c.name, " +
      (grouped ? std::string("COALESCE(b.balance, 0)") : std::string(TARVO_CUSTOMER_BALANCE)) +
      " AS balance FROM customers c" + (grouped ? " LEFT JOIN b ON b.id = c.id" : "") +
      std::string(kMatches) + ") ";
  // The condition is always true for the bound cutoff; it is there to keep parameter 3 in the
  // text. The separate count binds three values, and with the owing filter nothing else would
  // mention the third.
  const std::string where = std::string(" WHERE ?3 = ?3") + std::string(filter);
  // Widened before multiplying, so a huge page number cannot overflow 32 bits. Page 3 of 50 starts
  // at offset 100.
  const std::int64_t offset = static_cast<std::int64_t>(page.page - 1) * page.per_page;
  const bool all = query.filter == CustomerFilter::All;
  page.total = matching.value_or(0);
  if (page.total <= offset) return page;
  // The order is sorted on the ids alone and the page's rows read after:
  // sorting every customer's whole row made a deep page several times the
  // first. A filter's count rides on the page (taken before the limit); a
  // page past its end counts apart.
  json ids = json::array();
  // Without a filter the total is already the number of matches. With one it is known only once a
  // row carries it, so an empty page leaves this false and the count is asked for apart.
  bool counted = all;
  // Customers who owe come first, then by name. The id breaks ties between equal names; without it
  // a customer could appear on two pages or on none.
  TRY(db.each(base + (all ? "SELECT m.id, 0 FROM m" : "SELECT m.id, count(*) OVER () FROM m") + where +
                  " ORDER BY (m.balance > 0) DESC, m.name, m.id LIMIT ?4 OFFSET ?5",
              [&](const Stmt& st) {
                ids.push_back(st.i64(0));
                if (!all) page.total = st.i64(1);
                counted = true;
              },
              key, digits, cutoff, static_cast<std::int64_t>(page.per_page), offset));
  if (!counted) {
    TRY(auto total, db.one<std::int64_t>(base + "SELECT COUNT(*) FROM m" + where, key, digits, cutoff));
    page.total = total.value_or(0);
  }
  if (ids.empty()) return page;
  std::map<std::int64_t, Customer> rows;
  // The ids travel as one JSON array in a single parameter, so the statement's text stays the same
  // whatever the page size.
  TRY(db.each(std::string("SELECT ") + std::string(kColumns) +
                  " FROM customers c WHERE c.id IN (SELECT value FROM json_each(?1))",
              [&](const Stmt& st) -> Status {
                TRY(Customer c, map_row(st));
                rows.emplace(c.id, std::move(c));
                return {};
              },
              ids.dump()));
  // The IN query promises no order, so the rows are put back in the order of `ids`. An id whose
  // row was not found is passed over.
  for (const auto& id : ids) {
    auto it = rows.find(id.get<std::int64_t>());
    if (it != rows.end()) page.items.push_back(std::move(it->second));
  }
  return page;
}

// Builds the workbook but records nothing; `record_export` is a separate step, so a caller that
// uses this directly must call it too.
Result<ExportFile> export_file(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::ExportCustomers));
  std::vector<Customer> people;
  TRY(db.each(std::string("SELECT ") + std::string(kColumns) + " FROM customers c ORDER BY c.name",
              [&](const Stmt& st) -> Status {
                TRY(Customer c, map_row(st));
                people.push_back(std::move(c));
                return {};
              }));
  TRY(excel::Workbook wb, excel::Workbook::create());
  TRY(excel::Sheet sheet, wb.add_sheet("العملاء"));
  TRY(sheet.right_to_left());
  excel::FormatStyle bold_style;
  bold_style.bold = true;
  TRY(excel::Format bold, wb.add_format(bold_style));
  const std::string_view headers[] = {"الاسم", "التليفون", "حد الآجل", "الحساب", "ملاحظات"};
  for (std::uint16_t col = 0; col < 5; ++col) TRY(sheet.write_string(0, col, headers[col], bold));
  // Row 0 holds the headers, so the first customer goes in row 1.
  std::uint32_t row = 1;
  for (const auto& c : people) {
    // Every value is text, so a name starting with "=" never becomes a formula.
    TRY(sheet.write_string(row, 0, c.name));
    TRY(sheet.write_string(row, 1, c.phone));
    // An empty cell means no limit, which a written zero would confuse with a limit of 0.
    TRY(sheet.write_string(row, 2, c.credit_limit ? money::format_plain(*c.credit_limit) : ""));
    TRY(sheet.write_string(row, 3, money::format_plain(c.balance)));
    TRY(sheet.write_string(row, 4, c.note));
    ++row;
  }
  TRY(sheet.set_column_width(0, 28));
  TRY(sheet.set_column_width(1, 16));
  TRY(std::vector<std::uint8_t> bytes, wb.save());
  return ExportFile{std::move(bytes), people.size()};
}

Status record_export(Db& db, const Actor& actor, const ExportFile& file) {
  TRY(audit::record(db, actor, "customers.exported", "customer", "*",
                    json{{"count", file.count}}));
  return {};
}

// The workbook is finished before the export is recorded, so a failed build leaves no entry, and
// the bytes are handed out only once the recording has succeeded.
Result<std::vector<std::uint8_t>> export_excel(Db& db, const Actor& actor) {
  TRY(ExportFile file, export_file(db, actor));
  TRY(record_export(db, actor, file));
  return std::move(file.bytes);
}

// ---- Debts, credits and allocation ----

Result<std::vector<DebtRow>> list_debts(Db& db, std::int64_t customer_id) {
  std::vector<DebtRow> out;
  TRY(db.each(kDebtsSql, [&](const Stmt& st) {
    DebtRow d = debt_row(st);
    if (d.allocated < d.amount) out.push_back(std::move(d));
  }, customer_id));
  return out;
}

// Spreads what is left of each credit over the open debts. With debts of 100 and 50, a credit of
// 120 pays the first in full and 20 of the second, leaving 30 open. Remainders come from the
// stored allocations, so a second run adds nothing. Money left when no debt is open stays on the
// credit for a later call. It opens no transaction, so the caller must hold one, or a failure
// midway could leave part of the allocations.
Status allocate_credits(Db& db, std::int64_t customer_id) {
  TRY(std::vector<DebtRow> debts, list_debts(db, customer_id));
  if (debts.empty()) return {};
  struct Credit {
    std::int64_t id;
    std::int64_t remainder;
    std::optional<std::int64_t> returned_sale;
  };
  std::vector<Credit> credits;
  // Credits are taken in order of id, so the earliest recorded is used up first. The third column
  // is the sale that a return refers to, and null for other kinds.
  TRY(db.each(R"(
SELECT k.id,
       k.amount - COALESCE((SELECT SUM(a.amount) FROM credit_allocations a WHERE a.credit_id = k.id), 0)
                - COALESCE((SELECT SUM(a.amount) FROM opening_allocations a WHERE a.credit_id = k.id), 0),
       CASE WHEN k.kind = 'return' THEN (SELECT r.reference_invoice_id FROM invoices r WHERE r.id = k.invoice_id) END
  FROM customer_credits k WHERE k.customer_id = ?1 ORDER BY k.id)",
              [&](const Stmt& st) { credits.push_back({st.i64(0), st.i64(1), st.opt_i64(2)}); },
              customer_id));
  const std::string now = time::now_rfc3339();
  // Open amounts by the same index as `debts`, lowered as credits are spent, so a later credit
  // sees what earlier ones in this run have paid.
  std::vector<std::int64_t> open(debts.size());
  for (std::size_t i = 0; i < debts.size(); ++i) open[i] = debts[i].amount - debts[i].allocated;
  for (Credit& c : credits) {
    if (c.remainder <= 0) continue;
    std::vector<std::size_t> order(debts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (c.returned_sale) {
      // A return first pays off the sale it came from, then the rest by age. The stable partition
      // keeps oldest-first order among the others. If that sale is already paid it is not in
      // `debts`, and the order stays as it was.
      std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
        return !debts[i].is_opening && debts[i].id == *c.returned_sale;
      });
    }
    for (std::size_t i : order) {
      if (c.remainder == 0) break;
      if (open[i] == 0) continue;
      // The smaller of the two, so neither the debt nor the credit can go below zero.
      const std::int64_t share = std::min(open[i], c.remainder);
      if (debts[i].is_opening) {
        TRY(db.exec("INSERT INTO opening_allocations (credit_id, opening_id, amount, created_at) "
                    "VALUES (?1, ?2, ?3, ?4)", c.id, debts[i].id, share, now));
      } else {
        TRY(db.exec("INSERT INTO credit_allocations (credit_id, invoice_id, amount, created_at) "
                    "VALUES (?1, ?2, ?3, ?4)", c.id, debts[i].id, share, now));
      }
      open[i] -= share;
      c.remainder -= share;
    }
  }
  return {};
}

// Stores the return as a credit and allocates it at once. `return_invoice_id` is the return's own
// invoice; `allocate_credits` follows its reference to the original sale. A zero amount writes
// nothing. The caller must hold the transaction, as this makes several writes.
Status record_return_credit(Db& db, const Actor& actor, std::int64_t customer_id,
                            std::int64_t return_invoice_id, std::int64_t amount) {
  if (amount == 0) return {};
  TRY(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, invoice_id, device, user_id, "
              "user_name, created_at) VALUES (?1, 'return', ?2, ?3, ?4, ?5, ?6, ?7)",
              customer_id, amount, return_invoice_id, actor.device, actor.user_id,
              actor.user_name, time::now_rfc3339()));
  return allocate_credits(db, customer_id);
}

// Keeps the order of the rows, and fills just one of `opening_id` and `invoice_id` in each debt,
// which is how a reader tells the two apart.
std::vector<OpenDebt> map_open_debts(const std::vector<DebtRow>& rows, Date today) {
  std::vector<OpenDebt> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    OpenDebt d;
    (r.is_opening ? d.opening_id : d.invoice_id) = r.id;
    d.number = r.number;
    d.completed_at = r.at;
    d.amount = r.amount;
    d.paid = r.allocated;
    d.due = r.amount - r.allocated;
    d.age_days = age_days(r.at, today);
    d.kind = r.kind;
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<OpenDebt>> open_debts(Db& db, std::int64_t customer_id, Date today) {
  TRY(auto rows, list_debts(db, customer_id));
  return map_open_debts(rows, today);
}

// Takes debts already loaded, so `list_debtors` can age each customer without another query.
Result<Aging> aging_of(const std::vector<OpenDebt>& debts) {
  Aging a;
  for (const auto& d : debts) TRY(add_to(a, d));
  return a;
}

Result<Aging> aging(Db& db, std::int64_t customer_id, Date today) {
  TRY(auto debts, open_debts(db, customer_id, today));
  return aging_of(debts);
}

// Reads debts for all customers, then the customers who still owe, and joins them in memory. Sums
// are checked additions, so a failed one fails the whole list and no wrong total is returned.
Result<DebtorList> list_debtors(Db& db, Date today) {
  // Every customer's debts in one pass; supplier rows (no customer) are no
  // candidates. The credit sales come from their partial index (speed_indexes.sql),
  // named: with the statistics a shop gathers the planner takes the status
  // index instead and walks every completed sale.
  std::map<std::int64_t, std::vector<DebtRow>> by_customer;
  // The columns and order are those of `kDebtsSql` moved one place by the customer id, so the two
  // must be changed together.
  TRY(db.each(R"(
SELECT i.customer_id, 0, i.id, i.number, COALESCE(i.completed_at, ''), i.credit_amount,
       COALESCE((SELECT SUM(a.amount) FROM credit_allocations a WHERE a.invoice_id = i.id), 0), 'sale'
  FROM invoices i INDEXED BY invoices_credit_sales
 WHERE i.customer_id IS NOT NULL AND i.kind = 'sale' AND i.status = 'completed' AND i.credit_amount > 0
UNION ALL
SELECT o.customer_id, 1, o.id, NULL, o.at, o.amount,
       COALESCE((SELECT SUM(a.amount) FROM opening_allocations a WHERE a.opening_id = o.id), 0), o.kind
  FROM opening_balances o
 WHERE o.customer_id IS NOT NULL
ORDER BY 1 ASC, 5 ASC, 2 DESC, 3 ASC)",
              [&](const Stmt& st) {
                DebtRow d = debt_row(st, 1);
                // Creates the customer's entry even when the debt turns out to be paid, so the map
                // may hold empty lists, which the loops below skip.
                auto& list = by_customer[st.i64(0)];
                if (d.allocated < d.amount) list.push_back(std::move(d));
              }));
  json ids = json::array();
  for (const auto& [id, debts] : by_customer) {
    if (!debts.empty()) ids.push_back(id);
  }
  std::map<std::int64_t, Customer> people;
  TRY(db.each(std::string("SELECT ") + std::string(kColumns) +
                  " FROM customers c WHERE c.id IN (SELECT value FROM json_each(?1))",
              [&](const Stmt& st) -> Status {
                TRY(Customer c, map_row(st));
                people.emplace(c.id, std::move(c));
                return {};
              },
              ids.dump()));
  DebtorList out;
  for (const auto& [id, debts] : by_customer) {
    if (debts.empty()) continue;
    auto person = people.find(id);
    // A debt without its customer fails the report; leaving it out would make the totals too low
    // without a sign.
    if (person == people.end()) return fail(CoreError::not_found(std::string(kMissing)));
    const auto open = map_open_debts(debts, today);
    Debtor row{person->second, {}, 0, static_cast<std::int64_t>(open.size())};
    TRY(row.aging, aging_of(open));
    for (const auto& d : open) row.oldest_days = std::max(row.oldest_days, d.age_days);
    TRY(out.totals.current, money::add(out.totals.current, row.aging.current));
    TRY(out.totals.days_31_60, money::add(out.totals.days_31_60, row.aging.days_31_60));
    TRY(out.totals.over_60, money::add(out.totals.over_60, row.aging.over_60));
    out.rows.push_back(std::move(row));
  }
  // Added up before sorting, because the comparison cannot return a failure from a checked sum.
  std::vector<std::int64_t> due(out.rows.size());
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    const auto& a = out.rows[i].aging;
    TRY(due[i], money::add(a.current, a.days_31_60));
    TRY(due[i], money::add(due[i], a.over_60));
  }
  std::vector<std::size_t> order(out.rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The oldest debt decides first and the amount only breaks ties: 100 owed for 45 days comes
  // before 900 owed for 40. Indexes are sorted and not the rows, since `due` is matched to the
  // rows by position. Full ties stay in order of customer id, as the map gave them.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (out.rows[a].oldest_days != out.rows[b].oldest_days)
      return out.rows[a].oldest_days > out.rows[b].oldest_days;
    return due[a] > due[b];
  });
  std::vector<Debtor> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(out.rows[i]));
  out.rows = std::move(sorted);
  return out;
}

// Tests the balance as it would be after adding `added`. With a limit of 1000 and a balance of
// 900, adding 100 passes and 101 needs the owner. No limit means no check, while a limit of 0
// stops any balance above zero. An empty result means no approval was needed, which differs from
// an approval given.
Result<std::optional<overrides::Approval>> check_credit_limit(
    Db& db, const Actor& actor, std::int64_t customer_id, std::int64_t added,
    std::optional<std::string_view> owner_pin) {
  TRY(Customer c, get(db, customer_id));
  TRY(std::int64_t after, money::add(c.balance, added));
  if (!c.credit_limit || after <= *c.credit_limit) return std::optional<overrides::Approval>();
  std::string reason = fmt::format("بيع آجل لـ {} فوق حد الآجل: الحد {} ج.م، والحساب هيبقى {} ج.م",
                                   c.name, money::format_plain(*c.credit_limit),
                                   money::format_plain(after));
  // A blank PIN counts as none and leads to the request for an override; a PIN that fails
  // verification returns that failure instead.
  if (owner_pin && !text::trim(*owner_pin).empty()) {
    TRY(std::string owner, overrides::verify_owner_pin(db, actor, *owner_pin));
    return std::optional<overrides::Approval>(overrides::Approval{owner, true});
  }
  return fail(CoreError::override_required(Permission::CreditBeyondLimit, std::move(reason)));
}

// ---- Payments ----

Result<PaymentReceipt> payment_receipt(Db& db, std::int64_t credit_id) {
  TRY(Stmt st, db.prepare("SELECT customer_id, amount, method FROM customer_credits WHERE id = ?1"));
  TRY(st.bind(credit_id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found("الدفعة دي مش موجودة."));
  PaymentReceipt r;
  r.credit_id = credit_id;
  const std::int64_t customer_id = st.i64(0);
  r.amount = st.i64(1);
  // A null method, or text outside the four names tested below, is read as cash.
  const std::string method = st.opt_text(2).value_or("cash");
  r.method = method == "card" ? PaymentMethod::Card
             : method == "wallet" ? PaymentMethod::Wallet
             : method == "credit" ? PaymentMethod::Credit
             : method == "exchange" ? PaymentMethod::Exchange
                                    : PaymentMethod::Cash;
  // Sorted by time, with openings ahead of invoices at the same time. Allocations written in one
  // run share a single timestamp, so `kind_order` and the id are what settle their order.
  TRY(db.each(R"(
SELECT a.invoice_id, NULL, i.number, a.amount, a.created_at, 1 AS kind_order, a.id
  FROM credit_allocations a JOIN invoices i ON i.id = a.invoice_id WHERE a.credit_id = ?1
UNION ALL
SELECT NULL, a.opening_id, NULL, a.amount, a.created_at, 0, a.id
  FROM opening_allocations a WHERE a.credit_id = ?1
ORDER BY 5, 6, 7)",
              [&](const Stmt& s) {
                r.allocations.push_back({s.opt_i64(0), s.opt_i64(1), s.opt_i64(2), s.i64(3)});
              },
              credit_id));
  TRY(r.customer, get(db, customer_id));
  r.balance_after = r.customer.balance;
  return r;
}

// Takes a payment against the whole balance, not one chosen sale. A repeated request with the same
// key returns the receipt of the first and writes nothing. An empty key is treated as no key, so
// such requests are not matched to each other.
Result<PaymentReceipt> receive_payment(Db& db, const Actor& actor, std::int64_t customer_id,
                                       const CustomerPaymentInput& in) {
  TRY(permissions::require(db, actor, Permission::ReceiveCustomerPayments));
  const std::optional<std::string> key =
      in.request_key && !in.request_key->empty() ? in.request_key : std::nullopt;
  if (key) {
    TRY(Stmt st, db.prepare("SELECT id, customer_id, amount, user_id, device, device_id FROM customer_credits "
                            "WHERE request_key = ?1"));
    TRY(st.bind(*key));
    TRY(bool row, st.next());
    if (row) {
      // A key answers only the request it was first used for: the same
      // customer and the same amount, from the same user on the same device.
      auto typed = money::parse_amount_field(in.amount, "amount", "المبلغ");
      // The amounts are compared after parsing, so another spelling of the same sum is still the
      // same request. Text that does not parse cannot match and is a conflict.
      if (st.i64(1) != customer_id || !typed || *typed != st.i64(2) ||
          st.opt_i64(3) != std::optional(actor.user_id) || !same_device(actor, st.text_view(4), st.opt_i64(5))) {
        return fail(CoreError::conflict(std::string(kKeyReused)));
      }
      // Copied out before the reset, as a statement's columns can no longer be read afterwards.
      const std::int64_t credit = st.i64(0);
      st.reset();
      return payment_receipt(db, credit);
    }
    // Keys are shared with vouchers and supplier payments, so one already used there is refused
    // here, even though this table has no such row.
    TRY(auto elsewhere, db.one<bool>(
                            "SELECT EXISTS (SELECT 1 FROM vouchers WHERE request_key = ?1) "
                            "OR EXISTS (SELECT 1 FROM supplier_payments WHERE request_key = ?1)",
                            *key));
    if (elsewhere.value_or(false)) return fail(CoreError::conflict(std::string(kKeyReused)));
  }
  // The balance read here is passed to the amount check and later recorded as `balance_before`, so
  // it has to be taken before the credit is inserted.
  TRY(Customer c, get(db, customer_id));

  std::vector<FieldError> fields;
  auto amount = parties::check_payment_amount(
      fields, in.amount, c.balance,
      {"اكتب المبلغ اللي العميل دفعه.", "مفيش فلوس على العميل ده دلوقتي.",
       "المبلغ أكبر من اللي على العميل ({} ج.م)."});
  std::string_view method_text;
  if (!in.method) {
    error::push_field(fields, "method", "اختار طريقة الدفع.");
  } else if (*in.method == PaymentMethod::Credit || *in.method == PaymentMethod::Exchange) {
    error::push_field(fields, "method", "الدفع يكون كاش أو كارت أو محفظة.");
  } else {
    method_text = *in.method == PaymentMethod::Cash ? "cash" : *in.method == PaymentMethod::Card ? "card" : "wallet";
  }
  parties::check_note_and_key(fields, in.note, key);
  // Has to stand before the writes: `*amount` and `method_text` are used below on the assumption
  // that no field was refused.
  TRY(error::check_fields(fields));

  const std::string note = text::clean(in.note);
  // The credit, its voucher, the allocations and the audit entry are committed together, so a
  // payment cannot stand without its voucher or with its debts still shown as unpaid.
  TRY(Tx tx, db.begin());
  TRY(std::int64_t shift, shifts::ensure_open_shift(db, actor));
  TRY(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, shift_id, device, "
              "user_id, user_name, note, request_key, created_at, device_id) "
              "VALUES (?1, 'payment', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
              customer_id, *amount, method_text, shift, actor.device, actor.user_id,
              actor.user_name, note, key, time::now_rfc3339(), device_key(actor)));
  // Taken before the voucher is inserted, which would change the last row id; the voucher's link
  // and the receipt both need the credit's own id.
  const std::int64_t credit = db.last_insert_rowid();
  vouchers::VoucherLinks links;
  links.credit_id = credit;
  TRY(vouchers::insert_numbered(db, actor, vouchers::VoucherKind::Receipt,
                                vouchers::PartyKind::Customer, customer_id, *amount, method_text,
                                MoneySource::Drawer, shift, links, note, std::nullopt));
  // Runs after the insert and on the same connection, so it sees the new credit. Older credits
  // with money left are used first.
  TRY(allocate_credits(db, customer_id));
  TRY(audit::record(db, actor, "customer.payment", "customer", std::to_string(customer_id),
                    json{{"amount", *amount}, {"method", method_text}, {"balance_before", c.balance}}));
  TRY(tx.commit());
  return payment_receipt(db, credit);
}

}  // namespace tarvo::customers
