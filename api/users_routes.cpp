/*
 * Answers the HTTP routes for signing in and out, passwords, PINs, user accounts, the lock setting
 * and the audit log, and maps them in router(). A handler first settles who is calling, by device
 * or by session, then parses the body or query, then does its database work through c.read or
 * c.run, and shapes the result as JSON or a file. Sessions live in c.state.auth, apart from the
 * database, so handlers that open or end them do so only after the database step has succeeded.
 * Work on secrets is prepared ahead of the c.run that uses it, or in sign_in done between two such
 * runs.
 */
#include "api/users_routes.h"

#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/frame/list_period.h"
#include "core/base/permissions.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/users.h"
#include "core/sales/receipts.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"
#include "core/shop/settings.h"
#include "core/shop/shop.h"
#include "core/store/lock_report.h"

namespace tarvo::api::users_routes {

namespace {

using nlohmann::json;

// Conflict text for setup and reset when the calling device has a device_id.
constexpr std::string_view kMainDeviceOnly = "ده بيتعمل من الجهاز الرئيسي بس.";
// Conflict text sign_in gives, whoever is signing in, for as long as the owner still needs setup.
constexpr std::string_view kOwnerSettingUp =
    "صاحب المحل لسه بيجهّز البرنامج على الجهاز الرئيسي.";

// ---- Inputs ---------------------------------------------------------------

struct SignInInput {
  std::int64_t user_id = 0;
  std::string secret;
};
// A RecordDesc ties each wire name to a member by pointer. The quoted names are what clients send,
// so a member can be renamed freely while its string must stay. The secret may be left out of the
// body; judging it is then left to begin_sign_in.
const input::RecordDesc kSignIn{"SignIn",
                                {input::field<&SignInInput::user_id>("user_id", input::required),
                                 input::field<&SignInInput::secret>("secret", input::defaulted)}};

struct SignOutInput {
  bool automatic = false;
};
const input::RecordDesc kSignOut{
    "SignOut", {input::field<&SignOutInput::automatic>("automatic", input::defaulted)}};

// One body shape for setup, reset, change_password and renew_recovery_code. Each reads only a
// part: setup takes password and confirm, reset adds code, change_password takes current with
// password and confirm, and renewal takes current alone. That is why no field below is required:
// requiring one would refuse bodies from routes that have no use for it.
struct NewPassword {
  std::string current;
  std::string code;
  std::string password;
  std::string confirm;
};
const input::RecordDesc kNewPassword{
    "NewPassword",
    {input::field<&NewPassword::current>("current", input::defaulted),
     input::field<&NewPassword::code>("code", input::defaulted),
     input::field<&NewPassword::password>("password", input::defaulted),
     input::field<&NewPassword::confirm>("confirm", input::defaulted)}};

const input::RecordDesc kPinInput{
    "PinInput",
    {input::field<&users::PinInput::current>("current", input::defaulted),
     input::field<&users::PinInput::pin>("pin", input::required),
     input::field<&users::PinInput::pin_confirm>("pin_confirm", input::defaulted)}};

const input::RecordDesc kNewCashier{
    "NewCashier",
    {input::field<&users::NewCashier::name>("name", input::required),
     input::field<&users::NewCashier::pin>("pin", input::defaulted),
     input::field<&users::NewCashier::pin_confirm>("pin_confirm", input::defaulted)}};

struct NameInput {
  std::string name;
};
const input::RecordDesc kName{"Name", {input::field<&NameInput::name>("name", input::required)}};

struct ActiveInput {
  bool active = false;
};
const input::RecordDesc kActive{"Active",
                                {input::field<&ActiveInput::active>("active", input::required)}};

struct PermissionsInput {
  std::vector<Permission> permissions;
};
// The list is required, so a body that leaves it out is refused rather than read as an empty set
// of permissions.
const input::RecordDesc kPermissions{
    "PermissionsInput",
    {input::field<&PermissionsInput::permissions>("permissions", input::required,
                                                  input::permission_enum())}};

// The minutes arrive as text and go unparsed to settings::save_lock_after_minutes, so this layer
// sets no range of its own.
struct SecurityInput {
  std::string lock_after_minutes;
};
const input::RecordDesc kSecurity{
    "Security",
    {input::field<&SecurityInput::lock_after_minutes>("lock_after_minutes", input::required)}};

// Raw form of the audit filters, before audit_query checks them. The dates stay text here, and
// limit is signed and 64 bits wide so that an out-of-range number can still be seen and refused.
struct AuditQueryInput {
  std::optional<std::int64_t> user_id;
  std::string action;
  std::string device;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> before_id;
  std::optional<std::int64_t> limit;
};
const input::RecordDesc kAuditQuery{
    "AuditQuery",
    {input::field<&AuditQueryInput::user_id>("user_id", input::optional),
     input::field<&AuditQueryInput::action>("action", input::defaulted),
     input::field<&AuditQueryInput::device>("device", input::defaulted),
     input::field<&AuditQueryInput::from>("from", input::optional),
     input::field<&AuditQueryInput::to>("to", input::optional),
     input::field<&AuditQueryInput::before_id>("before_id", input::optional),
     input::field<&AuditQueryInput::limit>("limit", input::optional)}};

// Query errors found after parsing are answered as plain text with status 400, not as JSON.
Reply bad_query(const std::string& why) {
  return Reply(400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + why);
}

// Turns the query string into the core's filter. The list and the export both go through here, so
// the same parameters select by the same rules in both. On failure the error side holds a finished
// Reply, ready to be returned as it is.
Got<audit::AuditQuery> audit_query(Ctx& c) {
  auto got = c.query<AuditQueryInput>(kAuditQuery);
  if (!got) return std::unexpected(std::move(got.error()));
  AuditQueryInput in = std::move(*got);
  audit::AuditQuery q;
  q.user_id = in.user_id;
  q.before_id = in.before_id;
  q.action = std::move(in.action);
  q.device = std::move(in.device);
  // The range is checked before the cast because the cast would wrap: -1 would become 4294967295.
  // The largest limit accepted is 4294967295, and 4294967296 is refused. With no limit given, q
  // keeps the one it was built with.
  if (in.limit) {
    if (*in.limit < 0 || *in.limit > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(bad_query("limit: number out of range"));
    q.limit = static_cast<std::uint32_t>(*in.limit);
  }
  // Both ends are parsed in one call, and its error is passed on unchanged.
  auto period = routes::list_query_period(in.from, in.to);
  if (!period) return std::unexpected(std::move(period.error()));
  q.from = period->from;
  // The check below needs a following day that is still in year 9999: 9999-12-30 passes, since its
  // next day is 9999-12-31, while 9999-12-31 itself is refused. An absent end date skips the
  // check.
  q.to = period->to;
  // The day after the last representable date cannot bound a filter.
  if (q.to && !(std::chrono::sys_days(*q.to) + std::chrono::days(1) <=
                std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)))
    return std::unexpected(bad_query("to: date out of range"));
  return q;
}

// ---- Answers --------------------------------------------------------------

json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// Starts from an explicit array so that a user with no permissions gets [] and not null.
json permission_list(const std::vector<Permission>& ps) {
  json out = json::array();
  for (auto p : ps) out.push_back(permissions::key(p));
  return out;
}

// The ordered type keeps the keys in the order written here, where plain json would sort them.
// list_users and user_reply share this shape, so a change to it reaches both. An absent
// locked_until is sent as null.
nlohmann::ordered_json user_view_json(const users::UserView& v) {
  return nlohmann::ordered_json{{"id", v.id},
                                {"name", v.name},
                                {"role", role_key(v.role)},
                                {"active", v.active},
                                {"can_sign_in", v.can_sign_in},
                                {"locked_until", opt_text(v.locked_until)},
                                {"permissions", permission_list(v.permissions)},
                                {"created_at", v.created_at}};
}

json audit_entry_json(const audit::AuditEntry& e) {
  // Parsing with exceptions off marks malformed text as discarded instead of throwing, and the
  // next line turns that into null. One unreadable entry therefore cannot fail the whole list. The
  // short text further down is built from the raw string, so moving the parsed value out does not
  // affect it.
  json details = json::parse(e.details, nullptr, false);
  if (details.is_discarded()) details = nullptr;
  return json{{"action", e.action},
              {"at", e.at},
              {"details", std::move(details)},
              // The screen's short line: the first four parts.
              {"details_text", audit::details_text(e.action, e.details, 4)},
              {"device", e.device},
              {"entity", e.entity},
              {"entity_id", e.entity_id},
              {"entity_text", audit::entity_text(e.entity, e.entity_id)},
              {"id", e.id},
              {"label", audit::action_label(e.action)},
              {"user_id", e.user_id ? json(*e.user_id) : json()},
              {"user_name", e.user_name}};
}

// Gives an empty string when no bearer token can be read from the header, so callers needn't
// handle a missing one.
std::string request_token(const Ctx& c) {
  return auth::bearer_token(c.header("authorization")).value_or("");
}

// ---- Sign-in --------------------------------------------------------------

Reply auth_state(Ctx& c) {
  TAKE(auto dev, c.device());
  // A fresh shop's first look makes its owner; every later look only reads.
  TAKE(auto owner, c.read([](Db& db) { return users::owner_id(db); }));
  // The owner is looked for in a read first, so the writing path is taken only when none was
  // found.
  if (!owner) {
    TAKE(c.run([](Db& db) -> Status {
      TRY(users::ensure_owner(db));
      return {};
    }));
  }
  TAKE(auto out, c.read([&](Db& db) -> Result<json> {
    json o;
    o["device"] = dev.name;
    // The main device is the one without a device_id. The same test guards setup and reset, so all
    // three must change together.
    o["main_device"] = !dev.device_id.has_value();
    // From here on, the first step that fails ends the callback, and an error is answered instead
    // of a partly filled state.
    TRY(o["owner_needs_setup"], tarvo::auth::owner_needs_setup(db));
    TRY(auto profile, shop::load_profile(db));
    o["shop_name"] = profile.name;
    TRY(auto logo, receipts::receipt_logo(db));
    o["shop_logo"] = opt_text(logo);
    TRY(auto list, users::list_for_sign_in(db));
    json us = json::array();
    for (const auto& u : list)
      us.push_back(json{{"can_sign_in", u.can_sign_in},
                        {"id", u.id},
                        {"locked_until", opt_text(u.locked_until)},
                        {"name", u.name},
                        {"role", role_key(u.role)}});
    o["users"] = std::move(us);
    // Filled only when the device has both a device_id and a user_id. On the main device it is
    // null even if a user_id is set.
    o["usual_user_id"] = dev.device_id && dev.user_id ? json(*dev.user_id) : json();
    TRY(o["lock_after_minutes"], settings::lock_after_minutes(db));
    return o;
  }));
  return json_reply(out);
}

// Signs in by three steps: a database run fetches what the check needs, the secret is verified
// with no run open, and a second run settles the outcome. The session is opened last. Joining the
// steps into one run would make other database work wait for the hashing.
Reply sign_in(Ctx& c) {
  TAKE(auto dev, c.device());
  TAKE(auto in, c.body<SignInInput>(kSignIn));
  // After a start on a slow disk the tills sign in before the working set
  // is in: the user's row and the audit log's leaves its entry goes in were
  // read under the mutex (four leaves, 137 ms, every till waiting behind).
  if (db::slow_lately())
    (void)c.state.with_idle_reader([&](Db& r) { tarvo::auth::read_ahead_sign_in(r, in.user_id, dev.name); });
  // The setup test comes first, so no attempt is begun while the owner still needs setup. The
  // attempt carries the typed and the stored secret out of the run for the check below.
  TAKE(auto attempt, c.run([&](Db& db) -> Result<tarvo::auth::SignInAttempt> {
    TRY(bool needs_setup, tarvo::auth::owner_needs_setup(db));
    if (needs_setup) return fail(CoreError::conflict(std::string(kOwnerSettingUp)));
    return tarvo::auth::begin_sign_in(db, in.user_id, in.secret);
  }));
  // The secret's hashing holds no till up behind the database; one at a
  // time, as under the database before, so a burst of sign-ins never
  // takes a hash's memory each at once.
  bool verified = false;
  {
    // Being static, the mutex is shared by all requests. The inner braces release it before the
    // second run, so no request holds it while waiting for the database.
    static std::mutex one_at_a_time;
    std::lock_guard hold(one_at_a_time);
    verified = tarvo::auth::verify_secret(attempt.typed, attempt.stored);
  }
  // A wrong secret is not answered on the spot: the verdict goes to end_sign_in, true or false,
  // and a session is opened only if that call yields an actor.
  TAKE(auto actor, c.run([&](Db& db) { return tarvo::auth::end_sign_in(db, attempt, verified, dev.name); }));
  std::string token;
  try {
    // An exception here becomes an internal error reply. The database steps above have already
    // finished by then and are not undone.
    token = auth::open_session(*c.state.auth, actor.user_id, dev.name, dev.device_id);
  } catch (const std::exception&) {
    return Reply(error::internal());
  }
  json out = {{"token", token},
              {"user",
               {{"id", actor.user_id}, {"name", actor.user_name}, {"role", role_key(actor.role)}}}};
  return json_reply(out);
}

// The session is dropped last. If parking or recording fails, the handler returns before that, and
// the user is still signed in and can try again.
Reply sign_out(Ctx& c) {
  TAKE(auto user, c.session());
  std::string token = request_token(c);
  SignOutInput in;
  // The body is optional. Without a content-type header nothing is parsed and automatic stays
  // false, so a bare POST counts as a sign-out by hand.
  if (c.header("content-type")) {
    TAKE(in, c.body<SignOutInput>(kSignOut));
  }
  TAKE(auto held, c.run([&](Db& db) -> Result<nlohmann::ordered_json> {
    // Parking and its sign-out entry commit together.
    TRY(auto tx, db.begin());
    // The summary may be empty, in which case "held" is null in the answer. The sign-out is
    // recorded either way.
    TRY(auto summary, sales::park_open_invoice(db, user));
    TRY(tarvo::auth::record_sign_out(db, user, in.automatic));
    TRY(tx.commit());
    return summary ? nlohmann::ordered_json(*summary) : nlohmann::ordered_json();
  }));
  auth::drop_session(*c.state.auth, token);
  nlohmann::ordered_json out = {{"held", std::move(held)}};
  return json_reply(out);
}

// Carries out what the core decided about sessions after a password change or reset. With
// keep_current set, the session whose token came with this request survives and the user's others
// end; otherwise all of that user's sessions end. Call it only after the run that produced the
// decision has succeeded.
void end_sessions(Ctx& c, const tarvo::auth::EndSessions& end) {
  if (end.keep_current)
    auth::drop_user_sessions_except(*c.state.auth, end.user_id, request_token(c));
  else
    auth::drop_user_sessions(*c.state.auth, end.user_id);
}

Reply setup(Ctx& c) {
  TAKE(auto dev, c.device());
  TAKE(auto in, c.body<NewPassword>(kNewPassword));
  if (dev.device_id) return Reply(error::from_core(CoreError::conflict(std::string(kMainDeviceOnly))));
  struct Done {
    std::string code;
    std::int64_t owner = 0;
  };
  // The result is never read, but it needs its name: as an unnamed temporary it would be destroyed
  // at the end of this statement, before the run below. Both calls must be given the same inputs.
  // The other handlers that set or check secrets this way follow the same pattern.
  const auto prepared = c.prepare_secrets(
      [&](Db& db) { tarvo::auth::prepare_set_up_owner(db, in.password, in.confirm, dev.name); });
  TAKE(auto done, c.run([&](Db& db) -> Result<Done> {
    Done d;
    TRY(d.code, tarvo::auth::set_up_owner(db, in.password, in.confirm, dev.name));
    // set_up_owner returns only the recovery code, so the owner's id, needed to open the session,
    // is fetched in the same run.
    TRY(d.owner, users::ensure_owner(db));
    return d;
  }));
  std::string token;
  try {
    // No device id is passed because the check above has already turned away callers that have
    // one.
    token = auth::open_session(*c.state.auth, done.owner, dev.name, std::nullopt);
  } catch (const std::exception&) {
    return Reply(error::internal());
  }
  nlohmann::ordered_json out = {{"recovery_code", done.code}, {"token", token}};
  return json_reply(out);
}

// Needs no session: the caller is known by device and proves itself with the recovery code. It
// opens none either, so the answer is a bare ok and signing in is a separate request.
Reply reset(Ctx& c) {
  TAKE(auto dev, c.device());
  TAKE(auto in, c.body<NewPassword>(kNewPassword));
  if (dev.device_id) return Reply(error::from_core(CoreError::conflict(std::string(kMainDeviceOnly))));
  const auto prepared = c.prepare_secrets([&](Db& db) {
    tarvo::auth::prepare_reset_with_recovery_code(db, in.code, in.password, in.confirm);
  });
  TAKE(auto end, c.run([&](Db& db) {
    return tarvo::auth::reset_with_recovery_code(db, in.code, in.password, in.confirm, dev.name);
  }));
  end_sessions(c, end);
  return json_reply(json{{"ok", true}});
}

// Unlike reset, this acts on the session's own user and passes the current password along to be
// checked.
Reply change_password(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<NewPassword>(kNewPassword));
  const auto prepared = c.prepare_secrets([&](Db& db) {
    tarvo::auth::prepare_change_password(db, user, in.current, in.password, in.confirm);
  });
  TAKE(auto end, c.run([&](Db& db) {
    return tarvo::auth::change_password(db, user, in.current, in.password, in.confirm);
  }));
  end_sessions(c, end);
  return json_reply(json{{"ok", true}});
}

// Only current is read from the body; other fields sent along are ignored.
Reply renew_recovery_code(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<NewPassword>(kNewPassword));
  const auto prepared = c.prepare_secrets(
      [&](Db& db) { tarvo::auth::prepare_renew_recovery_code(db, user, in.current); });
  TAKE(auto code, c.run([&](Db& db) { return tarvo::auth::renew_recovery_code(db, user, in.current); }));
  return json_reply(json{{"recovery_code", code}});
}

