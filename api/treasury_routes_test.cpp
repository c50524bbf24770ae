// The expense, treasury-move and partner routes over real HTTP, from a fresh
// shop database.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/time.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/people.h"

namespace tarvo::api {
namespace treasury_routes_test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::ApiServer;
using testing::error_fields;
using testing::HttpAnswer;

// Parses into json, which keeps object keys sorted; use keys_in_order() on the raw body where the
// order the route wrote matters. Text that isn't JSON throws here, so the plain-text refusals are
// checked on the body itself.
json body_of(const HttpAnswer& a) { return json::parse(a.body); }
// The top-level keys as they stand in the text: ordered_json keeps the order of parsing, where
// plain json would sort them. Given the dump of a plain json value, the list comes out sorted and
// so proves which keys are there, not how the route ordered them.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> out;
  const ojson parsed = ojson::parse(text);
  for (auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}

// A server with one owner and one cashier, both signed in, built anew for each test, so row counts
// and first ids start from an empty shop. The helpers differ in who asks and in how strict they
// are: as() and as_cashier() hand back any answer, while ok() expects 200 and hands back the body.
class TreasuryRoutes : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order of declaration: the users and tokens
  // below are made by calls on this server.
  ApiServer api;
  std::int64_t owner_id = api.add_user("صاحب المحل", true);
  std::string owner = api.sign_in(owner_id);
  std::int64_t cashier_id = api.add_user("منى", false);
  std::string cashier = api.sign_in(cashier_id, "تابلت");

  // Runs f on the server's own connection while holding the mutex that guards it, so test SQL
  // doesn't mix with a request's. count() takes the same lock through here, so f should use the Db
  // it is given and leave count() to be called outside. The result is returned by value and may
  // outlive the lock.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }
  // For SQL that yields one integer. No value at all reads as -1, so it can't be mistaken for a
  // count of zero.
  std::int64_t count(const std::string& sql) {
    return locked([&](Db& db) { return db.one<std::int64_t>(sql).value().value_or(-1); });
  }
  // A null body is sent as empty text, not as the JSON word null, so GET and DELETE go out without
  // a body. The status is left to the caller, which is why refusals are tested through this one.
  HttpAnswer as(const std::string& method, const std::string& path, const json& body = nullptr) {
    return api.send_as(owner, method, path, body.is_null() ? "" : body.dump());
  }
  // The same request under the cashier's token; set beside as(), it shows what a permission
  // changes.
  HttpAnswer as_cashier(const std::string& method, const std::string& path,
                        const json& body = nullptr) {
    return api.send_as(cashier, method, path, body.is_null() ? "" : body.dump());
  }
  // The owner's request, answered 200: its body (null when it was not).
  json ok(const std::string& method, const std::string& path, const json& body = nullptr,
          testing::Headers h = {}) {
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // After a failure the test goes on with a null json, and reading a number out of it throws, so
    // the first failure reported is the one to look at.
    auto r = api.send_as(owner, method, path, body.is_null() ? "" : body.dump(), std::move(h));
    EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
    return r.status == 200 ? body_of(r) : json();
  }
  // A cream at 10.00 cost and 50.00 price, with a barcode: its variant.
  json cream() {
    // The braces matter: a list whose elements are all pairs starting with a string becomes a JSON
    // object, any other list an array. The extra pair of braces around the cost, price and barcode
    // makes "variants" an array holding one object.
    return ok("POST", "/api/products",
              {{"name", "كريم"},
               {"variants", {{{"cost", "10"}, {"price", "50"}, {"generate_barcode", true}}}}})
        ["variants"][0];
  }
  // Scans `pieces` of the item, puts the sale on the buyer when given and
  // pays it; `cash`: what is handed over in cash, when any.
  json sell(const json& item, int pieces, const json& payments, const std::string& cash,
            const std::string& key, std::optional<std::int64_t> buyer = std::nullopt) {
    // One scan per piece. The requests carry no sale id: scan, customer and pay all act on the
    // signed-in user's current sale, so they must run in this order and one sale must be paid
    // before the next begins.
    for (int i = 0; i < pieces; ++i) ok("POST", "/api/sales/scan", {{"code", item["barcode"]}});
    if (buyer) ok("PUT", "/api/sales/customer", {{"customer_id", *buyer}});
    json body = {{"payments", payments}};
    // Left out altogether when no cash changes hands, so a sale paid by card alone doesn't send an
    // empty amount.
    if (!cash.empty()) body["cash_tendered"] = cash;
    // The key marks a repeat of the same payment, so every sale within a test needs a key of its
    // own.
    return ok("POST", "/api/sales/pay", body, {{"idempotency-key", key}});
  }
  // The share is text in percent and is stored in hundredths of a percent: "100" becomes 10000.
  // EXPECT lets the function return; a refused partner then fails at reading the id.
  std::int64_t partner(const std::string& name, const std::string& share) {
    auto r = as("POST", "/api/treasury/partners", {{"name", name}, {"share", share}});
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r)["id"];
  }
};

// ---- Expenses ----------------------------------------------------------------

