// api/erp_routes.h
//
// The ERP route group: cost centres and their report, the cash-flow
// statement, dunning, quotations, purchase orders, fixed assets and tax.
// Every handler reads the signed-in user and its input, runs one domain
// call under the database lock and answers its result; the rules live in
// the domain. Handlers are registered in the group's route order.
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::erp_routes {

Router router();

}  // namespace tarvo::api::erp_routes
