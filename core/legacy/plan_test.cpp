// The plan of moving another program's file: small files made here, read
// through the real analysis, planned against a real shop.
#include "core/legacy/plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/base/time.h"
#include "core/parties/customers.h"
#include "testing/shop.h"

namespace tarvo::legacy::import {
namespace plan_test {

using namespace std::chrono;

// A fixed day in place of the clock: it is the date a plan takes when none is chosen, and the
// latest one it accepts, so 16/03/2026 below counts as the future.
const time::Date kToday{year{2026}, month{3}, day{15}};

// Only a view of the string's memory: the string has to outlive the call that reads it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each test gets its own shop, so parties and items added by one test cannot match the rows of
// another.
struct LegacyPlan : ::testing::Test {
  testing::Shop shop;

  // Goes through the overload that analyses the bytes itself, so headings and number texts are
  // read as well as planned. Tests of a refusal call this one and look at the error.
  Result<ImportPlan> plan_of(const std::string& csv, const Choices& ch = {}) {
    return plan(shop.db(), "file.csv", bytes(csv), ch, kToday);
  }
  // For plans that must succeed. ASSERT macros need a function returning void, so a refusal is
  // reported here with its diagnostic and an empty plan is handed back.
  ImportPlan ok(const std::string& csv, const Choices& ch = {}) {
    auto p = plan_of(csv, ch);
    EXPECT_TRUE(p) << (p ? "" : error::diagnostic(p.error()));
    return p ? std::move(*p) : ImportPlan{};
  }
  // Must run before the plan, which looks for matches among the parties already in the shop. An
  // empty phone leaves only the name to match by.
  std::int64_t customer(const std::string& name, const std::string& phone) {
    return customers::insert(shop.db(), shop.owner(), name, phone, std::nullopt, "").value();
  }
};

// Null when the plan has no group of that code, which is how the tests check that a group is
// absent. The pointer goes into the plan's own vector, so the plan must stay alive while it is
// used.
const PlanGroup* group(const ImportPlan& p, GroupCode code) {
  for (const auto& g : p.groups)
    if (g.code == code) return &g;
  return nullptr;
}

// Each row read ends in exactly one of these counts. For the customer list that is 3 new + 1
// matched + 1 duplicate + 1 left out = 6. The skipped count stays out of the sum, because its rows
// are already among the others.
void expect_rows_add_up(const ImportPlan& p) {
  const auto& c = p.counts;
  EXPECT_EQ(c.new_rows + c.matched + c.merged + c.duplicates + c.left_out + c.problems, c.rows_read);
  EXPECT_EQ(c.problems, p.problems.size());
}

// Debit and credit columns; data rows are file rows 1 to 6.
const std::string kCustomers =
    "اسم العميل,الموبايل,مدين,دائن\n"
    "منى,01001234567,150,\n"      // owes us 150
    "سارة,,,20\n"                 // we owe her 20
    "كريم,01009999999,0.50,\n"    // under one pound
    "منى تانية,01001234567,30,\n"  // the same phone as row 1
    "عميل نقدي,,100,\n"           // pseudo
    "هالة,01005555555,40,\n";     // already in the shop

TEST_F(LegacyPlan, CustomerListWithDebitAndCreditColumns) {
  // The same phone as row 6, which makes that row a match instead of a new customer.
  customer("هالة", "01005555555");
  auto p = ok(kCustomers);
  EXPECT_EQ(p.kind, LegacyKind::Customers);
  // No direction was chosen: the plan answers the one it used, so that the owner can check it.
  EXPECT_EQ(p.positive_means, BalanceDirection::OwesUs);
  EXPECT_EQ(p.as_of, kToday);
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0], (PartMove{Part::Balances, true}));
  // Rows 1, 2 and 3 are new, but only rows 1 and 2 bring a balance: 150.00 gives 15000 piasters
  // and 20.00 gives 2000, hence 2 entries. The 0.50 of row 3, the 30 of the duplicate, the 100 of
  // the pseudo account and the 40 of the match are in neither total.
  EXPECT_EQ(p.counts, (PlanCounts{.rows_read = 6, .new_rows = 3, .matched = 1, .matched_included = 0,
                                  .skipped = 3, .problems = 0, .merged = 0, .duplicates = 1,
                                  .left_out = 1, .units = 0, .value = 0, .owes_us = 15000,
                                  .we_owe = 2000, .entries = 2}));
  EXPECT_EQ(p.sides, (BalanceSides{15000, 1, 2000, 1}));
  EXPECT_FALSE(p.unusual);  // one on each side, more owed to the shop
  EXPECT_FALSE(p.lopsided);
  expect_rows_add_up(p);

