/*
 * Exercises the audit log against a real shop database: writing entries, reading them back through
 * filters and pages, turning them into Arabic text, and exporting them as a workbook. Entries get
 * in either through `record`, which stamps the current time, or through a direct insert that lets
 * a test choose the time and store damaged text. Reads go through `list` as the owner, and most
 * tests compare the returned ids with those the inserts gave. The label and details tests need no
 * database and run from tables of cases. Export tests parse the produced bytes back into cells and
 * also look at the entry that the export itself leaves in the log.
 */
#include "core/shop/audit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "testing/cash_fixtures.h"
#include "testing/shop.h"
#include "testing/xlsx_reader.h"

namespace tarvo::audit {
namespace audit_test {

using namespace std::chrono;
using nlohmann::json;
using testing::Shop;

// Shared fixture: a new shop for each test, with one owner who may read the log and one cashier
// who may not. Tests rely on the log being empty after `SetUp`, since several compare the full
// list of ids or the row count.
class AuditLog : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = testing::add_owner(db(), "صاحب المحل");
    cashier_ = testing::add_cashier(db(), "منى");
  }
  // An entry with a chosen time, as an earlier day's operation left it.
  std::int64_t add_at(std::string_view at, std::string_view action, std::string_view device = "الجهاز الرئيسي",
                      std::string_view details = "{}", std::string_view entity = "",
                      std::string_view entity_id = "") {
    // The insert bypasses `record`, so neither the time nor the details are checked, and text such
    // as "not a time" or "{broken" can be stored. The user is the owner in each such row. EXPECT
    // is used because ASSERT macros cannot return from a function that yields a value.
    EXPECT_TRUE(db().exec(
        "INSERT INTO audit_log (at, user_id, user_name, device, action, entity, entity_id, details) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        at, owner_.user_id, owner_.user_name, device, action, entity, entity_id, details));
    return db().last_insert_rowid();
  }
  Db& db() { return shop_.db(); }
  // Reads one page as the owner and keeps the ids in the order returned, so comparisons check
  // order as well as content. A failed read is reported as a test failure and gives an empty
  // vector instead of dereferencing an error.
  std::vector<std::int64_t> ids(const AuditQuery& q) {
    auto r = list(db(), owner_, q);
    EXPECT_TRUE(r);
    std::vector<std::int64_t> out;
    if (r)
      for (const auto& e : *r) out.push_back(e.id);
    return out;
  }

  Shop shop_;
  Actor owner_, cashier_;
};

TEST_F(AuditLog, RecordStoresCompactSortedDetailsAndTheActor) {
  json details = json::object();
  // The keys go in as z before a, and "before" ahead of "after", so the expected text further down
  // can match only if keys are sorted at both levels. The null value must be kept as a key, not
  // dropped.
  details["before"] = {{"z", 1}, {"a", "ب"}};
  details["after"] = nullptr;
  auto id = record(db(), cashier_, "settings.sales", "settings", "sales", details);
  ASSERT_TRUE(id);
  // Details need not be an object: a bare string is stored as JSON, so it reads back with its
  // quotes.
  auto string_id = record(db(), cashier_, "x.y", "", "", json("نص"));
  ASSERT_TRUE(string_id);
  EXPECT_GT(*string_id, *id);

  auto page = list(db(), owner_, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  // The list is newest first, so the first entry written is at index 1 and the bare string at
  // index 0.
  const AuditEntry& e = (*page)[1];
  EXPECT_EQ(e.id, *id);
  EXPECT_EQ(e.details, R"({"after":null,"before":{"a":"ب","z":1}})");
  EXPECT_EQ(e.user_id, cashier_.user_id);
  EXPECT_EQ(e.user_name, "منى");
  EXPECT_EQ(e.device, "الجهاز الرئيسي");
  EXPECT_EQ(e.action, "settings.sales");
  EXPECT_EQ(e.entity, "settings");
  EXPECT_EQ(e.entity_id, "sales");
  ASSERT_EQ(e.at.size(), 24u);
  EXPECT_EQ(e.at[10], 'T');
  EXPECT_EQ(e.at.back(), 'Z');
  EXPECT_EQ((*page)[0].details, "\"نص\"");
  // Reads the column directly, because `list` could have sorted the keys while reading. This shows
  // that the stored text itself is already compact and sorted.
  auto raw = db().one<std::string>("SELECT details FROM audit_log WHERE id = ?1", *id);
  EXPECT_EQ(raw.value().value(), R"({"after":null,"before":{"a":"ب","z":1}})");
}

TEST_F(AuditLog, EntriesCanNeitherBeChangedNorDeleted) {
  auto id = record(db(), owner_, "shop.update", "shop_profile", "1", json::object());
  ASSERT_TRUE(id);
  // Two updates of different columns and one delete, since a trigger limited to one column or one
  // kind of statement would let another through.
  for (const char* sql : {"UPDATE audit_log SET action = 'x' WHERE id = ?1",
                          "UPDATE audit_log SET details = '{}' WHERE id = ?1",
                          "DELETE FROM audit_log WHERE id = ?1"}) {
    auto r = db().exec(sql, *id);
    ASSERT_FALSE(r) << sql;
    // Looking for the trigger's own message separates its refusal from an unrelated failure, such
    // as a mistake in the SQL.
    EXPECT_NE(r.error().db_error().message.find("audit_log is append-only"), std::string::npos)
        << r.error().db_error().message;
  }
  EXPECT_EQ(db().one<std::string>("SELECT action FROM audit_log WHERE id = ?1", *id).value(),
            "shop.update");
}

TEST_F(AuditLog, RecordInsideARolledBackOperationLeavesNothing) {
  {
    // The transaction is left uncommitted, so leaving the inner scope rolls it back. `record` must
    // take part in the caller's transaction; had it committed on its own, the entry would survive
    // and the check after the block would fail.
    auto tx = db().begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(record(db(), owner_, "stock.adjust", "variant", "1", json::object()));
  }
  EXPECT_TRUE(ids({}).empty());
}

TEST_F(AuditLog, PageSizeIsClamped) {
  {
    // One transaction around the inserts avoids a commit for each row. There are 250 rows so that
    // the largest page, 200, is cut by the clamp and not by the log running out.
    auto tx = db().begin();
    for (int i = 0; i < 250; ++i) add_at("2026-01-01T10:00:00.000Z", "sale.cancelled");
    ASSERT_TRUE(tx->commit());
  }
  struct Case { std::optional<std::uint32_t> limit; std::size_t want; };
  // No limit gives 100, 0 is raised to 1, 5 is kept, and 500 is lowered to 200.
  for (auto [limit, want] : {Case{std::nullopt, 100}, Case{0, 1}, Case{5, 5}, Case{500, 200}}) {
    AuditQuery q;
    q.limit = limit;
    EXPECT_EQ(ids(q).size(), want);
  }
}

TEST_F(AuditLog, ActionFilterIsExactOrAPrefixEndingInADot) {
  auto a = add_at("2026-01-01T10:00:00.000Z", "sale.cancelled");
  auto b = add_at("2026-01-01T10:00:00.000Z", "sale.line_removed");
  auto c = add_at("2026-01-01T10:00:00.000Z", "sale");
  add_at("2026-01-01T10:00:00.000Z", "sales.x");
  add_at("2026-01-01T10:00:00.000Z", "stock.adjust");
  AuditQuery q;
  // The spaces around the filter are trimmed before the last character is examined. The prefix
  // "sale." then takes in sale.cancelled and sale.line_removed, but not the plain code "sale",
  // which has no dot, nor "sales.x".
  q.action = " sale. ";
  EXPECT_EQ(ids(q), (std::vector<std::int64_t>{b, a}));
  // Without the closing dot the match is exact, so the longer codes that begin with "sale" stay
  // out.
  q.action = "sale";
  EXPECT_EQ(ids(q), (std::vector<std::int64_t>{c}));
}

TEST_F(AuditLog, UserAndDeviceFilters) {
  auto mine = record(db(), cashier_, "auth.sign_in", "", "", json::object()).value();
  auto tablet = add_at("2026-01-01T10:00:00.000Z", "auth.sign_in", "تابلت");
  AuditQuery q;
  q.user_id = cashier_.user_id;
  EXPECT_EQ(ids(q), std::vector<std::int64_t>{mine});
  // The reset matters: the tablet's entry belongs to the owner, so a cashier filter left in place
  // would give an empty page.
  q = {};
  q.device = "تابلت";
  EXPECT_EQ(ids(q), std::vector<std::int64_t>{tablet});
}

TEST_F(AuditLog, DateFilterCoversTheWholeCairoDay) {
  add_at("2026-01-13T21:59:59.999Z", "a");            // 2026-01-13 23:59 Cairo
  auto first = add_at("2026-01-13T22:00:00.000Z", "b");  // 2026-01-14 00:00 Cairo
  auto late = add_at("2026-01-14T21:30:00.000Z", "c");   // 23:30 Cairo
  add_at("2026-01-14T22:00:00.000Z", "d");             // 2026-01-15 Cairo
  AuditQuery q;
  // The same date at both ends selects one whole day. In winter Cairo is at UTC+2, so 14 January
  // runs from 22:00 UTC on the 13th up to, but not including, 22:00 UTC on the 14th; the first and
  // last rows sit just outside those bounds.
  q.from = year(2026) / 1 / 14;
  q.to = year(2026) / 1 / 14;
  EXPECT_EQ(ids(q), (std::vector<std::int64_t>{late, first}));
}

TEST_F(AuditLog, DateFilterOnTheDayWithoutMidnight) {
  // Summer time begins at Cairo midnight on 2026-04-24: that day starts at
  // 22:00 UTC of the day before.
  add_at("2026-04-23T21:59:59.999Z", "before");
  auto first = add_at("2026-04-23T22:00:00.000Z", "first");
  auto night = add_at("2026-04-23T23:30:00.000Z", "night");
  add_at("2026-04-24T21:00:00.000Z", "next");  // 00:00 of 2026-04-25 at UTC+3
  AuditQuery q;
  // At midnight the clock jumps from 00:00 to 01:00, so the day lasts 23 hours: from 22:00 UTC on
  // the 23rd up to 21:00 UTC on the 24th. Converting a local midnight that does not exist must
  // neither fail nor shift the start by an hour.
  q.from = year(2026) / 4 / 24;
  q.to = year(2026) / 4 / 24;
  EXPECT_EQ(ids(q), (std::vector<std::int64_t>{night, first}));
}

// Each set of filters has a statement of its own: every combination keeps
// exactly the entries that match all its filters, newest first, and pages
// through them.
TEST_F(AuditLog, EveryCombinationOfFiltersKeepsWhatMatchesThemAll) {
  // A copy in memory of each inserted row, from which the expected result is worked out in C++
  // independently of the SQL under test.
  struct Row {
    std::int64_t id;
    std::int64_t user;
    std::string at, action, device;
  };
  std::vector<Row> rows;
  const char* ats[] = {"2026-01-10T10:00:00.000Z", "2026-02-10T10:00:00.000Z", "2026-03-10T10:00:00.000Z"};
  const char* actions[] = {"sale.cancelled", "sale.line_removed", "stock.adjust", "sales.x"};
  const char* devices[] = {"الجهاز الرئيسي", "تابلت"};
  // The last two came after a clock was set back: a newer id, an older time.
  for (int i = 0; i < 50; ++i) {
    const Actor& who = i / 8 % 2 ? cashier_ : owner_;
    // The action changes with each row, the device every 4, the user every 8 and the month every
    // 16. Each month's 16 rows therefore hold every mix of user, device and action once. For the
    // last two, i = 48 takes February and i = 49 takes January.
    Row r{0, who.user_id, i < 48 ? ats[i / 16] : ats[49 - i], actions[i % 4], devices[i / 4 % 2]};
    EXPECT_TRUE(db().exec("INSERT INTO audit_log (at, user_id, user_name, device, action) "
                          "VALUES (?1, ?2, 'x', ?3, ?4)",
                          r.at, r.user, r.device, r.action));
    r.id = db().last_insert_rowid();
    rows.push_back(r);
  }
  // The four low bits switch the user, device, from and to filters on or off, and mask / 16 picks
  // no action, a prefix or an exact code: 16 times 3 gives 48 combinations.
  for (int mask = 0; mask < 48; ++mask) {
    AuditQuery q;
    if (mask & 1) q.user_id = cashier_.user_id;
    if (mask & 2) q.device = "تابلت";
    if (mask & 4) q.from = year(2026) / 2 / 1;
    if (mask & 8) q.to = year(2026) / 2 / 28;
    if (mask / 16 == 1) q.action = "sale.";
    if (mask / 16 == 2) q.action = "stock.adjust";
    std::vector<std::int64_t> want;
    // Walking the rows backwards gives the highest id first, the order the list must have even
    // where the times run the other way.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (q.user_id && it->user != *q.user_id) continue;
      if (!q.device.empty() && it->device != q.device) continue;
      // Times are fixed-width text, so comparing strings compares dates. The rows fall on the 10th
      // at 10:00 UTC, far enough from a month's edge for the Cairo offset not to matter here.
      if (q.from && it->at < "2026-02") continue;
      if (q.to && it->at >= "2026-03") continue;
      if (q.action == "sale." && !it->action.starts_with("sale.")) continue;
      if (q.action == "stock.adjust" && it->action != q.action) continue;
      want.push_back(it->id);
    }
    // Guards `want.front()` below and keeps a combination from passing on nothing. The tightest
    // one, mask 47, still matches a single row, i = 30.
    ASSERT_FALSE(want.empty()) << mask;
    EXPECT_EQ(ids(q), want) << mask;
    // The second page of two starts after the first one's last entry.
    q.limit = 2;
    q.before_id = want.front();
    // Entries two and three of the expected list. The min keeps the end inside the vector: with
    // one match the range is empty, so the page after it must be empty too.
    std::vector<std::int64_t> page(want.begin() + 1, want.begin() + std::min<std::size_t>(3, want.size()));
    EXPECT_EQ(ids(q), page) << mask;
  }
  // A period that holds the whole log at one end or both.
  std::vector<std::int64_t> all, since_february;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    all.push_back(it->id);
    if (it->at >= "2026-02") since_february.push_back(it->id);
  }
  AuditQuery q;
  q.from = year(2025) / 12 / 1;
  q.to = year(2026) / 12 / 31;
  EXPECT_EQ(ids(q), all);
  // The end of the period stays at 31 December from above. The newest row has a January time and
  // must be left out, so the start date is judged by time and not by id.
  q.from = year(2026) / 2 / 1;
  EXPECT_EQ(ids(q), since_february);
  // The start now lies after the end, which gives an empty page and not an error.
  q.from = year(2027) / 1 / 1;
  EXPECT_TRUE(ids(q).empty());
}

TEST_F(AuditLog, DamagedDetailsReadAsNull) {
  add_at("2026-01-01T10:00:00.000Z", "x", "d", "{not json");
  auto page = list(db(), owner_, {});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)[0].details, "null");
}

