// The chart, the journal and manual entries on a real shop database with
// the seeded chart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/shop/settings.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::ledger {
namespace ledger_books_test {

using namespace std::chrono;
using testing::Shop;

// Runs the chart of accounts, the journal, manual entries and the settings against a shop database
// that the fixture builds anew for each test. Entries get in by two routes: `insert` hands signed
// piasters straight to `insert_entry`, past the form checks, while `save_manual_entry` takes money
// as typed text, where "5" means 500 piasters. The tests then read back through the ledger's own
// readers, and count rows in SQL where an audit entry or a deletion has to be proved. Within a
// test the order of steps matters, because entry numbers, suggested codes and the lock all depend
// on what was stored before.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

// The order of the members is the order they are built in: `db` refers into `shop`, and the two
// actors are added through `db`, so moving `shop` below them would use a database that does not
// exist yet.
class Books : public ::testing::Test {
 protected:
  Shop shop;
  Db& db = shop.db();
  Actor owner = testing::add_owner(db);
  Actor cashier = testing::add_cashier(db, "منى", "تابلت");

  // Tests name accounts by code because codes read well, while the ledger's calls take ids. The
  // code has to exist already: the lookup is unwrapped without a check, so an account a test adds
  // must be stored before it is asked for here.
  std::int64_t id_of(const std::string& code) {
    return db.one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code).value().value();
  }
  std::int64_t count(const std::string& sql) { return db.one<std::int64_t>(sql).value().value(); }
  // Opens and commits its own transaction, since `insert_entry` writes inside the caller's. No
  // form check, lock or balance check applies on this route, so a test can store an entry of any
  // kind, on a locked date or with zero lines. Each entry gets the memo "قيد", which is what a
  // ledger row shows when its line has no memo.
  std::int64_t insert(year_month_day d, JournalStatus status, std::vector<PostingLine> lines,
                      JournalKind kind = JournalKind::Manual) {
    auto tx = db.begin();
    auto id = insert_entry(db, d, kind, status, std::nullopt, "قيد", std::nullopt, "صاحب المحل",
                           lines);
    testing::require(id);
    EXPECT_TRUE(tx->commit());
    return *id;
  }
  // A draft unless `post` is given. The memo is always filled in, so a refusal seen through this
  // helper comes from the date or the lines.
  ManualEntryInput entry(std::string date, std::vector<ManualLine> lines, bool post = false) {
    return ManualEntryInput{std::move(date), "إيجار الشهر", std::move(lines), post};
  }
  // Leaves the credit text empty: a line with text on both sides is refused, even when the two
  // amounts are equal.
  ManualLine dr(const std::string& code, std::string amount) {
    return ManualLine{id_of(code), std::nullopt, std::move(amount), "", ""};
  }
  ManualLine cr(const std::string& code, std::string amount) {
    return ManualLine{id_of(code), std::nullopt, "", std::move(amount), ""};
  }
  // Expects a refusal. If the save succeeds, the failure is recorded and an empty list is
  // returned, so `error()` is not read from a result that holds a value.
  std::vector<FieldError> fields_of(const ManualEntryInput& in) {
    auto r = save_manual_entry(db, owner, std::nullopt, in);
    EXPECT_FALSE(r);
    return r ? std::vector<FieldError>{} : r.error().fields();
  }
};

// ---- Chart -------------------------------------------------------------------

TEST_F(Books, AddRefusalsCollectEveryFieldError) {
  // One parent that is a group and one that is a plain account, which cannot hold others.
  const auto g12 = id_of("12");
  const auto acc = id_of("11100");
  struct Case {
    std::optional<std::int64_t> parent;
    std::string name, code;
    std::vector<FieldError> want;
  };
  // One character past the limit of 80.
  const std::string long_name(81, 'x');
  // The code "12" under group 12 breaks two rules at once: it adds nothing to the group's own
  // code, and it is taken by the group itself. "121000000" has 9 digits and gets the format error
  // alone. With a bad parent there is no prefix to compare, so "12a" under an account reports the
  // parent and the format. An empty code gives no code error, because one would be suggested.
  const Case cases[] = {
      {g12, "أثاث", "12",
       {{"code", "كود الحساب لازم يبدأ بكود المجموعة (12)."}, {"code", "الكود ده مستخدم لحساب تاني."}}},
      {g12, "أثاث", "121000000", {{"code", "الكود أرقام بس (8 بالكتير)."}}},
      {g12, "أثاث", "13100", {{"code", "كود الحساب لازم يبدأ بكود المجموعة (12)."}}},
      {g12, "أثاث", "12000", {{"code", "الكود ده مستخدم لحساب تاني."}}},
      {acc, "أثاث", "12a",
       {{"parent_id", "اختار مجموعة يتحط تحتها الحساب."}, {"code", "الكود أرقام بس (8 بالكتير)."}}},
      {std::nullopt, "أثاث", "", {{"parent_id", "اختار مجموعة يتحط تحتها الحساب."}}},
      {9999, "أثاث", "", {{"parent_id", "اختار مجموعة يتحط تحتها الحساب."}}},
      {g12, "  ", "121000000",
       {{"name", "اكتب اسم الحساب."}, {"code", "الكود أرقام بس (8 بالكتير)."}}},
      {g12, long_name, "", {{"name", "الاسم طويل أوي (80 حرف بالكتير)."}}},
  };
  for (const auto& c : cases) {
    auto r = add_account(db, owner, {c.parent, c.name, c.code, false});
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().fields(), c.want) << c.code;
  }
  // The audit entry belongs to a successful add, so nine refusals leave no trace in the log.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'account.add'"), 0);
}

