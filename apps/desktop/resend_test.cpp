// A write the page sends with a key, sent again after the program was
// killed, started again and signed in anew, answers its first answer and
// writes nothing more: no session outlives a start, so the page whose
// answer a power cut took sends it again under a new token. The same key
// and body from another user, or from the same user on another device, is
// never answered with the first one's answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/store/idempotency.h"
#include "core/store/sqlite.h"
#include "testing/program.h"
#include "testing/temp_dir.h"

namespace tarvo::resend_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Child;

constexpr const char* kPassword = "Shop owner pass 93";
constexpr const char* kPin = "7391";

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  bool replayed = false;
  json parsed() const { return json::parse(body, nullptr, false); }
  std::string message() const {
    const json j = parsed();
    return j.is_object() && j.contains("error") && j["error"].is_object() ? j["error"].value("message", "") : "";
  }
};

struct Started {
  std::unique_ptr<Child> child;
  int port = 0;
  std::string token;  // the main device's

  Answer send(const std::string& method, const std::string& path, const json& body, const std::string& token,
              const std::string& key = "") const {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60);
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    if (!key.empty()) h.emplace("Idempotency-Key", key);
    httplib::Result res = method == "PUT" ? http.Put(path, h, body.dump(), "application/json")
                                          : http.Post(path, h, body.dump(), "application/json");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("idempotent-replay") == "true"};
  }
  // A step of the set-up, answered 200: its answer.
  json ok(const std::string& path, const json& body, const std::string& token, const std::string& method = "POST") const {
    Answer a = send(method, path, body, token);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    return a.parsed();
  }
  std::string sign_in(std::int64_t user, const std::string& secret, const std::string& device_token) const {
    return ok("/api/auth/sign-in", {{"user_id", user}, {"secret", secret}}, device_token).value("token", "");
  }
};

struct Shop {
  testing::TempDir home;

