// Treasury, customer, dunning, purchase-order and imported-value forms:
// declared order for direct answers, byte order inside built answers, null
// for what is absent, and unit cost kept from everyone but the owner.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/frame/redact.h"
#include "api/partners_json.h"

namespace tarvo::api {
namespace partners_json_test {

using namespace std::chrono;

// The records built by these four functions feed the tests below, which turn them into JSON and
// compare the dumped text with a literal, so key order, nulls and number forms are checked
// together. This partner goes through the direct form and then into the partners list of the
// treasury answer, so changing a value here means changing both literals. The empty phone and note
// must come out as "" and not as null.
treasury::Partner partner() {
  return {.id = 2, .name = "سعيد", .phone = "", .share_bps = 4000, .note = "",
          .capital = 500000, .withdrawals = 20000};
}
// The sign lives in cash_delta alone: -30000 leaves the treasury while amount stays 30000. The
// unset ref_id must still appear, as null, in the answer's entries.
treasury::TreasuryLine expense_line() {
  return {.id = 5, .at = "2026-03-01T08:00:00.000Z", .kind = "expense", .party = "إيجار",
          .cash_delta = -30000, .amount = 30000, .ref_id = std::nullopt, .user_name = "مها",
          .note = ""};
}
// With no credit limit the key is written as null, which is different from a limit of 0. The
// dunning test copies this record and sets a limit to get the other case.
customers::Customer customer() {
  return {.id = 11, .name = "منى", .phone = "01012345678", .credit_limit = std::nullopt,
          .note = "", .price_tier = "retail", .balance = 90000,
          .created_at = "2026-01-01T09:00:00.000Z"};
}
// A letter without an answer shows two kinds of absence: response is an empty string, because it
// is plain text, while response_at is optional and becomes null.
dunning::Letter letter() {
  return {.id = 3, .customer_id = 11, .customer_name = "منى", .level = 1, .balance = 90000,
          .oldest_days = 40, .fee = 0, .text = "يا منى", .channel = dunning::Channel::Print,
          .user_name = "مها", .sent_at = "2026-03-01T10:00:00.000Z", .response = "",
          .response_at = std::nullopt};
}

// dump() without arguments writes compact text and leaves Arabic as UTF-8, so a literal must match
// byte for byte, with no spaces between members.
TEST(PartnerForms, PartnerAndTreasuryLineInBothForms) {
  // Direct (the saved partner, the recorded move): the declared order.
  EXPECT_EQ(routes::partner_json(partner()).dump(),
            R"({"id":2,"name":"سعيد","phone":"","share_bps":4000,"note":"","capital":500000,)"
            R"("withdrawals":20000})");
  // This move is the opposite of expense_line: a positive cash_delta and a ref_id that is set, so
  // the optional is seen as a number as well as null.
  treasury::TreasuryLine move{.id = 8, .at = "2026-03-01T21:00:00.000Z", .kind = "drawer_in",
                              .party = "", .cash_delta = 150000, .amount = 150000, .ref_id = 41,
                              .user_name = "مها", .note = ""};
  EXPECT_EQ(routes::treasury_entry_json(move).dump(),
            R"({"id":8,"at":"2026-03-01T21:00:00.000Z","kind":"drawer_in","party":"",)"
            R"("cash_delta":150000,"amount":150000,"ref_id":41,"user_name":"مها","note":""})");

  // GET /api/treasury: one built object, every inner object sorted too.
  treasury::NetWorth w{.treasury = 100, .drawers = 20, .cards_wallets = 60, .stock = 2940,
                       .customers_owe = 90,
                       .suppliers_owed = 50, .deposits_held = 10, .employee_advances = 5,
                       .salaries_owed = 40, .fixed_assets = 700, .total = 3810,
                       .capital_cash = 2000, .capital_goods = 1000, .withdrawals = 200,
                       .retained_profit = 1015, .equity = 3810, .unexplained = 0,
                       .partners = {{.id = 2, .name = "سعيد", .share_bps = 4000,
                                     .capital = 3000, .withdrawals = 200, .profit_share = 406,
                                     .balance = 3206}},
                       .customers_owed = 30, .suppliers_owe = 25, .opening_balances = 20,
                       .drawer_differences = -25, .returned_items = 7, .stock_deficit = 8,
                       .goods_not_invoiced = 9, .exchange_credits = 11, .goods_without_invoice = 12,
                       .opening_assets = 13, .deposits_kept = 14, .stock_results = -15,
                       .treasury_adjustments = 16, .cash_rounding = 17, .stock_revaluation = -18};
  // The sample net worth adds up. Treasury 100, drawers 20, cards 60, stock 2940, customers_owe
  // 90, suppliers_owe 25, advances 5 and assets 700 make 3940; less suppliers_owed 50,
  // customers_owed 30, deposits_held 10 and salaries 40 that is 3810, the total. The partner's
  // 4000 bps of the 1015 retained profit is 406, and 3000 - 200 + 406 gives the balance 3206. Keep
  // these sums when editing the figures.
  auto answer = routes::treasury_answer_json(100, {expense_line()}, 2026y / March / 1,
                                             2026y / March / 31, w, {partner()});
  // Byte order applies at each depth, so id is no longer first in the entry or the partner. A key
  // that is a prefix of another sorts ahead of it, as customers_owe does before customers_owed.
  // The two dates come out as ISO text, month and day in two digits.
  EXPECT_EQ(answer.dump(),
            R"({"balance":100,"entries":[{"amount":30000,"at":"2026-03-01T08:00:00.000Z",)"
            R"("cash_delta":-30000,"id":5,"kind":"expense","note":"","party":"إيجار",)"
            R"("ref_id":null,"user_name":"مها"}],"from":"2026-03-01","net_worth":{"capital_cash":)"
            R"(2000,"capital_goods":1000,"cards_wallets":60,"cash_rounding":17,"customers_owe":90,)"
            R"("customers_owed":30,)"
            R"("deposits_held":10,"deposits_kept":14,"drawer_differences":-25,"drawers":20,)"
            R"("employee_advances":5,"equity":3810,"exchange_credits":11,"fixed_assets":700,)"
            R"("goods_not_invoiced":9,"goods_without_invoice":12,"opening_assets":13,"opening_balances":20,)"
            R"("partners":[{"balance":3206,"capital":3000,"id":2,"name":"سعيد","profit_share":406,)"
            R"("share_bps":4000,"withdrawals":200}],"retained_profit":1015,"returned_items":7,)"
            R"("salaries_owed":40,"stock":2940,"stock_deficit":8,"stock_results":-15,"stock_revaluation":-18,)"
            R"("suppliers_owe":25,"suppliers_owed":50,"total":3810,"treasury":100,)"
            R"("treasury_adjustments":16,"unexplained":0,"withdrawals":200},)"
            R"("partners":[{"capital":500000,"id":2,"name":"سعيد","note":"","phone":"",)"
            R"("share_bps":4000,"withdrawals":20000}],"to":"2026-03-31"})");
  // None of these carries a hidden key: a cashier gets the same members.
  EXPECT_EQ(redact::strip_json(answer.dump()), answer.dump());
}

TEST(PartnerForms, DunningLettersDueListAndSentLetter) {
  // The copy changes just the channel and the two response fields, so any other difference between
  // the two letters in the literal would come from the writer.
  dunning::Letter answered = letter();
  answered.channel = dunning::Channel::Whatsapp;
  answered.response = "هدفع الأسبوع الجاي";
  answered.response_at = "2026-03-02T10:00:00.000Z";
  // Both letters have id 3 and both are listed: the array follows the vector and merges nothing.
  // The channel enum is written as a lower-case word, print or whatsapp.
  EXPECT_EQ(routes::letters_json({letter(), answered}).dump(),
            R"([{"id":3,"customer_id":11,"customer_name":"منى","level":1,"balance":90000,)"
            R"("oldest_days":40,"fee":0,"text":"يا منى","channel":"print","user_name":"مها",)"
            R"("sent_at":"2026-03-01T10:00:00.000Z","response":"","response_at":null},)"
            R"({"id":3,"customer_id":11,"customer_name":"منى","level":1,"balance":90000,)"
            R"("oldest_days":40,"fee":0,"text":"يا منى","channel":"whatsapp","user_name":"مها",)"
            R"("sent_at":"2026-03-01T10:00:00.000Z","response":"هدفع الأسبوع الجاي",)"
            R"("response_at":"2026-03-02T10:00:00.000Z"}])");

  // The last letter has the level just reached: nothing due, still listed.
  std::vector<dunning::Level> levels{{.days = 30, .fee = 0, .text = "أ"},
                                     {.days = 60, .fee = 500, .text = "ب"},
                                     {.days = 90, .fee = 1000, .text = "ج"}};
  // Having a limit on the second customer puts a null and a number for credit_limit in the same
  // answer.
  customers::Customer limited = customer();
  limited.credit_limit = 100000;
  // Levels count from 1 in the order of the list. At 40 days the first customer has passed 30 but
  // not 60, so level 1 is reached. At 65 days the second has passed 60 but not 90, so level 2 is
  // reached, and with no earlier letter it is also the one due. These values are filled in by
  // hand; the JSON form has to carry them as given.
  std::vector<dunning::DueCustomer> rows{
      {.customer = customer(), .oldest_days = 40, .reached = 1, .due = std::nullopt,
       .last = letter()},
      {.customer = limited, .oldest_days = 65, .reached = 2, .due = 2, .last = std::nullopt}};
  // The customer and the last letter are objects inside a row, and their keys are sorted too,
  // unlike the direct letters above. An absent due or last stays in the row as null.
  EXPECT_EQ(routes::due_answer_json(levels, rows).dump(),
            R"({"levels":[{"days":30,"fee":0,"text":"أ"},{"days":60,"fee":500,"text":"ب"},)"
            R"({"days":90,"fee":1000,"text":"ج"}],"rows":[{"customer":{"balance":90000,)"
            R"("created_at":"2026-01-01T09:00:00.000Z","credit_limit":null,"id":11,"name":"منى",)"
            R"("note":"","phone":"01012345678","price_tier":"retail"},"due":null,"last":)"
            R"({"balance":90000,"channel":"print","customer_id":11,"customer_name":"منى",)"
            R"("fee":0,"id":3,"level":1,"oldest_days":40,"response":"","response_at":null,)"
            R"("sent_at":"2026-03-01T10:00:00.000Z","text":"يا منى","user_name":"مها"},)"
            R"("oldest_days":40,"reached":1},{"customer":{"balance":90000,)"
            R"("created_at":"2026-01-01T09:00:00.000Z","credit_limit":100000,"id":11,)"
            R"("name":"منى","note":"","phone":"01012345678","price_tier":"retail"},"due":2,)"
            R"("last":null,"oldest_days":65,"reached":2}]})");
  // Index 1 is the second level, the 60-day one. Its keys read days, fee, text in the declared
  // order and in byte order alike, so the text equals the one inside the due answer.
  EXPECT_EQ(routes::levels_json(levels)[1].dump(), R"({"days":60,"fee":500,"text":"ب"})");
  EXPECT_EQ(routes::customer_json(limited).dump(),
            R"({"id":11,"name":"منى","phone":"01012345678","credit_limit":100000,"note":"",)"
            R"("price_tier":"retail","balance":90000,"created_at":"2026-01-01T09:00:00.000Z"})");
  // Here the two orders do differ: the direct form begins with level, where byte order would begin
  // with fee.
  EXPECT_EQ(routes::letter_preview_json({.level = 2, .fee = 500, .text = "نص"}).dump(),
            R"({"level":2,"fee":500,"text":"نص"})");

  dunning::SentLetter printed{.letter = letter(), .whatsapp = std::nullopt};
  // The link is optional, so a printed letter and one sent by WhatsApp cover both states. The
  // link's number has the country code, unlike the customer's phone in the fixture.
  dunning::SentLetter sent{.letter = answered,
                           .whatsapp = messaging::WhatsappLink{
                               .number = "201012345678", .text = "يا منى",
                               .url = "https://wa.me/201012345678?text=%D9%8A%D8%A7"}};
  EXPECT_EQ(routes::sent_letter_json(printed)["whatsapp"].dump(), "null");
  auto with_link = routes::sent_letter_json(sent);
  // An ordered_json object iterates in insertion order, so begin() is the member written first.
  // The letter's own text is already checked above and is not repeated.
  EXPECT_EQ(with_link.begin().key(), "letter");
  // Percent signs and slashes pass through dump() as they are, so the address stays usable without
  // further decoding.
  EXPECT_EQ(with_link["whatsapp"].dump(),
            R"({"number":"201012345678","text":"يا منى",)"
            R"("url":"https://wa.me/201012345678?text=%D9%8A%D8%A7"})");
}

TEST(PartnerForms, PurchaseOrdersAndTheirUnitCostForOthers) {
  // A draft leaves its three optional fields unset, and each must appear as null. Having no lines
  // is not an absent value: it is written as an empty array.
  purchase_orders::PurchaseOrder empty{
      .id = 4, .number = 12, .supplier_id = 3, .supplier_name = "شركة النور",
      .supplier_phone = "0223456789", .status = "draft", .expected_date = std::nullopt,
      .total = 0, .note = "", .purchase_id = std::nullopt, .purchase_number = std::nullopt,
      .created_by = "مها", .created_at = "2026-03-01T10:00:00.000Z", .lines = {}};
  // The received order starts as a copy, so the fields not set below stay equal to the draft's in
  // both literals.
  purchase_orders::PurchaseOrder received = empty;
  received.status = "received";
  received.expected_date = "2026-03-05";
  received.purchase_id = 77;
  received.purchase_number = 1001;
  received.total = 3000;
  // Two pieces at 1500 make the line's 3000, which is also the order total set above.
  received.lines = {{.id = 1, .variant_id = 9, .description = "روج أحمر", .qty = 2,
                     .unit_cost = 1500, .total = 3000}};
  // This literal is used twice: as the text the direct form must give, and further down as the
  // input of strip_json. The stripped text shows that the removal reaches objects inside an array,
  // since unit_cost sits in a line and not at the top.
  const char* want_received =
      R"({"id":4,"number":12,"supplier_id":3,"supplier_name":"شركة النور",)"
      R"("supplier_phone":"0223456789","status":"received","expected_date":"2026-03-05",)"
      R"("total":3000,"note":"","purchase_id":77,"purchase_number":1001,"created_by":"مها",)"
      R"("created_at":"2026-03-01T10:00:00.000Z","lines":[{"id":1,"variant_id":9,)"
      R"("description":"روج أحمر","qty":2,"unit_cost":1500,"total":3000}]})";
  EXPECT_EQ(routes::purchase_order_json(received).dump(), want_received);
  EXPECT_EQ(routes::purchase_orders_json({empty}).dump(),
            R"([{"id":4,"number":12,"supplier_id":3,"supplier_name":"شركة النور",)"
            R"("supplier_phone":"0223456789","status":"draft","expected_date":null,"total":0,)"
            R"("note":"","purchase_id":null,"purchase_number":null,"created_by":"مها",)"
            R"("created_at":"2026-03-01T10:00:00.000Z","lines":[]}])");

  // Everyone but the owner: sorted, and each line without its unit cost.
  EXPECT_EQ(redact::strip_json(want_received),
            R"({"created_at":"2026-03-01T10:00:00.000Z","created_by":"مها",)"
            R"("expected_date":"2026-03-05","id":4,"lines":[{"description":"روج أحمر","id":1,)"
            R"("qty":2,"total":3000,"variant_id":9}],"note":"","number":12,"purchase_id":77,)"
            R"("purchase_number":1001,"status":"received","supplier_id":3,)"
            R"("supplier_name":"شركة النور","supplier_phone":"0223456789","total":3000})");
}

TEST(PartnerForms, ImportedSheetValues) {
  // The whole part of -2.5 is -2, cut towards zero and not rounded down to -3. The raw text and
  // the fractional flag keep what the whole part drops.
  legacy::LegacyQuantity q{.raw = "-2.5", .whole = -2, .fractional = true, .negative = true};
  EXPECT_EQ(routes::legacy_quantity_json(q).dump(),
            R"({"raw":"-2.5","whole":-2,"fractional":true,"negative":true})");
  EXPECT_EQ(routes::serialize_legacy_quantity(q).dump(),
            R"({"fractional":true,"negative":true,"raw":"-2.5","whole":-2})");
  // A cell becomes a two-item array and not an object, so position carries the meaning: column
  // first, then the text as it stood in the sheet. The cells keep their order.
  EXPECT_EQ(routes::serialize_unreadable({{.column = "quantity", .text = "كتير"},
                                          {.column = "expiry", .text = "13/13"}})
                .dump(),
            R"([["quantity","كتير"],["expiry","13/13"]])");
  // dump() puts quotes round a string, so a direction gives "we_owe" with its quotes, while the
  // absent one below gives a bare null.
  EXPECT_EQ(routes::balance_direction_json(legacy::BalanceDirection::WeOwe).dump(), R"("we_owe")");
  EXPECT_EQ(routes::balance_direction_json(legacy::BalanceDirection::OwesUs).dump(),
            R"("owes_us")");
  EXPECT_EQ(routes::balance_direction_json(std::nullopt).dump(), "null");
}

}  // namespace
}  // namespace tarvo::api