// The kind is not part of the input: it follows the parent, so the same call makes an asset under
// 12, an expense under 59 and a liability under 21. The name is stored trimmed and the code in
// ASCII digits, so codes compare and sort alike however they were typed.
TEST_F(Books, AddTakesTheParentsKindAndReadsArabicDigits) {
  auto a = add_account(db, owner, {id_of("12"), "  تلاجة  ", "١٢١٠٠", false});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->code, "12100");
  EXPECT_EQ(a->name, "تلاجة");
  EXPECT_EQ(a->kind, AccountKind::Asset);
  EXPECT_EQ(a->balance, 0);
  EXPECT_FALSE(a->system_key);
  auto b = add_account(db, owner, {id_of("59"), "غرامات", "", false});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, AccountKind::Expense);
  auto c = add_account(db, owner, {id_of("21"), "قرض", "", false});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, AccountKind::Liability);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'account.add'"), 3);
}

TEST_F(Books, SuggestedCodes) {
  // Each call really adds the account, so a suggestion takes the earlier ones into account and the
  // order of the checks below cannot be changed freely.
  auto next = [&](const std::string& parent, bool group) {
    auto a = add_account(db, owner, {id_of(parent), "حساب " + parent, "", group});
    EXPECT_TRUE(a) << parent;
    return a ? a->code : std::string();
  };
  EXPECT_EQ(next("11", false), "11610");
  EXPECT_EQ(next("12", false), "12100");
  // The number comes from the accounts already under the group, not from the group's code: the
  // result under 52 begins with 53. The prefix rule for typed codes is therefore not applied to a
  // suggested one.
  EXPECT_EQ(next("52", false), "53310");
  // Groups step by 1 and may move on to a new leading digit: after 59 comes 60.
  EXPECT_EQ(next("5", true), "60");
  // These two must succeed before the checks below, which look group 14 up by its code.
  ASSERT_EQ(next("1", true), "13");
  ASSERT_EQ(next("1", true), "14");
  // An empty group starts its accounts at its own code followed by 100, then goes up by 10. Its
  // groups are numbered apart from its accounts, so the first is 141 although 14100 and 14110
  // exist.
  EXPECT_EQ(next("14", false), "14100");
  EXPECT_EQ(next("14", false), "14110");
  EXPECT_EQ(next("14", true), "141");
}

TEST_F(Books, StoppingRules) {
  // A system account, even without lines.
  auto sys = update_account(db, owner, id_of("59000"), {"مصروفات تانية", false});
  ASSERT_FALSE(sys);
  EXPECT_EQ(sys.error(),
            CoreError::conflict("الحساب ده البرنامج بيقيّد عليه لوحده، فمينفعش يتوقف."));
  // Renaming a system account passes.
  auto renamed = update_account(db, owner, id_of("59000"), {"  مصروفات متنوعة ", true});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "مصروفات متنوعة");

  const std::string busy = "الحساب ده عليه قيود أو تحته حسابات شغالة، فمينفعش يتوقف.";
  auto mine = add_account(db, owner, {id_of("52"), "بوفيه", "", false});
  ASSERT_TRUE(mine);
  // A draft is enough to keep the account running. Drafts count nowhere in the balances, but the
  // line still points at the account and could be posted later.
  insert(ymd(2026, 3, 1), JournalStatus::Draft, {{mine->id, 500, ""}, {id_of("11100"), -500, ""}});
  EXPECT_EQ(testing::refused(update_account(db, owner, mine->id, {"بوفيه", false})), CoreError::conflict(busy));
  // A group with an active member.
  EXPECT_EQ(testing::refused(update_account(db, owner, id_of("12"), {"الأصول الثابتة", false})),
            CoreError::conflict(busy));

  // No lines and no members, so this one may be stopped.
  auto spare = add_account(db, owner, {id_of("52"), "احتياطي", "", false});
  ASSERT_TRUE(spare);
  ASSERT_TRUE(update_account(db, owner, spare->id, {"احتياطي", false}));
  // Already stopped: only the name changes, no checks.
  auto again = update_account(db, owner, spare->id, {"احتياطي قديم", false});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->active);
  EXPECT_EQ(again->name, "احتياطي قديم");

  EXPECT_EQ(testing::refused(update_account(db, owner, 99999, {"x", true})),
            CoreError::not_found("الحساب ده مش موجود."));
  EXPECT_EQ(testing::refused(update_account(db, cashier, spare->id, {"x", true})),
            CoreError::permission_denied(Permission::ManageAccounting));
}