// ---- Users ------------------------------------------------------------------

Reply user_reply(const users::UserView& v) { return json_reply(user_view_json(v)); }

// Does the work for both PIN routes. The core gets the acting user and the target, so it can tell
// a change of one's own PIN from a change for someone else. If user 1 sets the PIN of user 3, the
// sessions of user 3 are dropped; if user 3 sets it, by either route, they stay.
Reply set_pin(Ctx& c, std::int64_t target) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<users::PinInput>(kPinInput));
  const auto prepared = c.prepare_secrets([&](Db& db) { users::prepare_set_pin(db, user, target, in); });
  TAKE(auto v, c.run([&](Db& db) { return users::set_pin(db, user, target, in); }));
  // A PIN someone else set ends the sessions opened with the old one.
  if (target != user.user_id) auth::drop_user_sessions(*c.state.auth, target);
  return user_reply(v);
}

Reply my_pin(Ctx& c) {
  TAKE(auto user, c.session());
  return set_pin(c, user.user_id);
}

Reply user_pin(Ctx& c) {
  // Checked before the id is read, so a caller without a session is refused for that first. The
  // value goes unused because set_pin takes the session itself.
  TAKE(c.session());
  TAKE(auto id, c.id());
  return set_pin(c, id);
}

Reply list_users(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto list, c.read([&](Db& db) { return users::list_for_admin(db, user); }));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& v : list) out.push_back(user_view_json(v));
  return json_reply(out);
}

