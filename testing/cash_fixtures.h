// testing/cash_fixtures.h
//
// People and cash rows for the money tests: users with their actors, and
// direct inserts of the rows other modules write (supplier payments, staff
// payments, assets, vouchers), so treasury sums can be checked against
// every table that moves treasury cash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/actor.h"
#include "core/store/sqlite.h"
#include "testing/people.h"
#include "testing/probes.h"  // audit_count, which the money tests reach through here

namespace tarvo::testing {

// Inserts a bare user row (no password or PIN) and answers its actor.
Actor add_owner(Db& db, std::string_view name = "صاحب المحل", std::string_view device = kMainDevice);
Actor add_cashier(Db& db, std::string_view name = "منى", std::string_view device = kMainDevice);
// Grants (or takes away) one permission key by an override row.
void set_override(Db& db, const Actor& user, std::string_view permission, bool granted);

std::int64_t add_supplier(Db& db, std::string_view name);
std::int64_t add_customer(Db& db, std::string_view name, std::string_view phone = "");
std::int64_t add_employee(Db& db, std::string_view name);

}  // namespace tarvo::testing