// One posted entry of 10000 must appear at each level above its two accounts: 11110, 11 and 1 on
// one side, 41000, 41 and 4 with a minus sign on the other. The draft of 700 is on 11100, which
// has to stay at 0.
TEST_F(Books, ChartRollsPostedBalancesUpItsGroups) {
  auto empty = list_accounts(db, owner);
  ASSERT_TRUE(empty);
  for (const auto& a : *empty) EXPECT_EQ(a.balance, 0) << a.code;
  insert(ymd(2026, 3, 1), JournalStatus::Posted,
         {{id_of("11110"), 10000, ""}, {id_of("41000"), -10000, ""}});
  insert(ymd(2026, 3, 2), JournalStatus::Draft,
         {{id_of("11100"), 700, ""}, {id_of("41000"), -700, ""}});
  auto chart = list_accounts(db, owner);
  ASSERT_TRUE(chart);
  std::map<std::string, std::int64_t> bal;
  std::vector<std::string> codes;
  for (const auto& a : *chart) {
    bal[a.code] = a.balance;
    codes.push_back(a.code);
  }
  // Codes are ordered as text, not as numbers: "11" comes before "11100", and "11110" before "12".
  // A group is thus listed ahead of the codes that extend its own.
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(bal["11110"], 10000);
  EXPECT_EQ(bal["11"], 10000);
  EXPECT_EQ(bal["1"], 10000);
  EXPECT_EQ(bal["41000"], -10000);
  EXPECT_EQ(bal["41"], -10000);
  EXPECT_EQ(bal["4"], -10000);
  EXPECT_EQ(bal["11100"], 0);
  EXPECT_EQ(bal["12"], 0);
  EXPECT_EQ(testing::refused(list_accounts(db, cashier)), CoreError::permission_denied(Permission::ViewReports));
}

TEST_F(Books, ChartRollUpOverflowIsAnInternalError) {
  // The signed 64-bit limit is about 9.22e18. Two debits of 4e18 make 8e18, which still fits; the
  // third takes the assets to 12e18. Each debit goes to a different account so that no single
  // account overflows, and the error has to come from adding up the groups.
  const std::int64_t big = 4'000'000'000'000'000'000;
  // Two accounts of one group, each inside the range, overflow the group.
  insert(ymd(2026, 3, 1), JournalStatus::Posted, {{id_of("11100"), big, ""}, {id_of("41000"), -big, ""}});
  insert(ymd(2026, 3, 1), JournalStatus::Posted, {{id_of("11110"), big, ""}, {id_of("41100"), -big, ""}});
  insert(ymd(2026, 3, 1), JournalStatus::Posted, {{id_of("11200"), big, ""}, {id_of("42000"), -big, ""}});
  auto r = list_accounts(db, owner);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Internal));
}

// The January line forms the opening of 1000. Then 300 into the drawer gives 1300 and 200 out
// gives 1100, both accounts sharing one running balance because the page is asked for their group.
// The February draft of 50 changes nothing.
TEST_F(Books, AccountLedgerCoversTheSubtreeWithARunningBalance) {
  insert(ymd(2026, 1, 5), JournalStatus::Posted, {{id_of("11100"), 1000, ""}, {id_of("41000"), -1000, ""}});
  insert(ymd(2026, 2, 5), JournalStatus::Posted, {{id_of("11110"), 300, "درج"}, {id_of("41000"), -300, ""}});
  insert(ymd(2026, 2, 6), JournalStatus::Posted, {{id_of("59000"), 200, ""}, {id_of("11100"), -200, ""}});
  insert(ymd(2026, 2, 7), JournalStatus::Draft, {{id_of("11100"), 50, ""}, {id_of("41000"), -50, ""}});
  // The second row has no memo of its own and shows the entry's.
  auto l = account_ledger_page(db, id_of("11"), ymd(2026, 2, 1), ymd(2026, 2, 28), std::nullopt);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->opening, 1000);
  ASSERT_EQ(l->lines.size(), 2u);
  EXPECT_EQ(l->lines[0].memo, "درج");
  EXPECT_EQ(l->lines[0].balance, 1300);
  EXPECT_EQ(l->lines[1].memo, "قيد");
  EXPECT_EQ(l->lines[1].balance, 1100);
  EXPECT_EQ(l->totals, (LedgerTotals{300, 200, 1100}));
  EXPECT_EQ(l->next, std::nullopt);
}

