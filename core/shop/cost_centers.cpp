#include "core/shop/cost_centers.h"

namespace tarvo::cost_centers {

Status require_active(Db& db, std::vector<FieldError>& fields, std::string_view field,
                      std::optional<std::int64_t> id) {
  if (!id) return {};
  TRY(auto active, db.one<std::int64_t>("SELECT active FROM cost_centers WHERE id = ?1", *id));
  if (!active || *active != 1) error::push_field(fields, field, "اختار مركز تكلفة شغال.");
  return {};
}

}  // namespace tarvo::cost_centers
