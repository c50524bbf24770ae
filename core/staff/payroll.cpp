#include "core/staff/payroll.h"

namespace tarvo::payroll {

std::chrono::year_month previous_month(std::chrono::year_month_day d) {
  // The day before the first of d's month.
  const std::chrono::year_month_day last{std::chrono::sys_days(d.year() / d.month() / 1) -
                                         std::chrono::days(1)};
  return last.year() / last.month();
}

}  // namespace tarvo::payroll
