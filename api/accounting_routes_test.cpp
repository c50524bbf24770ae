// The chart and journal routes over real HTTP, from a fresh shop database.
#include "api/accounting_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/ledger.h"
#include "testing/api_server.h"

namespace tarvo::api {
namespace accounting_routes_test {

using nlohmann::json;
using testing::ApiServer;
using testing::HttpAnswer;

// Each test gets its own instance of this fixture, and with it its own server, database and pair
// of sessions, so entry numbers and balances start afresh and no test sees another's rows.
class AccountingRoutes : public ::testing::Test {
 protected:
  // Has to stay the first member: the sign-ins below call it in their initialisers, and members
  // are built in the order they are declared.
  ApiServer api;
  std::string owner = api.sign_in(api.add_user("صاحب المحل", true));
  std::string cashier = api.sign_in(api.add_user("منى", false));

  HttpAnswer as_owner(const std::string& method, const std::string& path, const std::string& body = "") {
    return api.send_as(owner, method, path, body);
  }
  // The first value() opens the query's result and the second the value found, so a code absent
  // from the chart fails right here instead of passing a wrong id on.
  std::int64_t id_of(const std::string& code) {
    return api.db().one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code).value().value();
  }
  // Builds a balanced entry of two lines. The amounts are sent as strings in whole currency units,
  // while answers count in hundredths: "100" here shows as 10000 in the chart. The post flag alone
  // decides between draft and posted.
  std::string entry_body(bool post, std::int64_t debit_account, std::int64_t credit_account) {
    return json{{"date", "2026-03-01"},
                {"memo", "سلفة"},
                {"lines", json::array({json{{"account_id", debit_account}, {"debit", "100"}},
                                       json{{"account_id", credit_account}, {"credit", "100"}}})},
                {"post", post}}
        .dump();
  }
};

TEST_F(AccountingRoutes, ChartAddAndUpdate) {
  auto chart = as_owner("GET", "/api/accounting/accounts");
  ASSERT_EQ(chart.status, 200);
  auto list = json::parse(chart.body);
  EXPECT_EQ(list[0]["code"], "1");
  EXPECT_EQ(list[0]["parent_id"], nullptr);
  // Key order can only be checked on the raw text: nlohmann::json sorts object keys by name, so
  // the parsed list would look the same whatever order the route wrote.
  EXPECT_TRUE(chart.body.starts_with(R"([{"id":1,"code":"1","name":)")) << chart.body.substr(0, 80);

  // The request asks for kind revenue under account 52, yet the answer must say expense: the kind
  // sent does not win over the branch the account is added to.
  auto added = as_owner("POST", "/api/accounting/accounts",
                        json{{"parent_id", id_of("52")}, {"name", "بوفيه"}, {"kind", "revenue"}}.dump());
  ASSERT_EQ(added.status, 200) << added.body;
  auto a = json::parse(added.body);
  EXPECT_EQ(a["code"], "53310");
  EXPECT_EQ(a["kind"], "expense");
  EXPECT_EQ(a["system_key"], nullptr);
  EXPECT_EQ(a["balance"], 0);

  // Shape refusals are the reader's plain text; domain refusals the error body.
  EXPECT_EQ(as_owner("POST", "/api/accounting/accounts", json{{"parent_id", id_of("52")}}.dump()).status, 422);
  auto no_parent = as_owner("POST", "/api/accounting/accounts", json{{"name", "x"}}.dump());
  ASSERT_EQ(no_parent.status, 422);
  EXPECT_EQ(json::parse(no_parent.body)["error"]["fields"][0]["field"], "parent_id");
  EXPECT_EQ(as_owner("POST", "/api/accounting/accounts",
                     json{{"parent_id", id_of("52")}, {"name", "x"}, {"is_group", 1}}.dump())
                .status,
            422);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/abc", json{{"name", "x"}, {"active", true}}.dump()).status,
            400);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/999999", json{{"name", "x"}, {"active", true}}.dump()).status,
            404);
  EXPECT_EQ(as_owner("PUT", "/api/accounting/accounts/1", json{{"name", "x"}}.dump()).status, 422);
  auto sys = as_owner("PUT", "/api/accounting/accounts/" + std::to_string(id_of("59000")),
                      json{{"name", "x"}, {"active", false}}.dump());
  EXPECT_EQ(sys.status, 409);
  // An array stands in for the object here: the values are taken by position, name first, then
  // active. Reordering the fields of that body would change what such a request means.
  auto renamed = as_owner("PUT", "/api/accounting/accounts/" + a["id"].dump(),
                          json::array({"بوفيه المحل", false}).dump());
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(json::parse(renamed.body)["active"], false);

  EXPECT_EQ(api.send_as(cashier, "GET", "/api/accounting/accounts").status, 403);
  EXPECT_EQ(api.send("GET", "/api/accounting/accounts").status, 401);
}

