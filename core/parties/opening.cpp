/*
 * Checks, books, lists and removes the opening balances of customers and suppliers, one at a time,
 * as a batch or from an import. A balance in the party's usual direction becomes an
 * opening_balances row; the opposite one becomes a customer credit or a supplier payment marked
 * 'opening', and the entry's key tells the three apart. validate_input collects the field errors,
 * and post writes the row with its audit entry and, for a customer, allocates credits. post opens
 * no transaction: add_for_party and save_batch open one around it, while add_imported leaves that
 * to its caller. Lookups by name or phone go to the database, or to a PartyIndex loaded once for
 * many rows.
 */
#include "core/parties/opening.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/money.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::opening {
namespace {

namespace chr = std::chrono;
using nlohmann::json;

constexpr std::string_view kMissingEntry = "الرصيد ده مش موجود.";
constexpr std::string_view kBadDate = "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025.";
constexpr std::string_view kFutureDate = "التاريخ ده لسه مجاش. اكتب تاريخ الدين (النهارده أو قبله).";

// The three tables in one list: ?1 customer, ?2 supplier (either may be
// NULL), ?3 the table of one entry ('o', 'cc', 'sc') with ?4 its id.
constexpr std::string_view kListSql = R"(
SELECT o.id, CAST(o.id AS TEXT), o.customer_id, o.supplier_id, COALESCE(c.name, s.name, ''),
       o.amount, o.as_of, o.note,
       COALESCE((SELECT SUM(a.amount) FROM opening_allocations a WHERE a.opening_id = o.id), 0),
       o.created_at, o.user_name, CASE WHEN o.customer_id IS NULL THEN 'we_owe' ELSE 'owes_us' END
  FROM opening_balances o
  LEFT JOIN customers c ON c.id = o.customer_id
  LEFT JOIN suppliers s ON s.id = o.supplier_id
 WHERE o.kind = 'opening' AND (?1 IS NULL OR o.customer_id = ?1)
   AND (?2 IS NULL OR o.supplier_id = ?2) AND (?3 IS NULL OR (?3 = 'o' AND o.id = ?4))
UNION ALL
SELECT k.id, 'cc:' || k.id, k.customer_id, NULL, c.name, k.amount, COALESCE(k.as_of, ''), k.note,
       COALESCE((SELECT SUM(a.amount) FROM credit_allocations a WHERE a.credit_id = k.id), 0)
       + COALESCE((SELECT SUM(a.amount) FROM opening_allocations a WHERE a.credit_id = k.id), 0),
       k.created_at, k.user_name, 'we_owe'
  FROM customer_credits k JOIN customers c ON c.id = k.customer_id
 WHERE k.kind = 'opening' AND ?2 IS NULL AND (?1 IS NULL OR k.customer_id = ?1)
   AND (?3 IS NULL OR (?3 = 'cc' AND k.id = ?4))
UNION ALL
SELECT p.id, 'sc:' || p.id, NULL, p.supplier_id, s.name, p.amount, COALESCE(p.as_of, ''), p.note, 0,
       p.created_at, p.user_name, 'owes_us'
  FROM supplier_payments p JOIN suppliers s ON s.id = p.supplier_id
 WHERE p.source = 'opening' AND ?1 IS NULL AND (?2 IS NULL OR p.supplier_id = ?2)
   AND (?3 IS NULL OR (?3 = 'sc' AND p.id = ?4))
ORDER BY 10 DESC, 1 DESC
)";

// Reads kListSql by column position, so its three SELECTs must keep the same columns in the same
// order. The direction is the last column but the third member, which is why 11 is read out of
// turn.
OpeningEntry map_row(const Stmt& st) {
  return OpeningEntry{st.i64(0),
                      st.text(1),
                      st.text(11) == "we_owe" ? OpeningDirection::WeOwe : OpeningDirection::OwesUs,
                      st.opt_i64(2),
                      st.opt_i64(3),
                      st.text(4),
                      st.i64(5),
                      st.text(6),
                      st.text(7),
                      st.i64(8),
                      st.text(9),
                      st.text(10)};
}

