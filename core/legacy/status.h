// core/legacy/status.h
//
// Who may move data over from another program (the owner, signed in at the
// main device), and the status of that page: how much the shop already
// holds and the latest imports. Every step of the import runs
// `check_main_device` first. Reads only; one domain call under the
// database mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/legacy/imports.h"
#include "core/store/sqlite.h"

namespace tarvo::legacy {

inline constexpr std::string_view kMainDeviceOnly =
    "نقل البيانات من برنامج تاني بيتعمل من الجهاز الرئيسي بس، بحساب صاحب المحل.";

// PermissionDenied(opening_balances) without the permission; Conflict for
// anyone but the owner on a session of the main device's own token.
Status check_main_device(Db& db, const Actor& actor);

struct ImportStatus {
  std::int64_t items = 0;
  std::int64_t customers = 0;
  std::int64_t suppliers = 0;
  std::int64_t invoices = 0;
  std::vector<imports::ImportRecord> imports;
};

Result<ImportStatus> import_status(Db& db, const Actor& actor);

}  // namespace tarvo::legacy
