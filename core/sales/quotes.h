// core/sales/quotes.h
//
// Quotations: a priced offer of items to a registered customer or to a name
// and phone typed in, numbered from "quotations.number". A quotation never
// touches stock, money or balances; its totals are computed on every read.
// It is "draft" until first sent by WhatsApp ("sent"), can be edited in
// either, and ends "converted" (into the device's open sale) or
// "cancelled". Expiry is no status: a draft or sent quotation whose
// valid_until lies before today reads as expired.
//
// Every status change commits together with its audit entry. A conversion
// is one transaction: the sale operations nest in it as savepoints, every
// approval is decided before the first of them writes, and any refusal
// leaves the device's sale and the quotation as they were.
//
// No operation checks a permission of its own (the conversion asks the
// sale's). One connection, one domain call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/messaging.h"
#include "core/sales/sales.h"
#include "core/store/sqlite.h"

namespace tarvo::quotes {

using Date = std::chrono::year_month_day;

struct LineInput {
  std::optional<std::int64_t> variant_id;
  std::string qty;         // as typed
  std::string unit_price;  // pounds as typed; empty: the item's retail price
};

struct QuoteInput {
  std::optional<std::int64_t> customer_id;
  std::string customer_name;
  std::string customer_phone;
  std::string valid_until;  // "YYYY-MM-DD" as typed; empty: no date
  std::string discount;     // pounds as typed; empty: none
  std::string note;
  std::vector<LineInput> lines;
};

struct QuoteLine {
  std::int64_t id = 0;
  std::int64_t variant_id = 0;
  std::string description;
  std::int64_t qty = 0;
  std::int64_t unit_price = 0;
  std::int64_t total = 0;  // qty x unit_price
  bool operator==(const QuoteLine&) const = default;
};

struct Quote {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::optional<std::int64_t> customer_id;
  std::string customer_name;
  std::string customer_phone;
  std::string status;  // draft, sent, converted or cancelled
  bool expired = false;
  std::optional<std::string> valid_until;
  std::int64_t subtotal = 0;
  std::int64_t discount = 0;
  std::int64_t total = 0;
  std::string note;
  std::optional<std::int64_t> invoice_id;
  std::optional<std::int64_t> invoice_number;
  std::string created_by;
  std::string created_at;
  std::vector<QuoteLine> lines;  // empty in lists
  bool operator==(const Quote&) const = default;
};

// A "YYYY-MM-DD" date (one-digit month or day allowed, Arabic-Indic digits
// read) written back zero-padded; none for an empty text, and none with a
// field error for anything else.
std::optional<std::string> parse_optional_date(std::vector<FieldError>& errors,
                                               std::string_view field, std::string_view text);

// One row of the quotation query, without its lines.
Quote map_row(const Stmt& st, Date today);
Result<Quote> get(Db& db, std::int64_t quote_id, Date today);
// Newest first, at most 300, without lines; an empty status lists all.
Result<std::vector<Quote>> list(Db& db, std::string_view status, Date today);
// Creates (no id) or edits a draft or sent quotation, replacing its lines.
Result<Quote> save(Db& db, const Actor& actor, std::optional<std::int64_t> quote_id,
                   const QuoteInput& in, Date today);
// Any quotation but a converted one.
Result<Quote> cancel(Db& db, const Actor& actor, std::int64_t quote_id, Date today);

std::string message_text(const Quote& quote, std::string_view shop_name);
// The first send makes a draft "sent".
Result<messaging::WhatsappLink> send_whatsapp(Db& db, const Actor& actor, std::int64_t quote_id,
                                              Date today);

// Conflict "العرض فاضي.".
CoreError empty_quote();
// Puts the quoted items, customer, prices and discount on the device's open
// sale (which must have no lines) and marks the quotation converted.
Result<sales::InvoiceView> convert_to_sale(Db& db, const Actor& actor, std::int64_t quote_id,
                                           Date today);

}  // namespace tarvo::quotes