// Whole non-negative digits of 1 to `max` characters.
std::optional<int> number(std::string_view s, std::size_t max) {
  // The cap on length also keeps the sum below within an int: the callers here allow at most four
  // digits.
  if (s.empty() || s.size() > max) return std::nullopt;
  int v = 0;
  for (char c : s) {
    // Signs, spaces and points are refused too, so a result is never negative.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Empty parts are kept: "1//2025" gives three parts, and the empty one then fails in number().
// Text without the separator comes back as one part. The parts are views into s and must not
// outlive it.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t b = 0;
  for (;;) {
    std::size_t e = s.find(sep, b);
    parts.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) return parts;
    b = e + 1;
  }
}

// Takes the parts as optionals so a caller can pass number() results straight in; one that did not
// read makes the whole date fail.
std::optional<Date> make_date(std::optional<int> y, std::optional<int> m, std::optional<int> d) {
  if (!y || !m || !d) return std::nullopt;
  Date out{chr::year{*y}, chr::month{static_cast<unsigned>(*m)}, chr::day{static_cast<unsigned>(*d)}};
  // Catches dates whose parts read well but that do not exist, such as 31/2/2025 or month 13.
  if (!out.ok()) return std::nullopt;
  return out;
}

// A customer normally owes the shop and the shop normally owes a supplier. post uses this both as
// the default direction and to choose the table.
OpeningDirection usual(OpeningParty p) {
  return p == OpeningParty::Customer ? OpeningDirection::OwesUs : OpeningDirection::WeOwe;
}

std::string_view party_entity(OpeningParty p) {
  return p == OpeningParty::Customer ? "customer" : "supplier";
}

// Wanted for its failure alone: the party that was read is dropped, and an error from get goes on
// to the caller.
Status require_party(Db& db, OpeningParty party, std::int64_t id) {
  if (party == OpeningParty::Customer) {
    TRY(customers::get(db, id));
  } else {
    TRY(suppliers::get(db, id));
  }
  return {};
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The index starts at 0, so the third customer row gives "customers.2.", and a field name is added
// behind it.
std::string row_prefix(std::string_view list, std::size_t i) { return fmt::format("{}.{}.", list, i); }

}  // namespace

// These words must match the literals in kListSql, which map_row turns back into the enum.
std::string_view direction_key(OpeningDirection d) {
  return d == OpeningDirection::OwesUs ? "owes_us" : "we_owe";
}

std::optional<Date> read_written_date(std::string_view t) {
  // With dashes the year may stand first or last. "31-12-2025" fails the first reading because
  // 2025 is too long for a day, and the second one takes it. "5-6-25" does pass the first, as year
  // 5, and parse_date then refuses it for its year.
  if (auto p = split_on(t, '-'); p.size() == 3) {
    if (auto d = make_date(number(p[0], 4), number(p[1], 2), number(p[2], 2))) return d;
    if (auto d = make_date(number(p[2], 4), number(p[1], 2), number(p[0], 2))) return d;
  }
  // With slashes the day comes first and there is no second reading.
  if (auto p = split_on(t, '/'); p.size() == 3) {
    if (auto d = make_date(number(p[2], 4), number(p[1], 2), number(p[0], 2))) return d;
  }
  return std::nullopt;
}

std::expected<Date, std::string> parse_date(std::string_view text, Date today) {
  // Digits are normalised before the date is taken apart, since number() accepts just 0 to 9.
  const std::string t = text::normalize_digits(text::trim(text));
  // A date left empty means today, so it is not an error.
  if (t.empty()) return today;
  auto d = read_written_date(t);
  if (!d) return std::unexpected(std::string(kBadDate));
  if (*d > today) return std::unexpected(std::string(kFutureDate));
  // Years typed with two digits end here: 31/12/25 is read as year 25 and gets the message that
  // shows how to write a date.
  if (d->year() < chr::year{2000}) return std::unexpected(std::string(kBadDate));
  return *d;
}

