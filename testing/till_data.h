// testing/till_data.h
//
// A shop the size of years of trade, written straight into an empty,
// migrated database with set-based statements: a catalogue of variants
// with stock in batches (each with its receiving movement), customers, and
// three-line sales spread over the years, each with its line stock and
// payment: one in a hundred a return of the sale before it in full, one in
// fifty cancelled (no stock, no payment), one in twenty on a customer, and
// half of those on credit (every other credit paid back in cash the next
// day). One shift a day (or shifts_per_day), each closed with its stored
// summary; the last
// sales and a few held ones are on an open shift. Every variant has one
// batch of 1,000,000 units left, which received those plus the units that
// stayed sold, so returns can put units back. For the till benchmarks and
// the data generator program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::testing {

struct TillDataSize {
  std::int64_t variants = 100'000;
  std::int64_t invoices = 1'000'000;
  std::int64_t customers = 20'000;
  std::int64_t open_shift_sales = 800;
  std::int64_t held = 5;
  std::int64_t seconds_apart = 90;  // between one invoice and the next
  // Also the rows the books read: the sales' stock movements, expenses,
  // purchases with their payments.
  bool books = false;
  // Closed shifts of equal length a day (the last ends where the open one
  // starts); a credit sale is paid back the same time of the next day.
  std::int64_t shifts_per_day = 1;
  // With books, a busy shop: 2 pounds off every other sale (not on one a
  // return gives back), a daily purchase of 60 lines into batches of their
  // own paid the next day, a weekly count of 240 variants each one short.
  bool busy = false;
  // With books, six employees on an approved payroll for each month from
  // January 2023 to about two months before the last sale (lines on the
  // first cost centre, half of them insured).
  bool payroll = false;
};

// Variant n has barcode printf("29%011d", n) and SKU printf("TZ-%06d", n),
// product (n - 1) / 5 + 1 named one of "روج", "كريم", "شامبو", "ماسكرا" and
// its number, and the search text the catalogue builds from those names;
// invoice n has number n and is made seconds_apart after invoice n - 1, from
// 2023-01-01; it is cancelled when n % 50 == 25, else completed. Customer
// c (from 0) has id c + 1, name "عميل c" and phone printf("010%08d", c);
// invoices with n % 20 == 0 are on customer n % 5000 (of the first
// `customers` when fewer), on credit when also
// n % 40 == 0 and not a return. The held invoices follow the last number.
// Runs in one transaction, then ANALYZE.
Status fill_till_data(Db& db, const TillDataSize& size);

// Variant n's barcode, as fill_till_data gives it.
std::string till_barcode(int variant);

// An audit log of `entries` entries, one every `seconds_apart` seconds from
// `first_at` (UTC, "2023-01-01T00:00:00.000Z" form), as a busy shop writes
// them: five cashiers and the owner on three devices, sign-ins, discounts,
// price changes, stock adjustments, payments, treasury moves and day closes,
// each with the details its operation writes. Entry n (from 1) is by
// cashier n % 5 + 1 (a user row "كاشير n" made when missing) and of kind
// n % 8. One transaction.
Status fill_audit_log(Db& db, std::int64_t entries, std::int64_t seconds_apart,
                      std::string_view first_at);

}  // namespace tarvo::testing
