// core/sales/cost_fixes.h
//
// The cost corrections of sold goods: what a completed invoice's stored cost
// misses because its goods were sold before they arrived (a stock deficit
// later filled from a batch) or taken from a batch whose cost changed
// afterwards. These read the corrections over the whole history on every
// call, so reports and the books always see present costs; the grouped
// sales read them kept per line (line_cost_fixes, version 36), which
// triggers hold to what kLineCostFixPartsSql yields.
// Read only; runs on the one shared connection like every domain call.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::reports {

// Invoice id -> correction in piasters, added to the invoice's stored cost.
// An invoice without an entry has correction 0.
using CostFixes = std::map<std::int64_t, std::int64_t>;

// Over all invoices: deficit fills of sale lines at the filling batch's
// present cost against the deficit's unit cost, plus the stock rows of any
// line taken from a batch with a recorded cost change at the batch's present
// cost against the row's unit cost.
Result<CostFixes> cost_fixes_by_invoice(Db& db);
// The same corrections of only the invoices whose id satisfies
// `invoice_condition`, an SQL condition on the invoices' column id (built
// by the caller, never from input); driven from those invoices' lines.
Result<CostFixes> cost_fixes_of_invoices(Db& db, std::string_view invoice_condition);

// The same corrections as SQL: per corrected invoice a query with the
// columns invoice_id and fix.
extern const std::string_view kInvoiceCostFixSql;
// Per corrected line a parenthesised subquery with the columns line_id,
// deficit_fix and batch_fix: the line's correction is deficit_fix +
// batch_fix on a sale, batch_fix alone on a return. It reads no line or
// invoice, so a caller that walks lines already joins it cheaply.
extern const std::string_view kLineCostFixPartsSql;

}  // namespace tarvo::reports