  Started start(const std::vector<std::string>& env = {}) {
    Started r;
    r.child = std::make_unique<Child>(std::vector<std::string>{testing::program_path().string(), "--headless"},
                                      testing::child_environment(home.path(), env));
    auto line = r.child->line(60s);
    EXPECT_TRUE(line) << "no boot record";
    if (!line) return r;
    const json boot = json::parse(*line);
    const std::string base = boot.at("apiBase");
    r.port = std::stoi(base.substr(base.rfind(':') + 1));
    r.token = boot.at("token");
    return r;
  }
  std::int64_t count(const std::string& sql) {
    auto db = Db::open((home / "TarvoZemil" / "tarvo.db").string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    if (!db) return -1;
    auto v = db->one<std::int64_t>(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(-1) : -1;
  }
};

// One keyed write of the page: its request, the rows it adds, and what the
// sender does first (a pay pays the sale the sender scanned).
struct Write {
  std::string kind;
  std::string path;
  json body;
  std::string rows;
  bool scans_first = false;
  // What the same key and body from another sender gets: a write of its own
  // (200, a row more), or, where the operation keeps the key in its row,
  // the refusal of a key already taken.
  bool own_row = true;
  // Only the owner may make it: a cashier is refused it for the right.
  bool owner_only = false;
};

// The owner set up and signed in on the main device, with what every kind
// of write needs: items in stock, an open shift, customers and a supplier
// who owe money.
struct Books {
  std::string owner;
  std::string barcode;
  std::vector<Write> writes;
};

Books open_books(const Started& r) {
  Books b;
  b.owner = r.ok("/api/auth/setup", {{"password", kPassword}, {"confirm", kPassword}}, r.token).value("token", "");
  const json product = r.ok("/api/products",
                            {{"name", "روج مات"},
                             {"variants",
                              {{{"shade", "أحمر"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}},
                               {{"shade", "بني"}, {"cost", "15"}, {"price", "25"}, {"generate_barcode", true}}}}},
                            b.owner);
  const std::string red = std::to_string(product["variants"][0].value("id", 0));
  const std::string brown = std::to_string(product["variants"][1].value("id", 0));
  b.barcode = product["variants"][0].value("barcode", "");
  r.ok("/api/variants/" + red + "/receive", {{"qty", "500"}}, b.owner);
  r.ok("/api/shifts/open", {{"opening_float", "500"}}, b.owner);
  auto customer = [&](const std::string& name, const std::string& phone) {
    const std::string id = std::to_string(r.ok("/api/customers", {{"name", name}, {"phone", phone}}, b.owner).value("id", 0));
    r.ok("/api/customers/" + id + "/opening", {{"amount", "900"}, {"as_of", "2025-01-01"}}, b.owner);
    return id;
  };
  const std::string paying = customer("كريم", "01012345678");
  const std::string receipted = customer("سلمى", "01098765432");
  const std::int64_t supplier_id = r.ok("/api/suppliers", {{"name", "شركة النور"}}, b.owner).value("id", 0);
  const std::string supplier = std::to_string(supplier_id);
  r.ok("/api/suppliers/" + supplier + "/opening", {{"amount", "900"}, {"as_of", "2025-01-01"}}, b.owner);
  const std::int64_t partner =
      r.ok("/api/treasury/partners", {{"name", "أحمد"}, {"phone", ""}, {"share", "100"}, {"note", ""}}, b.owner)
          .value("id", 0);
  b.writes = {
      {"expense", "/api/expenses", {{"amount", "20"}, {"category", "نضافة"}, {"source", "drawer"}},
       "SELECT count(*) FROM expenses"},
      {"treasury move", "/api/treasury/moves",
       {{"kind", "capital_cash"}, {"amount", "50"}, {"partner_id", partner}, {"note", ""}, {"date", ""}},
       "SELECT count(*) FROM treasury_moves WHERE kind = 'capital_cash'", false, true, true},
      {"goods receipt", "/api/receipts",
       {{"supplier_id", supplier_id},
        {"supplier_ref", ""},
        {"note", ""},
        {"lines", {{{"variant_id", std::stoll(brown)}, {"qty", "12"}, {"expiry", ""}, {"batch_no", ""}}}}},
       "SELECT count(*) FROM goods_receipts"},
      {"stock received on an item", "/api/variants/" + red + "/receive", {{"qty", "5"}},
       "SELECT count(*) FROM batches WHERE variant_id = " + red},
      {"pay", "/api/sales/pay", {{"cash_tendered", "25"}},
       "SELECT count(*) FROM invoices WHERE status = 'completed'", true, false},
      {"customer payment", "/api/customers/" + paying + "/payments", {{"amount", "30"}, {"method", "cash"}},
       "SELECT count(*) FROM customer_credits WHERE customer_id = " + paying, false, false},
      {"supplier payment", "/api/suppliers/" + supplier + "/payments", {{"amount", "10"}, {"source", "drawer"}},
       "SELECT count(*) FROM supplier_payments", false, false},
      {"voucher", "/api/vouchers",
       {{"kind", "receipt"}, {"party", "customer"}, {"party_id", std::stoll(receipted)}, {"amount", "15"}, {"method", "cash"}},
       "SELECT count(*) FROM vouchers WHERE customer_id = " + receipted, false, false},
  };
  return b;
}

std::int64_t owner_id(Shop& shop) { return shop.count("SELECT id FROM users WHERE role = 'owner'"); }

// Each kind sent with its key, the program killed and started again, the
// owner signed in anew: the same request and key answer the first answer,
// and the rows stay those of the first.
TEST(Resend, AKeyedWriteSentAgainAfterAKillAndANewSignInIsAnsweredItsFirstAnswer) {
  Shop shop;
  Started r = shop.start();
  const Books books = open_books(r);
  ASSERT_FALSE(HasFailure());
  std::vector<Answer> first;
  std::vector<std::int64_t> rows;
  for (const Write& w : books.writes) {
    SCOPED_TRACE(w.kind);
    if (w.scans_first) r.ok("/api/sales/scan", {{"code", books.barcode}}, books.owner);
    const std::int64_t before = shop.count(w.rows);
    first.push_back(r.send("POST", w.path, w.body, books.owner, "resent " + w.kind));
    EXPECT_EQ(first.back().status, 200) << first.back().body;
    rows.push_back(shop.count(w.rows));
    EXPECT_EQ(rows.back(), before + 1);
  }
  kill(r.child->pid, SIGKILL);
  EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));

  Started again = shop.start();
  const std::string owner = again.sign_in(owner_id(shop), kPassword, again.token);
  for (std::size_t i = 0; i < books.writes.size(); ++i) {
    const Write& w = books.writes[i];
    SCOPED_TRACE(w.kind);
    Answer a = again.send("POST", w.path, w.body, owner, "resent " + w.kind);
    EXPECT_EQ(a.status, first[i].status);
    EXPECT_EQ(a.body, first[i].body);
    EXPECT_TRUE(a.replayed);
    EXPECT_EQ(shop.count(w.rows), rows[i]);
  }
  kill(again.child->pid, SIGTERM);
  EXPECT_EQ(again.child->wait_exit(30s), std::optional<int>(0));
}