TEST_F(TreasuryRoutes, ATreasuryExpenseIsDatedAtNoonAndListedWithItsPeriod) {
  // Amounts travel as decimal text and come back as whole piasters: "150.75" gives 15075. The
  // spaces around the category are there to be trimmed, and the unknown key "extra" to be ignored
  // rather than refused.
  auto made = as("POST", "/api/expenses",
                 {{"amount", "150.75"}, {"category", " إيجار "}, {"source", "treasury"},
                  {"date", "2026-03-01"}, {"note", "مارس"}, {"extra", 1}});
  ASSERT_EQ(made.status, 200) << made.body;
  // Checked on the raw text, so this pins the order in which the route writes the keys; the
  // listing below is written in sorted order instead.
  EXPECT_EQ(keys_in_order(made.body),
            (std::vector<std::string>{"id", "at", "category", "amount", "source", "shift_id",
                                      "user_name", "note", "cost_center_id"}));
  const json e = body_of(made);
  EXPECT_EQ(e["at"], "2026-03-01T10:00:00.000Z");  // 12:00 Cairo, winter time
  EXPECT_EQ(e["amount"], 15075);
  EXPECT_EQ(e["category"], "إيجار");
  EXPECT_TRUE(e["shift_id"].is_null());
  EXPECT_EQ(e["user_name"], "صاحب المحل");

  auto day = as("GET", "/api/expenses?from=2026-03-01&to=2026-03-01");
  ASSERT_EQ(day.status, 200) << day.body;
  EXPECT_EQ(keys_in_order(day.body), (std::vector<std::string>{"categories", "items", "total"}));
  const json listed = body_of(day);
  // The fixed list offered to the user, compared with its order. It comes with each listing,
  // whatever the period holds.
  EXPECT_EQ(listed["categories"],
            json({"إيجار", "كهربا", "مياه", "إنترنت", "مرتبات", "نضافة", "شحن وتوصيل", "صيانة",
                  "تانية"}));
  ASSERT_EQ(listed["items"].size(), 1u);
  // The item has been through json, so its keys are sorted already: this checks that the same nine
  // fields are present, not their order on the wire.
  EXPECT_EQ(keys_in_order(json(listed["items"][0]).dump()),
            (std::vector<std::string>{"amount", "at", "category", "cost_center_id", "id", "note",
                                      "shift_id", "source", "user_name"}));
  EXPECT_EQ(listed["total"], 15075);

  // Defaults: no query, slashes, and a "to" before today all read today.
  for (const char* q : {"", "?from=2026/03/01", "?to=2026-03-01"}) {
    // The March expense must not show up under any of these defaults, hence no items and a total
    // of 0, while the nine categories are still sent.
    auto r = as("GET", std::string("/api/expenses") + q);
    ASSERT_EQ(r.status, 200) << q;
    EXPECT_TRUE(body_of(r)["items"].empty()) << q;
    EXPECT_EQ(body_of(r)["total"], 0) << q;
    EXPECT_EQ(body_of(r)["categories"].size(), 9u);
  }
  // With "from" alone the period runs up to today, so the expense of 1 March is inside it again.
  auto since = as("GET", "/api/expenses?from=2026-02-01");
  EXPECT_EQ(body_of(since)["total"], 15075);
  // A parameter given twice is refused, unlike an unreadable date, which falls back to its
  // default.
  EXPECT_EQ(as("GET", "/api/expenses?from=2026-03-01&from=2026-03-02").status, 400);
}

TEST_F(TreasuryRoutes, ADrawerExpenseIsTheCashiersAndATreasuryOneIsNot) {
  // The test opens no shift, yet the answer must carry a shift id: money from the drawer belongs
  // to a shift. A treasury expense has null there, as the test above shows.
  auto drawer = as_cashier("POST", "/api/expenses",
                           {{"amount", "20"}, {"category", "نضافة"}, {"source", "drawer"},
                            {"date", "2026-03-01"}});
  ASSERT_EQ(drawer.status, 200) << drawer.body;
  EXPECT_TRUE(body_of(drawer)["shift_id"].is_number());
  EXPECT_NE(body_of(drawer)["at"], "2026-03-01T10:00:00.000Z");  // the date is ignored

  // The same cashier, amount and category with another source, so the source alone decides the
  // refusal.
  auto treasury = as_cashier("POST", "/api/expenses",
                             {{"amount", "20"}, {"category", "نضافة"}, {"source", "treasury"}});
  EXPECT_EQ(treasury.status, 403) << treasury.body;
  EXPECT_EQ(body_of(treasury)["error"]["code"], "permission_denied");
  // One row, the drawer's: the refused request stored nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses"), 1);
}

TEST_F(TreasuryRoutes, ExpenseInputsAreRefusedByTheReaderOrAllAtOnce) {
  // Two stages are told apart here. A body the reader can take but with fields left out gets one
  // JSON answer naming every bad field; a body of the wrong shape gets plain text further down.
  auto only_amount = as("POST", "/api/expenses", {{"amount", "10"}});
  ASSERT_EQ(only_amount.status, 422);
  EXPECT_EQ(error_fields(only_amount),
            (std::vector<std::string>{"category: اختار نوع المصروف أو اكتبه.",
                                      "source: اختار الفلوس اتدفعت منين: من الدرج ولا من الخزنة."}));
  // "0" is a readable amount, so it passes the reader and is refused as a field; the valid
  // category and source add no errors.
  auto zero = as("POST", "/api/expenses",
                 {{"amount", "0"}, {"category", "x"}, {"source", "treasury"}});
  EXPECT_EQ(error_fields(zero), (std::vector<std::string>{"amount: اكتب المبلغ اللي اتدفع."}));
  // Plain-text refusals of the reader: nothing reaches the database.
  for (const json& body : {json{{"amount", 10}, {"category", "x"}, {"source", "treasury"}},
                           json{{"category", "x"}, {"source", "treasury"}},
                           json{{"amount", "1"}, {"source", "bank"}},
                           json{{"amount", "1"}, {"note", nullptr}}}) {
    // In turn: an amount sent as a number, no amount at all, a source that isn't known, and a null
    // note. A missing category or source passes the reader, as seen above, but a missing amount
    // doesn't.
    auto r = as("POST", "/api/expenses", body);
    EXPECT_EQ(r.status, 422) << body.dump();
    EXPECT_NE(r.body.find("Failed to deserialize the JSON body"), std::string::npos) << r.body;
  }
  // Neither kind of refusal may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses"), 0);
}

