// core/parties/opening.h
//
// Opening balances: what customers and suppliers owed (or were owed) before
// the shop's books began. One connection, one domain call at a time.
#pragma once

#include "core/base/error.h"
#include "core/base/sqlite.h"

namespace tarvo::opening {

// True once an opening balance exists (a customer's or supplier's, either
// direction) or the set-up step for them was skipped.
Result<bool> status(Db& db);

}  // namespace tarvo::opening
