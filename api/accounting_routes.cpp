/*
 * Answers the HTTP requests under /api/accounting for the chart of accounts, the journal, the
 * statements and the settings. Each handler takes the session's user first, then the id, query or
 * body its path needs, and only then works on the database. Changes go through c.run; reads go
 * through c.read, or through c.read_after when the books must be brought up to date beforehand.
 * The ledger's result then passes through the forms in accounting_json.h to become the reply.
 * router() ties each path and method to its handler.
 */
#include "api/accounting_routes.h"

#include <nlohmann/json.hpp>

#include "api/accounting_json.h"
#include "api/ledger_check.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/books/ledger.h"
#include "core/books/settings_save.h"
#include "core/books/statements.h"
#include "core/shop/rights.h"

namespace tarvo::api::accounting_routes {
namespace {

using nlohmann::json;

// The books are brought up to date (a long list in parts, the rest under
// the read's hold), then read on a reader.
std::function<Status(Db&)> books_of(const AppState& state, const Actor& user) {
  // Gives back a step to run, not a result: read_after receives it together with the read that is
  // to follow.
  return ledger_check::books_read(state, user);
}

// ---- Inputs -------------------------------------------------------------------

const input::RecordDesc kAccountInput{
    "AccountInput",
    {input::field<&ledger::AccountInput::parent_id>("parent_id", input::optional),
     input::field<&ledger::AccountInput::name>("name", input::required),
     input::field<&ledger::AccountInput::code>("code", input::defaulted),
     input::field<&ledger::AccountInput::is_group>("is_group", input::defaulted)}};

// Only the name and the active flag can be sent for an existing account; its code, parent and
// group flag are accepted only when it is added.
const input::RecordDesc kAccountUpdate{
    "AccountUpdate",
    {input::field<&ledger::AccountUpdate::name>("name", input::required),
     input::field<&ledger::AccountUpdate::active>("active", input::required)}};

const input::RecordDesc kJournalListQuery{
    "JournalListQuery",
    {input::field<&ledger::JournalQuery::from>("from", input::optional),
     input::field<&ledger::JournalQuery::to>("to", input::optional),
     input::field<&ledger::JournalQuery::filter>("filter", input::optional),
     input::field<&ledger::JournalQuery::q>("q", input::optional),
     input::field<&ledger::JournalQuery::page>("page", input::optional)}};

// Stands before kManualEntryInput, which takes it as the description of each element of "lines".
// Objects at this level are initialised from top to bottom, so the order matters.
const input::RecordDesc kManualLine{
    "ManualLine",
    {input::field<&ledger::ManualLine::account_id>("account_id", input::optional),
     input::field<&ledger::ManualLine::cost_center_id>("cost_center_id", input::defaulted),
     input::field<&ledger::ManualLine::debit>("debit", input::defaulted),
     input::field<&ledger::ManualLine::credit>("credit", input::defaulted),
     input::field<&ledger::ManualLine::memo>("memo", input::defaulted)}};

// Used for both creating and updating an entry, so a field added here is accepted by both
// requests.
const input::RecordDesc kManualEntryInput{
    "ManualEntryInput",
    {input::field<&ledger::ManualEntryInput::date>("date", input::required),
     input::field<&ledger::ManualEntryInput::memo>("memo", input::required),
     input::field<&ledger::ManualEntryInput::lines>("lines", input::required, kManualLine),
     input::field<&ledger::ManualEntryInput::post>("post", input::defaulted)}};

// Has to stay above kSettingsInput for the same reason: it describes the elements of expense_map.
const input::RecordDesc kExpenseMapping{
    "ExpenseMapping",
    {input::field<&ledger::ExpenseMapping::category>("category", input::required),
     input::field<&ledger::ExpenseMapping::account_id>("account_id", input::required)}};

const input::RecordDesc kSettingsInput{
    "AccountingSettingsInput",
    {input::field<&ledger::AccountingSettingsInput::locked_through>("locked_through",
                                                                    input::defaulted),
     input::field<&ledger::AccountingSettingsInput::fiscal_start_month>("fiscal_start_month",
                                                                        input::required),
     input::field<&ledger::AccountingSettingsInput::expense_map>("expense_map", input::defaulted,
                                                                 kExpenseMapping)}};


// ---- Chart of accounts ------------------------------------------------------

Reply list_accounts(Ctx& c) {
  TAKE(auto user, c.session());
  // The chart carries balances, so the books are brought up to date before it is read.
  TAKE(auto chart, c.read_after(books_of(c.state, user), [&](Db& db) { return ledger::list_accounts(db, user); }));
  return json_reply(routes::accounts_json(chart));
}

Reply add_account(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ledger::AccountInput>(kAccountInput));
  TAKE(auto a, c.run([&](Db& db) { return ledger::add_account(db, user, in); }));
  return json_reply(routes::account_json(a));
}

Reply update_account(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<ledger::AccountUpdate>(kAccountUpdate));
  // Answers with the account as the ledger returns it after the change, so the client need not ask
  // again.
  TAKE(auto a, c.run([&](Db& db) { return ledger::update_account(db, user, id, in); }));
  return json_reply(routes::account_json(a));
}