Reply create_user(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<users::NewCashier>(kNewCashier));
  // The preparation gets the same user and input as create_cashier, and its result stays alive
  // until the handler returns.
  const auto prepared = c.prepare_secrets([&](Db& db) { users::prepare_create_cashier(db, user, in); });
  TAKE(auto v, c.run([&](Db& db) { return users::create_cashier(db, user, in); }));
  return user_reply(v);
}

Reply rename_user(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<NameInput>(kName));
  TAKE(auto v, c.run([&](Db& db) { return users::rename(db, user, id, in.name); }));
  return user_reply(v);
}

Reply set_active(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<ActiveInput>(kActive));
  TAKE(auto v, c.run([&](Db& db) { return users::set_active(db, user, id, in.active); }));
  // Tests the state the core returned, not the one requested. Sessions end only after the change
  // is stored; activating a user touches none.
  if (!v.active) auth::drop_user_sessions(*c.state.auth, v.id);
  return user_reply(v);
}

Reply unlock_user(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto v, c.run([&](Db& db) { return users::unlock(db, user, id); }));
  return user_reply(v);
}

Reply set_permissions(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<PermissionsInput>(kPermissions));
  TAKE(auto v, c.run([&](Db& db) { return users::set_permissions(db, user, id, in.permissions); }));
  return user_reply(v);
}

