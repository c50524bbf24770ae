// api/frame/list_period.h
//
// The "from" and "to" dates of a list query (the invoice list, the audit
// list, the statements) read together by the list-query date reader: the
// first bad one refuses the query with the reader's 400. No defaults: an
// absent key is no bound.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "api/frame/routes.h"

namespace tarvo::api::routes {

struct ListPeriod {
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
};

inline Got<ListPeriod> list_query_period(const std::optional<std::string>& from,
                                         const std::optional<std::string>& to) {
  auto f = list_query_date(from, "from");
  if (!f) return std::unexpected(std::move(f.error()));
  auto t = list_query_date(to, "to");
  if (!t) return std::unexpected(std::move(t.error()));
  return ListPeriod{*f, *t};
}

}  // namespace tarvo::api::routes