// Goes through all three fields even after one has failed, so the user sees the problems together.
// An amount or a date that does not read gives no value.
std::optional<ValidatedOpening> validate_input(std::vector<FieldError>& errors,
                                               std::string_view prefix, const OpeningInput& in,
                                               Date today) {
  const std::string f_amount = std::string(prefix) + "amount";
  const std::string f_as_of = std::string(prefix) + "as_of";
  const std::string f_note = std::string(prefix) + "note";
  std::optional<std::int64_t> amount;
  if (blank(in.amount)) {
    error::push_field(errors, f_amount, "اكتب المبلغ.");
  } else if (auto a = money::parse_amount_field(in.amount, f_amount, "المبلغ"); !a) {
    // The parser files its messages under the field it was given.
    for (const auto& fe : a.error().fields()) errors.push_back(FieldError{f_amount, fe.message});
  } else if (*a == 0) {
    error::push_field(errors, f_amount, "اكتب مبلغ أكبر من صفر.");
  } else {
    amount = *a;
  }
  auto date = parse_date(in.as_of, today);
  if (!date) error::push_field(errors, f_as_of, date.error());
  // A note that is too long adds an error but a value is still returned, so callers must look at
  // the error list and not just at the result. The count is taken before trimming, so blanks at
  // the ends count.
  if (text::code_points(in.note) > 200) {
    error::push_field(errors, f_note, "الملاحظة طويلة أوي (200 حرف بالكتير).");
  }
  if (!amount || !date) return std::nullopt;
  return ValidatedOpening{std::string(text::trim(in.note)), *amount, *date, in.direction};
}

// Checks neither permission, party nor input, and needs a transaction held by the caller: the
// balance, its audit entry and the allocation must be kept or dropped together. Returns the key
// that get_entry reads.
Result<std::string> post(Db& db, const Actor& actor, OpeningParty party, std::int64_t party_id,
                         const ValidatedOpening& v) {
  // A direction left open means the party's usual one.
  const OpeningDirection dir = v.direction.value_or(usual(party));
  const std::string as_of = time::format_date(v.as_of);
  // as_of and at carry the day the balance is for, while created_at is the moment of entry, so an
  // old debt typed today keeps its own age.
  const std::string at = time::cairo_day_start_utc(v.as_of);
  const std::string now = time::now_rfc3339();
  const bool customer = party == OpeningParty::Customer;
  std::string key;
  json details;
  if (dir == usual(party)) {
    // One of the two is set and the other is bound as NULL. kListSql relies on that: a row without
    // a customer_id is listed as owed by the shop.
    std::optional<std::int64_t> cid, sid;
    (customer ? cid : sid) = party_id;
    // No kind is named, so the column's default applies; the queries here look for 'opening'.
    TRY(db.exec("INSERT INTO opening_balances (customer_id, supplier_id, amount, as_of, at, note, "
                "created_at, user_id, user_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                cid, sid, v.amount, as_of, at, v.note, now, actor.user_id, actor.user_name));
    // Read straight after the insert, because the audit entry and the allocation below may insert
    // rows of their own and change it.
    const std::int64_t id = db.last_insert_rowid();
    key = std::to_string(id);
    details["opening_id"] = id;
  } else if (customer) {
    TRY(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, device, user_id, "
                "user_name, note, created_at, as_of, at) "
                "VALUES (?1, 'opening', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                party_id, v.amount, actor.device, actor.user_id, actor.user_name, v.note, now,
                as_of, at));
    // The prefix is needed because ids of the three tables can coincide: 17, cc:17 and sc:17 may
    // be three different entries.
    key = "cc:" + std::to_string(db.last_insert_rowid());
    details["key"] = key;
  } else {
    TRY(db.exec("INSERT INTO supplier_payments (supplier_id, amount, source, device, user_id, "
                "user_name, note, created_at, as_of, at) "
                "VALUES (?1, ?2, 'opening', ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                party_id, v.amount, actor.device, actor.user_id, actor.user_name, v.note, now,
                as_of, at));
    key = "sc:" + std::to_string(db.last_insert_rowid());
    details["key"] = key;
  }
  details["direction"] = direction_key(dir);
  details["amount"] = v.amount;
  details["as_of"] = as_of;
  details["note"] = v.note;
  TRY(audit::record(db, actor, "opening_balance.added", party_entity(party),
                    std::to_string(party_id), details));
  // Runs for both directions, since a new debt can be met by credit already on the account and a
  // new credit can pay debts already open. Suppliers have no such step here.
  if (customer) TRY(customers::allocate_credits(db, party_id));
  return key;
}

Result<OpeningEntry> add_for_party(Db& db, const Actor& actor, OpeningParty party,
                                   std::int64_t party_id, const OpeningInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  // Comes before the field checks, so an unknown party is reported ahead of any mistake in the
  // input.
  TRY(require_party(db, party, party_id));
  std::vector<FieldError> errors;
  auto v = validate_input(errors, "", in, today);
  // Returns when anything was listed. Past this point the amount and the date have both read,
  // which is what makes *v below valid.
  TRY(error::check_fields(errors));
  TRY(Tx tx, db.begin());
  TRY(std::string key, post(db, actor, party, party_id, *v));
  TRY(tx.commit());
  // Read back after the commit, so the entry shows what the allocation in post has already paid of
  // it.
  return get_entry(db, key);
}

// Takes the keys post returns: "17", "cc:17" or "sc:17". It checks no permission, so callers do
// that themselves.
Result<OpeningEntry> get_entry(Db& db, std::string_view key) {
  std::string_view table = "o";
  std::string_view digits = key;
  if (key.starts_with("cc:") || key.starts_with("sc:")) {
    table = key.substr(0, 2);
    digits = key.substr(3);
  }
  // Only the id's own spelling names it: "017" is not entry 17.
  std::int64_t id = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first character that is no digit, so the end pointer has to be
  // compared to refuse "17x". A bare "cc:" leaves no digits at all.
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
      std::to_string(id) != digits) {
    return fail(CoreError::not_found(std::string(kMissingEntry)));
  }
  TRY(Stmt st, db.prepare(kListSql));
  // Customer and supplier stay NULL, which switches those filters off; the table name lets one of
  // the three SELECTs answer, so an equal id in another table does not match.
  TRY(st.bind(nullptr, nullptr, table, id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kMissingEntry)));
  return map_row(st);
}