  // Compares the whole list, so it fixes the order of the groups, which is that of the enum, and
  // also that groups without rows are not answered.
  std::vector<std::string> codes;
  for (const auto& g : p.groups) codes.emplace_back(group_text(g.code));
  EXPECT_EQ(codes, (std::vector<std::string>{"matched", "pseudo", "under_one", "credits", "duplicates"}));
  EXPECT_EQ(group(p, GroupCode::Matched)->rows[0], (PlanGroupRow{{6}, "هالة", "40.00"}));
  EXPECT_FALSE(group(p, GroupCode::Matched)->included);
  EXPECT_TRUE(group(p, GroupCode::Matched)->optional);
  EXPECT_EQ(group(p, GroupCode::UnderOne)->rows[0], (PlanGroupRow{{3}, "كريم", "0.50"}));
  EXPECT_EQ(group(p, GroupCode::Credits)->rows[0], (PlanGroupRow{{2}, "سارة", "20.00"}));
  EXPECT_EQ(group(p, GroupCode::Duplicates)->rows[0], (PlanGroupRow{{4}, "منى تانية", "متكرر مع السطر 2"}));
  EXPECT_FALSE(group(p, GroupCode::Duplicates)->included);
  EXPECT_FALSE(group(p, GroupCode::Pseudo)->included);

  // Planned parties keep the order of the file. The customer under one pound is still created,
  // only without an opening balance.
  ASSERT_EQ(p.parties.size(), 3u);
  EXPECT_EQ(p.parties[0].name, "منى");
  EXPECT_EQ(p.parties[0].direction, BalanceDirection::OwesUs);
  EXPECT_EQ(p.parties[0].amount, 15000);
  EXPECT_EQ(p.parties[1].direction, BalanceDirection::WeOwe);
  EXPECT_FALSE(p.parties[2].direction);  // under one pound, not included
}

TEST_F(LegacyPlan, IncludedGroupsChangeWhatIsPlanned) {
  customer("هالة", "01005555555");
  Choices ch;
  // In declared order: pseudo accounts, balances under one pound, matched parties. Duplicates have
  // no such switch, so row 4 stays out even now.
  ch.include = {true, true, true};
  auto p = ok(kCustomers, ch);
  EXPECT_EQ(p.counts.new_rows, 4u);  // the pseudo account too
  EXPECT_EQ(p.counts.matched_included, 1u);
  EXPECT_EQ(p.counts.left_out, 0u);
  // Rows 1, 2, 3, 5 and 6 each bring a balance now, the matched customer included.
  EXPECT_EQ(p.counts.entries, 5u);
  EXPECT_EQ(p.counts.owes_us, 15000 + 50 + 10000 + 4000);
  // Neither the pseudo account, the matched one nor the 50 piasters count in the sides.
  EXPECT_EQ(p.sides, (BalanceSides{15000, 1, 2000, 1}));
  ASSERT_EQ(p.parties.size(), 5u);
  // Row 6 carries the id of the customer already in the shop, so its balance goes to that customer
  // and no second one is made.
  EXPECT_TRUE(p.parties[4].existing_id);
  expect_rows_add_up(p);
}

