// testing/report_data.h
//
// What the reports need on top of the till data (testing/till_data.h) to
// be measured on real volume: three more cashiers completing sales, an
// afternoon drawer on a second device every day, one sale line in 500 sold
// short on a deficit later filled from a dearer delivery, the batch of one
// variant in 200 with its cost changed after the sales, 300 suppliers with
// purchases, payments and returns, opening balances of customers, and two
// expenses a day. Set-based statements in one transaction, then ANALYZE.
// Run once, right after fill_till_data with the same size.
#pragma once

#include "core/base/error.h"
#include "core/store/sqlite.h"
#include "testing/till_data.h"

namespace tarvo::testing {

Status add_report_data(Db& db, const TillDataSize& size);

}  // namespace tarvo::testing
