/*
 * Keeps settings as text rows behind one read and one upsert statement, with integer reading and
 * number allocation built on top. Both integer readers go through get and parse_integer_text but
 * part ways on unreadable text: get_i64_or gives its default, while next_counter consults the
 * table that the counter numbers. next_counter reads and then writes, so both steps belong in one
 * transaction.
 */
#include "core/settings.h"

#include <limits>

namespace tarvo::settings {
namespace {

constexpr std::string_view kGet = "SELECT value FROM settings WHERE key = ?1";
// The conflict clause needs a unique constraint on key; SQLite rejects the statement without one.
constexpr std::string_view kPut =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// The highest number already handed out under a counter, read from the table
// it numbers. Only consulted when the counter's text is missing or damaged.
std::string_view highest_number_sql(std::string_view key) {
  if (key == "invoice.next_number") return "SELECT MAX(number) FROM invoices";
  if (key == "purchase.next_number") return "SELECT MAX(number) FROM purchases";
  if (key == "supplier_return.next_number") return "SELECT MAX(number) FROM supplier_returns";
  if (key == "goods_receipt.next_number") return "SELECT MAX(number) FROM goods_receipts";
  if (key == "purchase_orders.number") return "SELECT MAX(number) FROM purchase_orders";
  if (key == "quotations.number") return "SELECT MAX(number) FROM quotations";
  if (key == "voucher.next_receipt")
    return "SELECT MAX(number) FROM vouchers WHERE kind = 'receipt'";
  if (key == "voucher.next_payment")
    return "SELECT MAX(number) FROM vouchers WHERE kind = 'payment'";
  // Generated SKUs are "TZ-" and six digits; internal barcodes "20", ten
  // digits of the sequence number and a check digit.
  if (key == "sku.next")
    return "SELECT MAX(CAST(substr(sku, 4) AS INTEGER)) FROM variants "
           "WHERE sku LIKE 'TZ-%' AND length(sku) = 9 AND substr(sku, 4) NOT GLOB '*[^0-9]*'";
  // substr counts from 1, so position 3 skips the "20" and ten digits stop before the check digit:
  // "2000000000417" gives 41.
  if (key == "barcode.next_internal")
    return "SELECT MAX(CAST(substr(barcode, 3, 10) AS INTEGER)) FROM variants "
           "WHERE barcode_internal = 1 AND length(barcode) = 13 AND barcode LIKE '20%' "
           "AND barcode NOT GLOB '*[^0-9]*'";
  // An empty view tells next_counter there is no table to ask, so such a counter begins at its
  // start value.
  return {};
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so the lowest value reads too.
  std::int64_t v = 0;
  // "42" runs through 0, -4 and -42 before the sign is turned at the end.
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  if (!neg) {
    // The lowest value has no positive counterpart, so "9223372036854775808" is refused while the
    // same digits after "-" are read.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

Result<std::optional<std::string>> get(Db& db, std::string_view key) {
  TRY(Stmt st, db.cached(kGet));
  TRY(st.bind(key));
  TRY(bool row, st.next());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.text(0));
}

Status put(Db& db, std::string_view key, std::string_view value) {
  TRY(Stmt st, db.cached(kPut));
  TRY(st.bind(key, value));
  return st.run();
}

Result<std::int64_t> get_i64_or(Db& db, std::string_view key, std::int64_t dflt) {
  TRY(auto v, get(db, key));
  if (!v) return dflt;
  return parse_integer_text(*v).value_or(dflt);
}

Result<std::int64_t> next_counter(Db& db, std::string_view key, std::int64_t start) {
  TRY(auto stored, get(db, key));
  std::optional<std::int64_t> n;
  if (stored) n = parse_integer_text(*stored);
  if (!n) {
    n = start;
    if (auto sql = highest_number_sql(key); !sql.empty()) {
      TRY(auto highest, db.one<std::int64_t>(sql));
      // The larger of start and highest + 1 wins. With start 1 and highest 41, 42 is returned and
      // "43" stored; with start 1000, 1000 stands.
      if (highest && *highest >= *n) {
        if (*highest == std::numeric_limits<std::int64_t>::max())
          return fail(CoreError::internal("document counter overflow"));
        n = *highest + 1;
      }
    }
  }
  std::int64_t after = 0;
  // Checked before put, so a counter at its limit fails with its stored text unchanged.
  if (__builtin_add_overflow(*n, 1, &after))
    return fail(CoreError::internal("document counter overflow"));
  TRY(put(db, key, std::to_string(after)));
  return *n;
}

}  // namespace tarvo::settings