TEST_F(LegacyPlan, BalancesLeftOutAndSkippedRows) {
  Choices ch;
  // Naming a part twice does the same as naming it once.
  ch.leave_out = {Part::Balances, Part::Balances};
  // Row 100000 is not in the file and is passed over without an error. Row 1 is taken out before
  // counting, which leaves 5 rows read.
  ch.skip_rows = {1, 100000};
  auto p = ok(kCustomers, ch);
  EXPECT_FALSE(p.positive_means);
  EXPECT_FALSE(p.sides);
  EXPECT_FALSE(p.unusual);
  EXPECT_EQ(p.parts[0], (PartMove{Part::Balances, false}));
  EXPECT_EQ(p.counts.rows_read, 5u);
  EXPECT_EQ(p.counts.entries, 0u);
  // With balances left out, the groups that are about balances disappear; otherwise each party
  // would be listed as having none.
  EXPECT_FALSE(group(p, GroupCode::Credits));
  EXPECT_FALSE(group(p, GroupCode::UnderOne));
  EXPECT_FALSE(group(p, GroupCode::NoBalance));
  // Row 4 is no duplicate once row 1 is skipped.
  EXPECT_FALSE(group(p, GroupCode::Duplicates));
  for (const auto& party : p.parties) EXPECT_FALSE(party.direction);
}

TEST_F(LegacyPlan, ChoicesRefusedByThePlanner) {
  struct Case {
    std::string csv;
    Choices ch;
    std::string field, message;
  };
  // Cost belongs to item files, so leaving it out of a customer list is refused instead of
  // ignored.
  Choices cost_out;
  cost_out.leave_out = {Part::Cost};
  Choices bad_date;
  bad_date.as_of = "2024/02/01";
  Choices future;
  // One day after kToday, the nearest date that is too late.
  future.as_of = "16/03/2026";
  Choices no_kind;
  const std::vector<Case> cases = {
      {kCustomers, cost_out, "leave_out", "الاختيار ده مش لنوع الملف ده. ارجع لـ«راجع الأعمدة» واختار تاني."},
      {kCustomers, bad_date, "as_of", "التاريخ مش مكتوب صح. اكتبه كده: 31/12/2025."},
      {kCustomers, future, "as_of", "التاريخ ده لسه مجاش. اكتب تاريخ الدين (النهارده أو قبله)."},
      {"الاسم,ملاحظات\nس,ص\n", no_kind, "kind", "اختار نوع الملف ده الأول: أصناف ولا عملاء ولا موردين."},
  };
  for (const auto& c : cases) {
    auto p = plan_of(c.csv, c.ch);
    ASSERT_FALSE(p) << c.field;
    ASSERT_TRUE(p.error().is(ErrorKind::Validation));
    // A single field error, so the screen can point at the one choice to correct.
    ASSERT_EQ(p.error().fields().size(), 1u);
    EXPECT_EQ(p.error().fields()[0], (FieldError{c.field, c.message}));
  }
}

TEST_F(LegacyPlan, ASheetWithNoColumnItReadsIsRefusedForThat) {
  const std::string sheet = "الأول,التاني\nمنى,01001234567\n";
  // Nothing tells the kind here either, yet the refusal is about the columns: that check comes
  // before the one asking for the kind.
  Choices plain;
  Choices kind;
  kind.overrides.kind = LegacyKind::Customers;
  Choices header = kind;
  // Counted from 0: the first line is the heading, which leaves one row of data.
  header.overrides.header_row = 0;
  // Columns the user set to mean nothing the import reads.
  Choices unread = header;
  // A serial number says nothing about a party, so a sheet with only that column counts as having
  // none that is read.
  unread.overrides.columns = {{0, LegacyField::Ignored}, {1, LegacyField::Serial}};
  for (const auto* ch : {&plain, &kind, &header, &unread}) {
    auto p = plan_of(sheet, *ch);
    ASSERT_FALSE(p);
    ASSERT_TRUE(p.error().is(ErrorKind::Validation));
    EXPECT_EQ(p.error().fields(),
              (std::vector<FieldError>{{"columns",
                  "مفيش ولا عمود في الملف ده عرفنا معناه. ارجع لـ«فهمنا كده» واختار سطر العناوين الصح، أو شيل الملف."}}));
  }
  // One column the user reads as the name is enough to go on.
  Choices named = header;
  named.overrides.columns = {{0, LegacyField::Name}};
  EXPECT_EQ(ok(sheet, named).counts.new_rows, 1u);
}

