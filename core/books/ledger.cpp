#include "core/books/ledger.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/money.h"

namespace tarvo::ledger {
namespace {

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

Result<std::vector<CashFlowSection>> cash_flow_sections(const CashFlowLineMap& lines,
                                                        std::span<const std::string_view> keys) {
  std::vector<CashFlowSection> out;
  out.reserve(keys.size());
  for (std::string_view key : keys) {
    CashFlowSection s;
    s.key = std::string(key);
    // The map is ordered by section first, so this section's entries are
    // one contiguous run starting at (key, "").
    for (auto it = lines.lower_bound({s.key, std::string()});
         it != lines.end() && it->first.first == key; ++it) {
      if (it->second != 0) s.lines.push_back({it->first.second, it->second});
    }
    std::stable_sort(s.lines.begin(), s.lines.end(),
                     [](const CashFlowLine& a, const CashFlowLine& b) {
                       return magnitude(a.amount) > magnitude(b.amount);
                     });
    TRY(s.total, money::sum_of(s.lines, [](const CashFlowLine& l) { return l.amount; }));
    out.push_back(std::move(s));
  }
  return out;
}

std::chrono::year_month_day fiscal_year_start(std::chrono::year_month_day d, unsigned start_month) {
  using namespace std::chrono;
  const auto y = static_cast<unsigned>(d.month()) < start_month ? d.year() - years{1} : d.year();
  return year_month_day{y, month{start_month}, day{1}};
}

std::string entry_number(int year, std::int64_t sequence) {
  return fmt::format("JV-{}-{:06}", year, sequence);
}

}  // namespace tarvo::ledger
