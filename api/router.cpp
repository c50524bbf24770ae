// api/router.cpp
//
// The one place the route groups are mounted: the frame's base routes, then
// each group, then the front end for every other path.
#include "api/accounts_routes.h"
#include "api/accounting_routes.h"
#include "api/backup_routes.h"
#include "api/devices_routes.h"
#include "api/erp_routes.h"
#include "api/frame/routes.h"
#include "api/hr_routes.h"
#include "api/legacy_routes.h"
#include "api/products_routes.h"
#include "api/receipts_routes.h"
#include "api/reports_routes.h"
#include "api/setup_routes.h"
#include "api/sales_routes.h"
#include "api/shift_routes.h"
#include "api/stock_routes.h"
#include "api/users_routes.h"
#include "api/vouchers_routes.h"

namespace tarvo::api::routes {

Router router() {
  Router r;
  base_routes(r);
  r.merge(users_routes::router());
  r.merge(sales_routes::router());
  r.merge(stock_routes::router());
  r.merge(products_routes::router());
  r.merge(shift_routes::router());
  r.merge(accounts_routes::router());
  r.merge(accounting_routes::router());
  r.merge(hr_routes::router());
  // After the accounting and HR groups, before the vouchers group.
  r.merge(erp_routes::router());
  r.merge(vouchers_routes::router());
  r.merge(receipts_routes::router());
  r.merge(legacy_routes::router());
  r.merge(setup_routes::router());
  r.merge(backup_routes::router());
  r.merge(devices_routes::router());
  r.merge(reports_routes::router());
  r.fallback(front_end);
  return r;
}

}  // namespace tarvo::api::routes
