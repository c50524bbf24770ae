// api/receipts_json.h
//
// The JSON forms of the goods receipt routes: a receipt with its lines and
// a supplier choice, keys in the records' declared order, every key always
// written and an absent value as null. Pure; callers include
// <nlohmann/json.hpp>.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/purchasing/receipts_in.h"

namespace tarvo::api::routes {

nlohmann::ordered_json goods_receipt_json(const receipts_in::GoodsReceipt& g);
nlohmann::ordered_json goods_receipts_json(const std::vector<receipts_in::GoodsReceipt>& list);
nlohmann::ordered_json supplier_choices_json(const std::vector<receipts_in::SupplierChoice>& list);

}  // namespace tarvo::api::routes
