/*
 * Checks the dunning calls against a test shop's database, from reading and saving the levels to
 * filling templates, listing who is due, sending letters and recording answers. The fixture writes
 * customers, invoices and payments with plain SQL, so a debt can be given whatever age a case
 * needs. Ages count back from one fixed day that is also handed in as today, so they do not depend
 * on the clock. Tests of refusals often pass input that is wrong in several ways, which pins down
 * the check that wins.
 */
#include "core/parties/dunning.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "core/shop/settings.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::dunning {
namespace dunning_test {

using namespace std::chrono;

// The late fee's as_of in the sending test is this same day, so changing it means changing that
// expected string too.
constexpr year_month_day kToday{year{2026}, March, day{31}};

using testing::field_lines;
using testing::must;

class DunningTest : public ::testing::Test {
 protected:
  // Declared ahead of db, owner and cashier: members are built in order of declaration, and those
  // three are taken from it.
  testing::Shop shop;
  Db& db = shop.db();
  Actor owner = shop.owner();
  Actor cashier = shop.cashier("منى");
  // Gives the invoices of one test distinct numbers and uuids: 1 and "u1", then 2 and "u2".
  std::int64_t next_number = 1;

  // The name is bound to search_text as well. The phone is stored exactly as given, and the
  // default empty one makes a customer who cannot be sent a WhatsApp letter.
  std::int64_t customer(const std::string& name, const std::string& phone = "") {
    must(db.exec("INSERT INTO customers (name, phone, search_text, created_at, updated_at) "
                 "VALUES (?1, ?2, ?1, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')",
                 name, phone));
    return db.last_insert_rowid();
  }
  // A credit sale completed at noon Cairo time, `days` before today.
  std::int64_t debt(std::int64_t cust, std::int64_t amount, int days) {
    // Going through sys_days makes the subtraction cross months and years correctly: 40 days
    // before 31 March 2026 is 19 February 2026.
    const auto day = sys_days(kToday) - std::chrono::days(days);
    const std::string at = time::format_date(year_month_day(day)) + "T10:00:00.000Z";
    const std::int64_t n = next_number++;
    // ?3 is both the creation and the completion time, and the amount goes in as credit_amount,
    // which makes it a debt.
    must(db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                 "created_by_name, completed_at, customer_id, credit_amount) "
                 "VALUES (?1, ?2, 'sale', 'completed', 'd', ?3, 'u', ?3, ?4, ?5)",
                 "u" + std::to_string(n), n, at, cust, amount));
    return db.last_insert_rowid();
  }
  // The payment row alone lowers the balance but leaves invoices open; allocate_credits is the
  // step that settles them. The due list test inserts a bare payment to get the first without the
  // second.
  void pay(std::int64_t cust, std::int64_t amount) {
    must(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, "
                 "user_name, created_at) VALUES (?1, 'payment', ?2, 'cash', 'd', 'u', ?3)",
                 cust, amount, time::now_rfc3339()));
    must(customers::allocate_credits(db, cust));
  }
  // Goes around save_levels and its checks, so a test can store a value that saving would refuse.
  void store_levels(const std::string& value) {
    must(settings::put(db, "dunning.levels", value));
  }
  // A query without a row gives -1, which cannot be mistaken for a real count.
  std::int64_t count(const std::string& sql) {
    return must(db.one<std::int64_t>(sql)).value_or(-1);
  }
  std::int64_t balance(std::int64_t cust) { return must(customers::get(db, cust)).balance; }
};

// ---- Levels ----

TEST_F(DunningTest, UnusableStoredLevelsGiveTheBuiltInOnes) {
  auto fresh = must(levels(db));
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].days, 7);
  EXPECT_EQ(fresh[1].days, 30);
  EXPECT_EQ(fresh[2].days, 60);
  for (const auto& l : fresh) EXPECT_EQ(l.fee, 0);
  // The bad values are two levels instead of three, text that is no JSON, a level without its fee,
  // and days of 1.5. One bad level discards the whole set; good ones are not mixed with built-in
  // ones.
  for (const std::string bad :
       {R"([{"days":1,"fee":0,"text":"a"},{"days":2,"fee":0,"text":"b"}])", "not json",
        R"([{"days":1,"text":"a"},{"days":2,"fee":0,"text":"b"},{"days":3,"fee":0,"text":"c"}])",
        R"([{"days":1.5,"fee":0,"text":"a"},{"days":2,"fee":0,"text":"b"},{"days":3,"fee":0,"text":"c"}])"}) {
    store_levels(bad);
    EXPECT_EQ(must(levels(db)), default_levels()) << bad;
  }
  // Three readable levels are taken as stored, unchecked.
  store_levels(R"([{"text":"c","days":90,"fee":5,"x":1},{"days":40,"fee":0,"text":"b"},{"days":3,"fee":0,"text":"a"}])");
  // The days 90, 40 and 3 fall instead of rising, and the first level has an unknown key x.
  // Reading accepts both and keeps the stored order; the rising order is enforced on saving.
  auto stored = must(levels(db));
  EXPECT_EQ(stored[0], (Level{90, 5, "c"}));
  EXPECT_EQ(stored[2], (Level{3, 0, "a"}));
}