TEST_F(TreasuryRoutes, OnlyTheOwnerDeletesAnExpenseAndOnlyOnce) {
  auto made = as("POST", "/api/expenses", {{"amount", "5"}, {"category", "x"}, {"source", "treasury"}});
  const std::string path = "/api/expenses/" + std::to_string(body_of(made)["id"].get<std::int64_t>());
  // Tried while the expense still exists, so 403 comes from the permission; the owner's delete
  // succeeding afterwards shows that this attempt removed nothing.
  EXPECT_EQ(as_cashier("DELETE", path).status, 403);
  // An id that isn't a number is a bad request, 400, while a number with no expense behind it is
  // 404, as the second delete shows.
  EXPECT_EQ(as("DELETE", "/api/expenses/abc").status, 400);
  auto gone = as("DELETE", path);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.body, R"({"ok":true})");
  EXPECT_EQ(as("DELETE", path).status, 404);
  // Sent without a token: 401 for nobody signed in, against 403 for a user who lacks the
  // permission.
  EXPECT_EQ(api.send("GET", "/api/expenses").status, 401);
}

// ---- Treasury moves ----------------------------------------------------------------

TEST_F(TreasuryRoutes, CapitalGoodsWithdrawalAndAdjustmentMoveTheCashAsTheirKindsSay) {
  // The steps build on one another: each move changes the balance that the adjustment near the end
  // is measured against, so a new move in between changes the numbers below.
  const auto p = partner("علي", "100");
  // "amount" is the size of the move and "cash_delta" its signed effect on the treasury. For
  // capital paid in cash the two are equal: 5000 gives 500000 in both.
  auto cash = as("POST", "/api/treasury/moves",
                 {{"kind", "capital_cash"}, {"amount", "5000"}, {"partner_id", p}});
  ASSERT_EQ(cash.status, 200) << cash.body;
  EXPECT_EQ(keys_in_order(cash.body),
            (std::vector<std::string>{"id", "at", "kind", "party", "cash_delta", "amount", "ref_id",
                                      "user_name", "note"}));
  const json c = body_of(cash);
  EXPECT_EQ(c["amount"], 500000);
  EXPECT_EQ(c["cash_delta"], 500000);
  EXPECT_EQ(c["party"], "علي");
  EXPECT_TRUE(c["ref_id"].is_null());

  // Goods count as the partner's capital but bring no cash, so the delta is 0.
  auto goods = body_of(as("POST", "/api/treasury/moves",
                          {{"kind", "capital_goods"}, {"amount", "1000"}, {"partner_id", p}}));
  EXPECT_EQ(goods["cash_delta"], 0);
  // The request gives a positive amount and the kind makes it negative: 200 becomes a delta of
  // -20000. The date is honoured here, at noon in Cairo, whereas the adjustment below ignores its
  // own.
  auto out = body_of(as("POST", "/api/treasury/moves",
                        {{"kind", "withdrawal"}, {"amount", "200"}, {"partner_id", p},
                         {"date", "2026-03-01"}}));
  EXPECT_EQ(out["cash_delta"], -20000);
  EXPECT_EQ(out["at"], "2026-03-01T10:00:00.000Z");

  // The balance is 4 800.00; an adjustment to 5 000.50 adds the difference.
  auto adjust = as("POST", "/api/treasury/moves",
                   {{"kind", "adjustment"}, {"amount", "5000.50"}, {"note", "عد"},
                    {"date", "2026-03-01"}});
  ASSERT_EQ(adjust.status, 200) << adjust.body;
  // The request names the cash counted, the answer the difference it made: 500050 - (500000 + 0 -
  // 20000) = 20050.
  EXPECT_EQ(body_of(adjust)["amount"], 20050);
  EXPECT_EQ(body_of(adjust)["cash_delta"], 20050);
  EXPECT_EQ(body_of(adjust)["party"], "");
  EXPECT_NE(body_of(adjust)["at"], "2026-03-01T10:00:00.000Z");
  // The balance now equals the counted amount, so the difference is 0. That is a conflict with the
  // current state, 409, not a bad field, and no empty move is stored.
  auto same = as("POST", "/api/treasury/moves",
                 {{"kind", "adjustment"}, {"amount", "5000.50"}, {"note", "عد"}});
  EXPECT_EQ(same.status, 409);
  EXPECT_EQ(body_of(same)["error"]["message"], "الرصيد مظبوط أصلًا، مفيش فرق يتسوّى.");
  // 500000 + 0 - 20000 + 20050: the stored deltas end at exactly the counted 5000.50, with nothing
  // added by the refused repeat.
  EXPECT_EQ(count("SELECT SUM(cash_delta) FROM treasury_moves"), 500050);
}

TEST_F(TreasuryRoutes, MoveInputsAreRefusedWithTheirFieldsOrByTheReader) {
  // Both faults come back in one answer, so the form can mark them together.
  auto both = as("POST", "/api/treasury/moves", {{"kind", "withdrawal"}, {"amount", "0"}});
  ASSERT_EQ(both.status, 422);
  EXPECT_EQ(error_fields(both), (std::vector<std::string>{"amount: اكتب مبلغ أكبر من صفر.",
                                                          "partner_id: اختار الشريك."}));
  // "drawer_in" is a kind the reader knows, since the cash book uses it, but it can't be entered
  // by hand; "loan" below is no kind at all and fails earlier, in the reader.
  auto drawer = as("POST", "/api/treasury/moves", {{"kind", "drawer_in"}, {"amount", "5"}});
  EXPECT_EQ(error_fields(drawer),
            (std::vector<std::string>{"kind: حركات الدرج بتتسجل لوحدها مع فتح وقفل اليوم."}));
  // An adjustment naming no partner that exists is a field error, not a
  // failed insert.
  auto stray = as("POST", "/api/treasury/moves",
                  {{"kind", "adjustment"}, {"amount", "5"}, {"note", "x"}, {"partner_id", 99}});
  EXPECT_EQ(error_fields(stray), (std::vector<std::string>{"partner_id: الشريك ده مش موجود."}));
  for (const json& body : {json{{"kind", "loan"}, {"amount", "5"}},
                           json{{"kind", "withdrawal"}, {"amount", 5}},
                           json{{"kind", "withdrawal"}}}) {
    auto r = as("POST", "/api/treasury/moves", body);
    EXPECT_TRUE(r.status == 422 || r.status == 400) << body.dump() << " " << r.status;
    // rfind with position 0 matches at the start alone, so the body must begin with these words:
    // the reader's plain text, not the JSON error.
    EXPECT_EQ(r.body.rfind("Failed to", 0), 0u) << r.body;
  }
  // The body is a valid adjustment, so the cashier's 403 can't be put down to its input.
  EXPECT_EQ(as_cashier("POST", "/api/treasury/moves",
                       {{"kind", "adjustment"}, {"amount", "5"}, {"note", "x"}})
                .status,
            403);
  EXPECT_EQ(count("SELECT COUNT(*) FROM treasury_moves"), 0);
}

