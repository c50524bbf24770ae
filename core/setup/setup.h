// core/setup/setup.h
//
// How far the first-run set-up has come. Reads only; one connection, one
// domain call at a time.
#pragma once

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::setup {

struct FirstRunStatus {
  bool shop_profile = false;      // the shop has a name (not only spaces)
  bool opening_balances = false;  // entered, or the step was skipped
  bool operator==(const FirstRunStatus&) const = default;
};

Result<FirstRunStatus> first_run_status(Db& db);

}  // namespace tarvo::setup
