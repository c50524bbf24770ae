/*
 * Cuts the owner-only keys out of a JSON text by parsing it, erasing them from the tree in place
 * and writing it again; which keys are hidden is json_text's decision.
 */
#include "api/frame/redact.h"

#include <nlohmann/json.hpp>

#include "api/frame/guard.h"
#include "core/base/json_text.h"

namespace tarvo::api::redact {

namespace {
void strip(nlohmann::json& v) {
  if (v.is_array()) {
    for (auto& el : v) strip(el);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end();) {
      // erase() gives the entry after the erased one, so only the other branch steps on. A hidden
      // key goes with everything below it.
      if (is_hidden_key(it.key())) it = v.erase(it);
      else {
        strip(it.value());
        ++it;
      }
    }
  }
}
}  // namespace

bool is_hidden_key(std::string_view key) { return json_text::owner_only_key(key); }

std::optional<std::string> strip_json(std::string_view body) {
  nlohmann::json v = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  strip(v);
  // Bytes that are not UTF-8 are replaced; the default handler would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_json_type(std::string_view ct) {
  return guard::is_header_text(ct) && ct.size() >= 16 && ct.substr(0, 16) == "application/json";
}

}  // namespace tarvo::api::redact
