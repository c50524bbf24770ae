#include "api/erp_routes.h"

namespace tarvo::api::erp_routes {

Router router() {
  Router r;
  return r;
}

}  // namespace tarvo::api::erp_routes
