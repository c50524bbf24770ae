// testing/json_oracle.h
//
// What the body reader is judged by against nlohmann-json (the differential
// test and the fuzz target): header only, no test framework.
#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

namespace tarvo::testing {

// True when a number of the value holds no double (1e400): well-formed
// JSON the reader refuses.
inline bool holds_non_finite(const nlohmann::json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& e : j)
      if (holds_non_finite(e)) return true;
  return false;
}

}  // namespace tarvo::testing
