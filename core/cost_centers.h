// core/cost_centers.h
//
// Cost centres: the parts of the shop (the shop itself, a branch, a car)
// that expenses and salaries are charged to. A NULL centre anywhere means
// the first, default centre. Runs inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sqlite.h"

namespace tarvo::cost_centers {

// With an id, appends "اختار مركز تكلفة شغال." under `field` when no active
// centre has it; without an id reads nothing. Fails only on database errors.
Status require_active(Db& db, std::vector<FieldError>& fields, std::string_view field,
                      std::optional<std::int64_t> id);

}  // namespace tarvo::cost_centers
