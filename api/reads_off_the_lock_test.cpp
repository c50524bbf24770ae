// Every GET route once over real HTTP on a small shop with a row of each
// kind: a read that writes nothing never takes the shared connection's
// mutex (the till's lock), so no scan or pay waits behind it. The few GETs
// that write take it and are named below with the reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "api/frame/lib.h"
#include "api/frame/routes.h"
#include "core/base/time.h"
#include "testing/api_server.h"
#include "testing/people.h"

namespace tarvo::api {
namespace {

using nlohmann::json;
using testing::HttpAnswer;

// The GETs that take the mutex, and why.
const std::map<std::string, std::string> kWrites = {
    {"/api/customers/export", "records the export in the audit log"},
    {"/api/audit/export", "records the export in the audit log"},
    {"/api/reports/export", "records the export in the audit log"},
    {"/api/reports/table", "records the print in the audit log"},
    {"/api/stock-counts/{id}/export", "records the export in the audit log"},
    {"/api/accounting/accounts", "brings the ledger up to date first"},
    {"/api/accounting/journal", "brings the ledger up to date first"},
    {"/api/accounting/trial-balance", "brings the ledger up to date first"},
    {"/api/accounting/income-statement", "brings the ledger up to date first"},
    {"/api/accounting/balance-sheet", "brings the ledger up to date first"},
    {"/api/accounting/accounts/{id}/ledger", "brings the ledger up to date first"},
    {"/api/accounting/cash-flow", "brings the ledger up to date first"},
    {"/api/reports/grouped", "pins the readers it spreads a long period over to one snapshot under the mutex"},
};

// Each test builds this whole shop again. SetUp creates the rows through the routes and keeps
// their ids, and fill() then turns request templates into paths that find those rows.
class ReadsOffTheLock : public ::testing::Test {
 protected:
  testing::ApiServer api;
  // Empty until SetUp signs the owner in, so call() can't be used before that.
  std::string owner;
  // Maps a placeholder, braces included, to the text that replaces it in a path. The keys are
  // names of this test's own, not the {id} of the route patterns.
  std::map<std::string, std::string> ids;

  // Sends as the owner and expects 200. It uses EXPECT because a gtest ASSERT can't be used in a
  // function that returns a value. A null body is sent as no body, which is different from an
  // empty object.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto a = api.send_as(owner, method, path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(a.status, 200) << method << " " << path << " " << a.body;
    // After a failure the caller gets null and carries on. Using it soon ends the setup, since
    // reading a field from null throws, as id_of does.
    return a.status == 200 ? json::parse(a.body) : json();
  }
  // Gives "0" when the object has no id. The default is typed std::int64_t so that value() reads
  // the id at that width and not as an int.
  static std::string id_of(const json& j) { return std::to_string(j.value("id", std::int64_t{0})); }
  // The SQL decides which row is meant: callers pass min(id) for the oldest and max(id) for the
  // newest. The double check covers a failed query and an absent value, and "0" lets the remaining
  // steps run after the failure is noted. It locks the mutex itself, so the caller must not hold
  // it.
  std::string first_id(const std::string& sql) {
    std::lock_guard hold(api.state().db->mutex);
    auto id = api.db().one<std::int64_t>(sql);
    EXPECT_TRUE(id && *id) << sql;
    return id && *id ? std::to_string(**id) : "0";
  }