// Pages of any size join into the period's lines in date, entry and line
// order; each page opens at the balance the one before it left, from the
// kept months and the lines of its month before it.
TEST_F(Books, AccountLedgerPagesJoinIntoThePeriod) {
  // The period starts on 10 February, in the middle of a month: the opening of 1070 is 1000 from
  // January plus the 70 of 3 February, which lies in the period's first month but before its first
  // day.
  const auto cash = id_of("11100"), drawer = id_of("11110"), sales = id_of("41000");
  insert(ymd(2026, 1, 20), JournalStatus::Posted, {{cash, 1000, ""}, {sales, -1000, ""}});
  insert(ymd(2026, 2, 3), JournalStatus::Posted, {{drawer, 70, ""}, {sales, -70, ""}});
  insert(ymd(2026, 2, 12), JournalStatus::Posted, {{cash, 10, "أ"}, {sales, -10, ""}});
  // One entry moving both accounts of the group twice: its lines keep their order.
  insert(ymd(2026, 2, 12), JournalStatus::Posted,
         {{drawer, 5, "ب"}, {cash, -3, "ج"}, {drawer, 8, "د"}, {sales, -10, ""}});
  insert(ymd(2026, 2, 12), JournalStatus::Draft, {{cash, 999, ""}, {sales, -999, ""}});
  // Day 1 comes twice, so two entries tie on the date and the entry id decides. The cast keeps the
  // credit negative: `-100 - d` with an unsigned `d` would wrap round to a large positive number.
  for (unsigned d : {1u, 1u, 9u, 28u})
    insert(ymd(2026, 3, d), JournalStatus::Posted, {{d % 2 ? cash : drawer, 100 + d, ""}, {sales, -100 - static_cast<int>(d), ""}});
  insert(ymd(2026, 3, 20), JournalStatus::Draft, {{drawer, 999, ""}, {sales, -999, ""}});
  insert(ymd(2026, 4, 2), JournalStatus::Posted, {{cash, 40, ""}, {sales, -40, ""}});
  const auto from = ymd(2026, 2, 10), to = ymd(2026, 3, 31);
  auto whole = account_ledger_page(db, id_of("11"), from, to, std::nullopt, 1000);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->lines.size(), 8u);
  EXPECT_EQ(whole->opening, 1070);
  std::vector<std::string> memos;
  for (const auto& r : whole->lines) memos.push_back(r.memo);
  EXPECT_EQ(std::vector<std::string>(memos.begin(), memos.begin() + 4), (std::vector<std::string>{"أ", "ب", "ج", "د"}));
  // Debits are 10 + 5 + 8 = 23 in February and 101 + 101 + 109 + 128 = 439 in March, against a
  // credit of 3. The closing is 1070 + 462 - 3 = 1529; the drafts and the April entry stay out.
  EXPECT_EQ(whole->totals, (LedgerTotals{23 + 101 + 101 + 109 + 128, 3, 1070 + 20 + 439}));
  EXPECT_EQ(whole->lines.back().balance, whole->totals->closing);
  // Runs from one line a page to the whole period in one page. Small limits cut inside the entry
  // that has three lines in the group, which works only if the key carries the line id as well as
  // the date and the entry.
  for (std::size_t limit = 1; limit <= 8; ++limit) {
    std::vector<LedgerRow> joined;
    std::optional<LedgerKey> after;
    std::int64_t balance = whole->opening;
    // Eight lines need at most eight pages of one line. The cap of 20 ends the loop if a key ever
    // failed to move forward, and the joined lines would then differ.
    for (int pages = 0; pages < 20; ++pages) {
      auto p = account_ledger_page(db, id_of("11"), from, to, after, limit);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->opening, balance) << limit;
      EXPECT_EQ(p->totals.has_value(), !after) << limit;
      ASSERT_LE(p->lines.size(), limit);
      joined.insert(joined.end(), p->lines.begin(), p->lines.end());
      // An empty page has no last row to read, so the balance carried so far stands.
      if (!p->lines.empty()) balance = p->lines.back().balance;
      if (!p->next) break;
      // A key to continue from goes with a full page: a short one has reached the end of the
      // period.
      ASSERT_EQ(p->lines.size(), limit);
      EXPECT_EQ(p->next->line_id, p->lines.back().line_id);
      after = p->next;
    }
    EXPECT_EQ(joined, whole->lines) << limit;
  }
  // A key past the period gives an empty last page; one before it, the first.
  auto past = account_ledger_page(db, id_of("11"), from, to, LedgerKey{"2026-03-31", 1 << 30, 0});
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->lines.empty());
  EXPECT_EQ(past->opening, whole->totals->closing);
  EXPECT_EQ(past->next, std::nullopt);
  // A key before the period does not pull the opening back to January. The page equals the one
  // asked for without a key, totals included.
  auto early = account_ledger_page(db, id_of("11"), from, to, LedgerKey{"2026-01-01", 1, 1});
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, *account_ledger_page(db, id_of("11"), from, to, std::nullopt));
}

// A period whose from is after its to has no lines and closes at its opening.
TEST_F(Books, AccountLedgerOfAPeriodEndingBeforeItStartsClosesAtItsOpening) {
  insert(ymd(2026, 1, 20), JournalStatus::Posted, {{id_of("11100"), 1000, ""}, {id_of("41000"), -1000, ""}});
  insert(ymd(2026, 2, 12), JournalStatus::Posted, {{id_of("11100"), 70, ""}, {id_of("41000"), -70, ""}});
  insert(ymd(2026, 3, 5), JournalStatus::Posted, {{id_of("11100"), 5, ""}, {id_of("41000"), -5, ""}});
  // The opening is read from the start date alone: 1000 + 70, though the 70 is dated after the end
  // of the period. The 5 of 5 March is on neither side of it.
  auto l = account_ledger_page(db, id_of("11"), ymd(2026, 3, 1), ymd(2026, 2, 1), std::nullopt);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->lines.empty());
  EXPECT_EQ(l->opening, 1070);
  EXPECT_EQ(l->totals, (LedgerTotals{0, 0, 1070}));
  EXPECT_EQ(l->next, std::nullopt);
}

// ---- Journal storage ------------------------------------------------------------

TEST_F(Books, NumberingIsPerYearAndSkipsZeroLines) {
  const auto a = id_of("11100"), b = id_of("41000");
  // Three entries in 2025, so a counter shared between years would give the 2026 entry number 4
  // and not 1.
  for (int i = 0; i < 3; ++i) insert(ymd(2025, 6, 1), JournalStatus::Posted, {{a, 1, ""}, {b, -1, ""}});
  auto e1 = insert(ymd(2026, 12, 31), JournalStatus::Posted, {{a, 500, ""}, {b, -500, ""}, {a, 0, ""}});
  // Its one line has amount 0 and is not written. The entry exists without lines, and its total
  // reads as 0 rather than null.
  auto e2 = insert(ymd(2027, 1, 1), JournalStatus::Draft, {{a, 0, ""}});
  auto d1 = get_entry(db, owner, e1);
  auto d2 = get_entry(db, owner, e2);
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->entry.number, "JV-2026-000001");
  EXPECT_EQ(d2->entry.number, "JV-2027-000001");
  EXPECT_EQ(d1->lines.size(), 2u);
  EXPECT_EQ(d1->lines[1].credit, 500);
  EXPECT_EQ(d1->lines[1].debit, 0);
  EXPECT_TRUE(d2->lines.empty());
  EXPECT_EQ(d2->entry.total, 0);
  // The draft is the one entry without a posting time. The four posted ones, three from 2025 and
  // one from 2026, are posted at the moment they are created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries WHERE posted_at IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries WHERE posted_at = created_at"), 4);
}

