// testing/expect.h
//
// What tests of domain calls share: the value of a call that must succeed
// (a failure throws with its diagnostic, stopping the test at once), and a
// validation error's field errors as "field: message" lines.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/error.h"

namespace tarvo::testing {

template <class R>
auto must(R r) {
  if (!r) throw std::runtime_error(error::diagnostic(r.error()));
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

inline std::vector<std::string> field_lines(const CoreError& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields()) out.push_back(f.field + ": " + f.message);
  return out;
}

}  // namespace tarvo::testing