TEST_F(AccountingRoutes, JournalLifecycle) {
  const auto cash = id_of("11100"), sales = id_of("41000");
  auto draft = as_owner("POST", "/api/accounting/journal", entry_body(false, cash, sales));
  ASSERT_EQ(draft.status, 200) << draft.body;
  auto d = json::parse(draft.body);
  EXPECT_EQ(d["entry"]["status"], "draft");
  EXPECT_EQ(d["entry"]["number"], "JV-2026-000001");
  const std::string draft_id = d["entry"]["id"].dump();
  // A later draft, so the replacement cannot take the freed row back.
  auto later = as_owner("POST", "/api/accounting/journal", entry_body(false, cash, sales));
  const std::string later_id = json::parse(later.body)["entry"]["id"].dump();

  // Saving over a draft replaces the row: the posted entry comes back under a new id and the old
  // id answers 404. Further calls must use the id from this answer.
  auto posted = as_owner("PUT", "/api/accounting/journal/" + draft_id, entry_body(true, cash, sales));
  ASSERT_EQ(posted.status, 200) << posted.body;
  auto p = json::parse(posted.body);
  EXPECT_EQ(p["entry"]["status"], "posted");
  const std::string posted_id = p["entry"]["id"].dump();
  EXPECT_EQ(as_owner("PUT", "/api/accounting/journal/" + posted_id, entry_body(true, cash, sales)).status, 409);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal/" + draft_id).status, 404);

  // The chart shows the posted lines rolled up.
  auto chart = json::parse(as_owner("GET", "/api/accounting/accounts").body);
  // The account with code 1 gets no line of its own here, so its 10000 comes from the cash account
  // beneath it. The second draft debits cash by the same amount; counting drafts would give 20000.
  for (const auto& acc : chart) {
    if (acc["code"] == "1") {
      EXPECT_EQ(acc["balance"], 10000);
    }
  }

  auto rev = as_owner("POST", "/api/accounting/journal/" + posted_id + "/reverse", "{}");
  ASSERT_EQ(rev.status, 200) << rev.body;
  auto r = json::parse(rev.body);
  EXPECT_EQ(r["entry"]["reverses_id"].dump(), posted_id);
  EXPECT_EQ(r["entry"]["memo"], "عكس القيد " + p["entry"]["number"].get<std::string>());
  EXPECT_EQ(as_owner("POST", "/api/accounting/journal/" + posted_id + "/reverse", "{}").status, 409);

  // The spaces around the search text must be trimmed for it to match. Three entries remain: the
  // posted replacement, its reversal and the second draft. The reversal passes the manual filter
  // too, hence two posted and one draft.
  auto page = as_owner("GET", "/api/accounting/journal?filter=manual&q=%20JV-2026%20");
  ASSERT_EQ(page.status, 200) << page.body;
  auto pg = json::parse(page.body);
  EXPECT_EQ(pg["total"], 3);
  EXPECT_EQ(pg["per_page"], 50);
  EXPECT_EQ(pg["stats"]["posted"], 2);
  EXPECT_EQ(pg["stats"]["drafts"], 1);
  // A negative page and a key given twice are both 400. An explicit plus sign is accepted, and
  // page 2 answers 200 although three entries at 50 a page fill only the first.
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=-1").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=1&page=2").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/accounting/journal?page=%2B2").status, 200);

  const std::string again_id = later_id;
  auto del = as_owner("DELETE", "/api/accounting/journal/" + again_id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"ok":true})");
  auto del2 = as_owner("DELETE", "/api/accounting/journal/" + again_id);
  EXPECT_EQ(del2.status, 409);
  EXPECT_EQ(json::parse(del2.body)["error"]["message"], "مينفعش تمسح غير مسودة.");

  // Amounts travel as strings; a number is a malformed body.
  auto number = json{{"date", "2026-03-01"},
                     {"memo", "x"},
                     {"lines", json::array({json{{"account_id", cash}, {"debit", 100}}})}};
  EXPECT_EQ(as_owner("POST", "/api/accounting/journal", number.dump()).status, 422);
  // Two empty objects have a valid shape, since the reader requires none of a line's fields. The
  // ledger does not count blank lines, though, so it refuses the entry with its own message.
  auto blanks = json{{"date", "2026-03-01"}, {"memo", "x"}, {"lines", json::array({json::object(), json::object()})}};
  auto two = as_owner("POST", "/api/accounting/journal", blanks.dump());
  ASSERT_EQ(two.status, 422);
  EXPECT_EQ(json::parse(two.body)["error"]["message"], "القيد محتاج سطرين على الأقل.");
  EXPECT_EQ(api.send_as(cashier, "POST", "/api/accounting/journal", entry_body(false, cash, sales)).status, 403);
  EXPECT_EQ(api.send_as(cashier, "GET", "/api/accounting/journal").status, 403);
}