// ---- Security settings ------------------------------------------------------

Reply get_security(Ctx& c) {
  TAKE(c.session());
  TAKE(auto m, c.read([](Db& db) { return settings::lock_after_minutes(db); }));
  return json_reply(json{{"lock_after_minutes", m}});
}

Reply put_security(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<SecurityInput>(kSecurity));
  // Answers with the value the core returns from saving, not with the text that was sent.
  TAKE(auto m, c.run([&](Db& db) {
    return settings::save_lock_after_minutes(db, user, in.lock_after_minutes);
  }));
  return json_reply(json{{"lock_after_minutes", m}});
}

// ---- Audit log ----------------------------------------------------------------

Reply audit_list(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, audit_query(c));
  TAKE(auto entries, c.read([&](Db& db) { return audit::list(db, user, q); }));
  json list = json::array();
  for (const auto& e : entries) list.push_back(audit_entry_json(e));
  return json_reply(json{{"entries", std::move(list)}});
}

Reply audit_facets(Ctx& c) {
  TAKE(auto user, c.session());
  struct Facets {
    audit::FilterChoices choices;
    std::vector<users::User> users;
  };
  // The filter choices and the users are gathered in one read, and a failure of either fails the
  // whole answer.
  TAKE(auto f, c.read([&](Db& db) -> Result<Facets> {
    Facets out;
    TRY(out.choices, audit::filter_choices(db, user));
    TRY(out.users, users::list(db));
    return out;
  }));
  json actions = json::array();
  // Each action with its label and the heading of its group.
  for (const auto& a : f.choices.actions)
    actions.push_back(json::array({a.code, a.label, audit::group_label(a.code)}));
  json us = json::array();
  for (const auto& u : f.users)
    us.push_back(json{{"active", u.active}, {"id", u.id}, {"name", u.name}, {"role", role_key(u.role)}});
  return json_reply(json{{"actions", std::move(actions)},
                         {"devices", f.choices.devices},
                         {"users", std::move(us)}});
}