TEST_F(AuditLog, PagingNeverRepeatsOrSkipsWhileEntriesArrive) {
  std::vector<std::int64_t> all;
  for (int i = 0; i < 7; ++i) all.push_back(add_at("2026-01-01T10:00:00.000Z", "x"));
  AuditQuery q;
  q.limit = 3;
  auto p1 = ids(q);
  EXPECT_EQ(p1, (std::vector<std::int64_t>{all[6], all[5], all[4]}));
  // An entry that arrives between two pages gets a higher id, so the cursor keeps it out. Paging
  // by offset would shift by one here and show all[4] a second time.
  add_at("2026-01-01T10:00:00.000Z", "new");
  q.before_id = p1.back();
  auto p2 = ids(q);
  EXPECT_EQ(p2, (std::vector<std::int64_t>{all[3], all[2], all[1]}));
  q.before_id = p2.back();
  EXPECT_EQ(ids(q), std::vector<std::int64_t>{all[0]});
}

TEST_F(AuditLog, ReadingNeedsTheAuditPermission) {
  add_at("2026-01-01T10:00:00.000Z", "x");
  // Not even an override row grants an owner-only permission.
  ASSERT_TRUE(db().exec("INSERT INTO user_permission_overrides VALUES (?1, 'view_audit_log', 1)",
                        cashier_.user_id));
  auto l = list(db(), cashier_, {});
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(l.error().permission(), Permission::ViewAuditLog);
  EXPECT_FALSE(filter_choices(db(), cashier_));
  auto x = export_excel(db(), cashier_, {});
  ASSERT_FALSE(x);
  EXPECT_TRUE(x.error().is(ErrorKind::PermissionDenied));
  // The one row added above is still alone, so a refused export leaves no `audit.exported` entry
  // behind.
  EXPECT_EQ(db().one<std::int64_t>("SELECT count(*) FROM audit_log").value().value(), 1);
}