// An expense from the treasury dated in March, written as the expense
// screen does; the statements sync before they read.
TEST_F(AccountingRoutes, StatementsSyncTheBooksFirstAndBalance) {
  // Written straight to the table, so no journal entry exists for this expense until a statement
  // request books it. The figures below can only appear if the sync runs before the read.
  ASSERT_TRUE(api.db().exec(
      "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
      "VALUES ('2026-03-02T10:00:00.000Z', 'إيجار', 15000, 'treasury', 'd', 'x', "
      "'2026-03-02T10:00:00.000Z')"));
  auto tb = as_owner("GET", "/api/accounting/trial-balance?from=2026-03-01&to=%202026-03-31%20");
  ASSERT_EQ(tb.status, 200) << tb.body;
  auto t = json::parse(tb.body);
  EXPECT_EQ(t["from"], "2026-03-01");
  EXPECT_EQ(t["to"], "2026-03-31");
  ASSERT_EQ(t["rows"].size(), 2u) << tb.body;
  EXPECT_EQ(t["total_debit"], 15000);
  EXPECT_EQ(t["total_credit"], 15000);
  EXPECT_EQ(t["closing_debit"], t["closing_credit"]);
  EXPECT_TRUE(tb.body.starts_with(R"({"from":"2026-03-01","to":"2026-03-31","rows":[{"account_id":)"));

  // Opening balances before the window, nothing moving inside it.
  auto later = json::parse(as_owner("GET", "/api/accounting/trial-balance?from=2026-04-01&to=2026-04-30").body);
  ASSERT_EQ(later["rows"].size(), 2u);
  EXPECT_EQ(later["rows"][0]["debit"], 0);
  EXPECT_EQ(later["total_debit"], 0);

  auto is = json::parse(as_owner("GET", "/api/accounting/income-statement?from=2026-03-01&to=2026-03-31").body);
  ASSERT_EQ(is["expenses"].size(), 1u);
  EXPECT_EQ(is["expenses"][0]["amount"], 15000);
  EXPECT_EQ(is["net_profit"], -15000);

  // An unreadable start date still answers 200 here: the sheet is drawn up as of the end date
  // alone.
  auto bs = as_owner("GET", "/api/accounting/balance-sheet?from=junk&to=2026-03-31");
  ASSERT_EQ(bs.status, 200) << bs.body;
  auto b = json::parse(bs.body);
  EXPECT_EQ(b["as_of"], "2026-03-31");
  EXPECT_EQ(b["fiscal_year_start"], "2026-01-01");
  EXPECT_EQ(b["total_assets"], -15000);
  EXPECT_EQ(b["current_profit"], -15000);
  // Both sides must meet at -15000. The treasury paid out with nothing in it, and the year's loss
  // has to count within equity, as the only entry in the books is the expense itself.
  EXPECT_EQ(b["total_assets"].get<std::int64_t>(),
            b["total_liabilities"].get<std::int64_t>() + b["total_equity"].get<std::int64_t>());

  auto ledger = as_owner("GET", "/api/accounting/accounts/" + std::to_string(id_of("11100")) +
                                    "/ledger?from=2026-03-01&to=2026-03-31");
  ASSERT_EQ(ledger.status, 200) << ledger.body;
  auto l = json::parse(ledger.body);
  ASSERT_EQ(l["lines"].size(), 1u) << ledger.body;
  EXPECT_EQ(l["lines"][0]["credit"], 15000);
  EXPECT_EQ(l["lines"][0]["memo"], "مصروف: إيجار");
  EXPECT_EQ(l["closing"], -15000);
  // The account record nested in a ledger shows a balance of 0 while the closing is -15000; the
  // figure to read is closing.
  EXPECT_EQ(l["account"]["balance"], 0);
  EXPECT_EQ(as_owner("GET", "/api/accounting/accounts/abc/ledger").status, 400);
  EXPECT_EQ(as_owner("GET", "/api/accounting/accounts/999999/ledger").status, 404);

  // The books were synced once; the reads above added nothing more.
  EXPECT_EQ(api.db().one<std::int64_t>("SELECT count(*) FROM journal_entries WHERE source LIKE 'expense:%'")
                .value().value(),
            1);
  for (const char* path : {"/api/accounting/trial-balance", "/api/accounting/income-statement",
                           "/api/accounting/balance-sheet", "/api/accounting/accounts/1/ledger"}) {
    EXPECT_EQ(api.send_as(cashier, "GET", path).status, 403) << path;
  }
  EXPECT_EQ(as_owner("GET", "/api/accounting/trial-balance?from=2026-01-01&from=2026-02-01").status, 400);
}

