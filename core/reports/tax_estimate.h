// core/reports/tax_estimate.h
//
// The sales tax held in a period's net sales, category by category, as if
// the rates of the tax setup applied: prices include the tax, so a
// category's tax is net x rate / (10000 + rate). The sales are those of
// the drawer shifts opened in the period (the business-day basis), returns
// counting against them. Reads only; the caller holds the connection.
#pragma once

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/books/tax.h"
#include "core/store/sqlite.h"

namespace tarvo::tax {

// view_reports. Rows by net sales, largest first; the totals are the sums
// of the rows (the tax of each row rounded on its own). `from` after `to`
// gives no rows.
Result<TaxEstimate> estimate(Db& db, const Actor& actor, time::Date from, time::Date to);

}  // namespace tarvo::tax
