// testing/till_data.h
//
// A shop the size of years of trade, written straight into an empty,
// migrated database with set-based statements: a catalogue of variants
// with stock in batches, and completed three-line cash sales spread over
// the years (one in a hundred returned in full by the next invoice, one in
// twenty on a named customer), each with its line stock and payment. Every
// variant has one batch of 1,000,000 units left, which received those plus
// the units that stayed sold, so returns can put units back. For the till
// benchmarks and the data generator program.
#pragma once

#include <cstdint>

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::testing {

struct TillDataSize {
  std::int64_t variants = 100'000;
  std::int64_t invoices = 1'000'000;
};

// Variant n has barcode printf("29%011d", n) and SKU printf("TZ-%06d", n);
// invoice n has number n and is completed 90 seconds after invoice n - 1,
// from 2023-01-01. Runs in one transaction, then ANALYZE.
Status fill_till_data(Db& db, const TillDataSize& size);

}  // namespace tarvo::testing
