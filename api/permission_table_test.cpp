// Every permission key against the operations that check it, over real HTTP
// on a fresh shop database: a user without the key is refused with the
// answer the system gives, a user holding only it is let through. The cases
// come from the code's own list of keys, so a key added without a row here
// fails. "Without" is a cashier holding every other key, so an operation
// that checks the wrong key is caught from both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/permissions.h"
#include "core/catalog/products.h"
#include "core/stock/stock.h"
#include "testing/api_server.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/people.h"

namespace tarvo::api {
namespace permission_table_test {

using nlohmann::json;
using permissions::Permission;
using testing::ApiServer;
using testing::HttpAnswer;
using testing::must;

// The approvals PIN is stored in the shop's database by the Shop constructor and sent again by run
// when a case types it. It is a different number from the cashiers' own PINs, so an approval
// cannot come from a cashier's PIN by coincidence.
constexpr const char* kPin = "2468";
// A fixed stamp for the rows inserted by plain SQL, so they do not depend on the clock.
constexpr const char* kNow = "2026-01-01T08:00:00.000Z";
// This refusal is compared whole, since it says nothing about the operation.
constexpr const char* kDenied = "مش مسموح لك تعمل ده. اطلب من صاحب المحل يعمله أو يديك الصلاحية.";
// An approval's message starts with what is being asked for, so this is matched as its ending. The
// leading space belongs to the text.
constexpr const char* kAsked = " محتاج موافقة صاحب المحل بالرقم السري.";

// Who sends a request: a session, and the owner's approvals PIN when the
// case types it.
struct Caller {
  // The session token that sign_in returned; send_as sends the request under it.
  std::string token;
  // When empty, no pin member is added to the request. The owner's own caller leaves it empty as
  // well, which is how the owner can be asked too.
  std::optional<std::string> pin;
};

// With exceptions turned off, a body that is not JSON gives a discarded value, for which
// is_object() is false. The checks can then report the raw body instead of ending in a parse
// error.
json body_of(const HttpAnswer& a) { return json::parse(a.body, nullptr, false); }

// A small shop: the owner with an approvals PIN, a shampoo (10.00, 50 in
// stock), a cream whose only batch has expired, a customer who owes 300.00
// and a supplier owed 500.00.
class Shop {
 public:
  // Declared first, so the server is built before the other members and destroyed after them. A
  // Shop has its own server.
  ApiServer api;
  // The owner appears twice: as an Actor for direct calls into the core, such as receiving stock,
  // and as a Caller for requests over HTTP.
  Actor owner;
  Caller owner_caller;
  // The two item ids are variant ids, not product ids, because batches, stock and the request
  // bodies refer to variants. They are 0 until the constructor fills them.
  std::int64_t shampoo = 0;
  std::int64_t cream = 0;
  std::int64_t customer = 0;
  std::int64_t supplier = 0;

  // Runs f on the shop's database and hands back its result by value, so nothing returned depends
  // on the lock still being held.
  template <class F>
  auto locked(F&& f) {
    // The mutex is the one in the server's own state. The functions passed in work on the database
    // alone; signing in and sending requests happen after the lock is released, and new code
    // should keep to that.
    std::lock_guard l(api.state().db->mutex);
    return f(api.db());
  }

  // The order matters: the owner must exist before stock can be received in their name, the lock
  // must end before the owner signs in, and the two opening balances need that session's token.
  Shop() {
    locked([&](Db& db) {
      owner = testing::owner(db);
      testing::set_approvals_pin(db, kPin);
      shampoo = item(db, "شامبو", "100");
      cream = item(db, "كريم", "200");
      // Stock is received with no expiry given, then the date is set in the past directly.
      // Matching on the variant is enough, as the cream has a single batch.
      must(db.exec("UPDATE batches SET expiry_date = '2020-01-31' WHERE variant_id = ?1", cream));
      customer = testing::add_customer(db, "كريم سامي", "01012345678");
      supplier = testing::add_supplier(db, "شركة النيل");
    });
    owner_caller.token = api.sign_in(owner.user_id);
    // The debt of 300.00 made here is what the credit-limit row below builds on.
    ok(owner_caller, "POST", "/api/customers/" + std::to_string(customer) + "/opening",
       {{"amount", "300"}});
    ok(owner_caller, "POST", "/api/suppliers/" + std::to_string(supplier) + "/opening",
       {{"amount", "500"}});
  }