// The expected lists are compared whole, so they fix the order of the errors too: entry by entry,
// and within one entry days, fee, then text.
TEST_F(DunningTest, SavingChecksEveryEntry) {
  using In = std::vector<LevelInput>;
  struct Case {
    In in;
    std::vector<std::string> errors;
  };
  // Exactly the longest text allowed; the case that adds "y" makes it 1001 and is refused.
  const std::string k1000(1000, 'x');
  // Equal days fail like falling ones, as 7 after 7 shows. With four entries the wrong count is
  // the sole error reported, although the first entry is bad as well.
  const Case cases[] = {
      {{{"7", "", "a"}, {"7", "", "b"}, {"60", "", "c"}},
       {"levels.1.days: أيام المستوى ده لازم تكون أكتر من اللي قبله."}},
      {{{"0", "", "a"}, {"366", "", "b"}, {"7.5", "", "c"}},
       {"levels.0.days: اكتب عدد الأيام من 1 لـ 365.", "levels.1.days: اكتب عدد الأيام من 1 لـ 365.",
        "levels.2.days: اكتب عدد الأيام من 1 لـ 365."}},
      // An entry whose days do not read lets the next one pass the order check.
      {{{"x", "", "a"}, {"5", "", "b"}, {"60", "", "c"}},
       {"levels.0.days: اكتب عدد الأيام من 1 لـ 365."}},
      {{{"7", "-5", "a"}, {"30", "12.345", " "}, {"60", "1000000.01", k1000 + "y"}},
       {"levels.0.fee: الرسوم ما ينفعش يكون بالسالب.",
        "levels.1.fee: المبلغ فيه أكتر من رقمين بعد العلامة. القرش هو أصغر وحدة.",
        "levels.1.text: اكتب نص الخطاب.", "levels.2.fee: الرسوم كبير أوي. راجع الرقم.",
        "levels.2.text: النص طويل أوي (1000 حرف بالكتير)."}},
      {{{"x", "", ""}, {"7", "", "a"}, {"30", "", "b"}, {"60", "", "c"}},
       {"levels: لازم تلات مستويات."}},
  };
  for (const auto& c : cases) {
    auto r = save_levels(db, owner, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(field_lines(r.error()), c.errors);
  }
  // None of the refused saves above has left a setting behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'dunning.levels'"), 0);
  // The levels passed here are valid, so the refusal can come from the missing permission alone.
  EXPECT_EQ(testing::refused(save_levels(db, cashier, {{"7", "", "a"}, {"30", "", "b"}, {"60", "", "c"}})).kind(),
            ErrorKind::PermissionDenied);

  // The first entry's days are Arabic digits with spaces around them, and its text fits the limit
  // once the blanks at its ends are cut, so trimming comes before counting. "+31" reads as 31, the
  // smallest value that may follow 30.
  auto saved = must(save_levels(db, owner, {{" ٣٠ ", "", "\n " + k1000 + " \n"},
                                            {"+31", "5", "b"},
                                            {"60", "10.50", "c"}}));
  EXPECT_EQ(saved[0], (Level{30, 0, k1000}));
  EXPECT_EQ(must(levels(db)), saved);
  // Compares the stored bytes: compact, with keys in the order days, fee, text. Fees are stored in
  // hundredths of a pound, so "5" becomes 500 and "10.50" becomes 1050.
  EXPECT_EQ(must(settings::get(db, "dunning.levels")).value(),
            R"([{"days":30,"fee":0,"text":")" + k1000 +
                R"("},{"days":31,"fee":500,"text":"b"},{"days":60,"fee":1050,"text":"c"}])");
  // The audit entry holds a pair of days and fee per level and leaves the texts out.
  EXPECT_EQ(must(db.one<std::string>("SELECT details FROM audit_log WHERE action = 'dunning.levels'")),
            "[[30,0],[31,500],[60,1050]]");
}