TEST_F(LegacyPlan, AsOfInArabicDigitsAndTheFileDate) {
  Choices ch;
  // Day before month: this is 1 February 2024. The spaces around it are dropped and the Arabic
  // digits read as ordinary ones.
  ch.as_of = "  ٠١/٠٢/٢٠٢٤ ";
  EXPECT_EQ(ok(kCustomers, ch).as_of, (time::Date{year{2024}, month{2}, day{1}}));
  // Spaces alone count as no date given, so the plan falls back to today.
  ch.as_of = " ";
  EXPECT_EQ(ok(kCustomers, ch).as_of, kToday);
}

// Suppliers, positive meaning the supplier owes the shop: reversed for a
// supplier list.
const std::string kSuppliers =
    "اسم المورد,الرصيد\n"
    "النور,500\n"
    "الأمل,300\n"
    "الفجر,200\n"
    "الهدى,-100\n"
    "السلام,-150\n"
    "النّور,70\n";  // the same name key as row 1

TEST_F(LegacyPlan, SupplierListWithAReversedSign) {
  // No direction chosen, so positive amounts are read as owed to the shop: 500 + 300 + 200 gives
  // 100000 piasters from 3 suppliers, against 100 + 150 for 2. The 70 of the repeated name is not
  // added.
  auto p = ok(kSuppliers);
  EXPECT_EQ(p.kind, LegacyKind::Suppliers);
  EXPECT_EQ(p.sides, (BalanceSides{100000, 3, 25000, 2}));
  // More suppliers, and more money, on the side that owes the shop is the reverse of what a
  // supplier list normally shows.
  EXPECT_TRUE(p.unusual);
  EXPECT_FALSE(p.lopsided);
  // Credits are the balances on the less usual side for the kind: suppliers who owe the shop here,
  // customers the shop owes in the list above.
  EXPECT_EQ(group(p, GroupCode::Credits)->rows.size(), 3u);
  // Suppliers are one per name key: the repeated name is listed, not planned.
  EXPECT_EQ(group(p, GroupCode::Duplicates)->rows[0], (PlanGroupRow{{6}, "النّور", "متكرر مع السطر 2"}));
  EXPECT_EQ(p.parties.size(), 5u);

  Choices ch;
  // Turns every sign round: the same amounts and people change sides, and the warning goes away.
  ch.positive_means = BalanceDirection::WeOwe;
  auto q = ok(kSuppliers, ch);
  EXPECT_EQ(q.sides, (BalanceSides{25000, 2, 100000, 3}));
  EXPECT_FALSE(q.unusual);
  expect_rows_add_up(q);
}

// Lopsided means that the unusual side holds more money although it has fewer people, as when 2
// customers are owed 9000 and 5 others owe 1000. Equal sides are not lopsided, and neither is an
// item file, whatever its numbers.
TEST_F(LegacyPlan, UnusualAndLopsidedFromTheSides) {
  struct Case {
    LegacyKind kind;
    BalanceSides sides;
    bool lopsided;
  };
  const Case cases[] = {
      {LegacyKind::Customers, {1000, 5, 9000, 2}, true},
      {LegacyKind::Customers, {9000, 5, 1000, 2}, false},
      {LegacyKind::Suppliers, {9000, 2, 1000, 5}, true},
      {LegacyKind::Suppliers, {9000, 2, 9000, 2}, false},
      {LegacyKind::Items, {9000, 0, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lopsided(c.kind, c.sides), c.lopsided);
}

TEST_F(LegacyPlan, NamesOfEightyOneCharactersAndUnreadableBalances) {
  // Either side of the limit: 81 characters are refused and 80 pass.
  std::string long_name(81, 'a'), just(80, 'b');
  auto p = ok("اسم العميل,الرصيد\n" + long_name + ",10\n" + just + ",10\nنادر,عشرة\n");
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0], (PlanProblem{1, long_name, "الاسم طويل أوي (80 حرف بالكتير)."}));
  EXPECT_EQ(p.problems[1].message,
            "القيمة «عشرة» في عمود «الرصيد» مش رقم. صلّحها في الملف أو شيل الصف ده.");
  Choices ch;
  // An unreadable value only blocks its row while its part is being moved; without balances the
  // same word is no problem.
  ch.leave_out = {Part::Balances};
  EXPECT_EQ(ok("اسم العميل,الرصيد\nنادر,عشرة\n", ch).problems.size(), 0u);
}

