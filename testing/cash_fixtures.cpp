/*
 * Inserts single rows straight into the tables with fixed creation times, so tests start from
 * known people. A refused insert throws with the step's name before the diagnostic. The ids
 * returned come from last_insert_rowid, which speaks for the latest insert on the connection, so
 * no other insert may come between the two calls.
 */
#include "testing/cash_fixtures.h"

#include <stdexcept>

#include "core/base/error.h"
#include "core/base/text.h"

namespace tarvo::testing {
namespace {

void must(const Status& st, std::string_view what) {
  if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
}

// The device goes into the actor alone; the insert does not store it.
Actor add_user(Db& db, std::string_view name, Role role, std::string_view device) {
  must(db.exec("INSERT INTO users (name, role, created_at) VALUES (?1, ?2, ?3)", name,
               role_key(role), "2026-01-01T00:00:00.000Z"),
       "add user");
  return Actor{db.last_insert_rowid(), std::string(name), role, std::string(device)};
}

}  // namespace

Actor add_owner(Db& db, std::string_view name, std::string_view device) {
  return add_user(db, name, Role::Owner, device);
}

Actor add_cashier(Db& db, std::string_view name, std::string_view device) {
  return add_user(db, name, Role::Cashier, device);
}

// Taking a permission away stores a row with 0; it does not delete the row.
void set_override(Db& db, const Actor& user, std::string_view permission, bool granted) {
  must(db.exec("INSERT OR REPLACE INTO user_permission_overrides (user_id, permission, granted) "
               "VALUES (?1, ?2, ?3)",
               user.user_id, permission, granted ? 1 : 0),
       "set override");
}

// The key is computed by text::name_key from the same name, and ?3 fills both time columns.
std::int64_t add_supplier(Db& db, std::string_view name) {
  must(db.exec("INSERT INTO suppliers (name, name_key, phone, note, created_at, updated_at) "
               "VALUES (?1, ?2, '', '', ?3, ?3)",
               name, text::name_key(name), "2026-01-01T00:00:00.000Z"),
       "add supplier");
  return db.last_insert_rowid();
}

// search_text receives the name alone (?1 again), so the phone is stored but is not part of it.
std::int64_t add_customer(Db& db, std::string_view name, std::string_view phone) {
  must(db.exec("INSERT INTO customers (name, phone, search_text, note, created_at, updated_at) "
               "VALUES (?1, ?2, ?1, '', ?3, ?3)",
               name, phone, "2026-01-01T00:00:00.000Z"),
       "add customer");
  return db.last_insert_rowid();
}

std::int64_t add_employee(Db& db, std::string_view name) {
  must(db.exec("INSERT INTO employees (name, hire_date, created_at) VALUES (?1, ?2, ?3)", name,
               "2026-01-01", "2026-01-01T00:00:00.000Z"),
       "add employee");
  return db.last_insert_rowid();
}

}  // namespace tarvo::testing
