// The commit of a planned file: what it writes is what the plan showed,
// the refusals before any write, and nothing left of a failed attempt.
#include "core/legacy/commit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "testing/shop.h"

namespace tarvo::legacy::import {
namespace commit_test {

using namespace std::chrono;

// A view, not a copy: the string has to outlive the call that uses it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Four rows for four paths: two with the wholesale tier, one with a negative balance, and a last
// one with no phone and a fraction in its balance.
const std::string kCustomers =
    "اسم العميل,الموبايل,الرصيد,التسعير\n"
    "منى,01001234567,150,جملة\n"
    "سارة,01002222222,-20,\n"
    "هالة,01005555555,40,جملة\n"
    "نادر,,75.25,\n";

// Each test gets its own shop, an owner marked as sitting at the main device and a backup that
// succeeded, so a test changes just the one thing it is about.
struct LegacyCommit : ::testing::Test {
  testing::Shop shop;
  Actor owner = [this] {
    auto a = shop.owner();
    a.main_device = true;
    return a;
  }();
  time::Date today = time::today();
  BackupOutcome backup = std::string("/backups/manual.vorlx");

  // No row and a NULL both read as 0, so a sum over an empty table can be compared directly. A
  // failing statement throws through value().
  std::int64_t count(const std::string& sql) {
    return shop.db().one<std::int64_t>(sql).value().value_or(0);
  }
  Result<ImportCommitResult> commit_of(const std::string& csv, const Choices& ch = {},
                                       const std::string& name = "file.csv") {
    return commit(shop.db(), owner, name, bytes(csv), ch, today, backup);
  }
  // -1 means that no customer has this phone; the balances in these files are never -1.
  std::int64_t balance(const std::string& phone) {
    auto c = customers::find_by_phone(shop.db(), phone).value();
    return c ? c->balance : -1;
  }
  // Everything a failed attempt could have left behind.
  std::int64_t traces() {
    // The two sides of a balance land in different tables, so both are counted. A new shop gives
    // 0; a test that adds stock first has to compare with its own starting count.
    return count("SELECT (SELECT count(*) FROM customers) + (SELECT count(*) FROM suppliers) + "
                 "(SELECT count(*) FROM opening_balances) + (SELECT count(*) FROM customer_credits) + "
                 "(SELECT count(*) FROM supplier_payments) + (SELECT count(*) FROM imports) + "
                 "(SELECT count(*) FROM batches) + (SELECT count(*) FROM products)");
  }
};

TEST_F(LegacyCommit, WritesWhatTheDryRunShowed) {
  // Same phone as the third row of the file, so that row matches this customer instead of creating
  // one.
  auto existing = customers::insert(shop.db(), owner, "هالة", "01005555555", std::nullopt, "").value();
  Choices ch;
  // Includes the rows already in the shop; her balance from the file is then added to the existing
  // customer.
  ch.include.matched = true;
  // Planned before the commit, while the shop is still in the state the commit will plan from;
  // afterwards the same file would be refused as already moved.
  auto planned = plan(shop.db(), "file.csv", bytes(kCustomers), ch, today);
  ASSERT_TRUE(planned);
  auto r = commit_of(kCustomers, ch);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->counts, planned->counts);
  EXPECT_EQ(r->backup, "/backups/manual.vorlx");
  EXPECT_EQ(r->positive_means, BalanceDirection::OwesUs);

  // Every imported party's balance is its planned opening balance.
  for (const auto& p : planned->parties) {
    // The plan keeps the amount without a sign, while a customer's balance is positive when the
    // customer owes. The row with -20 is thus planned as 20 on the WeOwe side and read back as
    // negative.
    std::int64_t signed_amount = p.direction == BalanceDirection::WeOwe ? -p.amount : p.amount;
    // The row without a phone cannot be looked up this way; the counts below still cover it.
    if (!p.phone.empty()) {
      EXPECT_EQ(balance(p.phone), signed_amount) << p.name;
    }
  }
  // Three new customers and the one that was there before.
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM opening_balances WHERE note = 'من البرنامج القديم'") +
                count("SELECT count(*) FROM customer_credits WHERE note = 'من البرنامج القديم'"),
            static_cast<std::int64_t>(planned->counts.entries));
  // A new customer gets the file's tier; the matched one keeps its own.
  EXPECT_EQ(count("SELECT count(*) FROM customers WHERE price_tier = 'wholesale'"), 1);
  // The file gives this customer the wholesale tier, but a matched party keeps what the shop has.
  EXPECT_EQ(shop.db().one<std::string>("SELECT price_tier FROM customers WHERE id = ?1", existing).value(), "retail");