TEST_F(LegacyPlan, ANegativeCreditLimitIsARowProblem) {
  // Only the row with the negative limit is held back; the next one is planned as usual.
  auto p = ok("اسم العميل,الرصيد,حد الائتمان\nنادر,10,-50\nهدى,10,50\n");
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0], (PlanProblem{1, "نادر", "حد الآجل ما ينفعش يكون بالسالب."}));
  EXPECT_EQ(p.counts.new_rows, 1u);
  expect_rows_add_up(p);
}

TEST_F(LegacyPlan, SeveralCustomersOfOneNameAreAProblem) {
  // The two spellings and the name in the file come to one name key. The row has no phone to
  // decide between them, so it becomes a problem instead of going to whichever customer is found
  // first.
  customer("أحمد علي", "");
  customer("احمد على", "");
  auto p = ok("اسم العميل,الرصيد\nأحمد علي,10\n");
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].message, "فيه أكتر من عميل بالاسم ده في المحل. اكتب رقم تليفونه عشان نعرف مين.");
  expect_rows_add_up(p);
}

// ---- Items -------------------------------------------------------------------------

struct LegacyItemPlan : LegacyPlan {
  // Cost and price differ from the file's 9 and 12, so the value of the plan shows which cost was
  // used. The base class is built first, so the shop exists when these members call it.
  std::int64_t existing = shop.variant({.product = "زيت", .sku = "E-5", .cost = 700, .price = 1000});
  // Stopped, but its code is still taken: a file row with D-4 must not create a second item.
  std::int64_t stopped = shop.variant({.product = "قديم", .sku = "D-4", .active = false});
};

const std::string kItems =
    "الكود,اسم الصنف,الكمية,سعر الشراء,سعر البيع\n"
    "A-1,شامبو,2,10,15\n"          // 1
    "A-1,شامبو,3.5,10,15\n"        // 2: folded into row 1
    "a-1,بلسم,1,4,6\n"             // 3: the same code for another item
    "B-2,صابون,-4,5,8\n"           // 4
    "C-3,كريم,1.1234567,,\n"       // 5
    "D-4,قديم,1,1,1\n"             // 6: a stopped variant's code
    "E-5,زيت,7,9,12\n"             // 7: in the shop
    "F-6,رمل,2000000,1,1\n"        // 8: above a million pieces
    "A-1,شامبو,1,11,15\n";         // 9: folded, another cost