  // A cashier on a tablet of their own holding exactly `keys`: every other
  // key, the role's default included, is taken away by its override row.
  Caller cashier(const std::string& name, const std::string& pin,
                 const std::vector<Permission>& keys) {
    // The account and its overrides are written under one lock, before the sign-in, so the session
    // starts with the final set of keys.
    Actor a = locked([&](Db& db) {
      Actor c = testing::cashier(db, name, pin, "تابلت " + name);
      // Looping over the full list, and not over `keys`, writes an explicit false for what is not
      // held. A key added to the list later is covered without a change here.
      for (Permission p : permissions::all())
        testing::set_override(db, c, permissions::key(p),
                              std::find(keys.begin(), keys.end(), p) != keys.end());
      return c;
    });
    // The device name must be the same text the account was created with above. The `pin`
    // parameter belongs to the cashier's account; the Caller's own pin, the owner's approval,
    // stays empty.
    return {api.sign_in(a.user_id, "تابلت " + name), std::nullopt};
  }

  // The body is taken by value because the PIN may be added to it. Braced pairs such as {{"code",
  // code}} become a JSON object.
  HttpAnswer call(const Caller& c, const std::string& method, const std::string& path,
                  json body = nullptr) {
    // The PIN goes into object bodies only. A null body, as in the GET calls, is left alone and
    // sent as an empty string, not as the word null. That is why an operation without fields
    // passes json::object().
    if (c.pin && body.is_object()) body["pin"] = *c.pin;
    return api.send_as(c.token, method, path, body.is_null() ? "" : body.dump());
  }
  // A step of a case's set-up, which must succeed.
  json ok(const Caller& c, const std::string& method, const std::string& path, json body = nullptr) {
    // The PIN is dropped for set-up steps, so the approval reaches just the request under test,
    // and a step that itself needed approval would show up as a failure.
    Caller plain{c.token, std::nullopt};
    auto a = call(plain, method, path, std::move(body));
    // A failed step is recorded with its answer, but the function carries on and returns the body.
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
    return body_of(a);
  }

  // The caller's open sale after scanning `code`; its first line's id.
  std::string scanned_line(const Caller& c, const std::string& code = "100") {
    // Calling this twice scans twice. The second scan of the same code raises the quantity of the
    // first line, which the lowered-quantity row relies on.
    const json sale = ok(c, "POST", "/api/sales/scan", {{"code", code}});
    return std::to_string(sale["lines"][0]["id"].get<std::int64_t>());
  }
  // Two shampoos sold for cash on the owner's main device.
  json owners_sale() {
    // Two shampoos at 10.00 come to the 20 tendered. The owner makes the sale so that the user
    // under test needs no right beyond the one being checked, and each call makes a new sale.
    for (int i = 0; i < 2; ++i) ok(owner_caller, "POST", "/api/sales/scan", {{"code", "100"}});
    return ok(owner_caller, "POST", "/api/sales/pay", {{"payments", json::array()}, {"cash_tendered", "20"}});
  }
  // Reads a single number, or -1 when no row matches, a value the inserted rows do not get as an
  // id.
  std::int64_t one(const std::string& sql) {
    return locked([&](Db& db) { return must(db.one<std::int64_t>(sql)).value_or(-1); });
  }