Result<std::vector<OpeningEntry>> list(Db& db, const Actor& actor, const OpeningFilter& filter) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  const std::optional<std::int64_t> customer = filter.customer_id;
  std::optional<std::int64_t> supplier;
  // The customer wins when both are given. Binding both would match nothing, as the credit and
  // payment parts each want the other party to be NULL and a balance belongs to one party.
  if (!customer) supplier = filter.supplier_id;
  std::vector<OpeningEntry> out;
  // The two closing NULLs switch off the filter for a single entry, so all three tables are
  // listed, newest first.
  TRY(db.each(kListSql, [&](const Stmt& st) { out.push_back(map_row(st)); }, customer, supplier,
              nullptr, nullptr));
  return out;
}

Status remove(Db& db, const Actor& actor, std::string_view key) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  TRY(OpeningEntry e, get_entry(db, key));
  const bool credit = e.key.starts_with("cc:");
  // A balance that has been partly paid has allocations pointing at it, so it stays and the user
  // is told to add the difference. The query gives 0 as paid for supplier payments, so those pass.
  if (e.paid > 0) {
    return fail(CoreError::conflict(
        credit ? fmt::format("اتخصم من الرصيد ده {} ج.م على حساب العميل بالفعل، فمينفعش يتشال. "
                             "لو المبلغ غلط، ضيف رصيد بالفرق.",
                             money::format_plain(e.paid))
               : fmt::format("اتدفع من الرصيد ده {} ج.م بالفعل، فمينفعش يتشال. لو المبلغ غلط، "
                             "ضيف رصيد بالفرق.",
                             money::format_plain(e.paid))));
  }
  TRY(Tx tx, db.begin());
  if (credit) {
    TRY(db.exec("DELETE FROM customer_credits WHERE id = ?1 AND kind = 'opening'", e.id));
  } else if (e.key.starts_with("sc:")) {
    TRY(db.exec("DELETE FROM supplier_payments WHERE id = ?1 AND source = 'opening'", e.id));
  } else {
    // The table also holds the late fees of dunning letters, so the kind is named again here
    // although get_entry already finds opening rows alone.
    TRY(db.exec("DELETE FROM opening_balances WHERE id = ?1 AND kind = 'opening'", e.id));
  }
  const bool customer = e.customer_id.has_value();
  // The entry was read before the delete, so the log can still keep the amount, date and note of a
  // row that is gone.
  TRY(audit::record(db, actor, "opening_balance.removed", customer ? "customer" : "supplier",
                    std::to_string(customer ? *e.customer_id : e.supplier_id.value_or(0)),
                    json{{"key", e.key},
                         {"direction", direction_key(e.direction)},
                         {"amount", e.amount},
                         {"as_of", e.as_of},
                         {"note", e.note}}));
  return tx.commit();
}