TEST_F(LegacyItemPlan, RepeatedCodesAndFractionalQuantities) {
  Choices ch;
  ch.include.matched = true;
  auto p = ok(kItems, ch);
  EXPECT_EQ(p.kind, LegacyKind::Items);
  EXPECT_FALSE(p.positive_means);
  EXPECT_FALSE(p.sides);
  expect_rows_add_up(p);
  // The nine rows: 3 new, 1 matched, 2 folded into an earlier row, 1 duplicate code and 2
  // problems. Merged counts the rows that were folded in, not the row they joined.
  EXPECT_EQ(p.counts.rows_read, 9u);
  EXPECT_EQ(p.counts.merged, 2u);
  EXPECT_EQ(p.counts.duplicates, 1u);
  EXPECT_EQ(p.counts.problems, 2u);
  EXPECT_EQ(p.counts.new_rows, 3u);
  EXPECT_EQ(p.counts.matched, 1u);
  EXPECT_EQ(p.counts.matched_included, 1u);
  // 6 of شامبو (6.5), 0 of صابون, 1 of كريم, 7 of زيت.
  EXPECT_EQ(p.counts.units, 6 + 0 + 1 + 7);
  // زيت at its current cost (7.00), not the file's.
  EXPECT_EQ(p.counts.value, 6 * 1000 + 7 * 700);

  // Folding adds the quantities, 2 + 3.5 + 1 = 6.5, but keeps the first cost: row 9 says 11 and
  // the item stays at 10.
  EXPECT_EQ(group(p, GroupCode::Merged)->rows[0],
            (PlanGroupRow{{1, 2, 9}, "شامبو", "3 سطر اتجمعوا (بسعرين مختلفين؛ اتاخد الأول)"}));
  // Codes are compared without regard to case, so a-1 is A-1. The name differs, so the row is set
  // aside instead of having its pieces added to another item.
  EXPECT_EQ(group(p, GroupCode::Duplicates)->rows[0],
            (PlanGroupRow{{3}, "بلسم", "نفس الكود a-1 مكتوب لصنف تاني: «شامبو»"}));
  // Stock cannot start below zero: the item is created with none and marked for counting.
  EXPECT_EQ(group(p, GroupCode::NegativeQty)->rows[0].detail, "الكمية -4 → 0، ومتعلّم للجرد");
  const auto& frac = group(p, GroupCode::FractionalQty)->rows;
  ASSERT_EQ(frac.size(), 2u);
  EXPECT_EQ(frac[0].detail, "الكمية 6.5 → 6، ومتعلّم للجرد");
  // Cut, not rounded: 1.1234567 becomes 1.123456 when read in millionths, and then 1 whole piece.
  EXPECT_EQ(frac[1].detail, "الكمية 1.123456 → 1، ومتعلّم للجرد");
  EXPECT_EQ(group(p, GroupCode::Matched)->rows[0], (PlanGroupRow{{7}, "زيت", "موجود في المحل؛ الملف فيه 7 قطعة"}));
  // One item may stand in several groups, which is why the row check adds up counts and not group
  // sizes.
  EXPECT_EQ(group(p, GroupCode::NoCost)->rows[0].name, "كريم");
  EXPECT_EQ(group(p, GroupCode::NoSalePrice)->rows[0].name, "كريم");

  // Problems come in the order they are found, not by row: the quantity of row 8 is refused while
  // reading, the stopped code of row 6 only once items are compared with the catalogue.
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0], (PlanProblem{8, "رمل", "الكمية «2000000» أكبر من مليون قطعة. صلّحها في الملف أو شيل الصف ده."}));
  EXPECT_EQ(p.problems[1], (PlanProblem{6, "قديم", "الكود (SKU): " + std::string(excel::kStoppedSku)}));

  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[0].index, 1u);
  EXPECT_EQ(p.items[0].quantity, 6);
  EXPECT_TRUE(p.items[0].not_whole);
  EXPECT_EQ(p.items[0].cost, 1000);
  // The duplicate in row 3 was dropped before numbering, so the item of row 4 is number 2.
  EXPECT_EQ(p.items[1].index, 2u);
  EXPECT_EQ(p.items[1].quantity, 0);
  // Set for -4 as well, though it is a whole number: the mark says that the planned quantity is
  // not the file's.
  EXPECT_TRUE(p.items[1].not_whole);
  EXPECT_EQ(p.items[3].index, 5u);  // the stopped code's item keeps number 4
  EXPECT_TRUE(p.items[3].add_to_existing);
}

TEST_F(LegacyItemPlan, QuantitiesLeftOutOrMatchedNotIncluded) {
  auto p = ok(kItems);
  EXPECT_EQ(p.counts.matched_included, 0u);
  EXPECT_EQ(p.counts.units, 6 + 1);
  // The matched item is listed for the owner but not planned, so only the new ones remain.
  EXPECT_EQ(p.items.size(), 3u);
  Choices ch;
  ch.include.matched = true;
  ch.leave_out = {Part::Quantities, Part::Cost};
  auto q = ok(kItems, ch);
  EXPECT_EQ(q.counts.units, 0);
  EXPECT_EQ(q.counts.matched_included, 0u);  // nothing to add to it
  EXPECT_FALSE(group(q, GroupCode::NoCost));
  EXPECT_FALSE(group(q, GroupCode::FractionalQty));
  // A quantity too large is not read when quantities are left out.
  EXPECT_EQ(q.problems.size(), 1u);
  for (const auto& it : q.items) EXPECT_FALSE(it.has_cost);
  expect_rows_add_up(q);
}

