#include "core/legacy/status.h"

#include "core/shop/rights.h"

namespace tarvo::legacy {

Status check_main_device(Db& db, const Actor& actor) {
  TRY(permissions::require(db, actor, Permission::OpeningBalances));
  // The flag comes from the token the session was opened with: a device's
  // name can be renamed or shared, the main device's token cannot.
  if (actor.role != Role::Owner || !actor.main_device)
    return fail(CoreError::conflict(std::string(kMainDeviceOnly)));
  return {};
}

Result<ImportStatus> import_status(Db& db, const Actor& actor) {
  TRY(check_main_device(db, actor));
  ImportStatus s;
  TRY(auto hashes, imports::read_import_sha256(db));
  for (const auto& h : hashes) {
    TRY(auto r, imports::find_by_sha256(db, h));
    if (r) s.imports.push_back(std::move(*r));
  }
  auto count = [&](std::string_view sql) -> Result<std::int64_t> {
    TRY(auto n, db.one<std::int64_t>(sql));
    return n.value_or(0);
  };
  TRY(s.items, count("SELECT count(*) FROM variants WHERE active = 1"));
  TRY(s.customers, count("SELECT count(*) FROM customers"));
  TRY(s.suppliers, count("SELECT count(*) FROM suppliers"));
  TRY(s.invoices, count("SELECT count(*) FROM invoices"));
  return s;
}

}  // namespace tarvo::legacy
