#include "api/frame/redact.h"

#include <array>

#include <nlohmann/json.hpp>

#include "api/frame/guard.h"

namespace tarvo::api::redact {

namespace {
// The margins of a price review give the cost back from the price, so they
// are hidden with it.
constexpr std::array<std::string_view, 16> kHidden = {
    "cost",         "value",          "old_cost",       "new_cost",
    "unit_cost",    "cost_total",     "margin_bps",     "diff_value",
    "gross_profit", "retail_value",   "expired_value",  "surplus_value",
    "expiring_value", "shortage_value", "margin_old_bps", "margin_new_bps",
};

void strip(nlohmann::json& v) {
  if (v.is_array()) {
    for (auto& el : v) strip(el);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end();) {
      if (is_hidden_key(it.key())) it = v.erase(it);
      else {
        strip(it.value());
        ++it;
      }
    }
  }
}
}  // namespace

bool is_hidden_key(std::string_view key) {
  for (auto k : kHidden)
    if (k == key) return true;
  return false;
}

std::optional<std::string> strip_json(std::string_view body) {
  nlohmann::json v = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  strip(v);
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_json_type(std::string_view ct) {
  return guard::is_header_text(ct) && ct.size() >= 16 && ct.substr(0, 16) == "application/json";
}

}  // namespace tarvo::api::redact
