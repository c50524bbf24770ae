// testing/expect.h
//
// What tests of domain calls share: the value of a call that must succeed
// (a failure throws with its diagnostic, stopping the test at once), the
// same check of a result kept in a variable, the error of a call that must
// fail, and a validation error's field errors as "field: message" lines.
#pragma once

#include <concepts>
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

// Stops the test (by throwing) unless a result kept in a variable holds its
// value, before the value is read: ASSERT_TRUE where a helper returns a
// value and cannot return early.
template <class R>
void require(const R& r) {
  if (r) return;
  if constexpr (requires { { r.error() } -> std::convertible_to<const CoreError&>; })
    throw std::runtime_error(error::diagnostic(r.error()));
  else
    throw std::runtime_error("the call failed where its value was needed");
}

// The error of a call that must fail (a success throws, stopping the test
// at once): reading the error of a success reads past its value and takes
// the whole suite down with it.
template <class R>
auto refused(R r) {
  if (r) throw std::runtime_error("the call succeeded where a refusal was expected");
  return std::move(r).error();
}

inline std::vector<std::string> field_lines(const CoreError& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields()) out.push_back(f.field + ": " + f.message);
  return out;
}

}  // namespace tarvo::testing