  // A day of the shop through its own routes: one row of every kind a
  // GET reads.
  void SetUp() override {
    {
      // Held only while the owner is created directly in the database. The block ends before the
      // first call(), because a writing route needs the same mutex and would wait for it.
      std::lock_guard hold(api.state().db->mutex);
      owner = api.sign_in(testing::owner(api.db()).user_id);
    }
    // Taken once and used both as the asset's purchase date and as the end of the tax estimate.
    const std::string today = time::format_date(time::today());
    const json partner = call("POST", "/api/treasury/partners", {{"name", "علي"}, {"share", "100"}});
    // Puts 50000 into the treasury before the steps that name it as their source: 20 paid on the
    // purchase and 1200 for the asset.
    call("POST", "/api/treasury/moves",
         {{"kind", "capital_cash"}, {"amount", "50000"}, {"partner_id", partner["id"]}});
    const json supplier = call("POST", "/api/suppliers", {{"name", "شركة النور"}});
    const json customer = call("POST", "/api/customers", {{"name", "كريم"}, {"phone", "01012345678"}});
    call("POST", "/api/customers/" + id_of(customer) + "/opening", {{"amount", "900"}, {"as_of", "2025-01-01"}});
    const json product = call(
        "POST", "/api/products",
        {{"name", "روج مات"},
         {"variants", {{{"shade", "أحمر"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}},
                       {{"shade", "بني"}, {"cost", "20"}, {"price", "40"}, {"generate_barcode", true}}}}});
    // Stops before the second variant is indexed. On a const array an index past the end is
    // undefined behaviour, not an exception.
    ASSERT_EQ(product["variants"].size(), 2u) << product.dump();
    const json red = product["variants"][0], brown = product["variants"][1];
    // Stocks 40 of each variant, well above what the sales, the quote and the return below use.
    for (const json& v : {red, brown}) call("POST", "/api/variants/" + id_of(v) + "/receive", {{"qty", "40"}});
    const json employee = call("POST", "/api/hr/employees",
                               {{"name", "حسن"}, {"hire_date", "2025-01-01"}, {"base_salary", "6000"}});
    // Opened ahead of the cash sale and the cash refund, and it is also the row that {shift}
    // stands for.
    call("POST", "/api/shifts/open", {{"opening_float", "300"}});
    // 5 pieces at 14 come to 70 and only 20 is paid at once, so the supplier is left with an open
    // balance for the statement and debt reads.
    const json bought = call("POST", "/api/purchases",
                             {{"supplier_id", supplier["id"]},
                              {"lines", json::array({{{"variant_id", red["id"]}, {"qty", "5"}, {"unit_cost", "14"}}})},
                              {"paid_now", "20"},
                              {"paid_source", "treasury"}});
    // The newest batch is the one the purchase above has just made, which is why the return
    // follows it directly. Placed after the goods receipt, max(id) could name a different batch.
    // The id is turned back into a number because first_id returns text.
    call("POST", "/api/supplier-returns",
         {{"supplier_id", supplier["id"]},
          {"lines", json::array({{{"batch_id", std::stoll(first_id("SELECT max(id) FROM batches"))}, {"qty", "1"}}})}});
    call("POST", "/api/vouchers", {{"kind", "receipt"}, {"party", "supplier"}, {"party_id", supplier["id"]},
                                   {"amount", "30"}, {"source", "treasury"}});
    call("POST", "/api/purchase-orders",
         {{"supplier_id", supplier["id"]}, {"lines", json::array({{{"variant_id", brown["id"]}, {"qty", "6"}}})}});
    call("POST", "/api/receipts", {{"supplier_id", supplier["id"]},
                                   {"supplier_ref", "DN-1"},
                                   {"lines", json::array({{{"variant_id", brown["id"]}, {"qty", "4"}}})}});
    call("POST", "/api/quotes", {{"lines", json::array({{{"variant_id", red["id"]}, {"qty", "3"}}})}});
    const json advance = call("POST", "/api/hr/requests",
                              {{"employee_id", employee["id"]}, {"kind", "advance"}, {"amount", "100"}});
    // A request starts out undecided, so a second call approves the advance. Its id comes from the
    // answer to the first.
    call("POST", "/api/hr/requests/" + id_of(advance) + "/decide", {{"approve", true}});
    // The month lies after the hire date of 2025-01-01, so the employee belongs in this run.
    const json run = call("POST", "/api/hr/payroll", {{"month", "2025-06"}});
    // The run's id sits inside its summary object, so id_of on the whole answer would find nothing
    // and give "0".
    ids["{payroll}"] = std::to_string(run["summary"].value("id", std::int64_t{0}));
    call("POST", "/api/fixed-assets", {{"name", "كاشير"}, {"category", "devices"}, {"purchase_date", today},
                                       {"cost", "1200"}, {"life_months", "12"}, {"source", "treasury"}});
    // Passes an explicit empty object: the default null would go out as an empty body, while this
    // sends {}.
    call("POST", "/api/stock-counts", json::object());
    // The levels are saved before a letter is sent, and level 1 is the one that both the letter
    // and the preview request use.
    call("PUT", "/api/dunning/levels",
         {{"levels", json::array({{{"days", "7"}, {"text", "a {المبلغ}"}},
                                  {{"days", "30"}, {"text", "b"}},
                                  {{"days", "60"}, {"text", "c"}}})}});
    // Leaves the row in dunning_letters that {letter} is looked up from. Without it that lookup
    // would fail the setup.
    call("POST", "/api/dunning/send",
         {{"customer_id", customer["id"]}, {"level", 1}, {"text", "تذكير"}, {"channel", "print"}});
    // A sale, a return of one of its lines, and the open invoice of the next.
    for (const json& v : {red, brown}) call("POST", "/api/sales/scan", {{"code", v["barcode"]}});
    // One of each variant at 25 and 40 makes 65, so the 200 tendered covers the sale with change.
    const json sale = call("POST", "/api/sales/pay", {{"cash_tendered", "200"}});
    // call() gives null when the payment is refused. Stopping here names that cause, where the
    // lines below would throw on a missing field.
    ASSERT_FALSE(sale.is_null());
    // A line id is a number and JSON object keys must be strings, so these braces build a list of
    // pairs, [id, "1"], and not an object.
    call("POST", "/api/returns", {{"sale_id", sale["id"]},
                                                    {"lines", {{sale["lines"][0]["id"], "1"}}},
                                                    {"refund_method", "cash"}});
    call("POST", "/api/sales/scan", {{"code", red["barcode"]}});
    // The books posted, so the journal has entries.
    call("GET", "/api/accounting/trial-balance");

    // The ids are gathered last, after the books are posted: {entry} needs a journal row, and that
    // exists only once the ledger has been brought up to date.
    ids["{customer}"] = id_of(customer);
    ids["{supplier}"] = id_of(supplier);
    ids["{variant}"] = id_of(red);
    ids["{product}"] = std::to_string(product.value("id", std::int64_t{0}));
    ids["{employee}"] = id_of(employee);
    ids["{purchase}"] = id_of(bought);
    ids["{sale}"] = id_of(sale);
    // get<std::string>() yields the bare digits. dump() would keep the JSON quotes and spoil the
    // query string.
    ids["{barcode}"] = red["barcode"].get<std::string>();
    ids["{today}"] = today;
    // These rows are found by table because the answers that created them weren't kept. A table
    // left empty by the steps above fails here with its SQL, which is easier to trace than a 404
    // in the test.
    for (const auto& [key, table] : std::map<std::string, std::string>{
             {"{supplier-return}", "supplier_returns"}, {"{voucher}", "vouchers"},
             {"{purchase-order}", "purchase_orders"}, {"{receipt}", "goods_receipts"},
             {"{quote}", "quotations"}, {"{asset}", "fixed_assets"}, {"{count}", "stock_counts"},
             {"{letter}", "dunning_letters"}, {"{shift}", "shifts"}, {"{entry}", "journal_entries"},
             {"{account}", "accounts"}})
      ids[key] = first_id("SELECT min(id) FROM " + table);
  }

