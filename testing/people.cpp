/*
 * Makes a shop's users through the real operations and unwraps their results with must, which
 * turns an error into an exception. Setting the approvals PIN and adding a cashier both resolve
 * the owner themselves, so neither needs owner called beforehand.
 */
#include "testing/people.h"

#include <stdexcept>

#include "core/people/auth.h"
#include "core/people/overrides.h"
#include "core/people/users.h"

namespace tarvo::testing {
namespace {

template <class R>
auto must(R r, const char* what) {
  if (!r) throw std::runtime_error(std::string("test people: ") + what + ": " +
                                   error::diagnostic(r.error()));
  // For a result that carries no value this branch is compiled out and must returns void.
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

}  // namespace

Actor owner(Db& db) {
  std::int64_t id = must(users::ensure_owner(db), "ensure_owner");
  return must(users::require_active(db, id, kMainDevice), "owner actor");
}

std::string set_up_owner(Db& db, std::string_view password) {
  return must(auth::set_up_owner(db, password, password, kMainDevice), "set_up_owner");
}

void set_approvals_pin(Db& db, std::string_view pin) {
  must(overrides::set_owner_pin(db, owner(db), pin, pin), "set_owner_pin");
}

Actor cashier(Db& db, std::string_view name, std::string_view pin, std::string_view device) {
  auto view = must(users::create_cashier(db, owner(db),
                                         users::NewCashier{std::string(name), std::string(pin),
                                                           std::string(pin)}),
                   "create_cashier");
  // The owner only creates the account; the actor returned is the cashier, looked up by the new
  // id.
  return must(users::require_active(db, view.id, device), "cashier actor");
}

}  // namespace tarvo::testing