// Each kind killed after its handler committed and before its answer was
// kept, then sent again with its key after a start and a new sign-in: it
// is not written a second time. An operation that keeps the key in its own
// row answers its first answer; the others answer that it was done.
TEST(Resend, AKeyedWriteKilledBeforeItsAnswerWasKeptIsNotWrittenAgain) {
  constexpr std::string_view kDoneBefore = "الطلب ده اتنفذ قبل كده. حدّث الشاشة عشان تشوف النتيجة.";
  Shop shop;
  std::vector<Write> writes;
  std::string barcode;
  {
    Started r = shop.start();
    const Books books = open_books(r);
    writes = books.writes;
    barcode = books.barcode;
    kill(r.child->pid, SIGTERM);
    EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(0));
  }
  ASSERT_FALSE(HasFailure());
  for (const Write& w : writes) {
    SCOPED_TRACE(w.kind);
    const std::string key = "killed " + w.kind;
    const std::int64_t before = shop.count(w.rows);
    {
      Started r = shop.start({"TARVO_TEST_KILL_AT=keyed.answered"});
      const std::string owner = r.sign_in(owner_id(shop), kPassword, r.token);
      if (w.scans_first) r.ok("/api/sales/scan", {{"code", barcode}}, owner);
      EXPECT_EQ(r.send("POST", w.path, w.body, owner, key).status, 0);
      EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(-1));
    }
    ASSERT_EQ(shop.count(w.rows), before + 1);

    Started again = shop.start();
    const std::string owner = again.sign_in(owner_id(shop), kPassword, again.token);
    const Answer a = again.send("POST", w.path, w.body, owner, key);
    if (w.own_row) {
      EXPECT_EQ(a.status, 409) << a.body;
      EXPECT_EQ(a.message(), kDoneBefore);
    } else {
      EXPECT_EQ(a.status, 200) << a.body;
    }
    EXPECT_EQ(shop.count(w.rows), before + 1);
    kill(again.child->pid, SIGTERM);
    EXPECT_EQ(again.child->wait_exit(30s), std::optional<int>(0));
  }
}

// The owner's keyed writes, then the same key and body from a cashier on
// the same device and from the owner on a paired tablet: neither gets the
// owner's answer. A write of their own where the key binds nothing else, the
// refusal of a taken key where the operation keeps it in its row.
TEST(Resend, TheSameKeyAndBodyFromAnotherUserOrDeviceIsNotAnsweredTheFirstAnswer) {
  Shop shop;
  Started r = shop.start();
  const Books books = open_books(r);
  ASSERT_FALSE(HasFailure());
  const std::int64_t cashier_id =
      r.ok("/api/users", {{"name", "منى"}, {"pin", kPin}, {"pin_confirm", kPin}}, books.owner).value("id", 0);
  r.ok("/api/users/" + std::to_string(cashier_id) + "/permissions",
       {{"permissions",
         {"receive_goods", "adjust_stock", "pay_suppliers", "view_suppliers",
          "receive_customer_payments"}}},
       books.owner, "PUT");
  const json device = r.ok("/api/devices", {{"name", "تابلت الصالة"}, {"user_id", owner_id(shop)}}, books.owner);
  const std::string tablet_token =
      r.ok("/api/pair", {{"code", device["pairing"]["code"]}}, "").value("token", "");
  struct Sender {
    const char* who;
    std::string token;
    bool owner;
  };
  const Sender others[] = {
      {"a cashier on the same device", r.sign_in(cashier_id, kPin, r.token), false},
      {"the owner on a tablet", r.sign_in(owner_id(shop), kPassword, tablet_token), true},
  };
  for (const Sender& s : others) (void)r.send("POST", "/api/shifts/open", {{"opening_float", "500"}}, s.token);
  ASSERT_FALSE(HasFailure());

  for (const Write& w : books.writes) {
    SCOPED_TRACE(w.kind);
    const std::string key = "shared " + w.kind;
    if (w.scans_first) r.ok("/api/sales/scan", {{"code", books.barcode}}, books.owner);
    const Answer first = r.send("POST", w.path, w.body, books.owner, key);
    ASSERT_EQ(first.status, 200) << first.body;
    for (const Sender& s : others) {
      SCOPED_TRACE(s.who);
      if (w.scans_first) r.ok("/api/sales/scan", {{"code", books.barcode}}, s.token);
      const std::int64_t before = shop.count(w.rows);
      const Answer a = r.send("POST", w.path, w.body, s.token, key);
      EXPECT_FALSE(a.replayed);
      EXPECT_NE(a.body, first.body);
      if (w.owner_only && !s.owner) {
        EXPECT_EQ(a.status, 403) << a.body;
        EXPECT_EQ(shop.count(w.rows), before);
      } else if (w.own_row) {
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(shop.count(w.rows), before + 1);
      } else {
        EXPECT_EQ(a.status, 409) << a.body;
        EXPECT_EQ(a.message(), idempotency::kKeyReused);
        EXPECT_EQ(shop.count(w.rows), before);
      }
    }
  }
  kill(r.child->pid, SIGTERM);
  EXPECT_EQ(r.child->wait_exit(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace tarvo::resend_test