  auto rec = shop.db().one<std::string>("SELECT summary FROM imports WHERE id = ?1", r->import_id).value();
  ASSERT_TRUE(rec);
  auto summary = nlohmann::json::parse(*rec);
  // Looks at the stored text and not the parsed object: the keys are in byte order, so as_of comes
  // first, and there are no spaces between them.
  EXPECT_EQ(rec->substr(0, 10), R"({"as_of":")");
  EXPECT_EQ(summary["counts"]["entries"], planned->counts.entries);
  EXPECT_EQ(summary["include"], (nlohmann::json{{"matched", true}, {"pseudo", false}, {"under_one", false}}));
  // Columns stay in the order of the file; only the keys inside each object are sorted.
  EXPECT_EQ(summary["columns"][0], (nlohmann::json{{"field", "name"}, {"header", "اسم العميل"}}));
  EXPECT_EQ(summary["unusual_confirmed"], false);
  std::vector<std::string> actions;
  // Ordered by id to show the sequence: recording the import writes its own entry, and the commit
  // adds its entry after it.
  shop.db().each("SELECT action FROM audit_log WHERE entity = 'import' AND entity_id = ?1 ORDER BY id",
                 [&](const Stmt& st) { actions.push_back(st.text(0)); }, std::to_string(r->import_id)).value();
  EXPECT_EQ(actions, (std::vector<std::string>{"import.recorded", "import.committed"}));

  // The same bytes again, under any name: refused before anything.
  auto again = commit_of(kCustomers, ch, "renamed.csv");
  ASSERT_FALSE(again);
  // The file is recognised by its bytes, and the message gives the name it was first moved under,
  // not the new one.
  EXPECT_TRUE(again.error().is(ErrorKind::Conflict));
  EXPECT_TRUE(error::user_message(again.error()).starts_with("الملف ده (file.csv) اتنقل قبل كده يوم "));
}

TEST_F(LegacyCommit, RefusalsBeforeAnyWrite) {
  struct Case {
    std::string name, csv;
    Choices ch;
    BackupOutcome backup;
    std::string field, message;
  };
  // Row numbers start at 1 below the header, so these four are the whole file.
  Choices skip_all;
  skip_all.skip_rows = {1, 2, 3, 4};
  // Two new suppliers owe the shop, two are owed, more money owed to the shop.
  const std::string tie = "اسم المورد,الرصيد\nأ,500\nب,400\nج,-100\nد,-100\n";
  // Three of the four suppliers would owe the shop, so the number of people decides and the
  // amounts do not matter.
  const std::string most = "اسم المورد,الرصيد\nأ,500\nب,400\nج,300\nد,-100\n";
  // For customers the usual side is the other way round: here the shop would owe two of the three.
  const std::string reversed = "اسم العميل,الرصيد\nأ,-500\nب,-400\nج,100\n";
  const std::vector<Case> cases = {
      {"nothing to move", kCustomers, skip_all, backup, "file", std::string(kNothingToMove)},
      {"suppliers by money", tie, {}, backup, "confirm_unusual",
       "بالاختيار ده فلوس المحل عند الموردين هتبقى أكتر من فلوسهم عنده، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."},
      {"suppliers by count", most, {}, backup, "confirm_unusual",
       "بالاختيار ده أغلب الموردين هيبقوا عليهم فلوس للمحل، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."},
      {"customers by count", reversed, {}, backup, "confirm_unusual",
       "بالاختيار ده المحل هيبقى عليه فلوس لأغلب العملاء، والمعتاد العكس. راجع معنى الرصيد، أو أكّد إن ده صح."},
      {"failed backup", kCustomers, {}, std::unexpected(CoreError::conflict("الفولدر مش متاح.")), "",
       std::string(kBackupFailed) + "الفولدر مش متاح."},
  };
  // The check runs before the commit for each case, as its caller would run it, and both must
  // refuse alike.
  for (const auto& c : cases) {
    auto check = check_balance_direction(shop.db(), owner, "f.csv", bytes(c.csv), c.ch, today);
    auto r = commit(shop.db(), owner, "f.csv", bytes(c.csv), c.ch, today, c.backup);
    ASSERT_FALSE(r) << c.name;
    // An empty field marks the failed backup, which the check cannot know about: it passes, and
    // the commit alone refuses, with no field to point at.
    if (c.field.empty()) {
      EXPECT_TRUE(check) << c.name;  // the check passes; only the backup failed
      EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
      EXPECT_EQ(error::user_message(r.error()), c.message);
    } else {
      ASSERT_FALSE(check) << c.name;
      // The whole error is compared, so the check and the commit cannot drift apart in field or
      // wording.
      EXPECT_EQ(check.error(), r.error()) << c.name;
      ASSERT_EQ(r.error().fields().size(), 1u);
      EXPECT_EQ(r.error().fields()[0], (FieldError{c.field, c.message})) << c.name;
    }
    // Nothing is left after each case, which is also what lets the cases share one shop.
    EXPECT_EQ(traces(), 0) << c.name;
  }
  Choices confirmed;
  // The same bytes were refused in the loop above. That they are accepted now shows that a refused
  // attempt leaves no import record to block the next one.
  confirmed.confirm_unusual = true;
  auto r = commit(shop.db(), owner, "f.csv", bytes(most), confirmed, today, backup);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  auto summary = nlohmann::json::parse(
      shop.db().one<std::string>("SELECT summary FROM imports").value().value());
  EXPECT_EQ(summary["unusual_confirmed"], true);
  // New suppliers are stored with the key made from their name.
  EXPECT_EQ(count("SELECT count(*) FROM suppliers WHERE name_key <> ''"), 4);
}

