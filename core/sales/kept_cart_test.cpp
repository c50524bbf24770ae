// The cart a scan leaves (or a view reads) is kept with the connection and
// taken by the next scan when nothing has changed it; here every other way
// a cart changes is followed by scans whose answers and writes equal those
// of a connection that reads the cart afresh.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/people/overrides.h"
#include "core/sales/sales.h"
#include "testing/stock_shop.h"

namespace tarvo::sales {
namespace kept_cart_test {

using testing::StockItem;
using testing::StockShop;

const time::Date kToday = *time::parse_date("2026-03-10");
constexpr const char* kAt = "2026-01-01T08:00:00.000Z";
constexpr const char* kPin = "2468";

template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
  if (!r) throw std::runtime_error("step failed");
  return std::move(*r);
}

// How many times this connection has run the read of an invoice's lines.
std::int64_t line_reads(Db& db) {
  std::int64_t n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s; s = sqlite3_next_stmt(db.raw(), s)) {
    const char* sql = sqlite3_sql(s);
    if (std::strstr(sql, "FROM invoice_lines WHERE invoice_id = ?1 ORDER BY line_no"))
      n += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0);
  }
  return n;
}

struct Till {
  StockShop shop;
  Db& db = shop.db();
  Actor clerk = shop.clerk();
  std::int64_t a = 0, invoice = 0;

  Till() {
    EXPECT_TRUE(overrides::set_owner_pin(db, shop.admin(), kPin, kPin));
    a = item("601");
    item("602");
    item("603");
    // Its only batch is past its date: a scan without the owner's PIN is refused.
    auto old = item("604", 0);
    shop.batch_row(old, 5, 100, "2026-03-01", kAt);
    for (const char* code : {"601", "602", "601"}) invoice = must(scan(db, code)).id;
  }

  std::int64_t item(std::string barcode, std::int64_t stock = 50) {
    StockItem s;
    s.product = "شامبو " + barcode;
    s.barcode = std::move(barcode);
    s.price = 2500;
    auto id = shop.item(s);
    if (stock > 0) shop.batch_row(id, stock, 100, std::nullopt, kAt);
    return id;
  }

  Result<InvoiceView> scan(Db& on, const char* code) {
    return scan_barcode(on, clerk, code, std::nullopt, kToday);
  }

  Db other() {
    auto d = Db::open(shop.db_path().string(), SQLITE_OPEN_READWRITE);
    if (!d) throw std::runtime_error(error::diagnostic(d.error()));
    return std::move(*d);
  }

  // The cart's lines and total as `on` has them stored, as text.
  std::string stored(Db& on) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    auto st = must(on.cached(
        "SELECT id, line_no, variant_id, qty, line_discount, invoice_discount_share, net_total "
        "FROM invoice_lines WHERE invoice_id = ?1 ORDER BY line_no"));
    EXPECT_TRUE(st.bind(invoice));
    while (must(st.next())) {
      nlohmann::ordered_json row = nlohmann::ordered_json::array();
      for (int c = 0; c < 7; ++c) row.push_back(st.i64(c));
      out.push_back(row);
    }
    st.reset();
    out.push_back(must(on.one<std::int64_t>("SELECT total FROM invoices WHERE id = ?1", invoice))
                      .value_or(-1));
    return out.dump();
  }

  // A scan here stores what the same scan stores on a connection that
  // reads the cart afresh (tried there first and rolled back), and answers
  // what that connection then shows.
  void expect_scan_as_fresh(const char* code, const std::string& step) {
    std::string want;
    {
      Db fresh = other();
      auto tx = must(fresh.begin());
      must(scan(fresh, code));
      want = stored(fresh);
    }
    auto got = must(scan(db, code));
    Db fresh = other();
    EXPECT_EQ(stored(fresh), want) << step;
    auto shown = must(invoice_view(fresh, got.id, kToday));
    EXPECT_EQ(nlohmann::ordered_json(got).dump(), nlohmann::ordered_json(shown).dump()) << step;
  }
};

struct Change {
  const char* name;
  std::function<void(Till&)> apply;
};

const std::vector<Change> kChanges = {
    {"nothing", [](Till&) {}},
    {"a line's quantity set",
     [](Till& r) {
       auto v = must(invoice_view(r.db, r.invoice, kToday));
       must(set_line_qty(r.db, r.clerk, v.lines[0].id, "5", std::nullopt, kToday));
     }},
    {"a line written outside a transaction",
     [](Till& r) {
       ASSERT_TRUE(r.db.exec(
           "UPDATE invoice_lines SET qty = 7 WHERE invoice_id = ?1 AND line_no = 2", r.invoice));
     }},
    {"a line and the invoice written by another connection",
     [](Till& r) {
       Db other = r.other();
       ASSERT_TRUE(other.exec(
           "UPDATE invoice_lines SET qty = 3 WHERE invoice_id = ?1 AND line_no = 1", r.invoice));
       ASSERT_TRUE(other.exec("UPDATE invoices SET note = 'x' WHERE id = ?1", r.invoice));
     }},
    {"a discount on the invoice",
     [](Till& r) {
       must(set_invoice_discount(r.db, r.clerk, {DiscountKind::Percent, "10"}, kPin, kToday));
     }},
    {"a scan refused after the cart was read",
     [](Till& r) { EXPECT_FALSE(r.scan(r.db, "604")); }},
    {"a scan inside a transaction rolled back",
     [](Till& r) {
       auto tx = must(r.db.begin());
       must(r.scan(r.db, "603"));
     }},
    {"a scan rolled back to a savepoint, inside a transaction that commits",
     [](Till& r) {
       auto tx = must(r.db.begin());
       {
         auto sp = must(r.db.savepoint());
         must(r.scan(r.db, "602"));
       }
       ASSERT_TRUE(tx.commit());
     }},
    {"a line removed",
     [](Till& r) {
       auto v = must(invoice_view(r.db, r.invoice, kToday));
       must(remove_line(r.db, r.clerk, v.lines.back().id, kPin, kToday));
     }},
    {"the sale held",
     [](Till& r) { must(hold_current(r.db, r.clerk)); }},
};

TEST(KeptCart, EveryScanAnswersAndStoresWhatAFreshConnectionWould) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    Till r;
    r.expect_scan_as_fresh("602", "before");
    c.apply(r);
    r.expect_scan_as_fresh("601", "after the change");
    r.expect_scan_as_fresh("603", "then a new line");
    r.expect_scan_as_fresh("603", "then the same again");
  }
}

// The keep is what saves the read: a scan into a cart this connection left
// or showed as it stands reads none of its lines again.
TEST(KeptCart, AScanIntoAnUnchangedCartReadsNoLine) {
  Till r;
  must(r.scan(r.db, "602"));
  std::int64_t before = line_reads(r.db);
  must(r.scan(r.db, "603"));
  must(r.scan(r.db, "601"));
  EXPECT_EQ(line_reads(r.db), before);
  // A line written elsewhere: the next scan reads the cart again.
  ASSERT_TRUE(r.other().exec("UPDATE invoice_lines SET qty = 9 WHERE invoice_id = ?1", r.invoice));
  must(r.scan(r.db, "601"));
  EXPECT_EQ(line_reads(r.db), before + 1);
  // A removal's answer reads it once, and the scan after takes that.
  auto v = must(invoice_view(r.db, r.invoice, kToday));
  must(remove_line(r.db, r.clerk, v.lines.back().id, kPin, kToday));
  before = line_reads(r.db);
  must(r.scan(r.db, "603"));
  EXPECT_EQ(line_reads(r.db), before);
}

}  // namespace kept_cart_test
}  // namespace tarvo::sales
