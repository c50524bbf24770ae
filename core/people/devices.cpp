/*
 * Registers devices in SQLite, hands out pairing codes, and turns a typed code into a token that
 * later requests are recognised by. create and new_pairing_code both get their code from
 * issue_code; pair finds the code by its hash, and a miss goes to count_wrong_code, whose row in
 * pairing_locks decides whether the next pair call from that address gets past its first check.
 * The changing functions that take an Actor check the manage-users right first, then the device or
 * the input, and write the change and its audit row in one transaction. Times are stored and
 * compared in SQL as text.
 */
#include "core/people/devices.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/people/auth.h"
#include "core/people/users.h"
#include "core/sales/receipts.h"
#include "core/sales/sales.h"
#include "core/shop/audit.h"
#include "core/shop/rights.h"

namespace tarvo::devices {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// These messages go out inside refusals. The tests compare several of them word for word, so a
// changed text has to change there as well.
constexpr std::string_view kNoDevice = "الجهاز ده مش موجود.";
constexpr std::string_view kRevoked = "الجهاز ده اتلغى. ضيفه من جديد.";
constexpr std::string_view kNoRandom = "مش قادرين نعمل كود ربط دلوقتي. جرّب تاني.";
constexpr std::string_view kWrongCode =
    "الكود غلط أو خلص وقته. اعمل كود جديد من الجهاز الرئيسي (الإعدادات ← الأجهزة المربوطة).";
constexpr std::string_view kNameEmpty = "اكتب اسم للجهاز، زي «تابلت الكاشير».";
// The 40 in the text repeats the limit that check_input tests; the two must change together.
constexpr std::string_view kNameLong = "الاسم طويل أوي (40 حرف بالكتير).";
constexpr std::string_view kNameReserved = "الاسم ده محجوز للجهاز الرئيسي. اختار اسم تاني.";
constexpr std::string_view kNameTaken = "فيه جهاز تاني بنفس الاسم. اختار اسم مختلف.";
constexpr std::string_view kUserMissing = "اختار مين اللي هيستخدم الجهاز ده.";
constexpr std::string_view kUserUnusable = "المستخدم ده مش موجود أو متوقف. اختار مستخدم تاني.";
// Used by update when a unique rule on invoices or shifts stops it from moving work to the new
// name.
constexpr std::string_view kWorkUnderName =
    "فيه فاتورة أو وردية مفتوحة لسه باسم الجهاز ده. اقفلها الأول أو اختار اسم تاني.";
// An address that stays quiet this long after its last lock starts again at
// the shortest lock; a row quiet for a day is dropped.
constexpr auto kKeepsGuessing = std::chrono::seconds(kCodeSeconds);
constexpr auto kForgetAddress = std::chrono::hours(24);

// read_device reads these columns by position, so the order here and the indexes there must match.
// The text ends in a blank because callers append their own WHERE or ORDER BY. The last column
// looks at the device's newest code alone (highest id) and is 0 when it has no code yet, so
// issuing a new code clears the flag. The inner join drops a device whose user row is gone.
constexpr std::string_view kDeviceColumns =
    "SELECT d.id, d.name, d.user_id, u.name, d.created_at, d.paired_at, d.last_seen_at, "
    "d.last_ip, d.revoked_at, d.printer_kind, d.printer_name, d.printer_address, d.paper_mm, "
    "d.auto_print, d.open_drawer, COALESCE((SELECT c.wrong_guesses >= 20 FROM pairing_codes c "
    "WHERE c.device_id = d.id ORDER BY c.id DESC LIMIT 1), 0) "
    "FROM devices d JOIN users u ON u.id = d.user_id ";
// The query text spells out 20, so a changed constant stops the build here until the query is
// changed too.
static_assert(kCodeWrongGuesses == 20, "the device columns name the count");

// Expects a row selected with kDeviceColumns. Text columns that may be NULL go through opt_text;
// the flags count as true for exactly 1.
Device read_device(const Stmt& st) {
  Device d;
  d.id = st.i64(0);
  d.name = st.text(1);
  d.user_id = st.i64(2);
  d.user_name = st.text(3);
  d.created_at = st.text(4);
  d.paired_at = st.opt_text(5);
  d.last_seen_at = st.opt_text(6);
  d.last_ip = st.text(7);
  d.revoked_at = st.opt_text(8);
  d.printer.kind = printer_kind_from(st.text(9));
  d.printer.name = st.text(10);
  d.printer.address = st.text(11);
  d.printer.paper_mm = st.i64(12);
  d.printer.auto_print = st.i64(13) == 1;
  d.printer.open_drawer = st.i64(14) == 1;
  d.code_stopped = st.i64(15) == 1;
  return d;
}

Status need_manage_users(Db& db, const Actor& actor) {
  return permissions::require(db, actor, permissions::Permission::ManageUsers);
}

// Call it between begin and commit of the change it describes, so that neither the change nor its
// audit row is kept without the other.
Status audit_device(Db& db, const Actor& actor, std::string_view action, std::int64_t id,
                    const json& details) {
  TRY(audit::record(db, actor, action, "device", std::to_string(id), details));
  return {};
}

time::Instant now_instant() { return std::chrono::floor<milliseconds>(time::now_utc()); }

// 60 seconds for the first lock in a row, twice as long for each next one.
std::int64_t lock_seconds(std::int64_t locks_before) {
  std::int64_t s = kPairingLockSeconds;
  for (std::int64_t i = 0; i < locks_before && s < kPairingLockMaxSeconds; ++i) s *= 2;
  return std::min(s, kPairingLockMaxSeconds);
}

// A wrong code: counted for the address, and on every code it could have
// been, so guesses spread over many addresses still run out.
Status count_wrong_code(Db& db, std::string_view ip, time::Instant now) {
  const std::string now_text = time::format_timestamp(now);
  CommitsApart apart(db);
  // The address's row and the counts on the codes change in one transaction: a failure at any step
  // leaves both as they were.
  TRY(auto tx, db.begin());
  std::int64_t failed = 0;
  std::int64_t locks = 0;
  std::string until;
  {
    TRY(Stmt st, db.cached("SELECT failed_attempts, locks, locked_until FROM pairing_locks "
                           "WHERE address = ?1"));
    TRY(st.bind(ip));
    TRY(bool row, st.next());
    if (row) {
      failed = st.i64(0);
      locks = st.i64(1);
      until = st.text(2);
    }
  }
  // Earlier locks count towards a longer one while the address goes on within 600 seconds of the
  // last lock's end. A later guess, or an end that can't be parsed, starts the row of locks again
  // from none.
  if (locks > 0) {
    auto ended = time::parse_rfc3339(until);
    if (!ended || now - ended->utc > kKeepsGuessing) locks = 0;
  }
  // The stored count is forced into 0 to 4 before adding one, so the result is 1 to 5 whatever the
  // row held. At 5 the lock begins and the count returns to 0, which gives the address five new
  // tries after the lock ends.
  failed = std::clamp<std::int64_t>(failed, 0, kPairingLockAfter - 1) + 1;
  if (failed >= kPairingLockAfter) {
    // lock_seconds takes the number of locks before this one, so it must run before locks is
    // raised.
    until = time::format_timestamp(now + std::chrono::seconds(lock_seconds(locks)));
    failed = 0;
    ++locks;
  }
  // An address without a row starts at zero counts and an empty end; a known one is overwritten.
  // Below the fifth wrong code, `until` is written back as it was read, because the next call
  // needs it to tell whether the address has been quiet.
  TRY(db.exec("INSERT INTO pairing_locks (address, failed_attempts, locks, locked_until, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (address) DO UPDATE SET "
              "failed_attempts = excluded.failed_attempts, locks = excluded.locks, "
              "locked_until = excluded.locked_until, updated_at = excluded.updated_at",
              ip, failed, locks, until, now_text));
  const std::string forget = time::format_timestamp(now - kForgetAddress);
  // Both times must be more than a day old. The row just written has the present time as
  // updated_at, so this can't remove it.
  TRY(db.exec("DELETE FROM pairing_locks WHERE updated_at < ?1 AND locked_until < ?1", forget));
  // Which device was meant can't be told from a wrong code, so the guess counts against each code
  // that is unused and unexpired.
  TRY(db.exec("UPDATE pairing_codes SET wrong_guesses = wrong_guesses + 1 "
              "WHERE used_at IS NULL AND expires_at > ?1",
              now_text));
  // Runs after the increment so that the twentieth guess itself voids the code: 19 becomes 20 and
  // meets the limit. A voided code is marked like a used one, which is what pair and the increment
  // above filter on.
  TRY(db.exec("UPDATE pairing_codes SET used_at = ?1 WHERE used_at IS NULL AND wrong_guesses >= ?2",
              now_text, kCodeWrongGuesses));
  return tx.commit();
}

// 32 random bytes become 64 hex characters, the length look_up_token insists on. Failing random
// bytes end in a refusal, not in a weaker token.
Result<std::string> random_token() {
  auto raw = auth::random_bytes(32);
  if (!raw) return fail(CoreError::conflict(std::string(kNoRandom)));
  std::string token;
  text::hex_lower(*raw, token);
  return token;
}

}  // namespace