// ---- Journal ------------------------------------------------------------------

Reply list_journal(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<ledger::JournalQuery>(kJournalListQuery));
  // The page's stats and totals depend on what has been booked, hence the step before the read.
  TAKE(auto page, c.read_after(books_of(c.state, user), [&](Db& db) { return ledger::list_entries(db, user, q); }));
  return json_reply(routes::journal_page_json(page));
}

Reply get_journal_entry(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // A plain read, without the step that brings the books up to date: the entry is fetched by its
  // id as it already stands.
  TAKE(auto d, c.read([&](Db& db) { return ledger::get_entry(db, user, id); }));
  return json_reply(routes::journal_entry_detail_json(d));
}

Reply create_journal_entry(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ledger::ManualEntryInput>(kManualEntryInput));
  // nullopt in place of an id asks for a new entry. The update handler calls the same function
  // with an id, so both go through the same code in the ledger.
  TAKE(auto d, c.run([&](Db& db) { return ledger::save_manual_entry(db, user, std::nullopt, in); }));
  return json_reply(routes::journal_entry_detail_json(d));
}

Reply update_journal_entry(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto in, c.body<ledger::ManualEntryInput>(kManualEntryInput));
  TAKE(auto d, c.run([&](Db& db) { return ledger::save_manual_entry(db, user, id, in); }));
  return json_reply(routes::journal_entry_detail_json(d));
}

Reply delete_journal_entry(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // No name is bound here because there is no record left to show; the reply is a bare
  // confirmation.
  TAKE(c.run([&](Db& db) { return ledger::delete_draft_entry(db, user, id); }));
  return json_reply(json{{"ok", true}});
}

// The body is ignored: the front end sends {}.
Reply reverse_journal_entry(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  // The reversal's day is passed in from here, so the ledger function is told the date and a
  // client cannot choose it.
  TAKE(auto d, c.run([&](Db& db) { return ledger::reverse_entry(db, user, id, time::today()); }));
  return json_reply(routes::journal_entry_detail_json(d));
}

// ---- Statements and settings ------------------------------------------------

Reply trial_balance(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // The range is worked out inside the callback because fiscal_date_range needs the database, and
  // so period and report come from the same read. The return type is spelled out so that the early
  // return in TRY and the final return agree.
  TAKE(auto t, c.read_after(books_of(c.state, user), [&](Db& db) -> Result<ledger::TrialBalance> {
    TRY(auto p, routes::fiscal_date_range(db, q));
    return ledger::trial_balance(db, user, p.from, p.to);
  }));
  return json_reply(routes::trial_balance_json(t));
}

Reply income_statement(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  // Takes its period in the same way as the trial balance, so the same query gives both reports
  // the same dates.
  TAKE(auto s, c.read_after(books_of(c.state, user), [&](Db& db) -> Result<ledger::IncomeStatement> {
    TRY(auto p, routes::fiscal_date_range(db, q));
    return ledger::income_statement(db, user, p.from, p.to);
  }));
  return json_reply(routes::income_statement_json(s));
}