TEST_F(DunningTest, FillingATemplate) {
  const auto built_in = default_levels();
  struct Case {
    std::string tmpl;
    std::string name;
    std::int64_t amount;
    std::string shop;
    std::int64_t fee;
    std::string expected;
  };
  // With a fee of 0 its placeholder vanishes but the space typed before it stays. A blank shop
  // name is replaced by a general word, and an unknown name or a lone brace is copied as it
  // stands.
  const Case cases[] = {
      {built_in[1].text, "سامي", 50000, "محل نور", 2500,
       "السيد/ة سامي،\nنحيط حضرتك علمًا إن عليكم لـ محل نور مبلغ 500.00 ج.م متأخر من 40 يوم.\n"
       "برجاء السداد خلال أسبوع من تاريخ الخطاب.\nاتضاف على الحساب رسوم تأخير 25.00 ج.م.\nوشكرًا."},
      {"{المبلغ} {الرسوم}|{المحل}", "x", 125050, "  ", 0, "1250.50 ج.م |المحل"},
      // What a name brings in is never read as a placeholder.
      {"{العميل}: {المبلغ}", "{المبلغ}{الرسوم}", 100, " محل ", 500, "{المبلغ}{الرسوم}: 1.00 ج.م"},
      {"{المحل} {الأيام} {مجهول} {", "x", 0, "{العميل}", 0, "{العميل} 40 {مجهول} {"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_template(c.tmpl, c.name, c.amount, 40, c.shop, c.fee), c.expected) << c.tmpl;
  }
  // The first built-in level has no fee place: no fee line whatever the fee.
  EXPECT_EQ(fill_template(built_in[0].text, "a", 0, 1, "b", 2500).find("رسوم"), std::string::npos);
}

// ---- The due list ----

TEST_F(DunningTest, DueListAtTheEdgesOfEachLevel) {
  struct Case {
    int age;
    std::optional<std::int64_t> reached;  // none: not listed
  };
  // Each limit is tried on the day before and on the day itself: 6 and 7, 29 and 30, 59 and 60.
  // 400 shows that nothing comes after level 3.
  const Case cases[] = {{6, std::nullopt}, {7, 1}, {29, 1}, {30, 2}, {59, 2}, {60, 3}, {400, 3}};
  // Rows come back in another order than the customers were added, so each is matched to its case
  // by id.
  std::map<std::int64_t, Case> by_customer;
  for (const auto& c : cases) {
    const auto id = customer("عميل " + std::to_string(c.age));
    debt(id, 1000, c.age);
    by_customer.emplace(id, c);
  }
  // Owes nothing on balance although a debt is open: credit on account.
  const auto in_credit = customer("دافع زيادة");
  debt(in_credit, 1000, 90);
  // No allocation follows, so the 90-day invoice stays open while the balance is 1000 - 5000 =
  // -4000.
  must(db.exec("INSERT INTO customer_credits (customer_id, kind, amount, method, device, user_name, "
               "created_at) VALUES (?1, 'payment', 5000, 'cash', 'd', 'u', ?2)",
               in_credit, time::now_rfc3339()));
  // Old invoices paid in full: only the 3-day debt counts.
  const auto paid_up = customer("مسدد");
  debt(paid_up, 1000, 90);
  debt(paid_up, 1000, 3);
  // The payment covers just one of the two invoices. Allocation settles the older first, which
  // leaves the 3-day one, below the 7 days of level 1.
  pay(paid_up, 1000);
  EXPECT_EQ(must(customer_due(db, paid_up, kToday)), 3);

  auto rows = must(list_due(db, owner, kToday));
  std::vector<std::int64_t> ages;
  for (const auto& r : rows) {
    // The customers with credit or with a settled old debt are not in the map, so listing either
    // of them fails here.
    ASSERT_TRUE(by_customer.contains(r.customer.id)) << r.customer.name;
    const auto& c = by_customer.at(r.customer.id);
    EXPECT_EQ(r.reached, c.reached) << c.age;
    EXPECT_EQ(r.oldest_days, c.age);
    // Nobody has had a letter yet, so the level to send is simply the level reached.
    EXPECT_EQ(r.due, r.reached);
    EXPECT_FALSE(r.last);
    ages.push_back(r.oldest_days);
  }
  // All these debts are of the same amount, and the oldest comes first; the 6-day one is missing.
  EXPECT_EQ(ages, (std::vector<std::int64_t>{400, 60, 59, 30, 29, 7}));
  EXPECT_EQ(testing::refused(list_due(db, cashier, kToday)).kind(), ErrorKind::PermissionDenied);
}