TEST_F(Books, EntryLinesComeLargestDebitFirst) {
  // Stored in the order a, c, b, so neither the stored order nor its reverse passes. The credit
  // line has a debit of 0 and comes last, although its 1700 is the largest amount.
  auto e = insert(ymd(2026, 3, 1), JournalStatus::Posted,
                  {{id_of("11100"), 500, "a"}, {id_of("41000"), -1700, "c"}, {id_of("11110"), 1200, "b"}});
  auto d = get_entry(db, owner, e);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->lines.size(), 3u);
  EXPECT_EQ(d->lines[0].memo, "b");
  EXPECT_EQ(d->lines[1].memo, "a");
  EXPECT_EQ(d->lines[2].memo, "c");
  EXPECT_EQ(d->entry.total, 1700);
  EXPECT_EQ(testing::refused(get_entry(db, owner, 4242)), CoreError::not_found("القيد ده مش موجود."));
  EXPECT_EQ(testing::refused(get_entry(db, cashier, e)), CoreError::permission_denied(Permission::ViewReports));
}

TEST_F(Books, ADamagedDateReadsAs1970) {
  auto e = insert(ymd(2026, 3, 1), JournalStatus::Posted, {{id_of("11100"), 5, ""}, {id_of("41000"), -5, ""}});
  // Written by SQL because no helper here stores such a date: the text has the right form but
  // names a day that does not exist. The entry must still open, so one bad row does not block
  // reading it.
  ASSERT_TRUE(db.exec("UPDATE journal_entries SET date = '2026-02-30' WHERE id = ?1", e));
  auto d = get_entry(db, owner, e);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->entry.date, "1970-01-01");
}

// ---- Manual entries ---------------------------------------------------------------

TEST_F(Books, ManualEntryRefusals) {
  struct Case {
    std::string name;
    ManualEntryInput in;
    std::vector<FieldError> want;
  };
  // A row with nothing in it is ignored, but it keeps its place in the numbering of the errors.
  ManualLine blank{};
  ManualLine no_account{std::nullopt, std::nullopt, "10", "", ""};
  ManualLine group{id_of("11"), std::nullopt, "10", "", ""};
  ManualLine missing{987654, std::nullopt, "10", "", ""};
  ManualLine stopped_center = dr("11100", "10");
  ASSERT_TRUE(db.exec("INSERT INTO cost_centers (id, name, active, created_at) VALUES (7, 'قديم', 0, 'x')"));
  // The centre exists but is stopped, which is refused on a line that is otherwise good.
  stopped_center.cost_center_id = 7;
  // Errors come in stages. The blank memo case has a single line, yet reports the memo alone. The
  // accounts case has debits of 30 against a credit of 10, yet reports the lines and not the
  // difference. An amount of "0" counts as no amount. The difference is given without a sign:
  // 99.25 against 100.00 reads 0.75.
  const Case cases[] = {
      {"bad date", entry("2026/03/01", {dr("11100", "10"), cr("41000", "10")}),
       {{"date", "اختار تاريخ القيد."}}},
      {"blank memo", ManualEntryInput{"2026-03-01", "   ", {dr("11100", "10")}, false},
       {{"memo", "اكتب بيان القيد (القيد ده ليه؟)."}}},
      {"one line", entry("2026-03-01", {dr("11100", "10")}), {{"lines", "القيد محتاج سطرين على الأقل."}}},
      {"only blanks", entry("2026-03-01", {blank, blank}), {{"lines", "القيد محتاج سطرين على الأقل."}}},
      {"both sides", entry("2026-03-01", {ManualLine{id_of("11100"), std::nullopt, "10", "10", ""}, cr("41000", "10")}),
       {{"lines.0.debit", "اكتب مبلغ في المدين أو في الدائن (واحد بس)."}}},
      {"zero debit", entry("2026-03-01", {dr("11100", "0"), cr("41000", "10")}),
       {{"lines.0.debit", "اكتب مبلغ في المدين أو في الدائن (واحد بس)."}}},
      {"three decimals, position kept past a blank row",
       entry("2026-03-01", {dr("11100", "10"), blank, dr("11110", "12.345"), cr("41000", "10")}),
       {{"lines.2.debit", "المبلغ مش مفهوم."}}},
      {"negative credit", entry("2026-03-01", {dr("11100", "10"), cr("41000", "-10")}),
       {{"lines.1.credit", "المبلغ مش مفهوم."}}},
      {"unbalanced", entry("2026-03-01", {dr("11100", "100.00"), cr("41000", "99.50")}),
       {{"lines", "القيد مش متوازن: الفرق 0.50 بين المدين والدائن."}}},
      {"credits past the debits", entry("2026-03-01", {dr("11100", "99.25"), cr("41000", "100.00")}),
       {{"lines", "القيد مش متوازن: الفرق 0.75 بين المدين والدائن."}}},
      {"accounts", entry("2026-03-01", {no_account, group, missing, cr("41000", "10")}),
       {{"lines.0.account_id", "اختار الحساب."},
        {"lines.1.account_id", "اختار حساب شغال (مش مجموعة)."},
        {"lines.2.account_id", "اختار حساب شغال (مش مجموعة)."}}},
      {"stopped centre", entry("2026-03-01", {stopped_center, cr("41000", "10")}),
       {{"lines.0.cost_center_id", "اختار مركز تكلفة شغال."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields_of(c.in), c.want) << c.name;
  // A refused save stores nothing, not even an entry without lines.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
}

TEST_F(Books, TheLockHoldsDraftsAndPostingsAlike) {
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, "2026-03-31"));
  auto lines = std::vector<ManualLine>{dr("11100", "10"), cr("41000", "10")};
  // The locked day itself is closed, and a draft on it is refused just like a posting; the day
  // after is open.
  for (bool post : {false, true})
    EXPECT_EQ(fields_of(entry("2026-03-31", lines, post)),
              (std::vector<FieldError>{{"date", "الدفاتر مقفولة لحد 2026-03-31. اختار تاريخ بعده."}}));
  EXPECT_TRUE(save_manual_entry(db, owner, std::nullopt, entry("2026-04-01", lines)));
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, ""));
  EXPECT_TRUE(save_manual_entry(db, owner, std::nullopt, entry("٢٠٣٠-٠١-٠١", lines)));
}