// The texts are stored in devices.printer_kind and read back by printer_kind_from, so the two
// functions must stay in step. A value outside the enum also ends as "none".
std::string_view printer_kind_text(DevicePrinterKind kind) {
  switch (kind) {
    case DevicePrinterKind::System: return "system";
    case DevicePrinterKind::Network: return "network";
    case DevicePrinterKind::None: break;
  }
  return "none";
}

DevicePrinterKind printer_kind_from(std::string_view text) {
  if (text == "system") return DevicePrinterKind::System;
  if (text == "network") return DevicePrinterKind::Network;
  return DevicePrinterKind::None;
}

void printer_kind_field(json& object, std::string_view key, DevicePrinterKind kind) {
  object[std::string(key)] = std::string(printer_kind_text(kind));
}

json printer_json(const DevicePrinter& p) {
  json j = json::object();
  printer_kind_field(j, "kind", p.kind);
  j["name"] = p.name;
  j["address"] = p.address;
  j["paper_mm"] = p.paper_mm;
  j["auto_print"] = p.auto_print;
  j["open_drawer"] = p.open_drawer;
  return j;
}

std::string sha256_hex(std::string_view bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  text::hex_lower(digest, out);
  return out;
}

// 4,294,000,000 is the largest multiple of 1,000,000 that fits in 32 bits. Below it each remainder
// occurs 4,294 times; keeping the 967,296 values above it would favour the low codes. 4217 gives
// "004217": the zeros are part of the code and of its hash.
std::optional<std::string> code_from_draw(std::uint32_t value) {
  if (value >= 4'294'000'000u) return std::nullopt;
  // Six digits and the closing zero byte need seven places.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", value % 1'000'000u);
  return std::string(buf);
}

Result<std::vector<Device>> list(Db& db, const Actor& actor) {
  TRY(need_manage_users(db, actor));
  std::vector<Device> out;
  // `IS NOT NULL` yields 0 for a device in use and 1 for a revoked one, so the devices in use sort
  // first.
  TRY(db.each(std::string(kDeviceColumns) + "ORDER BY d.revoked_at IS NOT NULL, d.id DESC",
              [&](const Stmt& st) { out.push_back(read_device(st)); }));
  return out;
}

// Finds revoked devices too and checks no right; callers that need either check do it themselves.
Result<Device> get(Db& db, std::int64_t id) {
  TRY(Stmt st, db.cached(std::string(kDeviceColumns) + "WHERE d.id = ?1"));
  TRY(st.bind(id));
  TRY(bool row, st.next());
  if (!row) return fail(CoreError::not_found(std::string(kNoDevice)));
  return read_device(st);
}

// An unknown id gives false, the same as a revoked device.
Result<bool> is_active(Db& db, std::int64_t id) {
  TRY(auto r, db.one<bool>(
                  "SELECT EXISTS (SELECT 1 FROM devices WHERE id = ?1 AND revoked_at IS NULL)", id));
  return r.value_or(false);
}

// Collects errors for both fields before failing, so a form can show them together; the name gets
// at most one, from the first test it fails. `editing` is the id of the device being changed, or
// empty for a new one.
Result<CheckedInput> check_input(Db& db, const DeviceInput& in,
                                 std::optional<std::int64_t> editing) {
  std::vector<FieldError> errors;
  std::string name = text::clean_name(in.name);
  if (name.empty()) {
    error::push_field(errors, "name", kNameEmpty);
  } else if (text::code_points(name) > 40) {
    error::push_field(errors, "name", kNameLong);
  } else if (name == kMainDeviceName) {
    error::push_field(errors, "name", kNameReserved);
  } else {
    // Without `editing` the last condition reads `id IS NOT NULL`, which holds for the rows here,
    // so none is left out. With it, a device may keep its own name. Names of revoked devices are
    // free to use again.
    TRY(auto taken, db.one<bool>(
                        "SELECT EXISTS (SELECT 1 FROM devices WHERE name = ?1 AND revoked_at IS "
                        "NULL AND id IS NOT ?2)",
                        name, editing));
    if (taken.value_or(false)) error::push_field(errors, "name", kNameTaken);
  }
  if (!in.user_id) {
    error::push_field(errors, "user_id", kUserMissing);
  } else {
    // A failed lookup of any kind is reported as an unusable user.
    auto user = users::get(db, *in.user_id);
    if (!user || !user->active) error::push_field(errors, "user_id", kUserUnusable);
  }
  // This must stay ahead of the return: a missing user_id has pushed an error by now, so the
  // dereference below is reached only with a value.
  TRY(error::check_fields(errors));
  return CheckedInput{std::move(name), *in.user_id};
}

// Voids the device's unused codes before adding the new one, so at most one is open per device.
// The plain digits leave in the result and the table gets their hash, so a lost code can't be
// looked up and has to be replaced.
Result<PairingCode> issue_code(Db& db, std::int64_t device_id) {
  time::Instant now = now_instant();
  std::string now_text = time::format_timestamp(now);
  TRY(db.exec("UPDATE pairing_codes SET used_at = ?1 WHERE device_id = ?2 AND used_at IS NULL",
              now_text, device_id));
  std::optional<std::string> code;
  // Draws again when code_from_draw turns a value down, which happens for about one draw in 4,400.
  while (!code) {
    auto raw = auth::random_bytes(4);
    if (!raw) return fail(CoreError::conflict(std::string(kNoRandom)));
    std::uint32_t value;
    // The byte order of the machine doesn't matter here, as the four bytes are random.
    std::memcpy(&value, raw->data(), sizeof value);
    code = code_from_draw(value);
  }
  std::string expires_at = time::format_timestamp(now + std::chrono::seconds(kCodeSeconds));
  TRY(db.exec(
      "INSERT INTO pairing_codes (device_id, code_hash, expires_at, created_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      device_id, sha256_hex(*code), expires_at, now_text));
  return PairingCode{std::move(*code), std::move(expires_at), device_id};
}

Result<CreatedDevice> create(Db& db, const Actor& actor, const DeviceInput& in) {
  TRY(need_manage_users(db, actor));
  TRY(CheckedInput checked, check_input(db, in, std::nullopt));
  TRY(receipts::PrinterSettings shop_printer, receipts::load_printer_settings(db));
  TRY(auto tx, db.begin());
  TRY(db.exec("INSERT INTO devices (name, user_id, created_at, paper_mm) VALUES (?1, ?2, ?3, ?4)",
              checked.name, checked.user_id, time::now_rfc3339(),
              shop_printer.paper_mm == 58 ? 58 : 80));
  // Read straight after the insert: issue_code and the audit row insert rows of their own.
  std::int64_t id = db.last_insert_rowid();
  TRY(PairingCode code, issue_code(db, id));
  TRY(audit_device(db, actor, "device.created", id,
                   json{{"name", checked.name}, {"user_id", checked.user_id}}));
  TRY(tx.commit());
  TRY(Device device, get(db, id));
  return CreatedDevice{std::move(device), std::move(code)};
}

// Leaves token_hash alone, so a paired device goes on working while its new code waits to be
// typed.
Result<PairingCode> new_pairing_code(Db& db, const Actor& actor, std::int64_t id) {
  TRY(need_manage_users(db, actor));
  TRY(Device device, get(db, id));
  if (device.revoked_at) return fail(CoreError::conflict(std::string(kRevoked)));
  TRY(auto tx, db.begin());
  TRY(PairingCode code, issue_code(db, id));
  TRY(audit_device(db, actor, "device.pairing_code", id, json{{"name", device.name}}));
  TRY(tx.commit());
  return code;
}

// Renames the device and its unfinished work together. The old row is read before the write
// because the old name finds that work and also goes into the audit details.
Result<Device> update(Db& db, const Actor& actor, std::int64_t id, const DeviceInput& in) {
  TRY(need_manage_users(db, actor));
  TRY(Device old, get(db, id));
  TRY(CheckedInput checked, check_input(db, in, id));
  TRY(auto tx, db.begin());
  TRY(db.exec("UPDATE devices SET name = ?1, user_id = ?2 WHERE id = ?3", checked.name,
              checked.user_id, id));
  // A revoked device's old name may belong to a device in use by now: its
  // work must not follow the revoked row.
  if (checked.name != old.name && !old.revoked_at) {
    // Completed invoices are left out and keep the name they were made under.
    auto moved = db.exec(
        "UPDATE invoices SET device = ?1 WHERE device = ?2 AND status IN ('open', 'held')",
        checked.name, old.name);
    if (moved)
      moved = db.exec("UPDATE shifts SET device = ?1 WHERE device = ?2 AND closed_at IS NULL",
                      checked.name, old.name);
    if (!moved) {
      // The new name can pass check_input and still have open work, left under it by a device
      // since revoked. Returning here leaves the transaction uncommitted, so the new device name
      // is undone as well.
      if (is_unique_violation(moved.error()))
        return fail(CoreError::conflict(std::string(kWorkUnderName)));
      return fail(std::move(moved).error());
    }
  }
  TRY(audit_device(db, actor, "device.updated", id,
                   json{{"from", {{"name", old.name}, {"user_id", old.user_id}}},
                        {"to", {{"name", checked.name}, {"user_id", checked.user_id}}}}));
  TRY(tx.commit());
  return get(db, id);
}

Result<Device> revoke(Db& db, const Actor& actor, std::int64_t id) {
  TRY(need_manage_users(db, actor));
  TRY(Device device, get(db, id));
  // A second call returns the row as it stands: the first revocation time is kept and no second
  // audit row is written.
  if (device.revoked_at) return device;
  std::string now = time::now_rfc3339();
  TRY(auto tx, db.begin());
  // Clearing the hash ends the token at once, as look_up_token finds a device by it.
  TRY(db.exec("UPDATE devices SET revoked_at = ?1, token_hash = NULL WHERE id = ?2", now, id));
  TRY(db.exec("UPDATE pairing_codes SET used_at = ?1 WHERE device_id = ?2 AND used_at IS NULL",
              now, id));
  TRY(sales::hold_device_open_invoices(db, device.name));
  TRY(audit_device(db, actor, "device.revoked", id, json{{"name", device.name}}));
  TRY(tx.commit());
  return get(db, id);
}

// The lock is checked before the code, so a locked address is refused even with the right one, and
// that try is not counted. A hit uses up the code, stores the new token's hash and forgets the
// address's wrong guesses. A token the device had before stops working, as its hash is
// overwritten.
Result<PairedDevice> pair(Db& db, std::string_view code, std::string_view client_ip) {
  const time::Instant now = now_instant();
  const std::string now_text = time::format_timestamp(now);

  std::optional<std::string> locked;
  {
    TRY(Stmt st, db.cached("SELECT locked_until FROM pairing_locks WHERE address = ?1"));
    TRY(st.bind(client_ip));
    TRY(bool row, st.next());
    if (row) locked = st.text(0);
  }
  if (locked) {
    // An end that is empty or can't be parsed counts as no lock.
    if (auto until = time::parse_rfc3339(*locked)) {
      auto left = until->utc - now;
      if (left > decltype(left)::zero()) {
        // Whole seconds are cut, not rounded: 39.5 seconds left reads 39. Under one second would
        // read 0, so it is raised to 1.
        auto seconds =
            std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(left).count());
        return fail(CoreError::conflict("اتكتب كود غلط كذا مرة. استنى " + std::to_string(seconds) +
                                        " ثانية وجرّب تاني."));
      }
    }
  }

  std::string typed;
  // Digits of other scripts become ASCII and whatever is not a digit is dropped, so "٠٠٤-217" is
  // hashed as "004217". The hash must be over the same form that issue_code stored.
  text::normalize_digits(text::trim(code), typed);
  std::string hash = sha256_hex(text::digits_only(typed));
  TRY(Stmt st, db.prepare(
                   "SELECT c.id, c.device_id FROM pairing_codes c JOIN devices d ON d.id = "
                   "c.device_id WHERE c.code_hash = ?1 AND c.used_at IS NULL AND c.expires_at > ?2 "
                   "AND d.revoked_at IS NULL"));
  TRY(st.bind(hash, now_text));
  TRY(bool row, st.next());
  if (!row) {
    // Lets go of the select so that it is not still open during the writes that count the guess.
    st = Stmt();
    // Counted outside the caller's transaction, if there is one.
    if (db.in_transaction()) {
      // The refusal below may make the caller roll back, and a count written now would go with it.
      // The lambda keeps its own copy of the address, since the view may be gone when it runs, and
      // the time of the guess itself. No caller is left to take an error then, so it is logged.
      db.after_transaction([now, ip = std::string(client_ip)](Db& d) {
        // A lockout that silently stops counting lets the guesses through.
        if (auto counted = count_wrong_code(d, ip, now); !counted)
          spdlog::error("pairing: a wrong code went uncounted: {}", error::diagnostic(counted.error()));
      });
    } else {
      TRY(count_wrong_code(db, client_ip, now));
    }
    return fail(error::validation_field_str("code", kWrongCode));
  }
  std::int64_t code_id = st.i64(0);
  std::int64_t device_id = st.i64(1);
  st = Stmt();

  TRY(std::string token, random_token());
  TRY(auto tx, db.begin());
  // From here to the commit a failure undoes everything, so the code can be typed again.
  TRY(db.exec("UPDATE pairing_codes SET used_at = ?1 WHERE id = ?2", now_text, code_id));
  TRY(db.exec(
      "UPDATE devices SET token_hash = ?1, paired_at = ?2, last_seen_at = ?2, last_ip = ?3 "
      "WHERE id = ?4",
      sha256_hex(token), now_text, client_ip, device_id));
  TRY(db.exec("DELETE FROM pairing_locks WHERE address = ?1", client_ip));
  TRY(Device device, get(db, device_id));
  // Refuses when the device's user has been stopped. It comes before the commit so that the used
  // code and the new token are rolled back. The actor carries the device's name into the audit
  // row.
  TRY(Actor actor, users::require_active(db, device.user_id, device.name));
  TRY(audit_device(db, actor, "device.paired", device_id, json{{"ip", client_ip}}));
  TRY(tx.commit());
  return PairedDevice{std::move(device), std::move(token)};
}

Result<TokenLookup> look_up_token(Db& db, std::string_view token, std::string_view client_ip) {
  // A string of another length can't be one of our tokens, so it is answered without hashing or a
  // query.
  if (token.size() != 64) return TokenLookup{};
  TRY(Stmt st, db.cached(std::string(kDeviceColumns) +
                         "WHERE d.token_hash = ?1 AND d.revoked_at IS NULL"));
  TRY(st.bind(sha256_hex(token)));
  TRY(bool row, st.next());
  if (!row) return TokenLookup{};
  // A sight starts as due and is cleared just when the address is the same and the last one is
  // recent. A missing or unreadable time therefore leads to a write.
  TokenLookup out{read_device(st), true};
  const Device& d = *out.device;
  if (d.last_seen_at && d.last_ip == client_ip) {
    if (auto seen = time::parse_rfc3339(*d.last_seen_at)) {
      auto since = std::chrono::duration_cast<std::chrono::seconds>(now_instant() - seen->utc).count();
      // `since` is in whole seconds, so 29.9 seconds still counts as 29 and 30.0 is due.
      if (since <= 29) out.sight_due = false;
    }
  }
  return out;
}

Result<std::optional<Device>> find_by_token(Db& db, std::string_view token,
                                            std::string_view client_ip) {
  TRY(TokenLookup found, look_up_token(db, token, client_ip));
  if (!found.device || !found.sight_due) return std::move(found.device);
  Device& d = *found.device;
  std::string now_text = time::format_timestamp(now_instant());
  TRY(db.exec("UPDATE devices SET last_seen_at = ?1, last_ip = ?2 WHERE id = ?3", now_text,
              client_ip, d.id));
  // The copy read earlier is brought up to what was just written, so the caller sees the new sight
  // without a second read.
  d.last_seen_at = std::move(now_text);
  d.last_ip = std::string(client_ip);
  return std::move(found.device);
}

// The name is needed for kind system and the address for kind network. With the other kinds these
// fields are stored without a check, so an address that doesn't fit is kept under kind none.
Result<Device> set_printer(Db& db, const Actor& actor, std::int64_t id, const DevicePrinter& in) {
  TRY(need_manage_users(db, actor));
  TRY(Device device, get(db, id));
  DevicePrinter p = in;
  p.name = text::clean(in.name);
  std::vector<FieldError> errors;
  if (p.kind == DevicePrinterKind::System && p.name.empty()) {
    error::push_field(errors, "name", "اختار الطابعة من القائمة.");
  } else if (p.kind == DevicePrinterKind::Network) {
    auto address = receipts::normalize_printer_address(p.address);
    if (address) p.address = std::move(*address);
    else error::push_field(errors, "address", address.error());
  }
  if (p.paper_mm != 58 && p.paper_mm != 80)
    error::push_field(errors, "paper_mm", "اختار عرض الورق: 80 أو 58 مم.");
  TRY(error::check_fields(errors));
  TRY(auto tx, db.begin());
  TRY(db.exec(
      "UPDATE devices SET printer_kind = ?1, printer_name = ?2, printer_address = ?3, "
      "paper_mm = ?4, auto_print = ?5, open_drawer = ?6 WHERE id = ?7",
      printer_kind_text(p.kind), p.name, p.address, p.paper_mm, p.auto_print ? 1 : 0,
      p.open_drawer ? 1 : 0, id));
  TRY(audit_device(db, actor, "device.printer", id,
                   json{{"before", printer_json(device.printer)}, {"after", printer_json(p)}}));
  TRY(tx.commit());
  return get(db, id);
}

}  // namespace tarvo::devices
