/*
 * Runs the device functions against a test shop's database and checks both their results and the
 * rows they leave. Where time matters, the tests don't wait: they write a shifted time into the
 * table and call again. Times made by the code under test are checked against readings taken just
 * before and just after the call. Work under a device's name is inserted straight into the invoice
 * and shift tables, so the rename and revoke tests need no real sale.
 */
#include "core/people/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/time.h"
#include "core/people/users.h"
#include "testing/expect.h"
#include "testing/people.h"
#include "testing/probes.h"
#include "testing/shop.h"

namespace tarvo::devices {
namespace devices_test {

using ::testing::AnyOfArray;
using testing::audit_count;
using testing::in_ms;
using testing::last_audit_details;
using testing::put_setting;
using testing::Shop;

// Unknown, used, expired and voided codes are all refused with this same error, so the tests below
// can't tell them apart by it and set up one cause at a time.
const CoreError kWrongCode = error::validation_field_str(
    "code", "الكود غلط أو خلص وقته. اعمل كود جديد من الجهاز الرئيسي (الإعدادات ← الأجهزة المربوطة).");

// Takes ASCII digits only, as each character indexes the table. The replacements are strings
// because an Arabic-Indic digit takes more than one byte in UTF-8.
std::string to_arabic_digits(std::string_view ascii) {
  static const char* d[] = {"٠", "١", "٢", "٣", "٤", "٥", "٦", "٧", "٨", "٩"};
  std::string out;
  for (char c : ascii) out += d[c - '0'];
  return out;
}

// Members are initialised in the order they are declared: the shop must come before db, and db
// before the two people made in it. The owner may manage devices; Mona is a cashier who may not,
// and is the user of the devices made here.
struct Devices : ::testing::Test {
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::owner(db);
  Actor mona = testing::cashier(db, "منى", "5820");