// ---- Partners ---------------------------------------------------------------

TEST_F(TreasuryRoutes, PartnersStayWithinAHundredPercentTogether) {
  // The whole body is compared as text, which pins the key order, the trimmed name, the first id
  // and the zero totals at once. "50" percent is 5000 in share_bps.
  auto made = as("POST", "/api/treasury/partners", {{"name", "  شريك "}, {"share", "50"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.body,
            R"({"id":1,"name":"شريك","phone":"","share_bps":5000,"note":"","capital":0,"withdrawals":0})");
  EXPECT_EQ(body_of(as("POST", "/api/treasury/partners", {{"name", "ب"}, {"share", "16.5"}}))
                ["share_bps"],
            1650);
  // 50 + 16.5 = 66.5 is taken, so 40 would make 106.5. The message names what is left, 100 - 66.5
  // = 33.5, and has to follow if the shares above change.
  auto over = as("POST", "/api/treasury/partners", {{"name", "ج"}, {"share", "40"}});
  EXPECT_EQ(error_fields(over),
            (std::vector<std::string>{"share: نسب الشركا مع بعض هتعدي 100%. الباقي المتاح 33.5%."}));
  // An empty name and a bad share are reported together, one field error each.
  auto bad = as("POST", "/api/treasury/partners", {{"name", ""}, {"share", "33.555"}});
  EXPECT_EQ(error_fields(bad).size(), 2u);
  EXPECT_EQ(as("POST", "/api/treasury/partners", {{"name", "د"}, {"share", 33}}).status, 422);
  EXPECT_EQ(as("POST", "/api/treasury/partners", {{"name", "د"}}).status, 422);

  // A change does not count the partner's own old share.
  auto again = as("PUT", "/api/treasury/partners/1", {{"name", "شريك"}, {"share", "83.5"}, {"id", 7}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(body_of(again)["id"], 1);
  EXPECT_EQ(as("PUT", "/api/treasury/partners/99", {{"name", "x"}, {"share", "0"}}).status, 404);
  // The same unknown partner as the line before, now with an empty name: 422 instead of 404 shows
  // that the input is checked before the partner is looked up.
  EXPECT_EQ(as("PUT", "/api/treasury/partners/99", {{"name", ""}, {"share", "0"}}).status, 422);
  EXPECT_EQ(as_cashier("POST", "/api/treasury/partners", {{"name", "x"}, {"share", "0"}}).status,
            403);
}

TEST_F(TreasuryRoutes, APartnerWithMovesIsKeptAndOneWithoutIsRemovedOnce) {
  // Two partners who differ in one thing: the first gets a move, which refers to him and keeps his
  // row from being deleted.
  const auto kept = partner("علي", "60");
  const auto free = partner("سعيد", "10");
  ASSERT_EQ(as("POST", "/api/treasury/moves",
               {{"kind", "capital_cash"}, {"amount", "100"}, {"partner_id", kept}})
                .status,
            200);
  const std::string kept_path = "/api/treasury/partners/" + std::to_string(kept);
  auto refused = as("DELETE", kept_path);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(body_of(refused)["error"]["message"],
            "الشريك ده ليه حركات رأس مال أو مسحوبات، فمينفعش يتمسح. عدّل نسبته لصفر لو خرج من الشراكة.");
  // The way out that the refusal suggests: a share of zero is allowed and the partner's history
  // stays.
  EXPECT_EQ(as("PUT", kept_path, {{"name", "علي"}, {"share", "0"}}).status, 200);
  const std::string free_path = "/api/treasury/partners/" + std::to_string(free);
  // The partner has no moves, so the refusal is about the permission; he must still be there for
  // the owner's delete that follows.
  EXPECT_EQ(as_cashier("DELETE", free_path).status, 403);
  EXPECT_EQ(as("DELETE", free_path).body, R"({"ok":true})");
  EXPECT_EQ(as("DELETE", free_path).status, 404);
  EXPECT_EQ(as("DELETE", "/api/treasury/partners/x").status, 400);
  // The partner with moves is the one left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM partners"), 1);
}

// ---- The overview -------------------------------------------------------------

TEST_F(TreasuryRoutes, TheOverviewAnswersOnePictureWithItsKeysInByteOrder) {
  // Cash in and an expense out, both without a date and so of today, which puts them inside the
  // default period of the request below.
  const auto p = partner("علي", "100");
  ASSERT_EQ(as("POST", "/api/treasury/moves",
               {{"kind", "capital_cash"}, {"amount", "5000"}, {"partner_id", p}})
                .status,
            200);
  ASSERT_EQ(as("POST", "/api/expenses", {{"amount", "150"}, {"category", "إيجار"},
                                          {"source", "treasury"}})
                .status,
            200);
  auto r = as("GET", "/api/treasury");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys_in_order(r.body), (std::vector<std::string>{"balance", "entries", "from",
                                                             "net_worth", "partners", "to"}));
  const json o = body_of(r);
  const auto today = time::today();
  // Without a query the period runs from the first of the current month to today, by the program's
  // own calendar functions rather than fixed dates.
  EXPECT_EQ(o["from"], time::format_date(today.year() / today.month() / std::chrono::day{1}));
  EXPECT_EQ(o["to"], time::format_date(today));
  EXPECT_EQ(o["balance"], 500000 - 15000);
  ASSERT_EQ(o["entries"].size(), 2u);
  std::set<std::string> kinds;
  for (const auto& e : o["entries"]) kinds.insert(e["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{"capital_cash", "expense"}));
  // The deltas add up to the balance here because the shop is new and both entries lie in the
  // period. With older entries outside it they would not, since the balance covers all time.
  std::int64_t deltas = 0;
  for (const auto& e : o["entries"]) deltas += e["cash_delta"].get<std::int64_t>();
  EXPECT_EQ(deltas, o["balance"]);
  EXPECT_EQ(keys_in_order(json(o["entries"][0]).dump()),
            (std::vector<std::string>{"amount", "at", "cash_delta", "id", "kind", "note", "party",
                                      "ref_id", "user_name"}));
  ASSERT_EQ(o["partners"].size(), 1u);
  EXPECT_EQ(o["partners"][0]["capital"], 500000);
  EXPECT_EQ(keys_in_order(json(o["partners"][0]).dump()),
            (std::vector<std::string>{"capital", "id", "name", "note", "phone", "share_bps",
                                      "withdrawals"}));

  // The net worth is told twice: "total" from where the money is, "equity" from where it came
  // from. When each move is counted on both sides they agree and "unexplained" is 0.
  const json w = o["net_worth"];
  // An exact list in sorted order: a line added to the net worth has to be added here too.
  EXPECT_EQ(keys_in_order(w.dump()),
            (std::vector<std::string>{"capital_cash", "capital_goods", "cards_wallets",
                                      "cash_rounding", "customers_owe", "customers_owed", "deposits_held",
                                      "deposits_kept", "drawer_differences", "drawers",
                                      "employee_advances", "equity", "exchange_credits",
                                      "fixed_assets", "goods_not_invoiced", "goods_without_invoice",
                                      "opening_assets", "opening_balances", "partners",
                                      "retained_profit", "returned_items", "salaries_owed", "stock",
                                      "stock_deficit", "stock_results", "stock_revaluation", "suppliers_owe",
                                      "suppliers_owed", "total", "treasury", "treasury_adjustments",
                                      "unexplained", "withdrawals"}));
  EXPECT_EQ(w["treasury"], o["balance"]);
  // The treasury is all this shop has: 500000 of capital less the 15000 expense. With no sales,
  // the expense alone makes the profit -15000.
  EXPECT_EQ(w["total"], 485000);
  EXPECT_EQ(w["retained_profit"], -15000);
  EXPECT_EQ(w["equity"], 500000 - 15000);
  EXPECT_EQ(w["unexplained"], 0);
  ASSERT_EQ(w["partners"].size(), 1u);
  EXPECT_EQ(keys_in_order(json(w["partners"][0]).dump()),
            (std::vector<std::string>{"balance", "capital", "id", "name", "profit_share",
                                      "share_bps", "withdrawals"}));
  // He holds 100%, so the whole loss is his: 500000 - 15000 = 485000.
  EXPECT_EQ(w["partners"][0]["profit_share"], -15000);
  EXPECT_EQ(w["partners"][0]["balance"], 485000);
}

// Money taken by card or wallet is the shop's as much as the cash is: a day
// of such sales, a customer paying by card and a refund by wallet, with the
// drawer counted right, leaves nothing unexplained.
TEST_F(TreasuryRoutes, CardAndWalletMoneyIsALineOfWhereTheMoneyIs) {
  const auto p = partner("علي", "100");
  ok("POST", "/api/treasury/moves",
     {{"kind", "capital_cash"}, {"amount", "1000"}, {"partner_id", p}});
  // Twenty pieces at 10.00 come in as the partner's goods.
  ok("POST", "/api/treasury/moves",
     {{"kind", "capital_goods"}, {"amount", "200"}, {"partner_id", p}});
  // Bought at 10.00 and sold at 50.00; these two prices are behind all the stock and profit sums
  // below.
  const json item = cream();
  ok("POST", "/api/variants/" + std::to_string(item["id"].get<std::int64_t>()) + "/receive",
     {{"qty", "20"}});
  ok("POST", "/api/shifts/open", {{"opening_float", "100"}});

  // Eight pieces at 50.00, 400.00 in full by card. The sale is kept because the return below needs
  // its id and the id of its line.
  const json by_card = sell(item, 8, {{{"method", "card"}, {"amount", "400"}}}, "", "card-sale");
  // Three pieces are 150.00: 100.00 by wallet and the other 50.00 in cash, the one cash taking of
  // the day.
  sell(item, 3, {{{"method", "wallet"}, {"amount", "100"}}}, "50", "wallet-sale");
  // Four pieces on the customer's account, of which she pays 120.00 by card.
  const std::int64_t customer =
      ok("POST", "/api/customers", {{"name", "منى"}, {"phone", ""}})["id"];
  sell(item, 4, {{{"method", "credit"}, {"amount", "200"}}}, "", "credit-sale", customer);
  ok("POST", "/api/customers/" + std::to_string(customer) + "/payments",
     {{"amount", "120"}, {"method", "card"}}, {{"idempotency-key", "customer-card"}});
  // One piece of the card sale comes back, refunded by wallet.
  const json back = ok("POST", "/api/returns",
                       {{"sale_id", by_card["id"]},
                        {"lines", {{by_card["lines"][0]["id"], "1"}}},
                        {"refund_method", "wallet"}},
                       {{"idempotency-key", "wallet-refund"}});
  EXPECT_EQ(back["payments"], json::parse(R"([{"amount":5000,"method":"wallet"}])"));
  // 100.00 float and 50.00 of cash sales: counted right.
  const json closed = ok("POST", "/api/shifts/close", {{"counted_cash", "150"}});
  EXPECT_EQ(closed["shift"]["variance"], 0);

  // Read after the close, when the drawer's 150.00 has gone back to the treasury and can be
  // counted there.
  const json w = ok("GET", "/api/treasury")["net_worth"];
  // Card sale, the customer's card payment and the wallet part of a sale, less the wallet refund:
  // 57000.
  EXPECT_EQ(w["cards_wallets"], 40000 + 12000 + 10000 - 5000);
  // Capital less the float lent to the drawer, plus the cash counted at the close: 105000.
  EXPECT_EQ(w["treasury"], 100000 - 10000 + 15000);
  // 20 received - 8 - 3 - 4 sold + 1 returned = 6 pieces at their cost of 1000.
  EXPECT_EQ(w["stock"], 6 * 1000);
  EXPECT_EQ(w["customers_owe"], 20000 - 12000);
  // Sales less the refund are 700.00, and 14 pieces left for good at 10.00 each: 70000 - 14000 =
  // 56000. The sale on account counts in full; what the customer pays later is no new profit.
  EXPECT_EQ(w["retained_profit"], (400 + 150 + 200 - 50) * 100 - 14 * 1000);
  // Both sides come to 176000: 57000 + 105000 + 6000 + 8000 held or owed, against 120000 of
  // capital in cash and goods and 56000 of profit.
  EXPECT_EQ(w["total"], w["equity"]);
  EXPECT_EQ(w["unexplained"], 0);
}

// A shop whose every move went through the program: old debts entered at
// the set-up (a customer owing, a supplier owed, a customer the shop owes),
// sales by every method, a return, a purchase partly paid from the drawer,
// a supplier paid from the treasury, a customer paying part of her debt
// and a day closed 5.00 short. The old debts and the drawer's shortage are
// lines of their own, the customer in credit is owed, and nothing is left
// unexplained (the old debts and the shortage were, and the page told the
// owner to record them as capital).
TEST_F(TreasuryRoutes, AShopWhoseEveryMoveWentThroughTheProgramLeavesNothingUnexplained) {
  // An entry without a direction is a customer who owes the shop; "we_owe" turns it round. A
  // supplier's amount is what the shop owes him.
  ok("POST", "/api/opening-balances/batch",
     {{"customers",
       {{{"name", "أم أحمد"}, {"phone", "01098765432"}, {"amount", "250"}},
        {{"name", "سعيد"}, {"phone", ""}, {"amount", "20"}, {"direction", "we_owe"}}}},
      {"suppliers", {{{"name", "مورد الخير"}, {"amount", "1000"}}}}});
  const auto p = partner("علي", "100");
  ok("POST", "/api/treasury/moves",
     {{"kind", "capital_cash"}, {"amount", "2000"}, {"partner_id", p}});
  const json item = cream();
  // Found by the phone number given above, the one thing that tells her from the second customer
  // here.
  const std::int64_t customer = count("SELECT id FROM customers WHERE phone = '01098765432'");
  locked([&](Db& db) {  // the owner gives her a credit limit
    return db.exec("UPDATE customers SET credit_limit = 100000 WHERE id = ?1", customer);
  });
  // Works while the shop has one supplier, the one entered with the opening balances.
  const std::int64_t supplier = count("SELECT id FROM suppliers");
  // Thirty pieces at 10.00, nothing paid now: the 300.00 is added to what the supplier is owed.
  ok("POST", "/api/purchases",
     {{"supplier_id", supplier},
      {"lines", {{{"variant_id", item["id"]}, {"qty", "30"}, {"unit_cost", "10"}}}}});
  ok("POST", "/api/shifts/open", {{"opening_float", "100"}});

  // Cash alone: the payments are an empty array, and the 200.00 handed over is the exact price of
  // four pieces, so there is no change.
  const json by_cash = sell(item, 4, json::array(), "200", "cash-sale");
  sell(item, 2, {{{"method", "card"}, {"amount", "100"}}}, "", "card-sale");
  sell(item, 2, {{{"method", "wallet"}, {"amount", "100"}}}, "", "wallet-sale");
  sell(item, 3, {{{"method", "card"}, {"amount", "100"}}}, "50", "mixed-sale");
  // With the 250.00 owed from before, this brings her debt to 350.00, within the limit of 1000.00
  // set above.
  sell(item, 2, {{{"method", "credit"}, {"amount", "100"}}}, "", "credit-sale", customer);
  ok("POST", "/api/customers/" + std::to_string(customer) + "/payments",
     {{"amount", "120"}, {"method", "cash"}}, {{"idempotency-key", "customer-cash"}});
  // One piece of the cash sale comes back, refunded in cash.
  ok("POST", "/api/returns",
     {{"sale_id", by_cash["id"]}, {"lines", {{by_cash["lines"][0]["id"], "1"}}},
      {"refund_method", "cash"}},
     {{"idempotency-key", "cash-refund"}});
  // Bought after the last sale and at 12.00, so the pieces sold earlier cost 10.00 each. Half of
  // the 60.00 is paid from the drawer and lowers the cash expected at the close.
  ok("POST", "/api/purchases",
     {{"supplier_id", supplier},
      {"lines", {{{"variant_id", item["id"]}, {"qty", "5"}, {"unit_cost", "12"}}}},
      {"paid_now", "30"},
      {"paid_source", "drawer"}});
  ok("POST", "/api/suppliers/" + std::to_string(supplier) + "/payments",
     {{"amount", "400"}, {"source", "treasury"}}, {{"idempotency-key", "supplier-pay"}});

  // 100.00 float + 200.00 + 50.00 of cash sales + 120.00 paid in - 50.00
  // refunded - 30.00 to the supplier = 390.00; 385.00 counted.
  const json closed = ok("POST", "/api/shifts/close", {{"counted_cash", "385"}});
  EXPECT_EQ(closed["shift"]["expected_cash"], 39000);
  EXPECT_EQ(closed["shift"]["variance"], -500);

  const json w = ok("GET", "/api/treasury")["net_worth"];
  // What customers owed at the start less what was owed to them and to the supplier: -77000.
  // Negative, as the shop began with more debts than claims.
  EXPECT_EQ(w["opening_balances"], 25000 - 2000 - 100000) << w.dump();
  EXPECT_EQ(w["drawer_differences"], -500);
  EXPECT_EQ(w["customers_owe"], 25000 + 10000 - 12000);
  EXPECT_EQ(w["customers_owed"], 2000);
  // Old debt, both purchases, less the 30.00 from the drawer and the 400.00 from the treasury:
  // 93000.
  EXPECT_EQ(w["suppliers_owed"], 100000 + 30000 + 6000 - 3000 - 40000);
  EXPECT_EQ(w["suppliers_owe"], 0);
  // The close brings back the 385.00 counted, not the 390.00 expected; the missing 5.00 has its
  // own line in drawer_differences.
  EXPECT_EQ(w["treasury"], 200000 - 10000 + 38500 - 40000);
  EXPECT_EQ(w["cards_wallets"], 30000);
  // Thirteen pieces sold and one returned make 12 gone, each at the older cost of 10.00; the five
  // at 12.00 are all still there, so 24000 is left.
  EXPECT_EQ(w["stock"], 30 * 1000 + 5 * 1200 - 12 * 1000);
  EXPECT_EQ(w["retained_profit"], (200 + 100 + 100 + 150 + 100 - 50) * 100 - 12 * 1000);
  // Built from the answer's own lines: 200000 + 48000 - 77000 - 500 = 170500. The shortage lowers
  // the equity directly and is not mixed into the profit.
  EXPECT_EQ(w["equity"], w["capital_cash"].get<std::int64_t>() +
                             w["retained_profit"].get<std::int64_t>() +
                             w["opening_balances"].get<std::int64_t>() +
                             w["drawer_differences"].get<std::int64_t>());
  EXPECT_EQ(w["total"], w["equity"]);
  EXPECT_EQ(w["unexplained"], 0);
}

TEST_F(TreasuryRoutes, TheOverviewPeriodTakesEachDefaultOnItsOwn) {
  const auto today = time::today();
  const auto first = today.year() / today.month() / std::chrono::day{1};
  const std::string month_start = time::format_date(first);
  // Goes through sys_days because a calendar date can't have days subtracted from it; this way the
  // day before 1 January is 31 December of the year before.
  const std::string before = time::format_date(
      std::chrono::year_month_day{std::chrono::sys_days{first} - std::chrono::days{1}});
  const auto p = partner("علي", "100");
  ASSERT_EQ(as("POST", "/api/treasury/moves",
               {{"kind", "capital_cash"}, {"amount", "10"}, {"partner_id", p}})
                .status,
            200);
  // The dates the answer must report and how many entries the book then holds. The one move made
  // above is of today, so an entry count of 1 means that today is in the period.
  struct Case {
    std::string query, from, to;
    std::size_t entries;
  };
  for (const Case& c : std::vector<Case>{
           {"?from=2026/01/05", month_start, time::format_date(today), 1},
           {"?to=" + before, month_start, before, 0},  // from after to: an empty book
           {"?from=2000-01-01&to=2000-01-31", "2000-01-01", "2000-01-31", 0},
           {"?from=2000-01-01", "2000-01-01", time::format_date(today), 1}}) {
    // Each end falls back by itself: slashes make "from" unreadable and give the first of the
    // month, while a good "to" is kept even if it lies before that. The reversed period is
    // answered with an empty book, not an error.
    auto r = as("GET", "/api/treasury" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    const json o = body_of(r);
    EXPECT_EQ(o["from"], c.from) << c.query;
    EXPECT_EQ(o["to"], c.to) << c.query;
    EXPECT_EQ(o["entries"].size(), c.entries) << c.query;
    EXPECT_EQ(o["balance"], 1000) << c.query;  // the balance and the rest ignore the period
    EXPECT_EQ(o["partners"].size(), 1u) << c.query;
  }
  EXPECT_EQ(as("GET", "/api/treasury?from=2026-01-01&from=2026-01-02").status, 400);
}

TEST_F(TreasuryRoutes, ACashierGetsTheRefusalAndNoPartOfTheOverview) {
  auto r = as_cashier("GET", "/api/treasury");
  EXPECT_EQ(r.status, 403);
  const json b = body_of(r);
  EXPECT_EQ(b["error"]["code"], "permission_denied");
  // The refusal must not carry figures along with the error.
  EXPECT_FALSE(b.contains("balance"));
  EXPECT_EQ(api.send("GET", "/api/treasury").status, 401);
}

// Every writer that moves treasury cash, each through its own route; over
// all time the cash book's deltas add up to the balance.
TEST_F(TreasuryRoutes, OverAllTimeTheCashBookOfEveryWriterSumsToTheBalance) {
  // Hides the fixture's ok() within this test: no headers, and an empty object instead of null
  // when a request fails.
  auto ok = [&](const std::string& method, const std::string& path, const json& body) {
    auto r = as(method, path, body);
    EXPECT_EQ(r.status, 200) << method << " " << path << " " << r.body;
    return r.status == 200 ? body_of(r) : json::object();
  };
  const auto p = partner("علي", "100");
  ok("POST", "/api/treasury/moves", {{"kind", "capital_cash"}, {"amount", "20000"}, {"partner_id", p}});
  ok("POST", "/api/treasury/moves", {{"kind", "withdrawal"}, {"amount", "150"}, {"partner_id", p}});
  ok("POST", "/api/treasury/moves",
     {{"kind", "capital_goods"}, {"amount", "700"}, {"partner_id", p}});  // no cash
  // The float leaves the treasury on opening. The 40.00 expense is paid from the drawer, so it
  // reaches the treasury as a smaller sum at the close: 300 - 40 = 260.
  ok("POST", "/api/shifts/open", {{"opening_float", "300"}});
  ok("POST", "/api/expenses", {{"amount", "40"}, {"category", "نضافة"}, {"source", "drawer"}});
  ok("POST", "/api/shifts/close", {{"counted_cash", "260"}});
  ok("POST", "/api/expenses", {{"amount", "120"}, {"category", "إيجار"}, {"source", "treasury"}});

  // Purchasing: a purchase paid in part from the treasury, a payment, a refund.
  const std::int64_t supplier = ok("POST", "/api/suppliers", {{"name", "شركة النور"}})["id"];
  // The product and its variant are written straight to the tables, without stock. The product's
  // insert comes first, so last_insert_rowid() inside the second statement is the product's id,
  // and after the script it is the variant's, which is returned.
  const std::int64_t variant = locked([](Db& db) {
    EXPECT_TRUE(db.exec_script(
        "INSERT INTO products (name, created_at, updated_at) VALUES ('صابون', 'x', 'x');"
        "INSERT INTO variants (product_id, sku, cost_piasters, price_piasters, created_at, "
        "updated_at) VALUES (last_insert_rowid(), 'S-1', 250, 400, 'x', 'x');"));
    return db.last_insert_rowid();
  });
  ok("POST", "/api/purchases",
     {{"supplier_id", supplier},
      {"lines", json::array({{{"variant_id", variant}, {"qty", "10"}, {"unit_cost", "25"}}})},
      {"paid_now", "100"},
      {"paid_source", "treasury"}});
  ok("POST", "/api/suppliers/" + std::to_string(supplier) + "/payments",
     {{"amount", "50"}, {"source", "treasury"}});
  // Vouchers run both ways: a receipt from a supplier is his refund and adds cash, a payment to a
  // customer below is a payout and takes cash.
  ok("POST", "/api/vouchers", {{"kind", "receipt"}, {"party", "supplier"}, {"party_id", supplier},
                               {"amount", "30"}, {"source", "treasury"}});
  const std::int64_t customer =
      ok("POST", "/api/customers", {{"name", "كريم"}, {"phone", "01012345678"}})["id"];
  ok("POST", "/api/vouchers", {{"kind", "payment"}, {"party", "customer"}, {"party_id", customer},
                               {"amount", "20"}, {"source", "treasury"}});

  // Staff: an advance and its repayment, a month's pay and insurance.
  const std::int64_t emp = ok("POST", "/api/hr/employees",
                              {{"name", "حسن"}, {"hire_date", "2025-01-01"}, {"base_salary", "6000"},
                               {"insured", true}})["id"];
  // An advance goes through three steps, asked for, approved and paid; the money moves at the
  // payment. The repayment must come after it, as there is nothing to repay before.
  const std::int64_t request =
      ok("POST", "/api/hr/requests", {{"employee_id", emp}, {"kind", "advance"}, {"amount", "500"}})["id"];
  const std::string req = "/api/hr/requests/" + std::to_string(request);
  ok("POST", req + "/decide", {{"approve", true}});
  ok("POST", req + "/pay", {{"source", "treasury"}});
  ok("POST", "/api/hr/employees/" + std::to_string(emp) + "/repay",
     {{"amount", "200"}, {"source", "treasury"}});
  locked([&](Db& db) {  // present every day of the month, so the sheet deducts nothing
    for (int day = 1; day <= 30; ++day) {
      // ASSERT works here since the lambda returns nothing, but it leaves the lambda alone, not
      // the test. Days below 10 get a leading zero, so the first date is 2025-06-01.
      ASSERT_TRUE(db.exec("INSERT INTO attendance (employee_id, date, status, user_name, "
                          "updated_at) VALUES (?1, ?2, 'present', 'x', 'now')",
                          emp, "2025-06-" + std::string(day < 10 ? "0" : "") + std::to_string(day)));
    }
  });
  const std::int64_t run = ok("POST", "/api/hr/payroll", {{"month", "2025-06"}})["summary"]["id"];
  const std::string run_path = "/api/hr/payroll/" + std::to_string(run);
  // The sheet is approved before any salary is paid from it; the insurance is a payment of its
  // own, without an employee.
  ok("POST", run_path + "/approve", json::object());
  ok("POST", run_path + "/pay", {{"employee_id", emp}, {"amount", "100"}, {"source", "treasury"}});
  ok("POST", "/api/hr/payroll/insurance", {{"amount", "10"}, {"source", "treasury"}});

  // Books: an asset bought from the treasury and sold again.
  const std::string today = time::format_date(time::today());
  const std::int64_t asset =
      ok("POST", "/api/fixed-assets", {{"name", "كاشير"}, {"category", "devices"},
                                       {"purchase_date", today}, {"cost", "1200"},
                                       {"life_months", "12"}, {"source", "treasury"}})["id"];
  // Sold on the day it was bought, for 900.00 of its 1200.00: the purchase and the sale are
  // separate entries in the cash book.
  ok("POST", "/api/fixed-assets/" + std::to_string(asset) + "/dispose",
     {{"date", today}, {"proceeds", "900"}});
  // Kept last: it sets the balance to 18000.00 whatever came before, and its delta is the
  // difference to the balance the program worked out. By the amounts above that balance was
  // 18840.00, so the delta is -840.00.
  ok("POST", "/api/treasury/moves", {{"kind", "adjustment"}, {"amount", "18000"}, {"note", "عد"}});

  // Wide dates on purpose: the default period starts at the first of the month, and the sum
  // matches the balance when no entry is left out.
  auto r = as("GET", "/api/treasury?from=2000-01-01&to=2100-12-31");
  ASSERT_EQ(r.status, 200) << r.body;
  const json o = body_of(r);
  std::int64_t deltas = 0;
  std::set<std::string> kinds;
  for (const auto& e : o["entries"]) {
    deltas += e["cash_delta"].get<std::int64_t>();
    kinds.insert(e["kind"].get<std::string>());
  }
  // Compared as an exact set: a writer whose entries are missing from the book, or a new kind,
  // fails here by name, before the sums are looked at.
  EXPECT_EQ(kinds, (std::set<std::string>{"adjustment", "advance_repay", "asset_sale",
                                          "capital_cash", "capital_goods", "customer_payout",
                                          "drawer_in", "drawer_out", "employee_advance", "expense",
                                          "fixed_asset", "insurance", "salary", "supplier_payment",
                                          "supplier_refund", "withdrawal"}));
  EXPECT_EQ(o["balance"], 1'800'000);  // the counted cash of the adjustment
  // The real check: the adjustment fixes the balance, but a move counted in the balance and
  // missing from the book, or entered with another sign, would make the two sums differ.
  EXPECT_EQ(deltas, o["balance"]);
  EXPECT_EQ(o["net_worth"]["treasury"], o["balance"]);
}

}  // namespace
}  // namespace tarvo::api
