// core/stock.h
//
// Stock lives in batches (cost, optional expiry). This file holds, for now,
// the two cost operations that settle provisional batch costs: fixing one
// batch's cost with a record of the change, and confirming a variant's
// cost once somebody who sees costs has set it. Both run inside the
// caller's transaction and begin none of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/actor.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::stock {

// Sets the batch's unit cost and ends its provisional state; a changed cost
// leaves one batch_cost_changes row with the reason ("receipt" or
// "cost_confirmed") and ref.
Status set_batch_cost(Db& db, const Actor& actor, std::int64_t batch_id, std::int64_t cost,
                      std::string_view reason, std::string_view ref);

// After the caller stored the variant's new cost_piasters: clears
// cost_missing, sets price_cost_piasters to the cost and re-costs the
// variant's provisional batches, except those of a goods receipt that still
// waits for its purchase invoice.
Status confirm_cost(Db& db, const Actor& actor, std::int64_t variant_id, std::int64_t cost,
                    std::string_view ref);

}  // namespace tarvo::stock