Reply balance_sheet(Ctx& c) {
  TAKE(auto user, c.session());
  // Shares the range query with the other statements but uses only "to", since a balance sheet
  // stands on one day; "from" has no effect.
  TAKE(auto q, c.query<routes::RangeQuery>(routes::kRangeQuery));
  std::optional<std::chrono::year_month_day> given;
  if (q.to) given = time::parse_date(text::trim(*q.to));
  // A missing "to" and one that cannot be read as a date both end as today, with no error sent
  // back.
  const auto as_of = given.value_or(time::today());
  TAKE(auto b, c.read_after(books_of(c.state, user), [&](Db& db) { return ledger::balance_sheet(db, user, as_of); }));
  return json_reply(routes::balance_sheet_json(b));
}

// The period of the other statements plus the key of the line to go on after. The handler copies
// from and to into a RangeQuery, so they follow the same rules.
struct LedgerQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> after;
};
const input::RecordDesc kLedgerQuery{"LedgerQuery",
                                     {input::field<&LedgerQuery::from>("from", input::defaulted),
                                      input::field<&LedgerQuery::to>("to", input::defaulted),
                                      input::field<&LedgerQuery::after>("after", input::optional)}};

Reply account_ledger(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto id, c.id());
  TAKE(auto q, c.query<LedgerQuery>(kLedgerQuery));
  // Stays empty when the request has no key, which asks for the first page.
  std::optional<ledger::LedgerKey> after;
  if (q.after) {
    after = routes::parse_ledger_key(*q.after);
    // A key that cannot be read is answered with 400 before the books are touched. Falling back to
    // an empty key would send the first page again, and a client paging through would repeat
    // itself.
    if (!after)
      return Reply(400, "text/plain; charset=utf-8",
                   "Failed to deserialize query string: after: not a ledger line key");
  }
  // The key says only where to go on, not the period, so each request for a further page has to
  // send from and to again.
  TAKE(auto l, c.read_after(books_of(c.state, user), [&](Db& db) -> Result<ledger::AccountLedgerPage> {
    TRY(auto p, routes::fiscal_date_range(db, routes::RangeQuery{q.from, q.to}));
    return ledger::account_ledger_page(db, user, id, p.from, p.to, after);
  }));
  return json_reply(routes::account_ledger_page_json(l));
}

Reply get_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto s, c.read([&](Db& db) -> Result<json> {
    // The right is checked here because load_accounting_settings takes no user and so cannot check
    // it. It comes before the load, within the same read.
    TRY(permissions::require(db, user, Permission::ViewReports));
    TRY(auto loaded, ledger::load_accounting_settings(db));
    // Already builds the JSON inside the read, so the handler passes the value on without another
    // form.
    return routes::accounting_settings_answer_json(loaded, time::today());
  }));
  return json_reply(s);
}

Reply update_settings(Ctx& c) {
  TAKE(auto user, c.session());
  TAKE(auto in, c.body<ledger::AccountingSettingsInput>(kSettingsInput));
  // Today's date is handed to the save, as in the reversal, so the ledger code works from the day
  // given here.
  TAKE(auto s, c.run([&](Db& db) {
    return ledger::save_accounting_settings(db, user, in, time::today());
  }));
  // Answers with the settings alone, in declared order; fiscal_year_start and this_year come only
  // with the GET.
  return json_reply(routes::accounting_settings_json(s));
}

}  // namespace

// The handlers on paths with {id} are the ones that call c.id(), so a path and its handler have to
// change together. The same path may appear more than once, with a different method each time.
Router router() {
  Router r;
  r.get("/api/accounting/accounts", list_accounts);
  r.post("/api/accounting/accounts", add_account);
  r.put("/api/accounting/accounts/{id}", update_account);
  r.get("/api/accounting/journal", list_journal);
  r.post("/api/accounting/journal", create_journal_entry);
  r.get("/api/accounting/journal/{id}", get_journal_entry);
  r.put("/api/accounting/journal/{id}", update_journal_entry);
  r.del("/api/accounting/journal/{id}", delete_journal_entry);
  r.post("/api/accounting/journal/{id}/reverse", reverse_journal_entry);
  r.get("/api/accounting/trial-balance", trial_balance);
  r.get("/api/accounting/income-statement", income_statement);
  r.get("/api/accounting/balance-sheet", balance_sheet);
  r.get("/api/accounting/accounts/{id}/ledger", account_ledger);
  r.get("/api/accounting/settings", get_settings);
  r.put("/api/accounting/settings", update_settings);
  return r;
}

}  // namespace tarvo::api::accounting_routes