TEST_F(LegacyCommit, OnlyTheOwnerAtTheMainDevice) {
  Actor tablet = owner;
  // Still the owner, only at another device: this is a Conflict, while a cashier is denied by
  // permission.
  tablet.main_device = false;
  auto r = commit(shop.db(), tablet, "f.csv", bytes(kCustomers), {}, today, backup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
  auto cashier = shop.cashier("كاشير");
  r = commit(shop.db(), cashier, "f.csv", bytes(kCustomers), {}, today, backup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(traces(), 0);
}

TEST_F(LegacyCommit, AFailureLateInTheCommitLeavesNothing) {
  // The import record is written after the customers and their balances, so by the time the
  // trigger aborts there are rows in the transaction to be undone.
  ASSERT_TRUE(shop.db().exec_script(
      "CREATE TRIGGER no_imports BEFORE INSERT ON imports BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  // The customers' own audit entries must go as well. The count is compared with its start because
  // the shop may already hold entries.
  const auto audits = count("SELECT count(*) FROM audit_log");
  auto r = commit_of(kCustomers);
  ASSERT_FALSE(r);
  EXPECT_EQ(traces(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
}

TEST_F(LegacyCommit, ItemsThroughTheItemWorkbook) {
  // Its cost, price and minimum differ from the file's, so a value taken from the wrong side would
  // show.
  auto oil = shop.variant({.product = "زيت", .sku = "E-5", .cost = 700, .price = 1000, .min_stock = 2});
  const std::string items =
      "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n"
      "B-2,صابون,-4,5,8\n"
      "E-5,زيت,7,9,12\n"
      "C-3,كريم,2.5,3,4\n";
  Choices ch;
  // Without this the row of the item already in the shop would not be moved.
  ch.include.matched = true;
  auto planned = plan(shop.db(), "items.csv", bytes(items), ch, today);
  ASSERT_TRUE(planned);
  auto r = commit_of(items, ch, "items.csv");
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  EXPECT_EQ(r->counts, planned->counts);
  // An items file has no balances, so there is no meaning of a positive sign to report.
  EXPECT_FALSE(r->positive_means);

  // The matched item: a batch of 7 at its current cost, its prices and minimum kept.
  EXPECT_EQ(count("SELECT price_piasters * 1000000 + cost_piasters * 100 + min_stock FROM variants WHERE sku = 'E-5'"),
            1000LL * 1000000 + 700 * 100 + 2);
  // The matched item gets the file's quantity as stock.
  EXPECT_EQ(count("SELECT sum(qty_received) FROM batches WHERE variant_id = " + std::to_string(oil)), 7);
  // The file says 9 for this item's cost, yet the new batch carries the shop's 700.
  EXPECT_EQ(count("SELECT cost_piasters FROM batches WHERE variant_id = " + std::to_string(oil)), 700);
  // The negative one is created without stock, the fractional one with 2;
  // both are marked for counting, the matched one is not.
  EXPECT_EQ(count("SELECT count(*) FROM batches b JOIN variants v ON v.id = b.variant_id WHERE v.sku = 'B-2'"), 0);
  // 2.5 is cut down to 2, not rounded up to 3.
  EXPECT_EQ(count("SELECT sum(qty_received) FROM batches b JOIN variants v ON v.id = b.variant_id WHERE v.sku = 'C-3'"), 2);
  // The codes are joined in code order, so one comparison proves both who is marked and that the
  // matched item is not.
  std::string marked;
  shop.db().each("SELECT sku FROM variants WHERE needs_count = 1 ORDER BY sku",
                 [&](const Stmt& st) { marked += st.text(0) + " "; }).value();
  EXPECT_EQ(marked, "B-2 C-3 ");
  // The stock value written is the plan's.
  EXPECT_EQ(count("SELECT sum(qty_received * cost_piasters) FROM batches"), planned->counts.value);
}

// Names another program may hold: nothing but control characters; two
// control characters and a bidi override, dropped with them; a name ending
// in an override, kept without it; control characters around real
// letters, kept without them.
const std::string kNuls("\0\0\0", 3);
const std::string kOverride = "\x01\x02" "\u202E";
const std::string kTurned = "أبو يوسف" "\u202E";
// The bytes C2 85 are one character, the control U+0085. A filter that looks at single bytes below
// 0x20 would let it through.
const std::string kAround = "\x01" "منى" "\x7F" " " "\xC2\x85" "سعيد" "\x1F";
const std::string kAddress = "\x02" "شارع النيل" "\x03";
// Names of one invisible format character, which show nothing; and a name
// with line and paragraph separators, which are spaces (folded by the
// parties' forms, as they fold spaces).
const char* const kInvisible[] = {"\u200b", "\u200c", "\u200d", "\u200e", "\u200f",
                                  "\ufeff", "\u00ad", "\u2060", "\u180e", "\u061c"};
// The two separators in the middle become two spaces. Customers and suppliers fold them into one,
// products keep both, and the ends are trimmed in each case; the expected names below differ for
// this reason.
const std::string kSeparated = " هدى\u2029\u2029علي\u2028";

// True when removing the control characters changes the text, so it follows the same definition of
// a control character as the code under test.
bool has_control(std::string_view s) { return text::without_controls(s) != s; }

TEST_F(LegacyCommit, EveryKindKeepsAndRefusesNamesAsItsForm) {
  struct Row {
    std::string name;
    std::optional<std::string> stored;  // none: refused with the message
    std::string message;
  };
  // One file layout for each kind: `rest` completes a row after the name, and `table` is where the
  // stored names are read back from.
  struct Kind {
    std::string label, header, rest, table;
    std::vector<Row> rows;
  };
  // An empty phone, then the address with control characters around it.
  const std::string party_rest = ",," + kAddress + "\n";
  // Builds 15 rows: 3 names that are kept and 12 that are refused with the kind's own message. The
  // order counts, since a row's place gives the row number expected in its problem.
  auto rows = [](const std::string& empty, const std::string& separated) {
    std::vector<Row> out = {{kNuls, std::nullopt, empty},
                            {kOverride, std::nullopt, empty},
                            {kTurned, "أبو يوسف", ""},
                            {kAround, "منى سعيد", ""},
                            {kSeparated, separated, ""}};
    for (const char* c : kInvisible) out.push_back({std::string(c), std::nullopt, empty});
    return out;
  };
  const std::vector<Kind> kinds = {
      {"customers", "اسم العميل,الموبايل,العنوان\n", party_rest, "customers",
       rows("اكتب اسم العميل.", "هدى علي")},
      {"suppliers", "اسم المورد,الموبايل,العنوان\n", party_rest, "suppliers",
       rows("اكتب اسم المورد.", "هدى علي")},
      {"items", "اسم الصنف,الكمية\n", ",1\n", "products",
       rows("اسم المنتج فاضي.", "هدى  علي")},
  };
  for (const auto& k : kinds) {
    std::string csv = k.header;
    // The raw names go in unquoted; none of them holds a comma or a line feed, which would break
    // the row.
    for (const auto& r : k.rows) csv += r.name + k.rest;
    auto planned = plan(shop.db(), k.label + ".csv", bytes(csv), {}, today);
    ASSERT_TRUE(planned) << k.label << ": " << error::diagnostic(planned.error());
    // Each refused row is a problem of its own row, with the form's message.
    std::vector<std::pair<std::uint32_t, std::string>> problems, refused;
    for (const auto& p : planned->problems) {
      problems.emplace_back(p.row, p.message);
      // The name shown with a problem must be cleaned too, even though the row itself is refused.
      EXPECT_FALSE(has_control(p.name)) << k.label << " row " << p.row;
    }
    std::vector<std::string> kept;
    // Sorts the table into names to be stored and problems to be reported; index i is row i + 1,
    // as the header is not counted.
    for (std::size_t i = 0; i < k.rows.size(); ++i) {
      if (k.rows[i].stored) kept.push_back(*k.rows[i].stored);
      else refused.emplace_back(static_cast<std::uint32_t>(i + 1), k.rows[i].message);
    }
    EXPECT_EQ(problems, refused) << k.label;
    EXPECT_EQ(planned->counts.new_rows, kept.size()) << k.label;

    // Rows with problems do not stop the commit: the three good names are moved and the others are
    // left out.
    auto r = commit_of(csv, {}, k.label + ".csv");
    ASSERT_TRUE(r) << k.label << ": " << error::diagnostic(r.error());
    std::vector<std::string> stored;
    // Ordered by id, that is, in the order the rows were written, to match the order of the file.
    shop.db().each("SELECT name FROM " + k.table + " ORDER BY id",
                   [&](const Stmt& st) { stored.push_back(st.text(0)); }).value();
    EXPECT_EQ(stored, kept) << k.label;
    // The note is checked for customers and suppliers; the items file has no address column.
    if (k.table == "products") continue;
    // The address goes into the note without its control characters.
    shop.db().each("SELECT note FROM " + k.table,
                   [&](const Stmt& st) { EXPECT_EQ(st.text(0), "العنوان: شارع النيل") << k.label; }).value();
  }

  // The forms themselves, given the same texts, keep and refuse alike.
  testing::Shop form;
  // The return type is spelled out because TRY returns the error from the lambda itself, and both
  // branches must agree on one Result. A separate shop keeps these names from meeting the imported
  // ones.
  auto through_form = [&](const Kind& k, const std::string& name)
      -> Result<std::pair<std::string, std::string>> {
    if (k.table == "customers") {
      const customers::CustomerInput in{name, "", "", kAddress, ""};
      TRY(auto c, customers::create(form.db(), form.owner(), in));
      return std::pair{c.name, c.note};
    }
    const suppliers::SupplierInput in{name, "", kAddress};
    TRY(auto s, suppliers::create(form.db(), form.owner(), in));
    return std::pair{s.name, s.note};
  };
  for (const auto& k : kinds) {
    // The item form is not run here, so for products the import alone is checked.
    if (k.table == "products") continue;
    for (const auto& row : k.rows) {
      auto got = through_form(k, row.name);
      if (row.stored) {
        ASSERT_TRUE(got) << k.label << ": " << error::diagnostic(got.error());
        EXPECT_EQ(got->first, *row.stored) << k.label;
        // The form stores the cleaned address as it is; the import puts the column's label in
        // front of it.
        EXPECT_EQ(got->second, "شارع النيل") << k.label;
      } else {
        ASSERT_FALSE(got) << k.label;
        // The same message as the import's row problem, here tied to the name field.
        EXPECT_EQ(got.error().fields(), (std::vector<FieldError>{{"name", row.message}})) << k.label;
      }
    }
  }
}

TEST_F(LegacyCommit, AStoppedVariantsCodeIsARowProblemNotADatabaseError) {
  const std::string items = "الكود,اسم الصنف,الكمية\nK-1,شاي,3\n";
  // The code belongs to a variant that is no longer active but still holds it.
  shop.variant({.product = "قديم", .sku = "K-1", .active = false});
  // Setting up the variant has already added rows, so the starting count is not 0.
  const auto before = traces();
  auto r = commit_of(items);
  ASSERT_FALSE(r);
  // Planned as a problem, so there is nothing to move.
  EXPECT_EQ(r.error().fields()[0].field, "file");
  // The file's single row was refused while planning, so the commit stopped before writing and the
  // count has not moved.
  EXPECT_EQ(traces(), before);
}

}  // namespace
}  // namespace tarvo::legacy::import
