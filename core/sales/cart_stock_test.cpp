// The stock an open cart shows is kept with the connection between scans;
// here every way the stock can change is followed by a view equal to the
// one a fresh connection reads.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/sales/sales.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace cart_stock_test {

using testing::StockItem;
using testing::StockShop;

const time::Date kToday = *time::parse_date("2026-03-10");
constexpr const char* kAt = "2026-01-01T08:00:00.000Z";

struct Till {
  StockShop shop;
  Db& db = shop.db();
  std::int64_t a = 0, b = 0, invoice = 0;

  // A cart of `lines` variants: a changed stock is read again one variant
  // at a time for a few, for the whole cart at once for more.
  explicit Till(int lines = 2) {
    a = item("501", 40);
    b = item("502", 7);
    for (const char* code : {"501", "502", "501"}) invoice = must(scan(db, code)).id;
    for (int i = 3; i <= lines; ++i) {
      const std::string code = "50" + std::to_string(i);
      item(code, i);
      must(scan(db, code.c_str()));
    }
  }

  std::int64_t item(std::string barcode, std::int64_t stock) {
    StockItem s;
    s.product = "بلسم " + barcode;
    s.barcode = std::move(barcode);
    auto id = shop.item(s);
    shop.batch_row(id, stock, 100, std::nullopt, kAt);
    return id;
  }

  Result<InvoiceView> scan(Db& on, const char* code) {
    return scan_barcode(on, shop.clerk(), code, std::nullopt, kToday);
  }

  template <class T>
  static T must(Result<T> r) {
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    if (!r) throw std::runtime_error("step failed");
    return std::move(*r);
  }

  Db other() {
    auto d = Db::open(shop.db_path().string(), SQLITE_OPEN_READWRITE);
    if (!d) throw std::runtime_error(error::diagnostic(d.error()));
    return std::move(*d);
  }

  // The lines' stock as `on` shows it, as text.
  std::string shown(Db& on) {
    auto v = must(invoice_view(on, invoice, kToday));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& l : v.lines) out.push_back(*l.stock);
    return out.dump();
  }
  std::string read_fresh() {
    Db fresh = other();
    return shown(fresh);
  }
  void expect_fresh(const std::string& step) { EXPECT_EQ(shown(db), read_fresh()) << step; }
};

struct Change {
  const char* name;
  std::function<void(Till&)> apply;
};

const std::vector<Change> kChanges = {
    {"a delivery received",
     [](Till& r) { r.shop.receive_batch(r.a, 5, 90, std::nullopt, "2026-03-09T08:00:00.000Z"); }},
    {"a batch written outside a transaction",
     [](Till& r) {
       ASSERT_TRUE(r.db.exec("UPDATE batches SET qty_remaining = 1 WHERE variant_id = ?1", r.b));
     }},
    {"a batch and an on-hand figure written by another connection",
     [](Till& r) {
       Db other = r.other();
       ASSERT_TRUE(other.exec("UPDATE batches SET qty_remaining = 2 WHERE variant_id = ?1", r.a));
       ASSERT_TRUE(other.exec("UPDATE variants SET on_hand = 2 WHERE id = ?1", r.a));
     }},
    {"a batch changed, shown, and rolled back",
     [](Till& r) {
       auto tx = Till::must(r.db.begin());
       ASSERT_TRUE(r.db.exec("UPDATE batches SET qty_remaining = 0 WHERE variant_id = ?1", r.a));
       EXPECT_NE(r.shown(r.db).find(R"("sellable":0)"), std::string::npos) << r.shown(r.db);
     }},
    {"a batch changed in a savepoint rolled back, inside a transaction that commits",
     [](Till& r) {
       auto tx = Till::must(r.db.begin());
       r.shown(r.db);
       {
         auto sp = Till::must(r.db.savepoint());
         ASSERT_TRUE(r.db.exec("UPDATE batches SET qty_remaining = 3 WHERE variant_id = ?1", r.b));
         r.shown(r.db);
       }
       r.expect_fresh("after the savepoint");
       ASSERT_TRUE(tx.commit());
     }},
    {"a sale completed on another till",
     [](Till& r) { r.shop.sell_from_batches(r.b, 4); }},
};

TEST(CartStock, TheCartShowsTheStockAFreshConnectionReads) {
  for (int lines : {2, 6})
  for (const auto& c : kChanges) {
    SCOPED_TRACE(lines);
    Till r(lines);
    r.expect_fresh(std::string(c.name) + ", before");
    c.apply(r);
    r.expect_fresh(c.name);
    r.must(r.scan(r.db, "502"));
    r.expect_fresh(std::string(c.name) + ", then a scan");
  }
}

// A connection whose first cart view comes inside a transaction that has
// already changed the stock keeps nothing of it past the rollback.
TEST(CartStock, AFirstViewInsideATransactionThatChangedStockIsNotKept) {
  Till r;
  const std::string before = r.read_fresh();
  Db other = r.other();
  {
    auto tx = Till::must(other.begin());
    ASSERT_TRUE(other.exec("UPDATE batches SET qty_remaining = 0 WHERE variant_id = ?1", r.a));
    EXPECT_NE(r.shown(other), before);
  }
  EXPECT_EQ(r.shown(other), before);
}

}  // namespace cart_stock_test
}  // namespace tarvo::sales