 private:
  // Builds a sellable item in the order its parts depend on each other: product, variant, search
  // text, stock. It takes the database directly because its caller already holds the lock.
  std::int64_t item(Db& db, const std::string& name, const std::string& barcode) {
    must(db.exec("INSERT INTO products (name, created_at, updated_at) VALUES (?1, ?2, ?2)", name, kNow));
    // Must be read before the variant is inserted, since last_insert_rowid() gives the id of the
    // latest insert.
    const std::int64_t pid = db.last_insert_rowid();
    // Money is in piasters: a price of 1000 is 10.00 and a cost of 400 is 4.00.
    must(db.exec("INSERT INTO variants (product_id, shade, size, sku, barcode, cost_piasters, "
                 "price_piasters, price_cost_piasters, active, created_at, updated_at) "
                 "VALUES (?1, '', '', ?2, ?3, 400, 1000, 400, 1, ?4, ?4)",
                 pid, "SKU-" + barcode, barcode, kNow));
    const std::int64_t id = db.last_insert_rowid();
    // The rows came in through plain SQL, so the search text has to be refreshed by hand, once the
    // variant is in place.
    must(products::refresh_search_text(db, products::SearchScope::Product, pid));
    must(stock::receive(db, owner, id, {"50", "", "", ""}));
    return id;
  }
};

// How an operation answers a user who may not do it.
enum class Gate {
  Denied,    // 403 "permission_denied"
  Asked,     // 403 "override_required": the owner's approvals PIN is asked for
  Hidden,    // answered, without what the key shows
  OwnerPin,  // the key is never consulted: the PIN is asked of everyone
};

// One operation and how it treats a key. The members with defaults come last, so a Denied row can
// stop after act; a row that sets `allowed` or `hidden` must also write the ones before it, even
// if empty.
struct Row {
  Permission key;
  std::string operation;
  Gate gate;
  // Does the case's own set-up, then returns the answer of the one request being checked. It runs
  // two to four times on the same Shop with different callers, so it must not rely on an untouched
  // shop, and a refusal must leave the later calls possible.
  std::function<HttpAnswer(Shop&, const Caller&)> act;
  std::string reason = "";  // Asked, OwnerPin: how the approval's message starts
  // The status once the right is granted. It need not be a success: the drawer row expects 503.
  int allowed = 200;
  std::string hidden = "";  // Hidden: the answer without the key
};

std::string id(std::int64_t v) { return std::to_string(v); }

const std::vector<Row>& rows() {
  using P = Permission;
  using G = Gate;
  // Built on the first call and kept, so the returned reference stays valid. A key may have
  // several rows; their order does not matter, as run gives each its own shop.
  static const std::vector<Row> table = {
      {P::DiscountAboveLimit, "PUT /api/sales/lines/{id}/discount", G::Asked,
       [](Shop& s, const Caller& c) {
         return s.call(c, "PUT", "/api/sales/lines/" + s.scanned_line(c) + "/discount",
                       {{"kind", "percent"}, {"value", "50"}});
       },
       "خصم 50% على «شامبو»"},
      {P::DiscountAboveLimit, "PUT /api/sales/discount", G::Asked,
       [](Shop& s, const Caller& c) {
         s.scanned_line(c);
         // 5 off a sale of 10.00 is half, the same share as the line discount above. The scan
         // comes first so that there is an open sale to discount.
         return s.call(c, "PUT", "/api/sales/discount", {{"kind", "amount"}, {"value", "5"}});
       },
       "خصم"},
      {P::DeleteScannedLine, "POST /api/sales/lines/{id}/remove", G::Asked,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/sales/lines/" + s.scanned_line(c) + "/remove", json::object());
       },
       "شيل «شامبو» من الفاتورة"},
      {P::DeleteScannedLine, "POST /api/sales/{id}/cancel", G::Asked,
       [](Shop& s, const Caller& c) {
         s.scanned_line(c);
         // The scan returns a line's id, so the sale's id is fetched from the caller's current
         // sale.
         const json sale = s.ok(c, "GET", "/api/sales/current");
         return s.call(c, "POST", "/api/sales/" + id(sale["id"].get<std::int64_t>()) + "/cancel",
                       {{"reason", "العميل مشي"}});
       },
       "إلغاء الفاتورة رقم"},
      {P::DeleteScannedLine, "PUT /api/sales/lines/{id}/qty (lowered)", G::Asked,
       [](Shop& s, const Caller& c) {
         // One scan here and one inside the path bring the line to 2, so asking for 1 lowers it.
         // The expected message names both numbers.
         s.scanned_line(c);
         return s.call(c, "PUT", "/api/sales/lines/" + s.scanned_line(c) + "/qty", {{"qty", "1"}});
       },
       "تقليل كمية «شامبو» من 2 لـ 1"},
      {P::ProcessReturns, "POST /api/returns", G::Asked,
       [](Shop& s, const Caller& c) {
         // A line to return is a pair of line id and quantity, here one of the two sold. The
         // explicit json::array calls keep the pairs as arrays.
         const json sale = s.owners_sale();
         return s.call(c, "POST", "/api/returns",
                       {{"sale_id", sale["id"]},
                        {"lines", json::array({json::array({sale["lines"][0]["id"], "1"})})},
                        {"refund_method", "cash"}});
       },
       "مرتجع من الفاتورة رقم"},
      {P::EditPrices, "PUT /api/sales/lines/{id}/price", G::Asked,
       [](Shop& s, const Caller& c) {
         return s.call(c, "PUT", "/api/sales/lines/" + s.scanned_line(c) + "/price", {{"price", "12.50"}});
       },
       "تغيير سعر «شامبو»"},
      {P::EditPrices, "PUT /api/batches/{id}/markdown", G::Denied,
       [](Shop& s, const Caller& c) {
         // The markdown is addressed by batch, so the shampoo's one batch is looked up by its
         // variant.
         const auto batch = s.one("SELECT id FROM batches WHERE variant_id = " + id(s.shampoo));
         return s.call(c, "PUT", "/api/batches/" + id(batch) + "/markdown", {{"bps", 1000}});
       }},
      // No printer is set up here: the pulse's 503 comes after the right was granted.
      {P::OpenDrawerWithoutSale, "POST /api/print/drawer", G::Asked,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/print/drawer", json::object()); },
       "فتح الدرج من غير بيع", 503},
      {P::OverrideExpiry, "POST /api/sales/scan (an expired batch)", G::OwnerPin,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/sales/scan", {{"code", "200"}}); },
       "بيع «كريم» من دفعة منتهية الصلاحية"},
      {P::ManageSettings, "PUT /api/settings/sales", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "PUT", "/api/settings/sales",
                       {{"cash_rounding", "half"}, {"allow_negative_stock", false},
                        {"cashier_max_discount_percent", "12.5"}, {"blind_close", false},
                        {"drawer_handover", true}, {"default_credit_limit", "0"},
                        {"owner_whatsapp", ""}, {"show_profit_on_sale", true}});
       }},
      {P::ManageProducts, "POST /api/categories", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/categories", {{"name", "عطور"}}); }},
      {P::ManageProducts, "POST /api/brands", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/brands", {{"name", "لوريال"}}); }},
      {P::AdjustStock, "POST /api/variants/{id}/adjust", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/variants/" + id(s.shampoo) + "/adjust",
                       {{"direction", "remove"}, {"qty", "2"}, {"reason", "damaged"}});
       }},
      {P::AdjustStock, "POST /api/stock-counts", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/stock-counts", json::object()); }},
      {P::ManageUsers, "GET /api/users", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/users"); }},
      {P::ManageUsers, "GET /api/devices", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/devices"); }},
      {P::ViewAuditLog, "GET /api/audit", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/audit"); }},
      {P::ViewAuditLog, "GET /api/audit/facets", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/audit/facets"); }},
      {P::ManageCustomers, "PUT /api/customers/{id}", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "PUT", "/api/customers/" + id(s.customer),
                       {{"name", "كريم سامي علي"}, {"phone", "01012345678"}});
       }},
      {P::CreditBeyondLimit, "POST /api/sales/pay (on credit beyond the limit)", G::OwnerPin,
       [](Shop& s, const Caller& c) {
         // The limit of 30000 piasters is 300.00, exactly what the customer already owes, so 10.00
         // more on credit goes over it. It is written straight to the database, so that the user
         // under test needs no right to set limits.
         s.locked([&](Db& db) {
           return must(db.exec("UPDATE customers SET credit_limit = 30000 WHERE id = ?1", s.customer));
         });
         // The sale must be open before a customer can be put on it, and the customer must be on
         // it before it is paid on credit.
         s.scanned_line(c);
         s.ok(c, "PUT", "/api/sales/customer", {{"customer_id", s.customer}});
         return s.call(c, "POST", "/api/sales/pay",
                       {{"payments", json::array({{{"method", "credit"}, {"amount", "10"}}})},
                        {"cash_tendered", ""}});
       },
       "بيع آجل لـ كريم سامي فوق حد الآجل"},
      {P::ExportCustomers, "GET /api/customers/export", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/customers/export"); }},
      {P::ManagePurchases, "POST /api/suppliers", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/suppliers", {{"name", "مورد جديد"}}); }},
      {P::ManagePurchases, "GET /api/purchases", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/purchases"); }},
      {P::SetCreditLimits, "POST /api/customers (with a credit limit)", G::Denied,
       [](Shop& s, const Caller& c) {
         // The limit in the body is what brings this key in. The phone differs from that of the
         // customer the shop starts with.
         return s.call(c, "POST", "/api/customers",
                       {{"name", "هدى"}, {"phone", "01098765432"}, {"credit_limit", "500"}});
       }},
      {P::OpeningBalances, "POST /api/customers/{id}/opening", G::Denied,
       [](Shop& s, const Caller& c) {
         // The customer already has an opening balance of 300.00 from the set-up; this one comes
         // on top of it.
         return s.call(c, "POST", "/api/customers/" + id(s.customer) + "/opening", {{"amount", "100"}});
       }},
      {P::OpeningBalances, "GET /api/opening-balances", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/opening-balances"); }},
      {P::ViewReports, "GET /api/reports/dashboard", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/reports/dashboard"); }},
      {P::ViewReports, "GET /api/reports/sales", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/reports/sales"); }},
      {P::ViewReports, "GET /api/reports/debts", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/reports/debts"); }},
      {P::ViewReports, "GET /api/accounting/trial-balance", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/accounting/trial-balance"); }},
      {P::ReceiveGoods, "POST /api/receipts", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/receipts",
                       {{"supplier_id", s.supplier}, {"supplier_ref", "DN-1"},
                        {"lines", json::array({{{"variant_id", s.shampoo}, {"qty", "4"}}})}});
       }},
      {P::ReceiveGoods, "GET /api/receipts", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/receipts"); }},
      {P::ManageTreasury, "GET /api/treasury", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/treasury"); }},
      {P::ManageTreasury, "POST /api/expenses (from the treasury)", G::Denied,
       [](Shop& s, const Caller& c) {
         // The source is what matters here: this key is checked because the money comes from the
         // treasury.
         return s.call(c, "POST", "/api/expenses",
                       {{"amount", "20"}, {"category", "نضافة"}, {"source", "treasury"}});
       }},
      {P::ViewSuppliers, "GET /api/suppliers", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/suppliers"); }},
      {P::ViewSuppliers, "GET /api/suppliers/{id}/statement", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "GET", "/api/suppliers/" + id(s.supplier) + "/statement");
       }},
      {P::PaySuppliers, "POST /api/suppliers/{id}/payments", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/suppliers/" + id(s.supplier) + "/payments",
                       {{"amount", "50"}, {"source", "drawer"}});
       }},
      {P::ReceiveCustomerPayments, "POST /api/customers/{id}/payments", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/customers/" + id(s.customer) + "/payments",
                       {{"amount", "120"}, {"method", "cash"}});
       }},
      {P::ViewProfitOnSale, "GET /api/sales/{id}/profit", G::Hidden,
       [](Shop& s, const Caller& c) {
         // The setting is turned on so that the caller's key alone decides what is shown. The row
         // runs twice on one shop, so the second insert meets an existing setting and has to
         // update it.
         s.locked([](Db& db) {
           return must(db.exec("INSERT INTO settings (key, value) VALUES ('sales.show_profit_on_sale', '1') "
                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
         });
         const json sale = s.owners_sale();
         return s.call(c, "GET", "/api/sales/" + id(sale["id"].get<std::int64_t>()) + "/profit");
       },
       "", 200, R"({"lines":[],"profit":null})"},
      {P::ManageAccounting, "POST /api/cost-centers", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "POST", "/api/cost-centers", {{"name", "التوصيل"}}); }},
      {P::ManageHr, "POST /api/hr/employees", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/hr/employees", {{"name", "سعيد"}, {"hire_date", "2025-03-07"}});
       }},
      {P::ManageHr, "GET /api/hr/employees", G::Denied,
       [](Shop& s, const Caller& c) { return s.call(c, "GET", "/api/hr/employees"); }},
      {P::PayCustomers, "POST /api/vouchers (a payment to a customer)", G::Denied,
       [](Shop& s, const Caller& c) {
         return s.call(c, "POST", "/api/vouchers",
                       {{"kind", "payment"}, {"party", "customer"}, {"party_id", s.customer},
                        {"amount", "20"}, {"source", "drawer"}});
       }},
      {P::EditInvoices, "PUT /api/invoices/{id}/edit", G::Asked,
       [](Shop& s, const Caller& c) {
         const json sale = s.owners_sale();
         // Three pieces at 10 match the 30 in cash, up from the two sold. Payments here are an
         // object keyed by method, not the array that paying a sale takes.
         return s.call(c, "PUT", "/api/invoices/" + id(sale["id"].get<std::int64_t>()) + "/edit",
                       {{"lines", json::array({{{"variant_id", s.shampoo}, {"qty", "3"}, {"unit_price", "10"}}})},
                        {"payments", {{"cash", "30"}}},
                        {"reason", "نسي صنف"}});
       },
       "تعديل فاتورة البيع رقم"},
  };
  return table;
}

// The refusal each gate answers.
void expect_refused(const Row& row, const HttpAnswer& a, const std::string& who) {
  // Adds the operation and the caller to any failure below, since the same checks serve the whole
  // table.
  SCOPED_TRACE(row.operation + " as " + who);
  const json b = body_of(a);
  // Gives the text at /error/<part>, or an empty string if it is missing or not text, so an
  // unexpected answer fails a comparison instead of throwing.
  auto error = [&](const char* part) {
    const auto at = json::json_pointer(std::string("/error/") + part);
    return b.is_object() && b.contains(at) && b[at].is_string() ? b[at].get<std::string>() : "";
  };
  switch (row.gate) {
    case Gate::Denied:
      EXPECT_EQ(a.status, 403) << a.body;
      EXPECT_EQ(error("code"), "permission_denied") << a.body;
      EXPECT_EQ(error("message"), kDenied) << a.body;
      break;
    case Gate::Asked:
    // Both gates give the same answer. What differs is who gets it, and run decides that.
    case Gate::OwnerPin: {
      EXPECT_EQ(a.status, 403) << a.body;
      EXPECT_EQ(error("code"), "override_required") << a.body;
      const std::string m = error("message");
      // The middle of the message is left open, because it may hold details the table does not
      // fix, such as an invoice number.
      EXPECT_TRUE(m.starts_with(row.reason) && m.ends_with(kAsked)) << m;
      break;
    }
    case Gate::Hidden:
      EXPECT_EQ(a.status, 200) << a.body;
      // The whole body is compared, so the request succeeds and yet shows no line and no profit.
      EXPECT_EQ(a.body, row.hidden);
      break;
  }
}

void expect_allowed(const Row& row, const HttpAnswer& a, const std::string& who) {
  SCOPED_TRACE(row.operation + " as " + who);
  EXPECT_EQ(a.status, row.allowed) << a.body;
  // A hidden answer has status 200 with or without the key, so the body must differ as well.
  if (row.gate == Gate::Hidden) {
    EXPECT_NE(a.body, row.hidden);
  }
}

// Everything except the key under test, so a refusal can be due to that one key alone.
std::vector<Permission> all_but(Permission p) {
  std::vector<Permission> out;
  for (Permission q : permissions::all())
    if (q != p) out.push_back(q);
  return out;
}
std::vector<Permission> every_key() {
  return {permissions::all().begin(), permissions::all().end()};
}

// One row on a fresh shop, after the key's kind: an owner-only key is
// refused to a cashier holding every key and let through for the owner; a
// key the owner's PIN alone opens is asked of everyone, the owner included,
// and the PIN lets it through; any other key is refused to a cashier holding
// all the others and let through for one holding it alone.
void run(const Row& row) {
  // A new shop for each row keeps sales, debts and stock changed by one operation from reaching
  // the next.
  Shop shop;
  const Permission p = row.key;
  // This kind is handled first because holding the key changes nothing here, so the
  // with-and-without comparison further down does not fit.
  if (row.gate == Gate::OwnerPin) {
    ASSERT_FALSE(permissions::owner_only(p));
    // Kept in a variable because it is used twice: refused without the PIN, then let through on
    // the same session with it. The PIN is the one difference between the two calls.
    const Caller holding = shop.cashier("سارة", "4826", {p});
    expect_refused(row, row.act(shop, shop.cashier("منى", "5937", all_but(p))), "a cashier without it");
    expect_refused(row, row.act(shop, holding), "a cashier holding it");
    expect_refused(row, row.act(shop, shop.owner_caller), "the owner");
    expect_allowed(row, row.act(shop, Caller{holding.token, kPin}), "a cashier with the owner's PIN");
    return;
  }
  // For an owner-only key, even an override that grants it must not help, so the refused cashier
  // is given the complete list.
  if (permissions::owner_only(p)) {
    expect_refused(row, row.act(shop, shop.cashier("منى", "5937", every_key())), "a cashier holding every key");
    expect_allowed(row, row.act(shop, shop.owner_caller), "the owner");
    return;
  }
  // The refusal runs first, on the same shop, so the allowed call also shows that a refused
  // attempt did not block the operation.
  expect_refused(row, row.act(shop, shop.cashier("منى", "5937", all_but(p))), "a cashier without it");
  expect_allowed(row, row.act(shop, shop.cashier("سارة", "4826", {p})), "a cashier holding only it");
}

// The parameter is a key and not a row, so a key without rows still gets a test.
class PermissionTable : public ::testing::TestWithParam<Permission> {};

TEST_P(PermissionTable, WithoutTheKeyRefusedWithItAllowed) {
  const Permission p = GetParam();
  std::size_t found = 0;
  for (const Row& row : rows()) {
    // All rows of the key run inside one test; the trace in the checks tells which operation
    // failed.
    if (row.key != p) continue;
    ++found;
    run(row);
  }
  // Without this count a key that has no row would pass by doing nothing.
  EXPECT_GT(found, 0u) << "no operation listed for the key " << permissions::key(p);
}

// The values come from the code's own list, so a new key becomes a new test by itself.
INSTANTIATE_TEST_SUITE_P(EveryKey, PermissionTable, ::testing::ValuesIn(permissions::all()),
                         [](const ::testing::TestParamInfo<Permission>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, hence the camel-case name and not the key's text.
                           return std::string(permissions::camel_name(info.param));
                         });

}  // namespace permission_table_test
}  // namespace tarvo::api