TEST_F(DunningTest, ALetterOfTheReachedLevelClearsDueUntilTheNext) {
  const auto id = customer("سامي", "01012345678");
  debt(id, 5000, 40);
  auto due_of = [&] { return must(list_due(db, owner, kToday)).at(0); };
  // 40 days is past the 30 of level 2 and short of the 60 of level 3.
  EXPECT_EQ(due_of().due, 2);
  must(send_letter(db, owner, {id, 1, "تذكير", "print"}, kToday));
  // A letter of a lower level than the one reached does not clear it.
  EXPECT_EQ(due_of().due, 2);
  EXPECT_EQ(due_of().last->level, 1);
  auto sent = must(send_letter(db, owner, {id, 2, "مطالبة", "whatsapp"}, kToday));
  auto row = due_of();
  EXPECT_EQ(row.due, std::nullopt);
  EXPECT_EQ(row.last, sent.letter);
  // Twenty days on the debt reaches level 3.
  EXPECT_EQ(must(list_due(db, owner, year_month_day(sys_days(kToday) + days(20)))).at(0).due, 3);
}

// ---- Preview, sending and responses ----

TEST_F(DunningTest, PreviewFillsTheAmountWithTheFee) {
  const auto id = customer("سامي");
  debt(id, 150000, 10);
  store_levels(R"([{"days":7,"fee":5000,"text":"{المبلغ}{الرسوم} {الأيام}"},)"
               R"({"days":30,"fee":0,"text":"b"},{"days":60,"fee":0,"text":"c"}])");
  // The debt is 1500.00 and the fee 50.00, so the letter asks for 1550.00. The line break before
  // the fee sentence comes from the placeholder, not from the template.
  auto p = must(preview(db, owner, id, 1, kToday));
  EXPECT_EQ(p.fee, 5000);
  EXPECT_EQ(p.text, "1550.00 ج.م\nاتضاف على الحساب رسوم تأخير 50.00 ج.م. 10");
  // Level 4 and customer 999 are both wrong, and the level is reported. The next call corrects the
  // level and gets NotFound.
  EXPECT_EQ(field_lines(testing::refused(preview(db, owner, 999, 4, kToday))),
            (std::vector<std::string>{"level: اختار مستوى الخطاب."}));
  EXPECT_EQ(testing::refused(preview(db, owner, 999, 2, kToday)).kind(), ErrorKind::NotFound);
  EXPECT_EQ(testing::refused(preview(db, cashier, id, 1, kToday)).kind(), ErrorKind::PermissionDenied);
}

TEST_F(DunningTest, SendingBooksTheLevelsFeeOnTheAccount) {
  const auto id = customer("سامي", "01012345678");
  debt(id, 50000, 45);
  // Level 2 alone carries a fee, so the two letters below differ in whether anything is booked.
  store_levels(R"([{"days":7,"fee":0,"text":"a"},{"days":30,"fee":500,"text":"b"},{"days":60,"fee":0,"text":"c"}])");

  // Level 1 may be sent although 45 days has reached level 2. Without a fee the letter has no
  // fee_id and no balance entry is made.
  auto free = must(send_letter(db, owner, {id, 1, "  أهلاً  ", "print"}, kToday));
  EXPECT_EQ(free.letter.fee, 0);
  EXPECT_EQ(free.letter.text, "أهلاً");
  EXPECT_FALSE(free.whatsapp);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_letters WHERE fee_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM opening_balances"), 0);

  auto charged = must(send_letter(db, owner, {id, 2, "\nادفع\n", "whatsapp"}, kToday));
  EXPECT_EQ(charged.letter.balance, 50000);  // before its own fee
  EXPECT_EQ(charged.letter.oldest_days, 45);
  EXPECT_EQ(charged.letter.fee, 500);
  EXPECT_EQ(charged.letter.channel, Channel::Whatsapp);
  EXPECT_EQ(charged.letter.user_name, owner.user_name);
  ASSERT_TRUE(charged.whatsapp);
  // The local number 01012345678 turns into its international form, with 20 in place of the
  // leading zero.
  EXPECT_EQ(charged.whatsapp->number, "201012345678");
  EXPECT_EQ(charged.whatsapp->text, "ادفع");
  EXPECT_EQ(balance(id), 50500);
  // Follows fee_id from the letter to the entry it booked, which proves the two are linked. The
  // entry is dated with the day passed in as today.
  EXPECT_EQ(must(db.one<std::string>("SELECT kind || '|' || amount || '|' || as_of || '|' || note "
                                     "FROM opening_balances WHERE id = (SELECT fee_id FROM "
                                     "dunning_letters WHERE id = ?1)",
                                     charged.letter.id)),
            "late_fee|500|2026-03-31|رسوم تأخير — مطالبة");
  // The fee in the entry comes from the stored level, since SendInput has no field for one.
  EXPECT_EQ(must(db.one<std::string>("SELECT details FROM audit_log WHERE action = 'dunning.send' "
                                     "ORDER BY id DESC LIMIT 1")),
            R"({"channel":"whatsapp","fee":500,"level":2})");
  // The fee is an open debt like any other.
  EXPECT_EQ(must(customers::open_debts(db, id, kToday)).size(), 2u);
}

