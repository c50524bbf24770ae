/*
 * Turns the wizard view and test sales into ordered JSON, so the bytes of an answer follow the
 * order in which the keys are written here. The list writer runs the single-sale writer over its
 * input, which keeps both shapes the same.
 */
#include "api/setup_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using nlohmann::ordered_json;

ordered_json wizard_view_json(const setup::WizardView& v, bool cloud_available) {
  // Made an array from the start, so a view without steps gives [] and not null.
  ordered_json steps = ordered_json::array();
  for (const auto& s : v.steps)
    steps.push_back(ordered_json{{"id", s.id}, {"state", setup::step_state_text(s.state)}});
  return ordered_json{{"steps", std::move(steps)},
                      {"next", forms::opt<ordered_json>(v.next)},
                      {"show_wizard", v.show_wizard},
                      {"show_card", v.show_card},
                      {"cloud_enabled", v.cloud_enabled},
                      {"cloud_available", cloud_available}};
}

ordered_json test_sale_json(const setup::TestSale& t) {
  // The receipt keeps its keys in byte order.
  return ordered_json{{"id", t.id},
                      {"created_at", t.created_at},
                      {"created_by_name", t.created_by_name},
                      {"total", t.total},
                      {"receipt", ordered_json::parse(t.receipt.dump())}};
}

ordered_json test_sales_json(const std::vector<setup::TestSale>& list) {
  return forms::each<ordered_json>(list, test_sale_json);
}

}  // namespace tarvo::api::routes