  // Creates a device for Mona and insists that it worked, so tests can use the result without
  // checking it.
  CreatedDevice make(std::string_view name) {
    auto r = create(db, owner, {std::string(name), mona.user_id});
    testing::require(r);
    return std::move(*r);
  }
};

// Pins both sides of the limit: 4,293,999,999 leaves 999,999 and is the last draw accepted; the
// next value and the largest 32-bit one are turned down.
TEST(PairingCodes, SixDigitsWithoutBias) {
  EXPECT_EQ(code_from_draw(4217), "004217");
  EXPECT_EQ(code_from_draw(0), "000000");
  EXPECT_EQ(code_from_draw(4'293'999'999u), "999999");
  EXPECT_EQ(code_from_draw(4'294'000'000u), std::nullopt);
  EXPECT_EQ(code_from_draw(4'294'967'295u), std::nullopt);
  // Stored hashes are compared as text, so a change of algorithm or letter case would cut off
  // paired devices.
  EXPECT_EQ(sha256_hex("004217"), "e957ac36a278986d633817613518849a96e6af81f6ad089c12839fd436ee4733");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Follows one device from creation through pairing to its first token check.
TEST_F(Devices, CreatedWithACodeThatPairsOnceAsTyped) {
  // A shop width of 58 shows that the new device copies it, as the struct's own default is 80.
  put_setting(db, "printer.settings", R"({"paper_mm":58})");
  CreatedDevice c = make("  تابلت الكاشير ");
  EXPECT_EQ(c.device.name, "تابلت الكاشير");
  EXPECT_EQ(c.device.user_name, "منى");
  EXPECT_EQ(c.device.printer, (DevicePrinter{DevicePrinterKind::None, "", "", 58, true, true}));
  EXPECT_FALSE(c.device.paired_at);
  ASSERT_EQ(c.code.code.size(), 6u);
  EXPECT_EQ(c.code.device_id, c.device.id);
  // The table holds the hash of the six digits, not the digits.
  EXPECT_EQ(db.one<std::string>("SELECT code_hash FROM pairing_codes WHERE device_id = ?1", c.device.id)
                ->value(),
            sha256_hex(c.code.code));
  EXPECT_EQ(last_audit_details(db, "device.created"),
            R"({"name":"تابلت الكاشير","user_id":)" + std::to_string(mona.user_id) + "}");

  // Arabic-Indic digits, blanks around and a dash inside still pair.
  std::string typed = " " + to_arabic_digits(c.code.code.substr(0, 3)) + "-" + c.code.code.substr(3) + " ";
  // Two wrong codes and one past lock, with no end time given: the address has a history but is
  // not locked now.
  ASSERT_TRUE(db.exec("INSERT INTO pairing_locks (address, failed_attempts, locks, updated_at) "
                      "VALUES ('192.168.1.20', 2, 1, ?1)",
                      in_ms(0)));
  auto paired = pair(db, typed, "192.168.1.20");
  ASSERT_TRUE(paired) << error::diagnostic(paired.error());
  EXPECT_EQ(paired->token.size(), 64u);
  EXPECT_EQ(paired->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(db.one<std::string>("SELECT token_hash FROM devices WHERE id = ?1", c.device.id)->value(),
            sha256_hex(paired->token));
  EXPECT_EQ(paired->device.last_ip, "192.168.1.20");
  EXPECT_TRUE(paired->device.paired_at);
  // The address starts over.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM pairing_locks")->value(), 0);
  EXPECT_EQ(last_audit_details(db, "device.paired"), R"({"ip":"192.168.1.20"})");
  // The pairing is recorded under the device's own name, although nobody was signed in on it
  // before.
  EXPECT_EQ(db.one<std::string>("SELECT device FROM audit_log WHERE action = 'device.paired'")->value(),
            "تابلت الكاشير");
  // The plain token must not end up in any audit details.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM audit_log WHERE instr(details, ?1) > 0",
                                 paired->token)->value(), 0);

  auto found = find_by_token(db, paired->token, "192.168.1.20");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, c.device.id);
  // The code is used up.
  EXPECT_EQ(testing::refused(pair(db, c.code.code, "192.168.1.21")), kWrongCode);
}

TEST_F(Devices, ANewCodeVoidsTheOldOneAndExpiredCodesFail) {
  CreatedDevice c = make("تابلت");
  auto fresh = new_pairing_code(db, owner, c.device.id);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(last_audit_details(db, "device.pairing_code"), R"({"name":"تابلت"})");
  // Two codes were issued and one is open: the first was voided when the second was made.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM pairing_codes WHERE used_at IS NULL")->value(), 1);
  // The second draw can give the same six digits by chance, and then the old code would rightly
  // pair.
  if (fresh->code != c.code.code) {
    EXPECT_EQ(testing::refused(pair(db, c.code.code, "ip")), kWrongCode);
  }
  // A code must expire later than the moment of the call, so one that ends now is already over.
  ASSERT_TRUE(db.exec("UPDATE pairing_codes SET expires_at = ?1 WHERE used_at IS NULL", in_ms(0)));
  EXPECT_EQ(testing::refused(pair(db, fresh->code, "ip")), kWrongCode);
}

// The address's row: failed attempts, locks in a row, locked until.
struct LockRow {
  std::int64_t failed = -1;
  std::int64_t locks = -1;
  std::string until;
};
LockRow lock_row(Db& db, std::string_view ip) {
  LockRow r;
  (void)db.each("SELECT failed_attempts, locks, locked_until FROM pairing_locks WHERE address = ?1",
                [&](const Stmt& st) { r = {st.i64(0), st.i64(1), st.text(2)}; }, ip);
  return r;
}
// Moves the end of a lock so that a test can stand before or after it without waiting; a negative
// value puts it in the past.
void lock_ends_in(Db& db, std::string_view ip, std::int64_t ms) {
  ASSERT_TRUE(db.exec("UPDATE pairing_locks SET locked_until = ?1 WHERE address = ?2", in_ms(ms), ip));
}

// Walks one address through four wrong codes, the lock at the fifth, the refusal while locked and
// the count after it.
TEST_F(Devices, FiveWrongCodesLockTheAddressForAMinute) {
  CreatedDevice c = make("تابلت");
  // A fixed wrong code could be the one drawn, so there is a second to fall back on.
  std::string wrong = c.code.code == "000000" ? "000001" : "000000";
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(testing::refused(pair(db, wrong, "10.0.0.7")), kWrongCode);
    EXPECT_EQ(lock_row(db, "10.0.0.7").failed, n);
  }
  // The lock's end depends on when the call ran, so it has to lie between a minute from before the
  // call and a minute from after it.
  std::string earliest = in_ms(60'000);
  EXPECT_EQ(testing::refused(pair(db, wrong, "10.0.0.7")), kWrongCode);  // the fifth still says wrong code
  std::string latest = in_ms(60'000);
  LockRow row = lock_row(db, "10.0.0.7");
  // The lock resets the count; the lock itself is remembered in `locks`.
  EXPECT_EQ(row.failed, 0);
  EXPECT_EQ(row.locks, 1);
  EXPECT_GE(row.until, earliest);
  EXPECT_LE(row.until, latest);

  const std::string before = "اتكتب كود غلط كذا مرة. استنى ", after = " ثانية وجرّب تاني.";
  // The half second keeps the expected number away from a whole-second edge.
  lock_ends_in(db, "10.0.0.7", 39'500);
  const auto asked = time::now_utc();
  // This is the right code, which shows that the lock is checked before the code. The seconds in
  // the message depend on when the call ran, so any text that fits between the two clock readings
  // is accepted.
  auto locked = pair(db, c.code.code, "10.0.0.7");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrorKind::Conflict)) << locked.error().text();
  EXPECT_THAT(locked.error().text(),
              AnyOfArray(testing::lock_refusals(lock_row(db, "10.0.0.7").until, asked, time::now_utc(), before, after)));
  EXPECT_EQ(lock_row(db, "10.0.0.7").failed, 0);  // nothing counted while locked
  // Five wrong codes were counted, and the try during the lock added nothing to the code either.
  EXPECT_EQ(db.one<std::int64_t>("SELECT wrong_guesses FROM pairing_codes")->value(), 5);

  // Another address is not locked: the right code pairs from it.
  ASSERT_TRUE(pair(db, c.code.code, "10.0.0.8"));
  // Pairing clears the row of the address it came from, not those of others.
  EXPECT_EQ(lock_row(db, "10.0.0.7").locks, 1);
  // Once the lock is over, counting goes on from the 0 it was set to, so this guess is the first.
  lock_ends_in(db, "10.0.0.7", -1);
  EXPECT_EQ(testing::refused(pair(db, wrong, "10.0.0.7")), kWrongCode);
  EXPECT_EQ(lock_row(db, "10.0.0.7").failed, 1);

  // Under a second left still says one; should the machine stall past the
  // lock's end first, the lock is over and the guess only wrong.
  lock_ends_in(db, "10.0.0.7", 400);
  const std::string nearly_over = lock_row(db, "10.0.0.7").until;
  auto short_lock = testing::refused(pair(db, wrong, "10.0.0.7"));
  if (short_lock == kWrongCode) {
    EXPECT_GE(time::now_utc(), time::parse_rfc3339(nearly_over)->utc) << "guessed while locked";
  } else {
    // 400 milliseconds cut to whole seconds would be 0; the message says 1 instead.
    EXPECT_EQ(short_lock.text(), before + "1" + after);
  }
}

// Runs eight locks in a row and then a pause long enough to start again.
TEST_F(Devices, AnAddressThatKeepsGuessingIsLockedLongerEachTime) {
  make("تابلت");
  const std::string ip = "10.0.0.9";
  auto five_wrong = [&] {
    // Five digits can't match a six-digit code, so these are wrong whatever was drawn.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(testing::refused(pair(db, "12345", ip)), kWrongCode);
  };
  // Each lock doubles while the next run of wrong codes follows its end
  // closely, up to an hour.
  const std::int64_t seconds[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (std::int64_t s : seconds) {
    std::string earliest = in_ms(s * 1000);
    five_wrong();
    std::string latest = in_ms(s * 1000);
    LockRow row = lock_row(db, ip);
    EXPECT_GE(row.until, earliest) << s;
    EXPECT_LE(row.until, latest) << s;
    // Ends the lock a second ago, well within the 600 seconds in which the next lock still counts
    // as a further one.
    lock_ends_in(db, ip, -1000);
  }
  // Quiet for ten minutes after the lock ended: back to a minute.
  lock_ends_in(db, ip, -601'000);
  std::string earliest = in_ms(60'000);
  five_wrong();
  std::string latest = in_ms(60'000);
  EXPECT_GE(lock_row(db, ip).until, earliest);
  EXPECT_LE(lock_row(db, ip).until, latest);
  EXPECT_EQ(lock_row(db, ip).locks, 1);
}

// Spreads the guesses so that no address reaches its own limit of five, which leaves the count on
// the code as the one thing that can stop it.
TEST_F(Devices, ACodeIsVoidAfterTwentyWrongGuessesFromAnyAddresses) {
  CreatedDevice c = make("تابلت");
  CreatedDevice other = make("كمبيوتر الباب");
  // An expired code takes no guesses.
  ASSERT_TRUE(db.exec("UPDATE pairing_codes SET expires_at = ?1 WHERE device_id = ?2", in_ms(-1),
                      other.device.id));
  std::string wrong = "1234567";  // seven digits match no code
  for (int i = 0; i < 19; ++i) {
    std::string ip = "10.0.1." + std::to_string(i % 5);  // four guesses each: never locked
    EXPECT_EQ(testing::refused(pair(db, wrong, ip)), kWrongCode) << i;
  }
  // Nineteen guesses are still below the limit.
  EXPECT_FALSE(get(db, c.device.id)->code_stopped);
  // The expired code kept its 0 through all nineteen guesses, as only open codes are counted.
  EXPECT_EQ(db.one<std::int64_t>("SELECT wrong_guesses FROM pairing_codes WHERE device_id = ?1",
                                 other.device.id)->value(), 0);
  // This must come before the right code is tried, which would have paired after nineteen.
  EXPECT_EQ(testing::refused(pair(db, wrong, "10.0.2.1")), kWrongCode);
  // The twentieth stops it: the right code no longer pairs, and the owner's
  // list says why.
  EXPECT_EQ(testing::refused(pair(db, c.code.code, "10.0.2.2")), kWrongCode);
  EXPECT_TRUE(get(db, c.device.id)->code_stopped);
  auto listed = list(db, owner);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::ranges::any_of(*listed, [&](const Device& d) { return d.id == c.device.id && d.code_stopped; }));
  EXPECT_FALSE(get(db, other.device.id)->code_stopped);

  // A new code starts with none.
  auto fresh = new_pairing_code(db, owner, c.device.id);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(get(db, c.device.id)->code_stopped);
  ASSERT_TRUE(pair(db, fresh->code, "10.0.2.3"));
}

// pair writes the used code and the token before it looks at the user, so this checks that the
// refusal takes those writes back.
TEST_F(Devices, PairingForAStoppedUserUndoesEverything) {
  CreatedDevice c = make("تابلت");
  ASSERT_TRUE(users::set_active(db, owner, mona.user_id, false));
  auto r = pair(db, c.code.code, "ip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::conflict("المستخدم ده متوقف. اطلب من صاحب المحل يفعّله."));
  // The code is still unused, so the same six digits pair once the user is active again.
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM pairing_codes WHERE used_at IS NULL")->value(), 1);
  EXPECT_FALSE(get(db, c.device.id)->paired_at);
  ASSERT_TRUE(users::set_active(db, owner, mona.user_id, true));
  EXPECT_TRUE(pair(db, c.code.code, "ip"));
}

TEST_F(Devices, NameAndUserChecks) {
  // The letter takes two bytes, so this name is 80 bytes long and passes only if the limit counts
  // characters.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "ت";
  EXPECT_TRUE(create(db, owner, {forty, mona.user_id}));
  auto long_name = create(db, owner, {forty + "ت", mona.user_id});
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error(), error::validation_field_str("name", "الاسم طويل أوي (40 حرف بالكتير)."));
  // The blanks are stripped before the name is compared with the reserved one, so they don't get
  // round it.
  EXPECT_EQ(testing::refused(create(db, owner, {"  الجهاز الرئيسي ", mona.user_id})),
            error::validation_field_str("name", "الاسم ده محجوز للجهاز الرئيسي. اختار اسم تاني."));
  CreatedDevice a = make("Tablet");
  EXPECT_TRUE(create(db, owner, {"tablet", mona.user_id}));  // names compare as exact text
  EXPECT_EQ(testing::refused(create(db, owner, {"Tablet", mona.user_id})),
            error::validation_field_str("name", "فيه جهاز تاني بنفس الاسم. اختار اسم مختلف."));
  ASSERT_TRUE(revoke(db, owner, a.device.id));
  EXPECT_TRUE(create(db, owner, {"Tablet", mona.user_id}));  // a revoked name is free again

  // A blank name and an unknown user give two errors in one answer, the name first.
  auto both = create(db, owner, {" ", 999});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().fields(),
            (std::vector<FieldError>{
                {"name", "اكتب اسم للجهاز، زي «تابلت الكاشير»."},
                {"user_id", "المستخدم ده مش موجود أو متوقف. اختار مستخدم تاني."}}));
  EXPECT_EQ(testing::refused(create(db, owner, {"x", std::nullopt})),
            error::validation_field_str("user_id", "اختار مين اللي هيستخدم الجهاز ده."));
  // The input is otherwise valid, so the missing right is the one cause of the refusal.
  EXPECT_EQ(testing::refused(create(db, mona, {"x", mona.user_id})),
            CoreError::permission_denied(permissions::Permission::ManageUsers));
}

// Writes invoices straight into the tables, with any status and device name a test needs. `number`
// makes each uuid and invoice number unique within one WorkRows.
struct WorkRows {
  Db& db;
  int number = 0;
  // Returns the new invoice's id. `with_line` matters to revoke, which parks a sale that has a
  // line and leaves an empty one open.
  std::int64_t invoice(std::string_view device, std::string_view status, bool with_line) {
    ++number;
    EXPECT_TRUE(db.exec(
        "INSERT INTO invoices (uuid, number, kind, status, device, created_at, created_by_name) "
        "VALUES (?1, ?2, 'sale', ?3, ?4, '2026-01-01T00:00:00.000Z', 'منى')",
        "u" + std::to_string(number), number, status, device));
    // Taken before the inserts below, which would change the last row id.
    std::int64_t id = db.last_insert_rowid();
    if (with_line) {
      // The first line brings in a product and a variant, and later lines share them. The ids are
      // written as 1, so this counts on a shop without products.
      if (!db.one<std::int64_t>("SELECT id FROM variants")->has_value()) {
        EXPECT_TRUE(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES ('p', '', '')"));
        EXPECT_TRUE(db.exec(
            "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, "
            "updated_at) VALUES (1, 'S', 1, 1, '', '')"));
      }
      EXPECT_TRUE(db.exec(
          "INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, description, qty, "
          "unit_price, list_price) VALUES (?1, 1, 1, 'S', 'p', 1, 1, 1)",
          id));
    }
    return id;
  }
  std::string device_of(std::int64_t id) {
    return db.one<std::string>("SELECT device FROM invoices WHERE id = ?1", id)->value();
  }
  std::string status_of(std::int64_t id) {
    return db.one<std::string>("SELECT status FROM invoices WHERE id = ?1", id)->value();
  }
};

// Reads one shift without a filter; the test using it inserts exactly one.
std::string shift_device(Db& db) { return db.one<std::string>("SELECT device FROM shifts")->value(); }

// Covers two edits: a new user under the same name, and then a new name.
TEST_F(Devices, RenamingMovesUnfinishedWorkOnly) {
  CreatedDevice c = make("تابلت");
  WorkRows w{db};
  auto open = w.invoice("تابلت", "open", true);
  auto held = w.invoice("تابلت", "held", true);
  auto done = w.invoice("تابلت", "completed", true);
  ASSERT_TRUE(db.exec(
      "INSERT INTO shifts (device, opened_at, opened_by, opening_float) VALUES ('تابلت', '', 'منى', 0)"));
  Actor sami = testing::cashier(db, "سامي", "4682");
  // The name stays, so no work is moved; the check on the open invoice below confirms it.
  auto same = update(db, owner, c.device.id, {"تابلت", sami.user_id});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->user_name, "سامي");
  EXPECT_EQ(w.device_of(open), "تابلت");

  auto renamed = update(db, owner, c.device.id, {"كاشير 2", mona.user_id});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(w.device_of(open), "كاشير 2");
  EXPECT_EQ(w.device_of(held), "كاشير 2");
  // A completed invoice keeps the name it was made under.
  EXPECT_EQ(w.device_of(done), "تابلت");
  EXPECT_EQ(shift_device(db), "كاشير 2");
  // The first edit had already given the device to Sami, so he is the "from" user here.
  EXPECT_EQ(last_audit_details(db, "device.updated"),
            R"({"from":{"name":"تابلت","user_id":)" + std::to_string(sami.user_id) +
                R"(},"to":{"name":"كاشير 2","user_id":)" + std::to_string(mona.user_id) + "}}");
}

// A second device takes the freed name before the revoked one is renamed, so the open invoice
// belongs to the second.
TEST_F(Devices, ARevokedDevicesRenameLeavesTheWorkOfItsOldName) {
  CreatedDevice old = make("تابلت");
  ASSERT_TRUE(revoke(db, owner, old.device.id));
  CreatedDevice now = make("تابلت");
  WorkRows w{db};
  auto open = w.invoice("تابلت", "open", true);
  auto r = update(db, owner, old.device.id, {"قديم", mona.user_id});
  ASSERT_TRUE(r);
  // Renaming a revoked device is allowed and does not bring it back into use.
  EXPECT_TRUE(r->revoked_at);
  EXPECT_EQ(w.device_of(open), "تابلت");
  (void)now;
}

// No device in use has the new name, so the name check passes and the refusal comes from the
// invoices: two open ones would share a device name.
TEST_F(Devices, RenamingOntoOpenWorkOfAnotherNameIsAConflict) {
  CreatedDevice c = make("تابلت");
  WorkRows w{db};
  w.invoice("تابلت", "open", true);
  w.invoice("قديم", "open", true);  // left by a device revoked long ago
  auto r = update(db, owner, c.device.id, {"قديم", mona.user_id});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
  // The device row was renamed before the invoices failed to move, so the old name shows that the
  // rename was undone too.
  EXPECT_EQ(get(db, c.device.id)->name, "تابلت");
}

TEST_F(Devices, RevokeParksTheSaleAndEndsTheToken) {
  CreatedDevice c = make("تابلت");
  auto token = pair(db, c.code.code, "ip")->token;
  CreatedDevice other = make("تابلت 2");
  WorkRows w{db};
  auto sale = w.invoice("تابلت", "open", true);
  auto empty = w.invoice("تابلت 2", "open", false);
  // Asked for after pairing, so that the device has both a working token and an open code when it
  // is revoked.
  auto code = new_pairing_code(db, owner, c.device.id);
  ASSERT_TRUE(code);

  auto r = revoke(db, owner, c.device.id);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->revoked_at);
  EXPECT_EQ(w.status_of(sale), "held");
  // Revoking ends the token, and the lookup answers with no device, not with an error.
  EXPECT_EQ(find_by_token(db, token, "ip").value(), std::nullopt);
  EXPECT_EQ(testing::refused(pair(db, code->code, "ip")), kWrongCode);
  EXPECT_EQ(is_active(db, c.device.id), false);
  EXPECT_EQ(testing::refused(new_pairing_code(db, owner, c.device.id)),
            CoreError::conflict("الجهاز ده اتلغى. ضيفه من جديد."));
  EXPECT_EQ(last_audit_details(db, "device.revoked"), R"({"name":"تابلت"})");
  auto again = revoke(db, owner, c.device.id);
  // The whole device is compared, the revocation time included, so the second call must not have
  // set a new one.
  EXPECT_EQ(again, r);
  EXPECT_EQ(audit_count(db, "device.revoked"), 1);

  ASSERT_TRUE(revoke(db, owner, other.device.id));
  // This sale has no lines, so it is not put on hold.
  EXPECT_EQ(w.status_of(empty), "open");
  auto all = list(db, owner);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, other.device.id);  // newest first among the revoked
}

TEST_F(Devices, TokenChecksWriteAtMostEveryThirtySeconds) {
  CreatedDevice c = make("تابلت");
  auto token = pair(db, c.code.code, "10.0.0.5")->token;
  // 63 characters fail on the length; 64 letters have the right length but belong to no device.
  EXPECT_EQ(find_by_token(db, token.substr(0, 63), "10.0.0.5").value(), std::nullopt);
  EXPECT_EQ(find_by_token(db, std::string(64, 'a'), "10.0.0.5").value(), std::nullopt);

  // Ten seconds is inside the quiet time and the address is unchanged, so both the result and the
  // row keep the old time.
  std::string ten_ago = in_ms(-10'000);
  ASSERT_TRUE(db.exec("UPDATE devices SET last_seen_at = ?1 WHERE id = ?2", ten_ago, c.device.id));
  auto quiet = find_by_token(db, token, "10.0.0.5");
  ASSERT_TRUE(quiet && *quiet);
  EXPECT_EQ((*quiet)->last_seen_at, ten_ago);
  EXPECT_EQ(get(db, c.device.id)->last_seen_at, ten_ago);

  // A new address is recorded at once, however recent the last sight was. The returned device must
  // show the same address and time as the row.
  auto moved = find_by_token(db, token, "10.0.0.6");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->last_ip, "10.0.0.6");
  EXPECT_EQ(get(db, c.device.id)->last_ip, "10.0.0.6");
  EXPECT_EQ(get(db, c.device.id)->last_seen_at, (*moved)->last_seen_at);

  // 31 seconds is past the limit, so the same address is now enough for a write.
  ASSERT_TRUE(db.exec("UPDATE devices SET last_seen_at = ?1 WHERE id = ?2", in_ms(-31'000), c.device.id));
  auto stale = find_by_token(db, token, "10.0.0.6");
  testing::require(stale);
  // Allows five seconds for a slow run; the time set above was 31 seconds back, so it can't pass
  // by itself.
  EXPECT_GT(*(*stale)->last_seen_at, in_ms(-5'000));
}

// Goes through the kinds with good and bad input, then checks the audit rows, a revoked device, a
// missing right and an unknown id.
TEST_F(Devices, PrinterByKind) {
  CreatedDevice c = make("تابلت");
  auto net = set_printer(db, owner, c.device.id,
                         {DevicePrinterKind::Network, "", "١٩٢.١٦٨.١.٥٠", 80, false, true});
  ASSERT_TRUE(net) << error::diagnostic(net.error());
  EXPECT_EQ(net->printer.address, "192.168.1.50:9100");
  EXPECT_FALSE(net->printer.auto_print);

  // The name is blank once cleaned and 70 is not a paper width; both errors come back in one
  // answer.
  auto blank = set_printer(db, owner, c.device.id, {DevicePrinterKind::System, "   ", "", 70, true, true});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().fields(),
            (std::vector<FieldError>{{"name", "اختار الطابعة من القائمة."},
                                     {"paper_mm", "اختار عرض الورق: 80 أو 58 مم."}}));
  auto bad = set_printer(db, owner, c.device.id, {DevicePrinterKind::Network, "", "a b", 58, true, true});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), error::validation_field_str(
                             "address", "اكتب عنوان الطابعة زي 192.168.1.50 أو 192.168.1.50:9100"));
  // A blank address gets another message than one that can't be read.
  auto empty = set_printer(db, owner, c.device.id, {DevicePrinterKind::Network, "", " ", 58, true, true});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            error::validation_field_str("address", "اكتب عنوان الطابعة على الشبكة (IP)."));

  // With kind none the address is kept as typed, though it would fail for a network printer; the
  // name is still trimmed.
  DevicePrinter none{DevicePrinterKind::None, "  XP-58 ", "not an address", 58, true, false};
  auto stored = set_printer(db, owner, c.device.id, none);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->printer, (DevicePrinter{DevicePrinterKind::None, "XP-58", "not an address", 58, true, false}));
  // Saving the same settings again succeeds and writes another audit row, which is why "before"
  // and "after" are equal below.
  ASSERT_TRUE(set_printer(db, owner, c.device.id, none));
  // The network printer and the two saves of `none` make three; the refused calls wrote no row.
  EXPECT_EQ(audit_count(db, "device.printer"), 3);
  EXPECT_EQ(last_audit_details(db, "device.printer"),
            R"({"after":{"address":"not an address","auto_print":true,"kind":"none","name":"XP-58","open_drawer":false,"paper_mm":58},)"
            R"("before":{"address":"not an address","auto_print":true,"kind":"none","name":"XP-58","open_drawer":false,"paper_mm":58}})");

  ASSERT_TRUE(revoke(db, owner, c.device.id));
  EXPECT_TRUE(set_printer(db, owner, c.device.id, {DevicePrinterKind::System, "XP-80", "", 80, true, true}));
  EXPECT_EQ(testing::refused(set_printer(db, mona, c.device.id, none)),
            CoreError::permission_denied(permissions::Permission::ManageUsers));
  EXPECT_EQ(testing::refused(set_printer(db, owner, 999, none)), CoreError::not_found("الجهاز ده مش موجود."));
}

}  // namespace
}  // namespace tarvo::devices
