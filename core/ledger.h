// core/ledger.h
//
// The shop's ledger computations. For now the cash-flow statement's
// sections: the cash movements of a period, already filed under a section
// key and a line label, ordered and totalled. Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tarvo::ledger {

// (section key, line label) -> net cash movement in piasters, positive for
// money coming in. std::string orders byte by byte, as the statement needs.
using CashFlowLineMap = std::map<std::pair<std::string, std::string>, std::int64_t>;

struct CashFlowLine {
  std::string label;
  std::int64_t amount = 0;
  bool operator==(const CashFlowLine&) const = default;
};

struct CashFlowSection {
  std::string key;
  std::vector<CashFlowLine> lines;
  std::int64_t total = 0;
  bool operator==(const CashFlowSection&) const = default;
};

// One section per key, in the order of `keys`, also when it has no lines.
// Lines of amount 0 are left out; the others come largest magnitude first,
// equal magnitudes in label order. A section total outside the signed
// 64-bit range fails the whole computation (an Internal error).
Result<std::vector<CashFlowSection>> cash_flow_sections(const CashFlowLineMap& lines,
                                                        std::span<const std::string_view> keys);

// The first day of the fiscal year that holds `d`: day 1 of `start_month`
// (1 to 12) in d's year, or the year before when d's month comes first.
std::chrono::year_month_day fiscal_year_start(std::chrono::year_month_day d, unsigned start_month);

}  // namespace tarvo::ledger
