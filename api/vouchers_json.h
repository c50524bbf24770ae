// api/vouchers_json.h
//
// The JSON forms of the vouchers route group: one voucher as read and a
// page of them, keys in the record's declared order. Pure.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/cash/vouchers.h"

namespace tarvo::api::routes {

nlohmann::ordered_json voucher_json(const vouchers::VoucherView& v);
nlohmann::ordered_json voucher_page_json(const vouchers::VoucherPage& p);

}  // namespace tarvo::api::routes