TEST_F(Books, ReplacingADraftTakesANewEntryAndDeletingTheNewestFreesItsNumber) {
  auto lines = std::vector<ManualLine>{dr("11100", "10"), cr("41000", "10")};
  // Set on the first line alone, so the checks can tell whether a centre ended up on the wrong
  // line.
  lines[0].cost_center_id = 1;
  auto first = save_manual_entry(db, owner, std::nullopt, entry("2026-03-01", lines));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry.status, JournalStatus::Draft);
  EXPECT_EQ(first->entry.number, "JV-2026-000001");
  EXPECT_EQ(first->created_by_name, owner.user_name);
  EXPECT_EQ(first->lines[0].cost_center_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(first->lines[1].cost_center_id, std::nullopt);
  // A later entry, so the replacement cannot take the freed row back.
  ASSERT_TRUE(save_manual_entry(db, owner, std::nullopt, entry("2026-03-01", lines)));

  // The numbers so far are 1 and 2. The replacement takes 3, one above the highest, and number 1
  // stays empty.
  auto posted = save_manual_entry(db, owner, first->entry.id, entry("2026-03-02", lines, true));
  ASSERT_TRUE(posted);
  EXPECT_NE(posted->entry.id, first->entry.id);
  EXPECT_EQ(posted->entry.status, JournalStatus::Posted);
  EXPECT_EQ(testing::refused(get_entry(db, owner, first->entry.id)), CoreError::not_found("القيد ده مش موجود."));
  // Posted entries are final.
  const auto final_msg = CoreError::conflict("القيد ده مترحّل. اعكسه بقيد جديد بدل ما تعدّله.");
  EXPECT_EQ(testing::refused(save_manual_entry(db, owner, posted->entry.id, entry("2026-03-02", lines))), final_msg);
  // The missing entry is reported before the form is looked at: an empty date and no lines would
  // otherwise give field errors.
  EXPECT_EQ(testing::refused(save_manual_entry(db, owner, 5555, entry("", {}))),
            CoreError::not_found("القيد ده مش موجود."));
  const auto not_draft = CoreError::conflict("مينفعش تمسح غير مسودة.");
  // Deleting a posted entry and deleting an unknown id get the same answer, so a caller cannot
  // tell the two apart from the error.
  EXPECT_EQ(testing::refused(delete_draft_entry(db, owner, posted->entry.id)), not_draft);
  EXPECT_EQ(testing::refused(delete_draft_entry(db, owner, 5555)), not_draft);

  auto draft = save_manual_entry(db, owner, std::nullopt, entry("2026-03-03", lines));
  ASSERT_TRUE(draft);
  // Entry 4 is the newest of its year. Once it is deleted the highest is 3 again, and the next
  // entry is numbered 4. A number is therefore unique among stored entries but can be used again
  // after a deletion.
  const std::string number = draft->entry.number;
  ASSERT_TRUE(delete_draft_entry(db, owner, draft->entry.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_lines WHERE entry_id = " + std::to_string(draft->entry.id)), 0);
  auto next = save_manual_entry(db, owner, std::nullopt, entry("2026-03-04", lines));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->entry.number, number);

  // Four drafts were saved: the first, the one after it, the deleted one and the last. The
  // replacement counts as a posting, and the refused calls add nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'journal.draft'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'journal.post'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'journal.delete_draft'"), 1);
  EXPECT_EQ(testing::refused(save_manual_entry(db, cashier, std::nullopt, entry("2026-03-04", lines))),
            CoreError::permission_denied(Permission::ManageAccounting));
}

TEST_F(Books, ADraftDeletionThatCannotBeAuditedIsUndone) {
  auto draft = save_manual_entry(db, owner, std::nullopt,
                                 entry("2026-03-01", {dr("11100", "10"), cr("41000", "10")}));
  ASSERT_TRUE(draft);
  // Makes each audit insert fail, so the deletion is stopped at its last part. The entry and both
  // its lines must come back, since otherwise a draft could vanish without a record.
  ASSERT_TRUE(db.exec_script("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                             "BEGIN SELECT RAISE(ABORT, 'audit refused'); END"));
  EXPECT_FALSE(delete_draft_entry(db, owner, draft->entry.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_lines"), 2);
}

TEST_F(Books, ReversalSwapsTheLinesOnceAfterTheLock) {
  auto lines = std::vector<ManualLine>{dr("11100", "5"), cr("41000", "5")};
  lines[0].memo = "نقدية";
  lines[0].cost_center_id = 1;
  // Saved before the lock is set, because its January date would be refused afterwards.
  auto e = save_manual_entry(db, owner, std::nullopt, entry("2026-01-10", lines, true));
  ASSERT_TRUE(e);
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, "2026-03-31"));
  // Today is the last locked day, so the reversal moves to 1 April.
  auto r = reverse_entry(db, owner, e->entry.id, ymd(2026, 3, 31));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entry.kind, JournalKind::Reversal);
  EXPECT_EQ(r->entry.status, JournalStatus::Posted);
  EXPECT_EQ(r->entry.date, "2026-04-01");
  EXPECT_EQ(r->entry.memo, "عكس القيد " + e->entry.number);
  EXPECT_EQ(r->entry.reverses_id, e->entry.id);
  ASSERT_EQ(r->lines.size(), 2u);
  // Swapping the sides also changes the order: 41000 now holds the debit and is listed first. The
  // memo and the cost centre stay with the line of 11100.
  EXPECT_EQ(r->lines[0].account_id, id_of("41000"));
  EXPECT_EQ(r->lines[0].debit, 500);
  EXPECT_EQ(r->lines[1].account_id, id_of("11100"));
  EXPECT_EQ(r->lines[1].credit, 500);
  EXPECT_EQ(r->lines[1].memo, "نقدية");
  EXPECT_EQ(r->lines[1].cost_center_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(r->lines[0].cost_center_id, std::nullopt);
  auto old = get_entry(db, owner, e->entry.id);
  testing::require(old);
  // The link is read from the reversal's side, as the entry whose `reverses_id` points here, so
  // the posted original is not changed.
  EXPECT_EQ(old->entry.reversed_by, r->entry.id);

  EXPECT_EQ(testing::refused(reverse_entry(db, owner, e->entry.id, ymd(2026, 5, 1))),
            CoreError::conflict("القيد ده اتعكس قبل كده."));
  const auto program = CoreError::conflict(
      "القيود اللي البرنامج عاملها بتتعدّل من العملية نفسها (الفاتورة، السند…)، مش بقيد عكسي.");
  // A reversal, a draft and an automatic entry all get this one message: none of them is a posted
  // manual entry.
  EXPECT_EQ(testing::refused(reverse_entry(db, owner, r->entry.id, ymd(2026, 5, 1))), program);
  auto draft = save_manual_entry(db, owner, std::nullopt, entry("2026-05-01", lines));
  testing::require(draft);
  EXPECT_EQ(testing::refused(reverse_entry(db, owner, draft->entry.id, ymd(2026, 5, 1))), program);
  auto auto_entry = insert(ymd(2026, 5, 1), JournalStatus::Posted,
                           {{id_of("11100"), 5, ""}, {id_of("41000"), -5, ""}}, JournalKind::Auto);
  EXPECT_EQ(testing::refused(reverse_entry(db, owner, auto_entry, ymd(2026, 5, 1))), program);
  // Without a lock the reversal is dated today.
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, ""));
  // With the lock lifted a January date can be saved again.
  auto e2 = save_manual_entry(db, owner, std::nullopt, entry("2026-01-10", lines, true));
  testing::require(e2);
  EXPECT_EQ(reverse_entry(db, owner, e2->entry.id, ymd(2026, 6, 9))->entry.date, "2026-06-09");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'journal.reverse'"), 2);
}

TEST_F(Books, JournalListWindowFiltersSearchAndPages) {
  const auto a = id_of("11100"), b = id_of("41000");
  // The remainder keeps the day between 1 and 28. All 120 are of the automatic kind and take the
  // numbers 1 to 120 of 2026.
  for (int i = 0; i < 120; ++i)
    insert(ymd(2026, 1, 1 + static_cast<unsigned>(i % 28)), JournalStatus::Posted, {{a, 100, ""}, {b, -100, ""}},
           JournalKind::Auto);
  insert(ymd(2026, 2, 1), JournalStatus::Draft, {{a, 7, ""}, {b, -7, ""}});
  insert(ymd(2026, 2, 2), JournalStatus::Posted, {{a, 9, ""}, {b, -9, ""}}, JournalKind::Reversal);

  auto all = list_entries(db, owner, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 122);
  EXPECT_EQ(all->items.size(), 50u);
  EXPECT_EQ(all->items[0].date, "2026-02-02");
  // 121 posted and 1 draft. The manual count of 2 is the draft and the reversal. The debit sum is
  // 12000 + 9 and leaves out the draft's 7.
  EXPECT_EQ(all->stats, (JournalStats{121, 1, 2, 120 * 100 + 9}));

  JournalQuery drafts{.filter = "draft"};
  auto d = list_entries(db, owner, drafts);
  testing::require(d);
  EXPECT_EQ(d->total, 1);
  EXPECT_EQ(d->stats, all->stats);
  // A filter counts only when it matches exactly. Another case, a leading space or an unknown word
  // lists everything instead of failing.
  for (std::string f : {"Manual", " draft", "all", ""}) {
    JournalQuery q{.filter = f};
    EXPECT_EQ(list_entries(db, owner, q)->total, 122) << f;
  }
  JournalQuery manual{.filter = "manual"};
  EXPECT_EQ(list_entries(db, owner, manual)->total, 2);
  JournalQuery automatic{.filter = "auto"};
  EXPECT_EQ(list_entries(db, owner, automatic)->total, 120);

  // 122 entries fill two pages of 50 and leave 22.
  JournalQuery page3{.page = 3};
  auto p3 = list_entries(db, owner, page3);
  testing::require(p3);
  EXPECT_EQ(p3->page, 3);
  EXPECT_EQ(p3->items.size(), 22u);
  JournalQuery page0{.page = 0};
  EXPECT_EQ(list_entries(db, owner, page0)->page, 1);
  // The rows to skip come to about 2e11, more than 32 bits can hold. The page is empty, but the
  // total still tells how many entries there are.
  JournalQuery far{.page = 4'000'000'000u};
  auto f = list_entries(db, owner, far);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->items.empty());
  EXPECT_EQ(f->total, 122);

  // The start is trimmed and used. The end is not a real date and leaves the window open, so both
  // February entries are found.
  JournalQuery window{.from = " 2026-02-01 ", .to = "2026-02-30"};
  EXPECT_EQ(list_entries(db, owner, window)->total, 2);
  // The draft was the 121st entry of the year.
  JournalQuery number{.q = "000121"};
  EXPECT_EQ(list_entries(db, owner, number)->total, 1);
  JournalQuery wild{.q = "%"};
  EXPECT_EQ(list_entries(db, owner, wild)->total, 122);
  JournalQuery quote{.q = "' OR 1=1 --"};
  EXPECT_EQ(list_entries(db, owner, quote)->total, 0);
  EXPECT_EQ(testing::refused(list_entries(db, cashier, {})), CoreError::permission_denied(Permission::ViewReports));
}

// ---- Settings --------------------------------------------------------------------

TEST_F(Books, SettingsDefaultsAndStoredValues) {
  auto s = load_accounting_settings(db);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->locked_through);
  EXPECT_EQ(s->fiscal_start_month, 1);
  ASSERT_EQ(s->expense_map.size(), 9u);
  EXPECT_EQ(s->expense_map[0], (ExpenseMapping{"إيجار", id_of("53000")}));
  EXPECT_EQ(s->expense_map[3], (ExpenseMapping{"إنترنت", id_of("53100")}));
  EXPECT_EQ(s->expense_map[8], (ExpenseMapping{"تانية", id_of("59000")}));

  struct Month { std::string stored; std::int64_t want; };
  // Out of range or unreadable gives January. A leading plus is accepted, but a leading space is
  // not.
  for (const auto& m : {Month{"13", 1}, Month{"0", 1}, Month{"-7", 1}, Month{" 7", 1}, Month{"+7", 7},
                        Month{"12", 12}, Month{"x", 1}}) {
    ASSERT_TRUE(settings::put(db, kFiscalStartMonthKey, m.stored));
    EXPECT_EQ(load_accounting_settings(db)->fiscal_start_month, m.want) << m.stored;
  }
  // A date in another form does not count as a lock.
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, "05/03/2026"));
  EXPECT_FALSE(load_accounting_settings(db)->locked_through);
  ASSERT_TRUE(settings::put(db, kLockedThroughKey, "2026-03-05"));
  EXPECT_EQ(load_accounting_settings(db)->locked_through, "2026-03-05");

  // One category that has a default and one that has none. The first replaces its default in place
  // at index 0, the second is added after the nine, which makes ten.
  const std::vector<ExpenseMapping> stored{{"إيجار", 57}, {"بوفيه", 58}};
  const std::string text = expense_map_json(stored);
  EXPECT_EQ(text, R"([{"category":"إيجار","account_id":57},{"category":"بوفيه","account_id":58}])");
  ASSERT_TRUE(settings::put(db, kExpenseMapKey, text));
  auto mapped = load_accounting_settings(db);
  testing::require(mapped);
  ASSERT_EQ(mapped->expense_map.size(), 10u);
  EXPECT_EQ(mapped->expense_map[0], (ExpenseMapping{"إيجار", 57}));
  EXPECT_EQ(mapped->expense_map[9], (ExpenseMapping{"بوفيه", 58}));
  // An element of the wrong shape is treated like text that is not JSON: the nine defaults are
  // used and loading still succeeds.
  ASSERT_TRUE(settings::put(db, kExpenseMapKey, "[{\"category\": 5}]"));
  EXPECT_EQ(load_accounting_settings(db)->expense_map.size(), 9u);
  ASSERT_TRUE(settings::put(db, kExpenseMapKey, "not json"));
  EXPECT_EQ(load_accounting_settings(db)->expense_map.size(), 9u);
}

TEST(DayAfterLock, MovesOnlyDatesInsideTheLock) {
  EXPECT_EQ(day_after_lock(std::nullopt, ymd(2026, 3, 1)), ymd(2026, 3, 1));
  EXPECT_EQ(day_after_lock(ymd(2026, 2, 28), ymd(2026, 3, 1)), ymd(2026, 3, 1));
  EXPECT_EQ(day_after_lock(ymd(2026, 3, 1), ymd(2026, 3, 1)), ymd(2026, 3, 2));
  // The result is counted from the lock, not from the date: it lands the day after 31 December, in
  // the next year.
  EXPECT_EQ(day_after_lock(ymd(2026, 12, 31), ymd(2026, 3, 1)), ymd(2027, 1, 1));
}

}  // namespace
}  // namespace tarvo::ledger