TEST_F(AuditLog, FilterChoicesListDevicesAndLabelledActions) {
  add_at("2026-01-01T10:00:00.000Z", "settings.sales", "تابلت");
  add_at("2026-01-01T10:00:00.000Z", "old.unknown", "الجهاز الرئيسي");
  add_at("2026-01-01T10:00:00.000Z", "settings.sales", "الجهاز الرئيسي");
  auto c = filter_choices(db(), owner_);
  ASSERT_TRUE(c);
  // The tablet was inserted first and the main device twice, so the result is neither in insertion
  // order nor repeated.
  EXPECT_EQ(c->devices, (std::vector<std::string>{"الجهاز الرئيسي", "تابلت"}));
  // A code without a label is still offered, with the code standing in as its label, so old
  // entries remain reachable through the filter.
  EXPECT_EQ(c->actions, (std::vector<ActionChoice>{{"old.unknown", "old.unknown"},
                                                   {"settings.sales", "إعدادات البيع"}}));
}

TEST_F(AuditLog, ExportHoldsTheNewestFiftyThousand) {
  // One statement generates 50,001 rows, one more than the export takes, which is far quicker than
  // separate inserts.
  ASSERT_TRUE(db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) "
      "INSERT INTO audit_log (at, user_id, user_name, device, action, details) "
      "SELECT '2026-01-01T10:00:00.000Z', ?1, 'x', 'd', 'stock.adjust', '{}' FROM n",
      owner_.user_id));
  auto bytes = export_excel(db(), owner_, {});
  ASSERT_TRUE(bytes);
  EXPECT_GT(bytes->size(), 1000u);
  auto details = db().one<std::string>(
      "SELECT details FROM audit_log WHERE action = 'audit.exported'");
  // The count is of rows exported, not rows in the log: 50,000 out of 50,001.
  EXPECT_EQ(details.value().value_or(""), R"({"rows":50000})");
}

