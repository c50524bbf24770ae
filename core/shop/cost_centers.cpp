/*
 * Reads, creates and edits rows of cost_centers, working out the default centre as the smallest id
 * on every call instead of storing it. A save gathers field errors before it writes, then puts the
 * row and its audit entry in one transaction. After the commit it reads the row back through the
 * same listing other callers use, so the result carries the default mark too.
 */
#include "core/shop/cost_centers.h"

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::cost_centers {
namespace {

constexpr std::string_view kNotFound = "المركز ده مش موجود.";
constexpr std::size_t kNameLimit = 40;

}  // namespace

Result<std::int64_t> default_id(Db& db) {
  // MIN over an empty table gives one NULL row rather than no row, so the id itself has to be
  // tested.
  TRY(auto id, db.one<std::int64_t>("SELECT MIN(id) FROM cost_centers"));
  // The schema seeds the first centre and nothing deletes centres.
  if (!id) return fail(CoreError::internal("no cost centre"));
  return *id;
}

Result<std::vector<CostCenter>> read_center(Db& db, std::int64_t default_center) {
  std::vector<CostCenter> out;
  TRY(db.each("SELECT id, name, active FROM cost_centers ORDER BY id", [&](const Stmt& st) {
    CostCenter c;
    c.id = st.i64(0);
    c.name = st.text(1);
    c.active = st.i64(2) != 0;
    c.is_default = c.id == default_center;
    out.push_back(std::move(c));
  }));
  return out;
}

Result<std::vector<CostCenter>> list(Db& db) {
  TRY(std::int64_t dflt, default_id(db));
  return read_center(db, dflt);
}

Result<CostCenter> save(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                        const CenterInput& in) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  const std::string name = text::collapse_spaces(in.name);
  std::vector<FieldError> fields;
  if (name.empty()) {
    error::push_field(fields, "name", "اكتب اسم المركز (مثلًا: التوصيل، فرع المعادي).");
  } else if (text::code_points(name) > kNameLimit) {
    error::push_field(fields, "name", "الاسم طويل أوي (40 حرف بالكتير).");
  }
  // IS NOT treats NULL as a value: on a create ?2 is NULL and every row qualifies, where <> would
  // match none. On an edit it leaves out the centre's own row.
  if (!name.empty()) {
    TRY(auto clash, db.one<std::int64_t>(
                        "SELECT id FROM cost_centers WHERE name = ?1 AND id IS NOT ?2", name, id));
    if (clash) error::push_field(fields, "name", "فيه مركز بالاسم ده.");
  }
  // An unknown id returns at once and drops the field errors gathered so far.
  if (id) {
    TRY(auto exists,
        db.one<bool>("SELECT EXISTS (SELECT 1 FROM cost_centers WHERE id = ?1)", *id));
    if (!exists.value_or(false)) return fail(CoreError::not_found(std::string(kNotFound)));
    TRY(std::int64_t dflt, default_id(db));
    if (!in.active && *id == dflt)
      error::push_field(fields, "active", "المركز الأساسي مينفعش يتوقف.");
  }
  TRY(error::check_fields(fields));

  TRY(auto tx, db.begin());
  std::int64_t saved = 0;
  bool stored_active = true;
  if (id) {
    TRY(db.exec("UPDATE cost_centers SET name = ?1, active = ?2 WHERE id = ?3", name,
                in.active ? 1 : 0, *id));
    saved = *id;
    stored_active = in.active;
  } else {
    // in.active is not written here; the row takes the column's default.
    TRY(db.exec("INSERT INTO cost_centers (name, created_at) VALUES (?1, ?2)", name,
                time::now_rfc3339()));
    saved = db.last_insert_rowid();
  }
  // The entry records what was stored: a new centre is active whatever was sent.
  TRY(audit::record(db, actor, "cost_center.save", "cost_center", std::to_string(saved),
                    nlohmann::json{{"name", name}, {"active", stored_active}}));
  TRY(tx.commit());

  TRY(auto all, list(db));
  for (auto& c : all)
    if (c.id == saved) return std::move(c);
  return fail(CoreError::not_found(std::string(kNotFound)));
}

Status require_active(Db& db, std::vector<FieldError>& fields, std::string_view field,
                      std::optional<std::int64_t> id) {
  if (!id) return {};
  TRY(auto active, db.one<std::int64_t>("SELECT active FROM cost_centers WHERE id = ?1", *id));
  // A missing row and a stopped centre give the same field error. The status stays ok, so the
  // caller has to check fields itself.
  if (!active || *active != 1) error::push_field(fields, field, "اختار مركز تكلفة شغال.");
  return {};
}

}  // namespace tarvo::cost_centers