// True once a balance exists or the step was skipped. Removing the last balance makes it false
// again unless skip was called.
Result<bool> status(Db& db) {
  TRY(auto entered, db.one<bool>(
                        "SELECT EXISTS (SELECT 1 FROM opening_balances WHERE kind = 'opening') "
                        "OR EXISTS (SELECT 1 FROM customer_credits WHERE kind = 'opening') "
                        "OR EXISTS (SELECT 1 FROM supplier_payments WHERE source = 'opening')"));
  if (entered.value_or(false)) return true;
  TRY(auto skipped, db.one<bool>(
                        "SELECT EXISTS (SELECT 1 FROM settings WHERE key = 'setup.opening_skipped')"));
  return skipped.value_or(false);
}

Status skip(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  // Skipping twice just writes the row again. status looks for the key and ignores the value.
  return db.exec("INSERT INTO settings (key, value) VALUES ('setup.opening_skipped', '1') "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
}

// ---- Many at once ----

namespace {

// A checked row ready to post. The name and phone are used just when id is empty and the customer
// has to be made.
struct PreparedCustomer {
  std::optional<std::int64_t> id;  // none: a new customer
  std::string name;
  std::string phone;
  ValidatedOpening opening;
};

// key is the normalised name, which both finds a supplier already in the shop and is stored with a
// new one.
struct PreparedSupplier {
  std::optional<std::int64_t> id;
  std::string name;
  std::string key;
  ValidatedOpening opening;
};

// The date and the direction are not looked at, so a row holding nothing but a date counts as
// blank and is passed over without an error.
bool blank_row(const CustomerRow& row) {
  return blank(row.name) && blank(row.phone) && blank(row.opening.amount) && blank(row.opening.note);
}
bool blank_row(const SupplierRow& row) {
  return blank(row.name) && blank(row.opening.amount) && blank(row.opening.note);
}

// The row's mobile number, "" when none is typed; none, with its errors
// listed, when it does not read.
std::optional<std::string> row_phone(std::vector<FieldError>& errors, const std::string& prefix,
                                     const CustomerRow& row) {
  // An empty string and no value mean different things: the first sends the caller on to look up
  // by name, the second marks a row that already has an error.
  if (blank(row.phone)) return std::string();
  auto p = text::normalize_mobile(row.phone);
  if (p) return *p;
  for (const auto& fe : p.error().fields()) errors.push_back(FieldError{prefix + "phone", fe.message});
  return std::nullopt;
}

// The shop's customer the row names: by phone when it has one, else by a
// name that is once in the batch and once in the shop.
Result<std::optional<std::int64_t>> known_customer(Db& db, std::vector<FieldError>& errors,
                                                   const std::string& prefix,
                                                   const std::string& phone, const std::string& name,
                                                   std::set<std::string>& seen_names) {
  if (!phone.empty()) {
    TRY(auto found, customers::find_by_phone(db, phone));
    if (found) return found->id;
    // A number the shop does not know means a new customer, even when someone of that name exists;
    // the name is not tried as a second chance.
    return std::nullopt;
  }
  const std::string key = text::name_key(name);
  // Rows with a phone have returned by now, so two people of the same name pass as long as at most
  // one of them comes without a number.
  if (!key.empty() && !seen_names.insert(key).second) {
    error::push_field(errors, prefix + "name",
                      "الاسم ده متكرر في سطر تاني من غير رقم تليفون. اجمعهم في سطر واحد، أو "
                      "اكتب رقم كل واحد.");
  }
  TRY(auto ids, customers::ids_with_name(db, name));
  if (ids.size() == 1) return ids[0];
  // The result is empty here, as for a new customer, but the error just listed stops the batch
  // before anyone is inserted.
  if (ids.size() > 1) {
    error::push_field(errors, prefix + "name",
                      "فيه أكتر من عميل بالاسم ده. اكتب رقم تليفونه عشان نعرف مين.");
  }
  return std::nullopt;
}

// The customer rows, every problem listed; blank rows are passed over and
// a new customer's name must be given and short.
Result<std::vector<PreparedCustomer>> prepared_customers(Db& db, std::vector<FieldError>& errors,
                                                         const std::vector<CustomerRow>& rows,
                                                         Date today) {
  std::vector<PreparedCustomer> out;
  std::set<std::string> seen_names;
  std::set<std::string> seen_phones;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CustomerRow& row = rows[i];
    // Skipped rows still count in i, so the error prefixes point at the row as the user sees it.
    if (blank_row(row)) continue;
    const std::string prefix = row_prefix("customers", i);
    const auto phone = row_phone(errors, prefix, row);
    PreparedCustomer prep;
    prep.name = text::collapse_spaces(row.name);
    if (phone) {
      TRY(prep.id, known_customer(db, errors, prefix, *phone, prep.name, seen_names));
    }
    // A customer found in the shop needs no name in the row, so a known phone with an amount is
    // enough. When the phone does not read there is no lookup, and the name is checked as for a
    // new customer.
    if (!prep.id) {
      if (prep.name.empty()) {
        error::push_field(errors, prefix + "name", "اكتب اسم العميل.");
      } else if (text::code_points(prep.name) > 80) {
        error::push_field(errors, prefix + "name", "الاسم طويل أوي (80 حرف بالكتير).");
      }
    }
    // Empty phones are kept out of the set; otherwise the second row without a number would be
    // called a duplicate.
    if (phone && !phone->empty() && !seen_phones.insert(*phone).second) {
      error::push_field(errors, prefix + "phone",
                        "الرقم ده متكرر في سطر تاني. اجمع الدين في سطر واحد.");
    }
    // Runs whatever went wrong above, so one pass shows the problems of the name, the phone and
    // the balance together.
    auto v = validate_input(errors, prefix, row.opening, today);
    // A row with a bad name can still be added here, so the result may be used only after the
    // error list has been found empty.
    if (phone && v) {
      prep.phone = *phone;
      prep.opening = std::move(*v);
      out.push_back(std::move(prep));
    }
  }
  return out;
}

// The supplier rows, every problem listed; a name once in the batch, and
// the shop's supplier of that name when there is one.
Result<std::vector<PreparedSupplier>> prepared_suppliers(Db& db, std::vector<FieldError>& errors,
                                                         const std::vector<SupplierRow>& rows,
                                                         Date today) {
  std::vector<PreparedSupplier> out;
  std::set<std::string> seen_keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SupplierRow& row = rows[i];
    if (blank_row(row)) continue;
    const std::string prefix = row_prefix("suppliers", i);
    PreparedSupplier prep;
    prep.name = text::collapse_spaces(row.name);
    prep.key = text::name_key(prep.name);
    // The three name checks exclude each other, so a row gets at most one name error. A name that
    // is too long is not entered in seen_keys.
    if (prep.key.empty()) {
      error::push_field(errors, prefix + "name", "اكتب اسم المورد.");
    } else if (text::code_points(prep.name) > 80) {
      error::push_field(errors, prefix + "name", "الاسم طويل أوي (80 حرف بالكتير).");
    } else if (!seen_keys.insert(prep.key).second) {
      error::push_field(errors, prefix + "name", "المورد ده متكرر في سطر تاني. اجمع الرصيد في سطر واحد.");
    }
    auto v = validate_input(errors, prefix, row.opening, today);
    if (v && !prep.key.empty()) {
      // Looked up by key and not by the typed name, so spellings with the same key find the same
      // supplier instead of making a second one.
      TRY(prep.id, db.one<std::int64_t>("SELECT id FROM suppliers WHERE name_key = ?1", prep.key));
      prep.opening = std::move(*v);
      out.push_back(std::move(prep));
    }
  }
  return out;
}

