#include "core/parties/opening.h"

namespace tarvo::opening {

Result<bool> status(Db& db) {
  TRY(auto entered, db.one<bool>(
                        "SELECT EXISTS (SELECT 1 FROM opening_balances WHERE kind = 'opening') "
                        "OR EXISTS (SELECT 1 FROM customer_credits WHERE kind = 'opening') "
                        "OR EXISTS (SELECT 1 FROM supplier_payments WHERE source = 'opening')"));
  if (entered.value_or(false)) return true;
  TRY(auto skipped, db.one<bool>(
                        "SELECT EXISTS (SELECT 1 FROM settings WHERE key = 'setup.opening_skipped')"));
  return skipped.value_or(false);
}

}  // namespace tarvo::opening