  // Works on its own copy of the path and replaces each placeholder wherever it occurs. With
  // payroll 3 and employee 1, "/api/hr/payroll/{payroll}/slip/{employee}" becomes
  // "/api/hr/payroll/3/slip/1". The closing brace in the key keeps {purchase} from matching inside
  // {purchase-order}. The search restarts at the front after each replacement, so a value must not
  // contain its own key, or the loop wouldn't end.
  std::string fill(std::string path) const {
    for (const auto& [key, value] : ids)
      for (auto at = path.find(key); at != std::string::npos; at = path.find(key))
        path.replace(at, key.size(), value);
    // A placeholder missing from ids stays in the path as it is, and the request then shows up
    // through its status.
    return path;
  }
};

TEST_F(ReadsOffTheLock, NoGetThatWritesNothingTakesTheMutex) {
  // Each route's request, with the ids and parameters that make it answer.
  const std::map<std::string, std::string> requests = {
      {"/api/accounting/accounts", "/api/accounting/accounts"},
      {"/api/accounting/accounts/{id}/ledger", "/api/accounting/accounts/{account}/ledger"},
      {"/api/accounting/balance-sheet", "/api/accounting/balance-sheet"},
      {"/api/accounting/cash-flow", "/api/accounting/cash-flow"},
      {"/api/accounting/cost-centers/report", "/api/accounting/cost-centers/report"},
      {"/api/accounting/income-statement", "/api/accounting/income-statement"},
      {"/api/accounting/journal", "/api/accounting/journal"},
      {"/api/accounting/journal/{id}", "/api/accounting/journal/{entry}"},
      {"/api/accounting/settings", "/api/accounting/settings"},
      {"/api/accounting/trial-balance", "/api/accounting/trial-balance"},
      {"/api/audit", "/api/audit"},
      {"/api/audit/export", "/api/audit/export"},
      {"/api/audit/facets", "/api/audit/facets"},
      {"/api/auth/state", "/api/auth/state"},
      {"/api/backup", "/api/backup"},
      {"/api/backup/cloud", "/api/backup/cloud"},
      {"/api/backup/files", "/api/backup/files"},
      {"/api/brands", "/api/brands"},
      {"/api/categories", "/api/categories"},
      {"/api/cost-centers", "/api/cost-centers"},
      {"/api/customers", "/api/customers"},
      {"/api/customers/export", "/api/customers/export"},
      {"/api/customers/find", "/api/customers/find?phone=01012345678"},
      {"/api/customers/overdue", "/api/customers/overdue"},
      {"/api/customers/{id}", "/api/customers/{customer}"},
      {"/api/customers/{id}/statement", "/api/customers/{customer}/statement"},
      {"/api/devices", "/api/devices"},
      {"/api/dunning/due", "/api/dunning/due"},
      {"/api/dunning/letters", "/api/dunning/letters?customer_id={customer}"},
      {"/api/dunning/letters/{id}", "/api/dunning/letters/{letter}"},
      {"/api/dunning/levels", "/api/dunning/levels"},
      {"/api/dunning/preview", "/api/dunning/preview?customer_id={customer}&level=1"},
      {"/api/expenses", "/api/expenses"},
      {"/api/fixed-assets", "/api/fixed-assets"},
      {"/api/fixed-assets/{id}", "/api/fixed-assets/{asset}"},
      {"/api/health", "/api/health"},
      {"/api/hr/attendance", "/api/hr/attendance"},
      {"/api/hr/employees", "/api/hr/employees"},
      {"/api/hr/employees/{id}", "/api/hr/employees/{employee}"},
      {"/api/hr/employees/{id}/attendance", "/api/hr/employees/{employee}/attendance"},
      {"/api/hr/me", "/api/hr/me"},
      {"/api/hr/payroll", "/api/hr/payroll"},
      {"/api/hr/payroll/insurance", "/api/hr/payroll/insurance"},
      {"/api/hr/payroll/payments", "/api/hr/payroll/payments"},
      {"/api/hr/payroll/settings", "/api/hr/payroll/settings"},
      {"/api/hr/payroll/{id}", "/api/hr/payroll/{payroll}"},
      {"/api/hr/payroll/{id}/slip/{employee}", "/api/hr/payroll/{payroll}/slip/{employee}"},
      {"/api/hr/requests", "/api/hr/requests"},
      {"/api/invoices", "/api/invoices"},
      {"/api/invoices/find", "/api/invoices/find?code={sale}"},
      {"/api/invoices/{id}", "/api/invoices/{sale}"},
      {"/api/invoices/{id}/edits", "/api/invoices/{sale}/edits"},
      {"/api/invoices/{id}/receipt", "/api/invoices/{sale}/receipt"},
      {"/api/legacy/status", "/api/legacy/status"},
      {"/api/me", "/api/me"},
      {"/api/network", "/api/network"},
      {"/api/opening-balances", "/api/opening-balances"},
      {"/api/price-reviews", "/api/price-reviews"},
      {"/api/print/target", "/api/print/target"},
      {"/api/printers", "/api/printers"},
      {"/api/products", "/api/products"},
      {"/api/products/export", "/api/products/export"},
      {"/api/products/import/template", "/api/products/import/template"},
      {"/api/products/{id}", "/api/products/{product}"},
      {"/api/purchase-orders", "/api/purchase-orders"},
      {"/api/purchase-orders/{id}", "/api/purchase-orders/{purchase-order}"},
      {"/api/purchases", "/api/purchases"},
      {"/api/purchases/{id}", "/api/purchases/{purchase}"},
      {"/api/quotes", "/api/quotes"},
      {"/api/quotes/{id}", "/api/quotes/{quote}"},
      {"/api/receipts", "/api/receipts"},
      {"/api/receipts/suppliers", "/api/receipts/suppliers"},
      {"/api/receipts/{id}", "/api/receipts/{receipt}"},
      {"/api/reorder", "/api/reorder"},
      {"/api/reports/cost-warning", "/api/reports/cost-warning"},
      {"/api/reports/dashboard", "/api/reports/dashboard"},
      {"/api/reports/dead-stock", "/api/reports/dead-stock"},
      {"/api/reports/debts", "/api/reports/debts"},
      {"/api/reports/expiring", "/api/reports/expiring"},
      {"/api/reports/export", "/api/reports/export?kind=sales"},
      {"/api/reports/grouped", "/api/reports/grouped?by=item&from=2024-01-01&to=2025-12-31"},
      {"/api/reports/sales", "/api/reports/sales"},
      {"/api/reports/table", "/api/reports/table?kind=sales"},
      {"/api/reports/valuation", "/api/reports/valuation"},
      {"/api/returned-items", "/api/returned-items"},
      {"/api/returns/{id}", "/api/returns/{sale}"},
      {"/api/sales/current", "/api/sales/current"},
      {"/api/sales/held", "/api/sales/held"},
      {"/api/sales/{id}/profit", "/api/sales/{sale}/profit"},
      {"/api/settings/branding", "/api/settings/branding"},
      {"/api/settings/owner-pin", "/api/settings/owner-pin"},
      {"/api/settings/printer", "/api/settings/printer"},
      {"/api/settings/sales", "/api/settings/sales"},
      {"/api/settings/security", "/api/settings/security"},
      {"/api/settings/stock", "/api/settings/stock"},
      {"/api/setup", "/api/setup"},
      {"/api/setup/test-sales", "/api/setup/test-sales"},
      {"/api/setup/wizard", "/api/setup/wizard"},
      {"/api/shifts", "/api/shifts"},
      {"/api/shifts/current", "/api/shifts/current"},
      {"/api/shifts/drawer", "/api/shifts/drawer"},
      {"/api/shifts/{id}", "/api/shifts/{shift}"},
      {"/api/shifts/{id}/signals", "/api/shifts/{shift}/signals"},
      {"/api/shop", "/api/shop"},
      {"/api/stock-counts", "/api/stock-counts"},
      {"/api/stock-counts/{id}", "/api/stock-counts/{count}"},
      {"/api/stock-counts/{id}/export", "/api/stock-counts/{count}/export"},
      {"/api/stock/alerts", "/api/stock/alerts"},
      {"/api/stock/expiry", "/api/stock/expiry?scope=all"},
      {"/api/supplier-returns", "/api/supplier-returns"},
      {"/api/supplier-returns/{id}", "/api/supplier-returns/{supplier-return}"},
      {"/api/suppliers", "/api/suppliers"},
      {"/api/suppliers/{id}", "/api/suppliers/{supplier}"},
      {"/api/suppliers/{id}/statement", "/api/suppliers/{supplier}/statement"},
      {"/api/system/data-folder", "/api/system/data-folder"},
      {"/api/system/status", "/api/system/status"},
      {"/api/tax", "/api/tax"},
      {"/api/tax/estimate", "/api/tax/estimate?from=2025-01-01&to={today}"},
      {"/api/treasury", "/api/treasury"},
      {"/api/users", "/api/users"},
      {"/api/variants/lookup", "/api/variants/lookup?code={barcode}"},
      {"/api/variants/{id}/stock", "/api/variants/{variant}/stock"},
      {"/api/vouchers", "/api/vouchers"},
      {"/api/vouchers/{id}", "/api/vouchers/{voucher}"},
  };

  std::set<std::string> took;
  // The loop runs over the router and not over the request table, so a newly registered GET can't
  // go unnoticed: without an entry above it is reported as a failure.
  const Router tree = routes::router();
  for (const Route& route : tree.all()) {
    if (route.method != "GET") continue;
    auto request = requests.find(route.pattern);
    if (request == requests.end()) {
      // Reported without stopping, so one run names all the routes that still need a request.
      ADD_FAILURE() << "GET " << route.pattern << " has no request here";
      continue;
    }
    const std::string path = fill(request->second);
    // Read after the path is filled in and right before the request. Anything that locks between
    // the two readings, such as first_id, would be counted against the route.
    const std::uint64_t before = request_mutex_takes();
    // The sign-in screen's read is the device's, the main one's here.
    HttpAnswer a = api.send_as(route.options.caller == Caller::Device ? api.main_token() : owner, "GET", path);
    // The difference is unsigned and holds as long as the counter only grows. Requests go out one
    // at a time, so it belongs to this route.
    const std::uint64_t takes = request_mutex_takes() - before;
    // The status matters as much as the count: a route that refused early would take no mutex and
    // pass for the wrong reason. The body is cut to 300 characters to keep the message readable.
    EXPECT_EQ(a.status, 200) << "GET " << path << ": " << a.body.substr(0, 300);
    if (takes > 0) took.insert(route.pattern);
    // Checked both ways, so the list can't go stale: a listed route must take the mutex and an
    // unlisted one must not. The ledger reads have to take it even though SetUp has already posted
    // the books, and the grouped report is asked for two full years because its reason applies to
    // a long period.
    if (kWrites.contains(route.pattern)) {
      EXPECT_GT(takes, 0u) << "GET " << route.pattern << " is allowed the mutex ("
                           << kWrites.at(route.pattern) << ") but took none: take it off the list";
    } else {
      EXPECT_EQ(takes, 0u) << "GET " << route.pattern << " took the shared connection's mutex";
    }
  }
  // Catches an entry whose pattern was misspelt or whose route is gone. The loop above looks
  // patterns up starting from the router, so such an entry would otherwise sit there without being
  // compared.
  for (const auto& [pattern, why] : kWrites)
    EXPECT_TRUE(requests.contains(pattern)) << pattern << " is no GET route";
}

// The counter sees a route that does take the mutex: a write, on the
// same pipeline.
TEST_F(ReadsOffTheLock, AWriteIsCounted) {
  // Read after SetUp, whose own writes have already moved the counter, so only the request below
  // can account for the rise.
  const std::uint64_t before = request_mutex_takes();
  // call() also expects 200, so a refused write fails the test whatever the counter shows.
  call("PUT", "/api/settings/security", {{"lock_after_minutes", "10"}});
  // Asks for a rise and not for an exact number, since how often a write locks isn't the point.
  // With a counter that stood still, the zero checks of the other test would prove nothing.
  EXPECT_GT(request_mutex_takes(), before);
}

}  // namespace
}  // namespace tarvo::api