// Looks at the input rather than at the prepared rows, and tells a batch of blank rows from one
// with something to save.
bool any_filled_row(const BatchInput& in) {
  return std::ranges::any_of(in.customers, [](const auto& r) { return !blank_row(r); }) ||
         std::ranges::any_of(in.suppliers, [](const auto& r) { return !blank_row(r); });
}

// Each customer's opening posted, a new customer made first with the
// shop's default credit limit.
Status post_customers(Db& db, const Actor& actor, const std::vector<PreparedCustomer>& rows,
                      const settings::SalesSettings& sales, BatchResult& out) {
  for (const auto& c : rows) {
    std::int64_t id = 0;
    if (c.id) {
      id = *c.id;
    } else {
      // Made inside the caller's transaction, so a later row that fails leaves no new customer
      // without a balance.
      TRY(id, customers::insert(db, actor, c.name, c.phone, sales.default_credit_limit, ""));
      ++out.new_customers;
    }
    TRY(post(db, actor, OpeningParty::Customer, id, c.opening));
    ++out.customers;
    // Picks the total that the sum below is written to. A direction left open falls to the usual
    // side, in line with what post does with it.
    std::int64_t& total = c.opening.direction == OpeningDirection::WeOwe
                              ? out.total_customer_credits
                              : out.total_customers;
    // money::add can fail, and TRY then ends the batch before the commit instead of storing a
    // wrong total.
    TRY(total, money::add(total, c.opening.amount));
  }
  return {};
}

