// api/hr_routes.h
//
// The staff routes under /api/hr/: employees, their week and month, the own
// record of the signed-in user, the day's attendance register, requests, and
// payroll (runs, lines, salary and insurance payments, payslips, settings). Each
// handler reads its input and makes one domain call; the domain checks
// manage_hr (or the employee's own linked user).
#pragma once

#include "api/frame/routes.h"

namespace tarvo::api::hr_routes {

Router router();

}  // namespace tarvo::api::hr_routes