TEST_F(LegacyItemPlan, NamesThatMatchTheCatalogue) {
  auto brand = shop.brand("لوريال");
  auto red = shop.variant({.product = "صبغة", .brand_id = brand, .shade = "أحمر", .sku = "S-1"});
  // A second shade under the same product, which leaves the shop with no plain item of that name.
  shop.variant({.product_id = shop.product_of(red), .shade = "أسود", .sku = "S-2"});
  // Two items that differ only by code, so a name alone cannot tell them apart.
  shop.variant({.product = "مشط", .sku = "M-1"});
  shop.variant({.product = "مشط", .sku = "M-2"});
  auto p = ok("اسم الصنف,اللون,الكمية\n"
              "صبغة,,1\n"       // only shades in the shop
              "صبغة,بني,2\n"    // a new shade of the one product
              "مشط,,1\n"        // two plain variants of the name
              "صبغة,أحمر,3\n"); // an existing identity
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0].row, 1u);
  EXPECT_TRUE(p.problems[0].message.starts_with("في المحل صنف بالاسم ده بس بألوان أو مقاسات"));
  EXPECT_EQ(p.problems[1],
            (PlanProblem{3, "مشط", "فيه أكتر من صنف بالاسم ده في المحل. اكتب الكود أو الباركود عشان نعرف أنهي واحد."}));
  EXPECT_EQ(group(p, GroupCode::NewVariant)->rows[0], (PlanGroupRow{{2}, "صبغة", "بني"}));
  // Only the new shade of row 2 is planned. Row 4 matches by name and shade without a code, and
  // matched items are not included unless asked for.
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_TRUE(p.items[0].new_variant);
  // The file has no brand column: the brand is filled in from the product in the shop.
  EXPECT_EQ(p.items[0].brand, "لوريال");  // joins the product, not a second one
  EXPECT_EQ(p.counts.matched, 1u);
  expect_rows_add_up(p);
}

TEST_F(LegacyItemPlan, ThePlannedRowsOfTheItemWorkbook) {
  // Zero is a price of its own and is written as 0.00; only a missing price leaves the cell empty.
  // The negative cost checks that the sign is kept in the text.
  PlannedItem fresh{.has_cost = true, .cost = -1250, .sale_price = 0, .name = "س", .code = "K-1",
                    .brand = "ب", .min_stock = "3", .quantity = 4, .index = 7};
  PlannedItem added = fresh;
  // For an item already in the shop only what identifies it and the added pieces are written.
  // Cost, price, brand and minimum stock stay empty even though the planned item has them, and so
  // does a quantity of 0.
  added.add_to_existing = true;
  added.quantity = 0;
  auto rows = plan_item_rows({fresh, added});
  using C = excel::ItemColumn;
  auto cell = [&](std::size_t r, C c) { return excel::cell_text(excel::row_cell(rows[r], c)); };
  // The row number is the item's index, which leads from a workbook row back to its planned item.
  EXPECT_EQ(rows[0].row, 7u);
  EXPECT_EQ(cell(0, C::Cost), "-12.50");
  EXPECT_EQ(cell(0, C::Price), "0.00");
  EXPECT_EQ(cell(0, C::AddQty), "4");
  EXPECT_EQ(cell(0, C::Brand), "ب");
  EXPECT_EQ(cell(1, C::Sku), "K-1");
  for (C c : {C::Cost, C::Price, C::AddQty, C::Brand, C::MinStock}) EXPECT_EQ(cell(1, c), "");
}