Status post_suppliers(Db& db, const Actor& actor, const std::vector<PreparedSupplier>& rows,
                      BatchResult& out) {
  for (const auto& s : rows) {
    std::int64_t id = 0;
    if (s.id) {
      id = *s.id;
    } else {
      TRY(id, suppliers::insert(db, actor, s.name, s.key, "", ""));
      ++out.new_suppliers;
    }
    TRY(post(db, actor, OpeningParty::Supplier, id, s.opening));
    ++out.suppliers;
    // The mirror of the customer side: for a supplier the unusual direction is the one where he
    // owes the shop.
    std::int64_t& total = s.opening.direction == OpeningDirection::OwesUs
                              ? out.total_supplier_credits
                              : out.total_suppliers;
    TRY(total, money::add(total, s.opening.amount));
  }
  return {};
}

}  // namespace

Result<BatchResult> save_batch(Db& db, const Actor& actor, const BatchInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  std::vector<FieldError> errors;
  // Both lists are prepared before the errors are looked at, so mistakes in customers and
  // suppliers come back in one answer.
  TRY(auto customers_out, prepared_customers(db, errors, in.customers, today));
  TRY(auto suppliers_out, prepared_suppliers(db, errors, in.suppliers, today));
  TRY(error::check_fields(errors));
  // Passing the field checks is not enough, since blank rows raise no errors and would otherwise
  // save an empty batch as a success.
  if (!any_filled_row(in)) {
    return fail(CoreError::validation(
        {{"customers", "اكتب دين واحد على الأقل، أو دوس «تخطّي»."}}));
  }
  TRY(auto sales, settings::load_sales_settings(db));

  BatchResult out;
  // One transaction covers both lists, so a supplier row that fails also undoes the customers
  // posted before it.
  TRY(Tx tx, db.begin());
  TRY(post_customers(db, actor, customers_out, sales, out));
  TRY(post_suppliers(db, actor, suppliers_out, out));
  TRY(tx.commit());
  return out;
}