// A ledger longer than a page comes in pages: the first with the period's
// sums, each opening at the balance the last one left, the last without a
// key to ask after.
TEST_F(AccountingRoutes, LedgerComesInPagesAfterTheKeyOfTheLastLine) {
  const auto cash = id_of("11100"), drawer = id_of("11110"), sales = id_of("41000");
  {
    // These writes bypass the routes, so they take the same database mutex the handlers use. The
    // block must end before the first request: a handler waiting for a mutex held here would never
    // answer.
    std::lock_guard g(api.state().db->mutex);
    auto tx = api.db().begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < 700; ++i) {
      // The first 350 entries fall in February, the rest in March, on days 1 to 28, which both
      // months have. Days start over every 28 entries, so ids do not follow dates: entry 27 is on
      // 28 February, entry 28 on the 1st.
      const auto day = std::chrono::year{2026} / std::chrono::month{2u + i / 350} / std::chrono::day{1u + i % 28};
      // Positive amounts are debits, negative ones credits, and each entry sums to zero: for i = 5
      // that is 105 to cash, -7 to the drawer and -98 to sales. When i is a multiple of 15 both
      // the first and second lines hit the drawer, so one entry has two lines on one account.
      const std::vector<ledger::PostingLine> lines = {
          {i % 3 ? cash : drawer, 100 + i, ""}, {drawer, i % 5 ? 0 : -7, ""}, {sales, -100 - i + (i % 5 ? 0 : 7), ""}};
      ASSERT_TRUE(ledger::insert_entry(api.db(), day, ledger::JournalKind::Manual,
                                       i % 50 ? ledger::JournalStatus::Posted : ledger::JournalStatus::Draft,
                                       std::nullopt, "قيد", std::nullopt, "صاحب المحل", lines));
    }
    ASSERT_TRUE(tx->commit());
  }
  // Account 11 is a group, so its ledger merges cash and drawer lines. The window leaves out 1
  // February, whose posted lines make the opening balance non-zero, and 28 March, which must not
  // reach the closing. Every fiftieth entry is a draft and must not show at all.
  const std::string path = "/api/accounting/accounts/" + std::to_string(id_of("11")) +
                           "/ledger?from=2026-02-02&to=2026-03-27";
  auto first = as_owner("GET", path);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto head = json::parse(first.body);
  ASSERT_EQ(head["lines"].size(), ledger::kLedgerPageLines);
  std::int64_t balance = head["opening"], debit = 0, credit = 0;
  std::size_t lines = 0, pages = 0;
  std::string last_key;
  for (json page = head;;) {
    ASSERT_LT(++pages, 10u);
    EXPECT_EQ(page["opening"], balance);
    // Only the first page carries the period's sums; later pages hold null there.
    EXPECT_EQ(page["debit"].is_null(), pages > 1);
    for (const auto& l : page["lines"]) {
      balance += l["debit"].get<std::int64_t>() - l["credit"].get<std::int64_t>();
      EXPECT_EQ(l["balance"], balance);
      const std::string key = l["date"].get<std::string>() + "." + std::to_string(l["entry_id"].get<std::int64_t>());
      // Only the ten characters of the date are compared. The entry id is not padded, so as text
      // "2026-02-10.10" would sort before "2026-02-10.9" although 10 comes after 9.
      EXPECT_LE(last_key.substr(0, 10), key.substr(0, 10));
      last_key = key;
      debit += l["debit"].get<std::int64_t>();
      credit += l["credit"].get<std::int64_t>();
      ++lines;
    }
    if (page["next"].is_null()) break;
    auto next = as_owner("GET", path + "&after=" + page["next"].get<std::string>());
    ASSERT_EQ(next.status, 200) << next.body;
    page = json::parse(next.body);
  }
  // Division rounded up: exactly one page size of lines gives 1 page, one line more gives 2. An
  // exact multiple must therefore end with a null key, not with one leading to an empty page.
  EXPECT_EQ(pages, 1u + (lines - 1) / ledger::kLedgerPageLines);
  EXPECT_GT(pages, 2u);
  EXPECT_EQ(head["debit"], debit);
  EXPECT_EQ(head["credit"], credit);
  // The closing on the first page is that of the whole window, so it equals the running balance
  // only after the last page has been added up.
  EXPECT_EQ(head["closing"], balance);
  EXPECT_GT(credit, 0);
  // The posted lines of the group in the window, counted apart.
  EXPECT_EQ(lines, static_cast<std::size_t>(
                       api.db().one<std::int64_t>(
                                   "SELECT count(*) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                                   "WHERE e.status = 'posted' AND l.account_id IN (?1, ?2) "
                                   "AND e.date BETWEEN '2026-02-02' AND '2026-03-27'",
                                   cash, drawer)
                           .value()
                           .value()));
  // A key needs all its parts, a date that exists and no negative number; 31 February fails
  // although it has the right form.
  for (const char* bad : {"2026-02-02", "x.1.2", "2026-02-10.1.-2", "2026-02-31.1.2"})
    EXPECT_EQ(as_owner("GET", path + "&after=" + bad).status, 400) << bad;
}