// A comma in another program's number groups thousands, as in a typed
// amount, or the cell is no number: its row is refused with the column and
// the text, never read with the comma dropped ("1,50" was 150.00 of debt).
TEST_F(LegacyItemPlan, CommasOutsideThousandsRefuseTheRowInEveryNumberColumn) {
  // The row is built as before + cell + after, so the tested text lands in one column while the
  // others stay valid. The pieces flag selects which expected number applies.
  struct Column {
    std::string head, before, after, label;
    std::function<std::int64_t(const ImportPlan&)> read;
    bool pieces = false;
  };
  const std::string items = "اسم الصنف,الكمية,سعر الشراء,سعر البيع\n";
  const Column columns[] = {
      {"اسم العميل,الرصيد\n", "نادر,", "", "«الرصيد»", [](const ImportPlan& p) { return p.counts.owes_us; }},
      {items, "شامبو,", ",10,15", "«الكمية»", [](const ImportPlan& p) { return p.counts.units; }, true},
      {items, "شامبو,2,", ",15", "«سعر الشراء»", [](const ImportPlan& p) { return p.items.at(0).cost; }},
      {items, "شامبو,2,10,", "", "«سعر البيع»",
       [](const ImportPlan& p) { return p.items.at(0).sale_price.value_or(-1); }},
  };
  struct Cell { std::string text; std::optional<std::int64_t> piasters, pieces; };
  // A comma needs exactly three digits after it: 1,500 is 1500.00, or 150000 piasters. The same
  // text gives another result as a quantity: 12,345.50 is 1234550 piasters but 12345 pieces, the
  // half being cut. Empty expectations mean that the row is refused.
  const Cell cells[] = {
      {"1,50", {}, {}}, {"5,5", {}, {}}, {"1,5,0", {}, {}}, {"12,3456", {}, {}}, {"1.500,50", {}, {}},
      {"1,500", 150'000, 1'500}, {"12,345.50", 1'234'550, 12'345}, {"1,234 ج.م", 123'400, 1'234},
  };
  for (const auto& col : columns) {
    for (const auto& c : cells) {
      SCOPED_TRACE(col.label + " " + c.text);
      // The quotes keep the comma inside the cell; without them the CSV would split it in two.
      auto p = ok(col.head + col.before + "\"" + c.text + "\"" + col.after + "\n");
      expect_rows_add_up(p);
      const auto want = col.pieces ? c.pieces : c.piasters;
      if (!want) {
        ASSERT_EQ(p.problems.size(), 1u);
        EXPECT_EQ(p.problems[0].row, 1u);
        EXPECT_EQ(p.problems[0].message,
                  "القيمة «" + c.text + "» في عمود " + col.label + " مش رقم. صلّحها في الملف أو شيل الصف ده.");
        // A bad number holds back the whole row: nothing is planned with that one value missing.
        EXPECT_TRUE(p.items.empty() && p.parties.empty());
        // Must skip the reading below, which takes the first planned item and would throw on an
        // empty list.
        continue;
      }
      // The message after the check is only evaluated when it fails, so at(0) is not called on an
      // empty list.
      EXPECT_TRUE(p.problems.empty()) << p.problems.at(0).message;
      EXPECT_EQ(col.read(p), *want);
    }
  }
}

// Quantities drop trailing zeros while money keeps two decimals. The sign has to survive when the
// whole part is zero, as in -0.05.
TEST(LegacyPlanTexts, QuantityAndMoneyTexts) {
  EXPECT_EQ(quantity_text(2'500'000), "2.5");
  EXPECT_EQ(quantity_text(-3'000'000), "-3");
  EXPECT_EQ(quantity_text(50'000), "0.05");
  EXPECT_EQ(money_text(12050), "120.50");
  EXPECT_EQ(money_text(-5), "-0.05");
}

TEST_F(LegacyPlan, TheShopsOwnExportIsRefusedWhateverTheBodySays) {
  Choices ch;
  // The chosen kind does not get round the check: headings of the shop's own item export are
  // refused on the file itself, before anything is read as a customer.
  ch.overrides.kind = LegacyKind::Customers;
  auto p = plan_of("اسم المنتج,اللون / الدرجة,الكود (SKU),كمية تتضاف\nس,,,\n", ch);
  ASSERT_FALSE(p);
  ASSERT_EQ(p.error().fields().size(), 1u);
  EXPECT_EQ(p.error().fields()[0], (FieldError{"file", std::string(kOwnExport)}));
}

}  // namespace
}  // namespace tarvo::legacy::import
