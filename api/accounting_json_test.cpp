// The accounting, cost-centre and tax forms: every key every time, nulls
// for absent values, enumeration words, declared order for direct answers,
// byte order for the settings answer, and gross profit hidden from
// everyone but the owner.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/accounting_json.h"
#include "api/frame/redact.h"

namespace tarvo::api {
namespace accounting_json_test {

using namespace std::chrono;

// A top group: no parent and no system key, so both optional fields must come out as null. The
// initialisers follow the order of the struct's fields, as C++ demands of designated ones.
ledger::Account group_account() {
  return {.id = 1, .code = "1", .name = "الأصول", .kind = ledger::AccountKind::Asset,
          .parent_id = std::nullopt, .is_group = true, .system_key = std::nullopt,
          .active = true, .balance = 150000};
}
// The counterpart of the group: both optional fields are set, while active is false and the
// balance is 0. A form that skipped false or zero values would fail on it.
ledger::Account treasury_account() {
  return {.id = 7, .code = "11001", .name = "الخزنة", .kind = ledger::AccountKind::Asset,
          .parent_id = 1, .is_group = false, .system_key = "treasury", .active = false,
          .balance = 0};
}

// As bare as an entry gets here: a null source beside an empty memo shows that an absent value and
// an empty string stay apart.
ledger::JournalEntry manual_entry() {
  return {.id = 3, .number = "JV-2026-000001", .date = "2026-03-01",
          .kind = ledger::JournalKind::Manual, .status = ledger::JournalStatus::Draft,
          .source = std::nullopt, .memo = "", .total = 0, .reversed_by = std::nullopt,
          .reverses_id = std::nullopt};
}
// Its reverses_id of 4 points at the automatic entry built in the first test. The number has seven
// digits after the year where the others have six, so it must be copied as it stands and not cut
// or padded.
ledger::JournalEntry reversal_entry() {
  return {.id = 9, .number = "JV-2026-1234567", .date = "2026-03-02",
          .kind = ledger::JournalKind::Reversal, .status = ledger::JournalStatus::Posted,
          .source = std::nullopt, .memo = "عكس", .total = 500, .reversed_by = std::nullopt,
          .reverses_id = 4};
}

// Builds one record for each form and compares the whole text of its JSON. A missing key, an extra
// one or a changed order therefore fails, not just a wrong value.
TEST(AccountingForms, DirectFormsKeepDeclaredOrderNullsAndWords) {
  // The other end of the reversal: reversed_by is 9, the id of reversal_entry(), and its own
  // reverses_id is empty. It is also the entry here that has a source.
  ledger::JournalEntry autoe{.id = 4, .number = "JV-2026-000002", .date = "2026-03-01",
                             .kind = ledger::JournalKind::Auto,
                             .status = ledger::JournalStatus::Posted, .source = "invoice:12",
                             .memo = "فاتورة", .total = 500, .reversed_by = 9,
                             .reverses_id = std::nullopt};
  // The two lines balance, 500 debit against 500 credit. One has no cost centre and the other has
  // centre 2, so both null and a number are seen in the same field.
  ledger::JournalEntryDetail detail{
      .entry = reversal_entry(),
      .lines = {{.id = 20, .account_id = 7, .account_code = "11001", .account_name = "الخزنة",
                 .debit = 500, .credit = 0, .memo = "", .cost_center_id = std::nullopt},
                {.id = 21, .account_id = 8, .account_code = "41001", .account_name = "المبيعات",
                 .debit = 0, .credit = 500, .memo = "م", .cost_center_id = 2}},
      .created_by_name = "البرنامج",
      .created_at = "2026-03-02T10:00:00.000Z"};
  // The stats disagree with the items on purpose of the check: neither item is manual or a draft,
  // yet manual is 2 and drafts is 1. They pass only if the form copies them and counts nothing.
  ledger::JournalPage page{.items = {reversal_entry(), autoe},
                           .total = 2, .page = 1, .per_page = 50,
                           .stats = {.posted = 2, .drafts = 1, .manual = 2, .total_debit = 1000}};
  // The row closes at 0 + 0 - 500 = -500, while closing_credit holds the same sum as a positive
  // 500. The sign belongs to the row and the side to the totals.
  ledger::TrialBalance tb{
      .from = "2026-01-01", .to = "2026-03-31",
      .rows = {{.account_id = 8, .code = "41001", .name = "المبيعات",
                .kind = ledger::AccountKind::Revenue, .opening = 0, .debit = 0, .credit = 500,
                .closing = -500}},
      .total_debit = 0, .total_credit = 500, .closing_debit = 0, .closing_credit = 500};
  // A negative revenue line, to show that the sign survives in the statement.
  ledger::StatementLine sales{.account_id = 8, .code = "41001", .name = "المبيعات", .amount = -20};
  // The figures follow from each other: net sales of -20 less a cost of 10 gives -30, and with no
  // other income or expenses the net profit is -30 too. The two empty lists must appear as [].
  ledger::IncomeStatement is{.from = "2026-01-01", .to = "2026-03-31", .revenue = {sales},
                             .net_sales = -20, .cogs = 10, .gross_profit = -30,
                             .other_income = {}, .expenses = {}, .total_expenses = 0,
                             .net_profit = -30};
  // Both sides come to 100: the assets on one, and no liabilities plus profits of 70 and 30 on the
  // other. The equity list is empty, so total_equity here rests on the profits alone.
  ledger::BalanceSheet bs{.as_of = "2026-03-31", .fiscal_year_start = "2026-01-01",
                          .assets = {{.account_id = 7, .code = "11001", .name = "الخزنة",
                                      .amount = 100}},
                          .total_assets = 100, .liabilities = {}, .total_liabilities = 0,
                          .equity = {}, .current_profit = 70, .prior_profit = 30,
                          .total_equity = 100};
  // A period without lines closes where it opened, at -5. The totals are given by position as
  // debit, credit and closing. The next key is not set, so it must come out as null.
  ledger::AccountLedgerPage empty_ledger{.account = treasury_account(), .from = "2026-03-01",
                                         .to = "2026-03-31", .opening = -5, .lines = {},
                                         .totals = ledger::LedgerTotals{0, 0, -5}};
  // Starts as a copy, so only what makes a page a later one differs: its opening, the totals, the
  // lines and the next key.
  ledger::AccountLedgerPage later_page = empty_ledger;
  later_page.opening = 10;
  // Clearing this one optional must turn three keys to null: debit, credit and closing.
  later_page.totals = std::nullopt;
  // The balance runs on from the page's opening: 10 + 500 = 510. The line id 31 is set here but
  // must not show in the line's own JSON.
  later_page.lines = {{.entry_id = 9, .line_id = 31, .number = "JV-2026-000009", .date = "2026-03-02",
                       .memo = "عكس", .debit = 500, .credit = 0, .balance = 510}};
  // Made of the date, entry id and line id of the last line above, and expected in the answer as
  // "2026-03-02.9.31".
  later_page.next = ledger::LedgerKey{"2026-03-02", 9, 31};
  // The opening of 1000 plus the one movement of 700 gives the closing of 1700. Two of the three
  // sections are empty and must still be written.
  ledger::CashFlowStatement cf{
      .from = "2026-03-01", .to = "2026-03-31", .opening = 1000,
      .sections = {{.key = "operating", .lines = {{.label = "مبيعات", .amount = 700}}, .total = 700},
                   {.key = "investing", .lines = {}, .total = 0},
                   {.key = "financing", .lines = {}, .total = 0}},
      .net_change = 700, .closing = 1700};
  // With no lock date, locked_through has to be null and not left out.
  ledger::AccountingSettings never_closed{.locked_through = std::nullopt,
                                          .fiscal_start_month = 7,
                                          .expense_map = {{.category = "إيجار", .account_id = 51}}};
  // The same settings with only the lock date set, so the two cases differ in that one value.
  ledger::AccountingSettings closed = never_closed;
  closed.locked_through = "2026-06-30";

  // Each row holds a label, the JSON and the text expected. The forms are all called while this
  // array is built, before the first comparison. Neighbouring raw strings join into one literal,
  // so the line breaks between them are not part of the text.
  const struct {
    const char* what;
    nlohmann::ordered_json got;
    const char* want;
  } cases[] = {
      {"account list: group with its sum, nulls for a top group",
       routes::accounts_json({group_account(), treasury_account()}),
       R"([{"id":1,"code":"1","name":"الأصول","kind":"asset","parent_id":null,"is_group":true,)"
       R"("system_key":null,"active":true,"balance":150000},)"
       R"({"id":7,"code":"11001","name":"الخزنة","kind":"asset","parent_id":1,"is_group":false,)"
       R"("system_key":"treasury","active":false,"balance":0}])"},
      {"manual entry without lines",
       routes::journal_entry_json(manual_entry()),
       R"({"id":3,"number":"JV-2026-000001","date":"2026-03-01","kind":"manual","status":"draft",)"
       R"("source":null,"memo":"","total":0,"reversed_by":null,"reverses_id":null})"},
      {"entry detail with debit line first",
       routes::journal_entry_detail_json(detail),
       R"({"entry":{"id":9,"number":"JV-2026-1234567","date":"2026-03-02","kind":"reversal",)"
       R"("status":"posted","source":null,"memo":"عكس","total":500,"reversed_by":null,)"
       R"("reverses_id":4},"lines":[{"id":20,"account_id":7,"account_code":"11001",)"
       R"("account_name":"الخزنة","debit":500,"credit":0,"memo":"","cost_center_id":null},)"
       R"({"id":21,"account_id":8,"account_code":"41001","account_name":"المبيعات","debit":0,)"
       R"("credit":500,"memo":"م","cost_center_id":2}],"created_by_name":"البرنامج",)"
       R"("created_at":"2026-03-02T10:00:00.000Z"})"},
      {"journal page with stats last",
       routes::journal_page_json(page),
       R"({"items":[{"id":9,"number":"JV-2026-1234567","date":"2026-03-02","kind":"reversal",)"
       R"("status":"posted","source":null,"memo":"عكس","total":500,"reversed_by":null,)"
       R"("reverses_id":4},{"id":4,"number":"JV-2026-000002","date":"2026-03-01","kind":"auto",)"
       R"("status":"posted","source":"invoice:12","memo":"فاتورة","total":500,"reversed_by":9,)"
       R"("reverses_id":null}],"total":2,"page":1,"per_page":50,)"
       R"("stats":{"posted":2,"drafts":1,"manual":2,"total_debit":1000}})"},
      {"trial balance",
       routes::trial_balance_json(tb),
       R"({"from":"2026-01-01","to":"2026-03-31","rows":[{"account_id":8,"code":"41001",)"
       R"("name":"المبيعات","kind":"revenue","opening":0,"debit":0,"credit":500,"closing":-500}],)"
       R"("total_debit":0,"total_credit":500,"closing_debit":0,"closing_credit":500})"},
      {"income statement with a negative revenue line",
       routes::income_statement_json(is),
       R"({"from":"2026-01-01","to":"2026-03-31","revenue":[{"account_id":8,"code":"41001",)"
       R"("name":"المبيعات","amount":-20}],"net_sales":-20,"cogs":10,"gross_profit":-30,)"
       R"("other_income":[],"expenses":[],"total_expenses":0,"net_profit":-30})"},
      {"balance sheet",
       routes::balance_sheet_json(bs),
       R"({"as_of":"2026-03-31","fiscal_year_start":"2026-01-01","assets":[{"account_id":7,)"
       R"("code":"11001","name":"الخزنة","amount":100}],"total_assets":100,"liabilities":[],)"
       R"("total_liabilities":0,"equity":[],"current_profit":70,"prior_profit":30,)"
       R"("total_equity":100})"},
      {"ledger's only page: the period's sums, no next",
       routes::account_ledger_page_json(empty_ledger),
       R"({"account":{"id":7,"code":"11001","name":"الخزنة","kind":"asset","parent_id":1,)"
       R"("is_group":false,"system_key":"treasury","active":false,"balance":0},)"
       R"("from":"2026-03-01","to":"2026-03-31","opening":-5,"lines":[],"debit":0,"credit":0,)"
       R"("closing":-5,"next":null})"},
      {"ledger's later page: no sums, the key of its last line",
       routes::account_ledger_page_json(later_page),
       R"({"account":{"id":7,"code":"11001","name":"الخزنة","kind":"asset","parent_id":1,)"
       R"("is_group":false,"system_key":"treasury","active":false,"balance":0},)"
       R"("from":"2026-03-01","to":"2026-03-31","opening":10,"lines":[{"entry_id":9,)"
       R"("number":"JV-2026-000009","date":"2026-03-02","memo":"عكس","debit":500,"credit":0,)"
       R"("balance":510}],"debit":null,"credit":null,"closing":null,"next":"2026-03-02.9.31"})"},
      {"cash flow, three sections even when empty",
       routes::cash_flow_json(cf),
       R"({"from":"2026-03-01","to":"2026-03-31","opening":1000,"sections":[{"key":"operating",)"
       R"("lines":[{"label":"مبيعات","amount":700}],"total":700},{"key":"investing","lines":[],)"
       R"("total":0},{"key":"financing","lines":[],"total":0}],"net_change":700,"closing":1700})"},
      {"settings never closed", routes::accounting_settings_json(never_closed),
       R"({"locked_through":null,"fiscal_start_month":7,)"
       R"("expense_map":[{"category":"إيجار","account_id":51}]})"},
      {"settings closed", routes::accounting_settings_json(closed),
       R"({"locked_through":"2026-06-30","fiscal_start_month":7,)"
       R"("expense_map":[{"category":"إيجار","account_id":51}]})"},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the label tells which one failed.
  // dump() without arguments gives compact text and leaves the Arabic letters as UTF-8, which is
  // why they can stand unescaped in the expected strings.
  for (const auto& c : cases) EXPECT_EQ(c.got.dump(), c.want) << c.what;
}

// Covers both directions of the page key: what ledger_key_text writes must be read back unchanged,
// and malformed text must give nullopt.
TEST(AccountingForms, LedgerKeyReadsBackOnlyWhatAPageGives) {
  const ledger::LedgerKey key{"2026-03-02", 9, 31};
  EXPECT_EQ(routes::parse_ledger_key(routes::ledger_key_text(key)), key);
  // Zero is a valid number for both ids; only an empty part is refused, not a small value.
  EXPECT_EQ(routes::parse_ledger_key("2026-03-02.0.0"), (ledger::LedgerKey{"2026-03-02", 0, 0}));
  // The texts fail at different steps. The first three lack a dot; the next two have an empty
  // number. Then come a day that does not exist, a date shorter than ten characters and a minus
  // sign. A third dot and a letter both fail as non-digits in the last part, and the final text
  // has a number longer than 18 digits.
  for (const char* bad : {"", "2026-03-02", "2026-03-02.9", "2026-03-02.9.", "2026-03-02..31",
                          "2026-02-30.9.31", "2026-3-2.9.31", "2026-03-02.-9.31", "2026-03-02.9.31.4",
                          "2026-03-02.9.3x", "2026-03-02.9999999999999999999.1"})
    EXPECT_EQ(routes::parse_ledger_key(bad), std::nullopt) << bad;
}

TEST(AccountingForms, SettingsAnswerIsSortedAndTakesTheFiscalYearOfToday) {
  // The mapping names its category first, yet the answer must show account_id first: the sorting
  // has to reach the nested rows as well as the outer object.
  ledger::AccountingSettings s{.locked_through = std::nullopt, .fiscal_start_month = 7,
                               .expense_map = {{.category = "إيجار", .account_id = 51}}};
  // Before July the fiscal year began in July of the year before.
  EXPECT_EQ(routes::accounting_settings_answer_json(s, 2026y / March / 5).dump(),
            R"({"fiscal_year_start":"2025-07-01","settings":{"expense_map":)"
            R"([{"account_id":51,"category":"إيجار"}],"fiscal_start_month":7,)"
            R"("locked_through":null},"this_year":2026})");
  // The first day of July already belongs to the new fiscal year, so the start is that same day.
  // Only this key is compared, as the full text was checked just above.
  EXPECT_EQ(routes::accounting_settings_answer_json(s, 2026y / July / 1)["fiscal_year_start"],
            "2026-07-01");
}

TEST(AccountingForms, CostCentresReportAndTax) {
  // The two centres differ in both flags, so a form that mixed up active and is_default with a
  // constant would not match both.
  cost_centers::CostCenter shop{.id = 1, .name = "المحل", .active = true, .is_default = true};
  cost_centers::CostCenter car{.id = 2, .name = "العربية", .active = false, .is_default = false};
  // The items use four different kinds, so the word for each is checked. Their amounts add up to
  // the row, 300 + 200 + 5 + 1 = 506, and the report's total is the same because it has one row.
  cost_centers::CenterReport report{
      .from = "2026-03-01", .to = "2026-03-31",
      .rows = {{.center = shop,
                .items = {{.kind = cost_centers::ReportItemKind::Expense, .label = "إيجار",
                           .amount = 300},
                          {.kind = cost_centers::ReportItemKind::Salaries, .label = "المرتبات",
                           .amount = 200},
                          {.kind = cost_centers::ReportItemKind::Manual, .label = "صيانة",
                           .amount = 5},
                          {.kind = cost_centers::ReportItemKind::Assets, .label = "إهلاك الأصول",
                           .amount = 1}},
                .total = 506}},
      .total = 506};
  // One category has no rate and the other a rate of 0, which must come out as null and 0. Their
  // ids are 4 and then 2, so the list has to keep the order it was given.
  tax::TaxSetup setup{.enabled = true, .registration_number = "123-456",
                      .default_rate_bps = 1400,
                      .categories = {{.id = 4, .name = "عطور", .rate_bps = std::nullopt},
                                     {.id = 2, .name = "مكياج", .rate_bps = 0}}};
  // With a single row, the estimate's net sales and tax equal those of the row.
  tax::TaxEstimate estimate{.from = "2026-03-01", .to = "2026-03-31",
                            .rows = {{.category = "عطور", .net_sales = 11400, .rate_bps = 1400,
                                      .tax = 1400}},
                            .net_sales = 11400, .tax = 1400};
  EXPECT_EQ(routes::cost_centers_json({shop, car}).dump(),
            R"([{"id":1,"name":"المحل","active":true,"is_default":true},)"
            R"({"id":2,"name":"العربية","active":false,"is_default":false}])");
  // The centre appears inside the row with all its fields, just as it does in the list of centres.
  EXPECT_EQ(routes::center_report_json(report).dump(),
            R"({"from":"2026-03-01","to":"2026-03-31","rows":[{"center":{"id":1,"name":"المحل",)"
            R"("active":true,"is_default":true},"items":[{"kind":"expense","label":"إيجار",)"
            R"("amount":300},{"kind":"salaries","label":"المرتبات","amount":200},)"
            R"({"kind":"manual","label":"صيانة","amount":5},{"kind":"assets",)"
            R"("label":"إهلاك الأصول","amount":1}],"total":506}],"total":506})");
  EXPECT_EQ(routes::tax_setup_json(setup).dump(),
            R"({"enabled":true,"registration_number":"123-456","default_rate_bps":1400,)"
            R"("categories":[{"id":4,"name":"عطور","rate_bps":null},)"
            R"({"id":2,"name":"مكياج","rate_bps":0}]})");
  EXPECT_EQ(routes::tax_estimate_json(estimate).dump(),
            R"({"from":"2026-03-01","to":"2026-03-31","rows":[{"category":"عطور",)"
            R"("net_sales":11400,"rate_bps":1400,"tax":1400}],"net_sales":11400,"tax":1400})");
}

TEST(AccountingForms, FixedAssetsInDeclaredOrderWithNulls) {
  // The money agrees: 120000 over 12 months is 10000 a month, and one month taken off leaves
  // 110000. The status does not follow from these figures, so its word can come only from the
  // enumerator. The three empty optionals must be null beside two notes that are empty strings.
  fixed_assets::FixedAsset a{.id = 4, .name = "كاشير", .category = "devices",
                             .purchase_date = "2026-01-31", .cost = 120000, .salvage = 0,
                             .life_months = 12, .source = "treasury", .cost_center_id = std::nullopt,
                             .note = "", .disposed_on = std::nullopt,
                             .disposal_proceeds = std::nullopt, .disposal_note = "",
                             .depreciated = 10000, .book_value = 110000, .monthly = 10000,
                             .status = fixed_assets::AssetStatus::FullyDepreciated};
  EXPECT_EQ(routes::fixed_asset_json(a).dump(),
            R"({"id":4,"name":"كاشير","category":"devices","purchase_date":"2026-01-31",)"
            R"("cost":120000,"salvage":0,"life_months":12,"source":"treasury","cost_center_id":null,)"
            R"("note":"","disposed_on":null,"disposal_proceeds":null,"disposal_note":"",)"
            R"("depreciated":10000,"book_value":110000,"monthly":10000,"status":"fully_depreciated"})");
  // The row is filled by position: month end, amount, accumulated, book value and posted. It is
  // the first month's charge, so amount and accumulated are the same.
  fixed_assets::AssetDetail d{a, {{"2026-02-28", 10000, 10000, 110000, true}}};
  auto detail = routes::fixed_asset_detail_json(d);
  // Only the schedule is compared here, because the asset's own form was checked above.
  EXPECT_EQ(detail["schedule"].dump(),
            R"([{"month_end":"2026-02-28","amount":10000,"accumulated":10000,"book_value":110000,"posted":true}])");
  // The three sums are given by position as cost, depreciated and book value.
  fixed_assets::AssetList l{{a}, 120000, 10000, 110000};
  auto list = routes::fixed_asset_list_json(l).dump();
  // Looks only at the end of the text: the closing bracket of the items, then the sums in their
  // order. The whole text is printed if it fails.
  EXPECT_TRUE(list.ends_with(R"(],"cost":120000,"depreciated":10000,"book_value":110000})")) << list;
}

TEST(AccountingForms, OnlyGrossProfitIsHiddenFromOthers) {
  // Gross profit is 100 - 60 = 40, and net profit is 40 as well. The second must stay while the
  // first goes, so the value alone cannot decide what is hidden.
  ledger::IncomeStatement is{.from = "2026-01-01", .to = "2026-01-31", .revenue = {},
                             .net_sales = 100, .cogs = 60, .gross_profit = 40,
                             .other_income = {}, .expenses = {}, .total_expenses = 0,
                             .net_profit = 40};
  // strip_json works on the finished text, so the form is dumped first, as it would be for an
  // answer.
  auto redacted = redact::strip_json(routes::income_statement_json(is).dump());
  // ASSERT and not EXPECT, because the next line dereferences the result and must not run without
  // one.
  ASSERT_TRUE(redacted);
  // The keys are in byte order here, although the form wrote them in declared order: the stripped
  // text comes back sorted. Everything but gross_profit is still present.
  EXPECT_EQ(*redacted,
            R"({"cogs":60,"expenses":[],"from":"2026-01-01","net_profit":40,"net_sales":100,)"
            R"("other_income":[],"revenue":[],"to":"2026-01-31","total_expenses":0})");
  // The other statements carry no hidden key: a cashier sees them whole.
  for (const auto& form :
       {routes::account_json(treasury_account()), routes::journal_entry_json(reversal_entry())}) {
    auto r = redact::strip_json(form.dump());
    ASSERT_TRUE(r);
    // The form is parsed into plain json and dumped again to sort its keys. Compared with the
    // unsorted text, the result would differ by order alone, even with nothing removed.
    EXPECT_EQ(*r, nlohmann::json::parse(form.dump()).dump());
  }
}

}  // namespace
}  // namespace tarvo::api