TEST_F(AccountingRoutes, SettingsSaveRebooksAndRecordsAReopening) {
  ASSERT_TRUE(api.db().exec(
      "INSERT INTO expenses (at, category, amount, source, device, user_name, created_at) "
      "VALUES ('2026-01-02T10:00:00.000Z', 'كهربا', 8000, 'treasury', 'd', 'x', "
      "'2026-01-02T10:00:00.000Z')"));
  const std::int64_t maintenance = id_of("53200");
  auto put = [&](const json& body) { return as_owner("PUT", "/api/accounting/settings", body.dump()); };
  // The date is typed in Arabic-Indic digits and must come back in ASCII. The expense of 2 January
  // lies inside the period this same save locks, yet it must still be booked, and to the newly
  // mapped account.
  auto saved = put({{"locked_through", "٢٠٢٦-٠١-٣١"}, {"fiscal_start_month", 7},
                    {"expense_map", json::array({{{"category", "كهربا"}, {"account_id", maintenance}}})}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto s = json::parse(saved.body);
  EXPECT_EQ(s["locked_through"], "2026-01-31");
  EXPECT_EQ(s["fiscal_start_month"], 7);
  EXPECT_TRUE(saved.body.starts_with(R"({"locked_through":"2026-01-31","fiscal_start_month":7,"expense_map":[{"category":)"));
  // The expense went straight to the mapped account.
  EXPECT_EQ(api.db().one<std::int64_t>(
                    "SELECT SUM(l.debit) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                    "WHERE e.source LIKE 'expense:%' AND l.account_id = ?1", maintenance)
                .value().value_or(0),
            8000);

  auto got = as_owner("GET", "/api/accounting/settings");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_TRUE(got.body.starts_with(R"({"fiscal_year_start":")")) << got.body;
  EXPECT_EQ(json::parse(got.body)["settings"]["locked_through"], "2026-01-31");

  // All three faults are reported in one answer, not just the first. The mapping points at the
  // sales account, which is refused as a target for an expense, and its field name carries the
  // item's index in the list.
  auto bad = put({{"locked_through", "31/01"}, {"fiscal_start_month", 13},
                  {"expense_map", json::array({{{"category", "x"}, {"account_id", id_of("41000")}}})}});
  ASSERT_EQ(bad.status, 422) << bad.body;
  auto fields = json::parse(bad.body)["error"]["fields"];
  ASSERT_EQ(fields.size(), 3u) << bad.body;
  EXPECT_EQ(fields[0]["field"], "locked_through");
  EXPECT_EQ(fields[1]["field"], "fiscal_start_month");
  EXPECT_EQ(fields[2]["field"], "expense_map.0");
  EXPECT_EQ(put({{"fiscal_start_month", 1}, {"expense_map", nullptr}}).status, 422);

  auto count_reopen = [&] {
    return api.db().one<std::int64_t>("SELECT count(*) FROM audit_log WHERE action = 'accounting.reopen'")
        .value().value();
  };
  EXPECT_EQ(count_reopen(), 0);
  // A date of spaces alone counts as no lock, so this save lifts the one of 31 January and is
  // logged once. Neither the first setting of the lock nor the refused save logged a reopening.
  ASSERT_EQ(put({{"locked_through", "  "}, {"fiscal_start_month", 1}}).status, 200);
  EXPECT_EQ(count_reopen(), 1);
  EXPECT_EQ(api.send_as(cashier, "PUT", "/api/accounting/settings", json{{"fiscal_start_month", 1}}.dump()).status,
            403);
}

TEST_F(AccountingRoutes, SettingsBodyFieldSet) {
  const std::int64_t maintenance = id_of("53200");
  const std::string mapping = R"({"category":"كهربا","account_id":)" + std::to_string(maintenance) + "}";
  struct Case {
    std::string body;
    bool read;  // false: refused by the body reader before the route runs
  };
  // The bodies are raw text because a json object cannot hold the same key twice, as the last case
  // needs. Month -1 is refused by the reader, whereas 13 in the test above gets through to the
  // route's field checks.
  const std::vector<Case> cases = {
      {R"({"fiscal_start_month":1})", true},
      {R"({"fiscal_start_month":1,"other":[1,2]})", true},
      {R"({"fiscal_start_month":1,"expense_map":[)" + mapping + "]}", true},
      {R"({"locked_through":"","fiscal_start_month":1,"expense_map":[]})", true},
      {R"({})", false},
      {R"({"locked_through":null,"fiscal_start_month":1})", false},
      {R"({"fiscal_start_month":-1})", false},
      {R"({"fiscal_start_month":"1"})", false},
      {R"({"fiscal_start_month":1,"expense_map":{}})", false},
      {R"({"fiscal_start_month":1,"expense_map":[{"category":"x"}]})", false},
      {R"({"fiscal_start_month":1,"expense_map":[{"account_id":1}]})", false},
      {R"({"fiscal_start_month":1,"expense_map":[{"category":null,"account_id":1}]})", false},
      {R"({"fiscal_start_month":1,"expense_map":[{"category":"x","account_id":"1"}]})", false},
      {R"({"fiscal_start_month":1,"fiscal_start_month":2})", false},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = as_owner("PUT", "/api/accounting/settings", c.body);
    if (c.read) {
      EXPECT_EQ(a.status, 200) << c.body << " -> " << a.body;
    } else {
      // The status may be either of the two, so the body decides who refused: the reader answers
      // in plain text, while the route's own refusals are a JSON object and start with a brace.
      EXPECT_TRUE(a.status == 400 || a.status == 422) << c.body << " -> " << a.status;
      EXPECT_FALSE(a.body.starts_with("{")) << c.body << " answered the error body: " << a.body;
    }
  }
  // The absent keys read as no lock and no mappings.
  auto settings_after = [&](const std::string& body) {
    // A lock and a mapping are saved first so that leftovers would show: if an absent key kept the
    // old value, the settings read back would still hold 2026-01-31 and the mapping.
    EXPECT_EQ(as_owner("PUT", "/api/accounting/settings",
                       R"({"locked_through":"2026-01-31","fiscal_start_month":3,"expense_map":[)" + mapping + "]}")
                  .status,
              200);
    EXPECT_EQ(as_owner("PUT", "/api/accounting/settings", body).status, 200) << body;
    return json::parse(as_owner("GET", "/api/accounting/settings").body)["settings"];
  };
  const json absent = settings_after(R"({"fiscal_start_month":3})");
  EXPECT_EQ(absent, settings_after(R"({"locked_through":"","fiscal_start_month":3,"expense_map":[]})"));
  EXPECT_TRUE(absent["locked_through"].is_null()) << absent;
}

}  // namespace
}  // namespace tarvo::api
