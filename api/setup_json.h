// api/setup_json.h
//
// The JSON forms of the setup wizard and of test sales, written straight
// with their declared key order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/setup/setup.h"
#include "core/setup/test_sales.h"

namespace tarvo::api::routes {

// {steps: [{id, state}], next, show_wizard, show_card, cloud_enabled,
// cloud_available}; cloud_available is whether this program has an online
// backup client configured at all.
nlohmann::ordered_json wizard_view_json(const setup::WizardView& v, bool cloud_available);
// {id, created_at, created_by_name, total, receipt}.
nlohmann::ordered_json test_sale_json(const setup::TestSale& t);
nlohmann::ordered_json test_sales_json(const std::vector<setup::TestSale>& list);

}  // namespace tarvo::api::routes
