// core/books/cost_center_report.h
//
// The cost-centre report: for any period of Cairo days, what each cost
// centre cost the shop, from the recorded expenses (by category), the
// approved payroll runs posted in the period, the posted manual journal
// lines on expense accounts (by account) and the fixed assets'
// depreciation with their disposal results. A cost without a centre is the
// default centre's. Reads only, on the caller's connection, without a
// transaction of its own.
#pragma once

#include <chrono>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/shop/cost_centers.h"
#include "core/store/sqlite.h"

namespace tarvo::cost_centers {

// view_reports. Every active centre, and every stopped one with costs, by
// id; a centre's items by kind, then label, byte by byte. A `from` after
// `to` gives no costs at all.
Result<CenterReport> month_report(Db& db, const Actor& actor, std::chrono::year_month_day from,
                                  std::chrono::year_month_day to);

}  // namespace tarvo::cost_centers
