// api/reports_routes.h
//
// The report routes under /api/reports and the two reorder routes: the
// dashboard, the sales report, the unconfirmed-cost warning, grouped sales,
// dead and expiring stock, valuation, debts, any report as a table and as
// a workbook download. Each handler takes the session, reads its query with
// the strict reader (plain-text 400 for a query that does not fit) and runs
// one domain call under the database mutex with today's Cairo date read
// inside it. Only the table and export routes write: their audit entry.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::reports_routes {

Router router();

}  // namespace tarvo::api::reports_routes
