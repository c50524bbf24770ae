// testing/group_rows.h
//
// Grouped sales rows as one line of text each, every figure in it, so two
// answers compare with a readable difference.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/reports/grouped.h"

namespace tarvo::testing {

inline std::string group_rows_text(const std::vector<reports::GroupRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}\n", r.id ? std::to_string(*r.id) : "-", r.name, r.qty,
                       r.sales_count, r.net_sales, r.cost, r.gross_profit,
                       r.margin_bps ? std::to_string(*r.margin_bps) : "-");
  }
  return out;
}

}  // namespace tarvo::testing