// A phone decides alone when given, with no fall back to the name. Several customers of one name
// give Several with id 0, and the caller has to ask which one is meant.
Result<CustomerMatch> match_customer(Db& db, std::string_view name, std::string_view phone) {
  if (!phone.empty()) {
    TRY(auto found, customers::find_by_phone(db, phone));
    if (!found) return CustomerMatch{};
    return CustomerMatch{CustomerMatch::Kind::One, found->id};
  }
  TRY(auto ids, customers::ids_with_name(db, name));
  if (ids.empty()) return CustomerMatch{};
  if (ids.size() == 1) return CustomerMatch{CustomerMatch::Kind::One, ids[0]};
  return CustomerMatch{CustomerMatch::Kind::Several, 0};
}

Result<std::optional<std::int64_t>> find_supplier_by_name(Db& db, std::string_view name) {
  return db.one<std::int64_t>("SELECT id FROM suppliers WHERE name_key = ?1", text::name_key(name));
}

// Takes a copy of the names and phones as they are now; parties added after loading are not found
// through it.
Result<PartyIndex> PartyIndex::load(Db& db, OpeningParty party) {
  PartyIndex ix;
  if (party == OpeningParty::Customer) {
    TRY(db.each("SELECT id, name, phone FROM customers ORDER BY id", [&](const Stmt& st) {
      std::int64_t id = st.i64(0);
      // A name whose key is empty is left out, so a lookup with an empty name cannot hit such a
      // customer.
      if (auto key = text::name_key(st.text(1)); !key.empty()) ix.by_name_[key].push_back(id);
      // emplace keeps the first entry of a phone, and the query is ordered by id, so a number held
      // by two customers leads to the one with the lower id.
      if (std::string phone = st.text(2); !phone.empty()) ix.by_phone_.emplace(std::move(phone), id);
    }));
  } else {
    TRY(db.each("SELECT id, name_key FROM suppliers", [&](const Stmt& st) {
      ix.by_name_[st.text(1)].push_back(st.i64(0));
    }));
  }
  return ix;
}

CustomerMatch PartyIndex::customer(std::string_view name, std::string_view phone) const {
  if (!phone.empty()) {
    auto canonical = text::normalize_mobile(phone);
    // A phone that does not read gives no match at all, even when the name would have given one.
    if (!canonical) return {};
    auto it = by_phone_.find(*canonical);
    if (it == by_phone_.end()) return {};
    return CustomerMatch{CustomerMatch::Kind::One, it->second};
  }
  auto it = by_name_.find(text::name_key(name));
  if (it == by_name_.end()) return {};
  // The list holds the ids of all customers sharing the key, so its length tells one match from
  // several.
  if (it->second.size() == 1) return CustomerMatch{CustomerMatch::Kind::One, it->second[0]};
  return CustomerMatch{CustomerMatch::Kind::Several, 0};
}

std::optional<std::int64_t> PartyIndex::supplier(std::string_view name) const {
  auto it = by_name_.find(text::name_key(name));
  if (it == by_name_.end()) return std::nullopt;
  // The list has at least one id, because load makes an entry only by adding to it.
  return it->second.front();
}

// Gives the errors that add_imported would refuse the input with, and writes nothing. The empty
// prefix leaves the field names bare, as in "amount".
std::vector<FieldError> validate_for_import(const OpeningInput& in, Date today) {
  std::vector<FieldError> errors;
  validate_input(errors, "", in, today);
  return errors;
}

// Neither opens a transaction nor checks that the party exists. The caller holds the transaction,
// since post writes more than one row, and can put many imported rows into the same one.
Result<std::string> add_imported(Db& db, const Actor& actor, OpeningParty party,
                                 std::int64_t party_id, const OpeningInput& in, Date today) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  std::vector<FieldError> errors;
  auto v = validate_input(errors, "", in, today);
  TRY(error::check_fields(errors));
  return post(db, actor, party, party_id, *v);
}

}  // namespace tarvo::opening
