// core/shop/cost_centers.h
//
// Cost centres: the parts of the shop (the shop itself, a branch, a car)
// that expenses, salaries, fixed assets and manual journal lines are
// charged to. A NULL centre anywhere means the default centre, the one with
// the smallest id ("المحل", seeded by the schema); it cannot be stopped and
// no centre is ever deleted. The readers and `require_active` run inside
// the caller's transaction; `save` opens its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::cost_centers {

struct CostCenter {
  std::int64_t id = 0;
  std::string name;
  bool active = true;
  bool is_default = false;  // the smallest id; cannot be stopped
  bool operator==(const CostCenter&) const = default;
};

enum class ReportItemKind : std::uint8_t { Expense, Salaries, Manual, Assets };

constexpr std::string_view report_item_key(ReportItemKind k) {
  switch (k) {
    case ReportItemKind::Expense: return "expense";
    case ReportItemKind::Salaries: return "salaries";
    case ReportItemKind::Manual: return "manual";
    case ReportItemKind::Assets: return "assets";
  }
  return "expense";
}

// One amount booked to a centre: an expense category, the salaries, a
// manual journal account or the assets' depreciation.
struct CenterReportItem {
  ReportItemKind kind = ReportItemKind::Expense;
  std::string label;
  std::int64_t amount = 0;
  bool operator==(const CenterReportItem&) const = default;
};

struct CenterReportRow {
  CostCenter center;
  std::vector<CenterReportItem> items;
  std::int64_t total = 0;
  bool operator==(const CenterReportRow&) const = default;
};

// Every centre that is active or has items in the period, by id.
struct CenterReport {
  std::string from;  // YYYY-MM-DD
  std::string to;    // inclusive
  std::vector<CenterReportRow> rows;
  std::int64_t total = 0;
  bool operator==(const CenterReport&) const = default;
};

// The body of a create or an edit.
struct CenterInput {
  std::string name;
  bool active = true;
};

// Every centre by ascending id, the default one marked. No permission.
Result<std::vector<CostCenter>> list(Db& db);
// The smallest id.
Result<std::int64_t> default_id(Db& db);
// All centres as stored, `is_default` set for `default_center`.
Result<std::vector<CostCenter>> read_center(Db& db, std::int64_t default_center);
// Creates (no id) or renames and stops or restarts a centre; needs
// manage_accounting. A new centre is always active.
Result<CostCenter> save(Db& db, const Actor& actor, std::optional<std::int64_t> id,
                        const CenterInput& in);

// With an id, appends "اختار مركز تكلفة شغال." under `field` when no active
// centre has it; without an id reads nothing. Fails only on database errors.
Status require_active(Db& db, std::vector<FieldError>& fields, std::string_view field,
                      std::optional<std::int64_t> id);

}  // namespace tarvo::cost_centers