TEST(AuditEntities, TheThingInArabicWithItsNumber) {
  // An id of "*" or an empty one gives the plural name of the things. Settings and reports are
  // named by their id, the shop profile drops its number, and an id without an entity stands
  // alone.
  struct Case {
    const char* entity;
    const char* id;
    const char* text;
  } cases[] = {
      {"treasury_move", "5", "حركة خزنة 5"}, {"stock_count", "1", "جرد 1"},
      {"invoice", "120", "فاتورة 120"},       {"settings", "sales", "إعدادات البيع"},
      {"report", "DeadStock", "تقرير البضاعة الراكدة"}, {"customer", "*", "العملاء"},
      {"variant", "", "الأصناف"},            {"shop_profile", "1", "بيانات المحل"},
      {"", "15", "15"},                       {"", "", ""},
      // A thing the program does not know keeps its code.
      {"thing", "3", "thing 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(entity_text(c.entity, c.id), c.text) << c.entity << " " << c.id;
}

TEST(AuditGroups, AGroupIsHeadedByTheCodeBeforeTheFirstDot) {
  for (std::string_view code : {"attendance.mark", "cost_center.save", "employee_request.add",
                                "stock.count.start", "auth.sign_in"})
    EXPECT_NE(group_label(code), kOtherGroupHeading) << code;
  EXPECT_EQ(group_label("attendance.mark"), "الحضور");
  // Only the part before the first dot counts, so "stock.count.start" falls under stock and not
  // under a group of its own.
  EXPECT_EQ(group_label("stock.count.start"), group_label("stock.adjust"));
  EXPECT_EQ(group_label("no_such.thing"), kOtherGroupHeading);
  EXPECT_EQ(group_label(""), kOtherGroupHeading);
}

TEST(AuditLabels, KnownCodesOnlyAndExactly) {
  EXPECT_EQ(action_label("settings.sales"), "إعدادات البيع");
  // Different codes may share one label, so a label cannot be turned back into a code.
  EXPECT_EQ(action_label("stock.receive"), "استلام بضاعة");
  EXPECT_EQ(action_label("receipt.recorded"), "استلام بضاعة");
  EXPECT_EQ(action_label("brand.delete"), action_label("category.delete"));
  EXPECT_EQ(action_label("audit.exported"), "تنزيل سجل العمليات");
  EXPECT_EQ(action_label("auth.sign_in"), "دخول");
  EXPECT_EQ(action_label("payroll.pay"), "صرف رواتب");
  EXPECT_EQ(action_label("no.such_action"), "no.such_action");
  EXPECT_EQ(action_label(""), "");
  // Matching is case-sensitive, and a code that is not found comes back unchanged.
  EXPECT_EQ(action_label("Settings.sales"), "Settings.sales");
}

// The details as the owner reads them, on screen (four parts) and in the
// workbook (all of them).
TEST(AuditDetails, ArabicKeysPoundsAndWordsForCodes) {
  // The action decides how a value is read: "after":15 stays 15 under settings.lock but becomes
  // 0.15 pounds under settings.sales. Integer amounts are in hundredths, so -3917930 reads
  // -39,179.30, while 1.5 is left as it is. In price.bulk the amount is text and the mode gives
  // its unit. Parts follow the sorted keys of the JSON.
  struct Case {
    const char* action;
    const char* details;
    // Counts the parts written, not the keys read: in the sale.line_discount case with an
    // invoice_id, four keys are skipped before via_pin, which still appears under a limit of 4.
    std::size_t limit;
    const char* text;
  } cases[] = {
      {"dunning.send", R"({"fee":2500,"level":2})", 4, "الرسوم: 25.00\u00a0ج.م · المستوى: 2"},
      {"treasury.move", R"({"amount":-3917930,"balance_before":3917930,"source":"treasury"})", 4,
       "المبلغ: -39,179.30\u00a0ج.م · الرصيد قبل: 39,179.30\u00a0ج.م · المصدر: الخزنة"},
      {"customer.payment", R"({"method":"cash","amount":100})", 4, "المبلغ: 1.00\u00a0ج.م · طريقة الدفع: كاش"},
      {"user.created", R"({"name":"منى","role":"cashier"})", 4, "الاسم: منى · الدور: كاشير"},
      {"payroll.pay", R"({"paid_source":"drawer","status":"paid"})", 4,
       "اتصرف من: درج الكاشير · الحالة: اتصرف"},
      // An unknown word stays as it is; a name that happens to be a code word too.
      {"x.y", R"({"source":"somewhere","name":"cash"})", 4, "الاسم: cash · المصدر: somewhere"},
      {"settings.lock", R"({"after":15,"before":5})", 4, "بعد: 15 · قبل: 5"},
      {"settings.sales", R"({"after":15,"before":5})", 4, "بعد: 0.15\u00a0ج.م · قبل: 0.05\u00a0ج.م"},
      {"sale.line_discount", R"({"id":1,"invoice_id":5,"lines":[1],"note":"","via_pin":true,"x":{"a":1}})",
       4, "بموافقة: أيوه"},
      {"a.b", R"({"a":1,"b":2,"c":3,"d":4,"e":5})", 4, "a: 1 · b: 2 · c: 3 · d: 4"},
      {"a.b", R"({"a":1,"b":2,"c":3,"d":4,"e":5})", kAllParts, "a: 1 · b: 2 · c: 3 · d: 4 · e: 5"},
      {"a.b", R"({"amount":1.5})", 4, "المبلغ: 1.5"},
      // Basis points read as a percent, amounts as pounds, codes as words.
      {"partner.save", R"({"name":"حسن","share_bps":2500})", 4, "الاسم: حسن · النصيب: 25%"},
      {"sale.line_discount", R"({"discount":150,"rate_bps":1250})", 4,
       "الخصم: 1.50\u00a0ج.م · النسبة: 12.5%"},
      {"batch.markdown", R"({"bps":-5})", 4, "التخفيض: -0.05%"},
      {"sale.price_changed", R"({"from":1000,"item":"شاي","to":1250})", 4,
       "من: 10.00\u00a0ج.م · الصنف: شاي · إلى: 12.50\u00a0ج.م"},
      {"sale.qty_reduced", R"({"from":3,"to":2})", 4, "من: 3 · إلى: 2"},
      {"treasury.move", R"({"amount":500,"cash_delta":-500,"kind":"drawer_out"})", 4,
       "المبلغ: 5.00\u00a0ج.م · فرق الكاش: -5.00\u00a0ج.م · النوع: من الخزنة للدرج"},
      {"opening_balance.added", R"({"amount":100,"direction":"owes_us","key":"cc:4"})", 4,
       "المبلغ: 1.00\u00a0ج.م · الاتجاه: عليه فلوس لينا"},
      {"stock.adjust", R"({"direction":"remove","reason":"damaged"})", 4,
       "الاتجاه: نقص · السبب: تالف"},
      // A typed reason elsewhere is the user's own text.
      {"sale.cancelled", R"({"deposit_action":"refund","reason":"other"})", 4,
       "العربون: اترجع للعميل · السبب: other"},
      {"backup.restored", R"({"created_at":"2026-07-10T22:30:00.000Z"})", 4,
       "اتعملت في: 2026-07-11 01:30:00"},
      {"backup.cloud_switched", R"({"on":false})", 4, "شغّال: لأ"},
      {"price.bulk", R"({"amount":"10","mode":"percent","rounding":"five_pounds"})", 4,
       "المبلغ: 10% · الطريقة: نسبة · التقريب: لأقرب 5 جنيه"},
      {"price.bulk", R"({"amount":"2.5","mode":"fixed","rounding":"none"})", 4,
       "المبلغ: 2.5\u00a0ج.م · الطريقة: مبلغ ثابت · التقريب: من غير تقريب"},
      // An id reads as the thing it points at with its number; an invoice's
      // row id, an id of no known thing and an id that is no number stay out.
      {"price.bulk", R"({"amount":"10","brand_id":null,"category_id":3,"changed":4,"mode":"percent"})",
       kAllParts, "المبلغ: 10% · فئة 3 · اتغيّر: 4 · الطريقة: نسبة"},
      {"purchase.created", R"({"supplier_id":7,"total":15000})", 4,
       "مورد 7 · الإجمالي: 150.00\u00a0ج.م"},
      {"sale.credit_beyond_limit", R"({"credit":5000,"customer_id":12})", 4,
       "آجل: 50.00\u00a0ج.م · عميل 12"},
      {"treasury.move", R"({"kind":"withdrawal","partner_id":2,"shift_id":null})", 4,
       "النوع: مسحوبات · شريك 2"},
      {"opening_balance.added", R"({"opening_id":4,"user_id":1,"variant_id":9})", 4,
       "رصيد قديم 4 · مستخدم 1 · صنف 9"},
      {"a.b", R"({"invoice_id":5,"thing_id":3,"category_id":"3"})", 4, ""},
      {"a.b", R"("اتقفل")", 4, "اتقفل"},
      {"a.b", "null", 4, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(details_text(c.action, c.details, c.limit), c.text) << c.action << " " << c.details;
}

// Adds a round trip to the log fixture: the exported bytes are opened by an independent reader, so
// the tests see what a spreadsheet program would find.
class AuditExport : public AuditLog {
 protected:
  void SetUp() override {
    // The base step creates the two actors and must be called explicitly, because this override
    // replaces it.
    AuditLog::SetUp();
    ASSERT_TRUE(testing::openpyxl_python()) << "python3 with openpyxl is not installed: scripts/setup installs it";
  }
  // Exports as the owner and returns the workbook as JSON, or null after a reported failure, which
  // callers check before indexing. Each successful call also adds an `audit.exported` entry to the
  // log.
  json read(const AuditQuery& q) {
    auto bytes = export_excel(db(), owner_, q);
    EXPECT_TRUE(bytes) << (bytes ? "" : error::diagnostic(bytes.error()));
    if (!bytes) return nullptr;
    auto text = testing::read_xlsx(*bytes);
    EXPECT_TRUE(text);
    return text ? json::parse(*text) : json(nullptr);
  }
  // The entry with the highest id, which right after `read` is the export's own; an empty string
  // when the log has no rows.
  std::string last_action() {
    return db().one<std::string>("SELECT action FROM audit_log ORDER BY id DESC LIMIT 1")
        .value()
        .value_or("");
  }
  std::string last_details() {
    return db().one<std::string>("SELECT details FROM audit_log ORDER BY id DESC LIMIT 1")
        .value()
        .value_or("");
  }
};

TEST_F(AuditExport, WorkbookHoldsEveryEntryAsTextInCairoTime) {
  add_at("2026-01-10T22:30:00.000Z", "settings.sales", "الجهاز الرئيسي", R"({"a":1})",
         "settings", "sales");
  add_at("2026-07-10T22:30:00.000Z", "=HYPERLINK(\"x\")", "تابلت", "{\"n\":\"=1+1\"}",
         "variant", "");
  add_at("not a time", "payroll.pay", "d", "{broken", "", "");
  AuditQuery q;
  q.limit = 1;       // ignored by the export
  // Were these two obeyed, the workbook would hold just the first entry; the row count below
  // expects all three.
  q.before_id = 2;   // ignored by the export
  json book = read(q);
  ASSERT_FALSE(book.is_null());
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "سجل العمليات");
  EXPECT_TRUE(s["rtl"].get<bool>());
  EXPECT_TRUE(s["freeze"].is_null());
  EXPECT_NEAR(s["widths"]["A"].get<double>(), 20, 1);
  EXPECT_NEAR(s["widths"]["D"].get<double>(), 28, 1);
  EXPECT_NEAR(s["widths"]["G"].get<double>(), 60, 1);
  EXPECT_FALSE(s["widths"].contains("B"));
  const json& rows = s["rows"];
  // One header row and three entries.
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> headers{"التاريخ والوقت (القاهرة)", "المستخدم", "الجهاز", "العملية",
                                         "الكود", "على", "التفاصيل"};
  for (std::size_t c = 0; c < headers.size(); ++c) {
    EXPECT_EQ(rows[0][c]["v"], headers[c]);
    EXPECT_TRUE(rows[0][c]["bold"].get<bool>());
  }
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (const auto& cell : rows[r]) {
      EXPECT_FALSE(cell["bold"].get<bool>());
      // Filled cells must have the string type, which keeps a value that begins with "=" from
      // being evaluated when the workbook is opened.
      if (!cell["v"].is_null()) { EXPECT_EQ(cell["t"], "s") << cell.dump(); }
    }
  // Newest first.
  EXPECT_TRUE(rows[1][0]["v"].is_null());  // unreadable time stays empty
  EXPECT_EQ(rows[1][3]["v"], "صرف رواتب");
  EXPECT_TRUE(rows[1][5]["v"].is_null());
  EXPECT_TRUE(rows[1][6]["v"].is_null());  // unreadable details say nothing
  EXPECT_EQ(rows[2][0]["v"], "2026-07-11 01:30:00");  // summer: UTC+3
  EXPECT_EQ(rows[2][3]["v"], "=HYPERLINK(\"x\")");
  EXPECT_EQ(rows[2][5]["v"], "الأصناف");
  EXPECT_EQ(rows[2][6]["v"], "العدد: =1+1");  // a text cell, never a formula
  EXPECT_EQ(rows[3][0]["v"], "2026-01-11 00:30:00");  // winter: UTC+2
  EXPECT_EQ(rows[3][1]["v"], "صاحب المحل");
  EXPECT_EQ(rows[3][2]["v"], "الجهاز الرئيسي");
  EXPECT_EQ(rows[3][3]["v"], "إعدادات البيع");
  EXPECT_EQ(rows[3][4]["v"], "settings.sales");
  EXPECT_EQ(rows[3][5]["v"], "إعدادات البيع");
  // A key without an Arabic name is shown as it is stored.
  EXPECT_EQ(rows[3][6]["v"], "a: 1");

  EXPECT_EQ(last_action(), "audit.exported");
  // The header row is not counted, and neither is the export's own entry, which is written after
  // the rows are read.
  EXPECT_EQ(last_details(), R"({"rows":3})");
}

// A category since deleted still reads as the category with its number.
TEST_F(AuditExport, DetailsNameTheThingsTheirIdsPointAt) {
  // No category 9999 is ever created here, so the text must come from the id alone. The null
  // brand_id gives no part.
  add_at("2026-01-10T10:00:00.000Z", "price.bulk", "d",
         R"({"amount":"2","brand_id":null,"category_id":9999,"changed":0,"mode":"fixed","rounding":"none"})",
         "variant", "");
  json book = read({});
  ASSERT_FALSE(book.is_null());
  EXPECT_EQ(book["sheets"][0]["rows"][1][6]["v"],
            "المبلغ: 2\u00a0ج.م · فئة 9999 · اتغيّر: 0 · الطريقة: مبلغ ثابت · التقريب: من غير تقريب");
}

TEST_F(AuditExport, EmptyLogGivesTheHeaderOnly) {
  json book = read({});
  ASSERT_FALSE(book.is_null());
  EXPECT_EQ(book["sheets"][0]["rows"].size(), 1u);
  EXPECT_EQ(last_details(), R"({"rows":0})");
  // The log was empty before the export, so its own entry is the single row this can read. The
  // entity is "audit" with an empty id.
  auto entity = db().one<std::string>("SELECT entity || '|' || entity_id FROM audit_log");
  EXPECT_EQ(entity.value().value(), "audit|");
}

TEST_F(AuditExport, FiltersApplyAndOnlyEntityIdShowsAlone) {
  // With no entity, the column shows the bare id instead of a blank or a stray space.
  add_at("2026-01-10T10:00:00.000Z", "sale.cancelled", "d", "{}", "", "15");
  add_at("2026-01-10T10:00:00.000Z", "stock.adjust");
  AuditQuery q;
  q.action = "sale.";
  json book = read(q);
  ASSERT_FALSE(book.is_null());
  const json& rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][5]["v"], "15");
  EXPECT_EQ(last_details(), R"({"rows":1})");
}

TEST_F(AuditExport, OversizedDetailsAreCutNotFatal) {
  std::string arabic;
  for (int i = 0; i < 20000; ++i) arabic += "ب";  // 40,000 bytes, 20,000 characters
  std::string big(40000, 'x');
  // Dumping a bare string makes details that are shown without a key, so the cell's length is that
  // of the text itself.
  add_at("2026-01-10T10:00:00.000Z", "a", "d", json(arabic).dump());
  add_at("2026-01-10T10:00:00.000Z", "b", "d", json(big).dump());
  json book = read({});
  ASSERT_FALSE(book.is_null());
  const json& rows = book["sheets"][0]["rows"];
  // An xlsx cell holds at most 32,767 characters. The newest entry, 40,000 letters long, is over
  // that and is shortened with an ellipsis so the export still succeeds.
  std::string cut = rows[1][6]["v"].get<std::string>();
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_TRUE(cut.starts_with("xxx"));
  // The limit is counted in characters, not bytes: 20,000 Arabic letters take 40,000 bytes in
  // UTF-8 but fit, so they must come back whole.
  EXPECT_EQ(rows[2][6]["v"].get<std::string>(), arabic);
}

}  // namespace
}  // namespace tarvo::audit
