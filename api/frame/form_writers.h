// api/frame/form_writers.h
//
// Small helpers the JSON form writers share. Every writer is a template over
// the object type, so one list of members gives both the direct form
// (ordered_json: declared order) and the assembled one (json: byte order).
// Include only from .cpp files that already include <nlohmann/json.hpp>.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/base/messaging.h"
#include "core/base/time.h"

namespace tarvo::api::routes::forms {

// The value, or null when absent.
template <class J, class T>
J opt(const std::optional<T>& v) {
  return v ? J(*v) : J();
}

// The date as time::format_date writes it, or null when absent.
template <class J>
J opt_date(const std::optional<time::Date>& d) {
  return d ? J(time::format_date(*d)) : J();
}

// A JSON array of `write(element)` over the list.
template <class J, class T, class F>
J each(const std::vector<T>& items, F write) {
  J out = J::array();
  for (const auto& x : items) out.push_back(write(x));
  return out;
}

// {"number", "text", "url"}: the same order in both forms.
template <class J>
J link(const messaging::WhatsappLink& l) {
  return J{{"number", l.number}, {"text", l.text}, {"url", l.url}};
}

template <class J>
J opt_link(const std::optional<messaging::WhatsappLink>& l) {
  return l ? link<J>(*l) : J();
}

}  // namespace tarvo::api::routes::forms
