/*
 * Builds the JSON answers for one voucher and for a page of them. The page form runs the single
 * form over its items, so a change to a voucher's keys shows in both answers. Keys go out in the
 * order of the initializer pairs, because ordered_json keeps insertion order.
 */
#include "api/vouchers_json.h"

#include <nlohmann/json.hpp>

#include "api/frame/form_writers.h"

namespace tarvo::api::routes {

using forms::each;
using forms::opt;
using nlohmann::ordered_json;

ordered_json voucher_json(const vouchers::VoucherView& v) {
  return ordered_json{{"id", v.id},
                      {"kind", vouchers::kind_key(v.kind)},
                      {"number", v.number},
                      {"party", vouchers::party_key(v.party)},
                      {"party_id", v.party_id},
                      {"party_name", v.party_name},
                      {"party_phone", v.party_phone},
                      {"amount", v.amount},
                      {"method", v.method},
                      {"source", money_source_key(v.source)},
                      {"note", v.note},
                      {"user_name", v.user_name},
                      {"created_at", v.created_at},
                      {"purchase_number", opt<ordered_json>(v.purchase_number)},
                      {"balance_now", v.balance_now}};
}

// total, page and per_page are copied from the record, not worked out from items, so the query
// must have filled them.
ordered_json voucher_page_json(const vouchers::VoucherPage& p) {
  return ordered_json{{"items", each<ordered_json>(p.items, voucher_json)},
                      {"total", p.total},
                      {"page", p.page},
                      {"per_page", p.per_page}};
}

}  // namespace tarvo::api::routes