// Builds the file in a read, then records the export in a run of its own. As the record comes
// second, it cannot appear in the file it describes. If recording fails, the handler returns the
// error and no file is handed out.
Reply audit_export(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, audit_query(c));
  TAKE(auto file, c.read([&](Db& db) { return audit::export_file(db, user, q); }));
  TAKE(c.run([&](Db& db) { return audit::record_export(db, user, file); }));
  const auto& bytes = file.bytes;
  // Taken once so that both file names carry the same day, even when the request runs across
  // midnight.
  std::string day = time::format_date(time::today());
  return routes::xlsx_download(std::string(bytes.begin(), bytes.end()),
                               "tarvo-zemil-audit-" + day + ".xlsx",
                               "سجل-العمليات-" + day + ".xlsx");
}

}  // namespace

// The caller kind given to a route has to suit its handler: those open before sign-in use
// c.device() and are registered for devices, while handlers calling c.session() need a signed-in
// user.
Router router() {
  // Answers carrying a session token or a recovery code are never stored
  // for replay.
  constexpr RouteOptions kDeviceSecret{Caller::Device, 2 * 1024 * 1024, true};
  constexpr RouteOptions kSessionSecret{Caller::Session, 2 * 1024 * 1024, true};
  Router r;
  r.get("/api/auth/state", auth_state, kDevice);
  r.post("/api/auth/sign-in", sign_in, kDeviceSecret);
  r.post("/api/auth/sign-out", sign_out);
  r.post("/api/auth/setup", setup, kDeviceSecret);
  r.post("/api/auth/reset", reset, kDeviceSecret);
  r.put("/api/auth/password", change_password, kSessionSecret);
  r.post("/api/auth/recovery-code", renew_recovery_code, kSessionSecret);
  r.put("/api/me/pin", my_pin);
  r.get("/api/users", list_users);
  r.post("/api/users", create_user);
  // Handlers that call c.id() depend on the {id} part of the path, so they can't be moved to a
  // path without it.
  r.put("/api/users/{id}/name", rename_user);
  r.put("/api/users/{id}/pin", user_pin);
  r.put("/api/users/{id}/active", set_active);
  r.post("/api/users/{id}/unlock", unlock_user);
  r.put("/api/users/{id}/permissions", set_permissions);
  r.get("/api/settings/security", get_security);
  r.put("/api/settings/security", put_security);
  r.get("/api/audit", audit_list);
  r.get("/api/audit/facets", audit_facets);
  r.get("/api/audit/export", audit_export);
  return r;
}

}  // namespace tarvo::api::users_routes