TEST_F(DunningTest, SendingRefusals) {
  const auto no_phone = customer("بدون رقم");
  debt(no_phone, 1000, 10);
  const auto owes_nothing = customer("مش مديون", "01012345678");
  // The letter takes two bytes in UTF-8, so this is 2000 characters but 4000 bytes; accepting it
  // below shows that the limit counts characters.
  const std::string k2000 = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "ب";
    return s;
  }();

  // Owing nothing wins over every field error; a missing customer over both.
  EXPECT_EQ(testing::refused(send_letter(db, owner, {owes_nothing, 9, "", "fax"}, kToday)),
            CoreError::conflict("مفيش فلوس على العميل ده."));
  EXPECT_EQ(testing::refused(send_letter(db, owner, {999, 9, "", "fax"}, kToday)).kind(), ErrorKind::NotFound);
  EXPECT_EQ(field_lines(testing::refused(send_letter(db, owner, {no_phone, 0, " \n ", " print"}, kToday))),
            (std::vector<std::string>{"level: اختار مستوى الخطاب.",
                                      "channel: اختار هتبعته واتساب ولا هتطبعه.",
                                      "text: اكتب نص الخطاب."}));
  // The missing phone is reported after the text, whereas an unknown channel is reported before
  // it.
  EXPECT_EQ(field_lines(testing::refused(send_letter(db, owner, {no_phone, 1, k2000 + "ب", "whatsapp"}, kToday))),
            (std::vector<std::string>{"text: النص طويل أوي.",
                                      "channel: العميل مالوش رقم موبايل. اطبع الخطاب أو ضيف رقمه."}));
  EXPECT_EQ(testing::refused(send_letter(db, cashier, {no_phone, 1, "x", "print"}, kToday)).kind(),
            ErrorKind::PermissionDenied);
  // No refusal above may leave a letter behind; the count is taken before the one successful send.
  EXPECT_EQ(count("SELECT COUNT(*) FROM dunning_letters"), 0);
  EXPECT_TRUE(send_letter(db, owner, {no_phone, 1, " " + k2000 + " ", "print"}, kToday));
}

TEST_F(DunningTest, ResponsesAndTheLetterLists) {
  const auto a = customer("أ");
  const auto b = customer("ب");
  debt(a, 1000, 10);
  debt(b, 1000, 10);
  const auto first = must(send_letter(db, owner, {a, 1, "x", "print"}, kToday)).letter;
  must(send_letter(db, owner, {b, 1, "y", "print"}, kToday));
  must(send_letter(db, owner, {a, 1, "z", "print"}, kToday));

  std::string r300;
  for (int i = 0; i < 300; ++i) r300 += "ر";
  // Letter 999 does not exist either, yet the length is reported, so the text is checked before
  // the letter is looked up.
  EXPECT_EQ(field_lines(testing::refused(record_response(db, owner, 999, r300 + "ر"))),
            (std::vector<std::string>{"response: الرد طويل أوي (300 حرف بالكتير)."}));
  EXPECT_EQ(testing::refused(record_response(db, owner, 999, "x")),
            CoreError::not_found("الخطاب ده مش موجود."));
  auto answered = must(record_response(db, owner, first.id, " " + r300 + " "));
  EXPECT_EQ(answered.response, r300);
  ASSERT_TRUE(answered.response_at);
  // A response of blanks counts as empty and takes the time of the answer away with it.
  auto cleared = must(record_response(db, owner, first.id, "  "));
  EXPECT_EQ(cleared.response, "");
  EXPECT_EQ(cleared.response_at, std::nullopt);

  auto all = must(list_letters(db, owner, std::nullopt));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_GT(all[0].id, all[1].id);
  auto only_a = must(list_letters(db, owner, a));
  ASSERT_EQ(only_a.size(), 2u);
  // The older of this customer's two letters must equal what record_response returned, so both
  // ways of reading a letter agree field by field.
  EXPECT_EQ(only_a[1], cleared);
  // An unknown customer gives an empty list, not an error.
  EXPECT_TRUE(must(list_letters(db, owner, 999)).empty());
  EXPECT_EQ(testing::refused(get_letter(db, cashier, first.id)).kind(), ErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace tarvo::dunning
