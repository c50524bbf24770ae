/*
 * Checks the whole input first and gathers the field errors, so a refused form comes back complete
 * and nothing is written. An accepted one is compared with the stored settings, written with its
 * audit entries in one transaction, and followed by a ledger sync when that is a single ordinary
 * run. The result is read back from the database, not built from the input.
 */
#include "core/books/settings_save.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/text.h"
#include "core/books/sync.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"
#include "core/shop/settings.h"

namespace tarvo::ledger {

Result<AccountingSettings> save_accounting_settings(Db& db, const Actor& actor,
                                                    const AccountingSettingsInput& in,
                                                    time::Date today) {
  TRY(permissions::require(db, actor, Permission::ManageAccounting));
  std::vector<FieldError> errors;
  std::optional<time::Date> lock;
  const std::string typed = text::normalize_digits(text::trim(in.locked_through));
  // Blank input is no error: lock stays empty and the save clears it. With today 2025-03-10,
  // 2025-03-09 passes and 2025-03-10 is refused.
  if (!typed.empty()) {
    lock = time::parse_ymd(typed);
    if (!lock) errors.push_back({"locked_through", "التاريخ مش مفهوم. اختاره من النتيجة."});
    else if (*lock >= today) errors.push_back({"locked_through", "تاريخ القفل لازم يكون قبل النهارده."});
  }
  if (in.fiscal_start_month < 1 || in.fiscal_start_month > 12)
    errors.push_back({"fiscal_start_month", "اختار شهر بداية السنة المالية."});
  // The row's index goes into the error key, so a bad third row is reported as "expense_map.2".
  for (std::size_t i = 0; i < in.expense_map.size(); ++i) {
    auto a = get_account(db, in.expense_map[i].account_id);
    if (!a || a->is_group || a->kind != AccountKind::Expense || !a->active)
      errors.push_back({"expense_map." + std::to_string(i), "اختار حساب مصروفات شغال."});
  }
  if (!errors.empty()) return fail(CoreError::validation(std::move(errors)));

  // Must be read before the puts below, which overwrite the lock the reopening check compares
  // with.
  TRY(AccountingSettings old, load_accounting_settings(db));
  std::optional<std::string> new_lock;
  if (lock) new_lock = time::format_date(*lock);
  // The audit entries show a cleared lock as null, while the setting itself is stored as empty
  // text.
  const nlohmann::json null_or = new_lock ? nlohmann::json(*new_lock) : nlohmann::json(nullptr);
  {
    TRY(Tx tx, db.begin());
    // Inside the save's transaction: a refused save leaves no reopening behind.
    if (old.locked_through && (!new_lock || *new_lock < *old.locked_through))
      TRY(audit::record(db, actor, "accounting.reopen", "settings", "accounting",
                        nlohmann::json{{"from", *old.locked_through}, {"to", null_or}}));
    TRY(settings::put(db, kLockedThroughKey, new_lock.value_or("")));
    TRY(settings::put(db, kFiscalStartMonthKey, std::to_string(in.fiscal_start_month)));
    TRY(settings::put(db, kExpenseMapKey, expense_map_json(in.expense_map)));
    TRY(audit::record(db, actor, "accounting.settings", "settings", "accounting",
                      nlohmann::json{{"locked_through", null_or},
                                     {"fiscal_start_month", in.fiscal_start_month}}));
    // The block ends the transaction here because sync refuses to post inside one.
    TRY(tx.commit());
  }
  // Books posted in parts, now or at the next read, take the change in there.
  auto under_way = posting_under_way(db);
  auto parts = posting_takes_parts(db);
  // An error from either check only skips the sync, since the save is already committed.
  if (under_way && !*under_way && parts && !*parts) {
    if (auto r = sync(db, today); !r)
      spdlog::error("ledger sync after the accounting settings save: {}", error::diagnostic(r.error()));
  }
  return load_accounting_settings(db);
}

}  // namespace tarvo::ledger
