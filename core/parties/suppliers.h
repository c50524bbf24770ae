// core/parties/suppliers.h
//
// The shop's suppliers: a name unique by its matching key, an optional
// mobile number, a note, and a balance (what the shop owes) that is never
// stored: every read sums purchases and balance entries minus payments
// (opening credits included) and returns. Supplier payments leave the
// device's drawer shift or the treasury, each with a numbered payment
// voucher; the statement walks every movement of one supplier.
//
// Reads and writes run on the caller's connection while it holds the
// database mutex; `pay`, `create` and `insert_payment`'s callers keep their
// writes in one transaction. One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/money_source.h"
#include "core/store/sqlite.h"

namespace tarvo::suppliers {

using Date = std::chrono::year_month_day;

struct Supplier {
  std::int64_t id = 0;
  std::string name;
  std::string phone;  // canonical mobile, empty for none
  std::string note;
  std::int64_t balance = 0;  // positive: the shop owes the supplier
  std::string created_at;
  bool operator==(const Supplier&) const = default;
};

struct SupplierInput {
  std::string name;
  std::string phone;
  std::string note;
};

struct ValidatedSupplier {
  std::string name;
  std::string name_key;
  std::string phone;
  std::string note;
};

// ---- Records ----

// No permission of its own; NotFound "المورد ده مش موجود.".
Result<Supplier> get(Db& db, std::int64_t id);
// The supplier a document names under "supplier_id": `unchosen` when none is
// given, "المورد ده مش موجود." when none is on file with that id.
void check_choice(Db& db, std::vector<FieldError>& fields, std::optional<std::int64_t> supplier_id,
                  std::string_view unchosen);
// One supplier for a reader: view_suppliers or manage_purchases first, so a
// caller without them learns nothing, not even whether the id exists.
Result<Supplier> view(Db& db, const Actor& actor, std::int64_t id);
// Reads s.id, s.name, s.phone, s.note, s.created_at, balance by position.
Supplier map_row(const Stmt& st);
// Every supplier whose name key holds the search key, by name; balances
// from grouped sums. Needs view_suppliers or manage_purchases.
Result<std::vector<Supplier>> list(Db& db, const Actor& actor, std::string_view q);
Result<ValidatedSupplier> validate_input(Db& db, const SupplierInput& in,
                                         std::optional<std::int64_t> own_id);
// The form's reading of a name and of a note: the text as stored, its
// refusal added to fields (a name taken by another supplier is the form's
// own check). The import from another program reads its rows through these
// too, so both keep and refuse the same texts.
std::string checked_name(std::vector<FieldError>& fields, std::string_view typed);
std::string checked_note(std::vector<FieldError>& fields, std::string_view typed);
// Needs manage_purchases; "supplier.created" with the row.
Result<Supplier> create(Db& db, const Actor& actor, const SupplierInput& in);
// Needs manage_purchases; an edit records no audit entry.
Result<Supplier> update(Db& db, const Actor& actor, std::int64_t id, const SupplierInput& in);
// The row and its "supplier.created" entry from values already checked;
// inside the caller's transaction. A taken name key fails on its UNIQUE.
Result<std::int64_t> insert(Db& db, const Actor& actor, std::string_view name,
                            std::string_view name_key, std::string_view phone,
                            std::string_view note);

// ---- Payments ----

struct SupplierPaymentInput {
  std::string amount;
  std::optional<MoneySource> source;
  std::string note;
  std::optional<std::string> request_key;
};

struct SupplierPayment {
  std::int64_t id = 0;
  std::int64_t supplier_id = 0;
  std::int64_t amount = 0;
  MoneySource source = MoneySource::Treasury;
  std::optional<std::int64_t> purchase_id;
  std::string user_name;
  std::string note;
  std::string created_at;
  bool operator==(const SupplierPayment&) const = default;
};

// The row alone: a drawer payment takes the device's open shift (opening
// one, under the handover rule); no checks, no voucher, no audit entry.
Result<std::int64_t> insert_payment(Db& db, const Actor& actor, std::int64_t supplier_id,
                                    std::int64_t amount, MoneySource source,
                                    std::optional<std::int64_t> purchase_id, std::string_view note,
                                    std::optional<std::string_view> request_key);
// Needs pay_suppliers or manage_purchases. A request key already stored for
// the same supplier, amount and source answers that payment; used for
// anything else it is a Conflict.
Result<SupplierPayment> pay(Db& db, const Actor& actor, std::int64_t supplier_id,
                            const SupplierPaymentInput& in);
Result<SupplierPayment> get_payment(Db& db, std::int64_t id);

// ---- Statement (read only) ----

struct StatementEntry {
  std::string at;
  std::string kind;  // purchase, payment, opening_credit, return, opening, refund
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> ref_id;
  std::string supplier_ref;
  std::optional<MoneySource> source;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::int64_t balance = 0;  // running, after this line
  bool operator==(const StatementEntry&) const = default;
};

struct SupplierStatement {
  Supplier supplier;  // today's record and balance
  std::vector<StatementEntry> entries;
  std::int64_t opening = 0;
  std::int64_t closing = 0;
  std::optional<Date> from;
  std::optional<Date> to;
};

// Needs view_suppliers or manage_purchases. Inclusive Cairo days.
Result<SupplierStatement> statement(Db& db, const Actor& actor, std::int64_t supplier_id,
                                    std::optional<Date> from, std::optional<Date> to);

}  // namespace tarvo::suppliers
