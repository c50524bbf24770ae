// A purchase line whose net does not divide into whole piasters per unit is
// split over batches of two costs after most of its units were sold, by a
// purchase edit or by the invoice of a goods receipt; the sold units then
// come back by a return or by an edit of their sale.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/books/sync.h"
#include "core/purchasing/purchase_edit.h"
#include "core/purchasing/purchases.h"
#include "core/purchasing/receipts_in.h"
#include "core/reports/net_worth.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "testing/stock_shop.h"
#include "testing/till_shop.h"

namespace tarvo::purchase_edit {
namespace dearer_split_test {

using Batches = testing::LineBatches;

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(r.error()));
  return std::move(*r);
}
void must(const Status& st, const char* what) {
  if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
}

enum class Path { Edit, Receipt };
enum class Back { Return, SaleEdit };

struct Pricing {
  const char* name;
  std::string unit_cost;
  sales::DiscountInput discount;
  // The line's batches (received, remaining, cost) right after the split,
  // and what they carry of its net.
  Batches split;
  std::int64_t carried;
};

class DearerSplit : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");

  Batches batches_of(std::int64_t line_id) { return testing::purchase_line_batches(db, line_id); }
  std::int64_t books(const std::string& keys, const std::string& family = "") {
    return shop.scalar("SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l "
                       "JOIN journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = l.account_id "
                       "WHERE e.status = 'posted' AND a.system_key IN (" + keys + ")" +
                       (family.empty() ? "" : " AND e.source LIKE '" + family + ":%'"));
  }

  // 10 units in at 10.00 (bought, or received and not yet invoiced), 8 of
  // them sold, then the line costed at the pricing; the purchase line.
  std::int64_t bought_sold_and_costed(Path path, const Pricing& p, std::int64_t item,
                                      const std::string& code, sales::InvoiceView& sale) {
    const time::Date today = shop.today();
    if (path == Path::Edit) {
      purchases::PurchaseInput in;
      in.supplier_id = supplier;
      in.lines.push_back({item, "10", "10", ""});
      const auto bought = must(purchases::create(db, owner, in, today), "purchase");
      sale = shop.sell(owner, std::vector<std::string>(8, code));
      PurchaseEditInput e;
      e.supplier_id = supplier;
      e.invoice_date = bought.invoice_date;
      e.lines.push_back({bought.lines[0].id, item, "10", p.unit_cost, ""});
      e.discount = p.discount;
      return must(edit(db, owner, bought.id, e, today), "purchase edit").lines[0].id;
    }
    receipts_in::ReceiptInput in;
    in.supplier_id = supplier;
    in.lines.push_back({item, "10", "", ""});
    const auto g = must(receipts_in::create(db, owner, in, today), "receipt");
    sale = shop.sell(owner, std::vector<std::string>(8, code));
    receipts_in::CompleteInput c;
    c.unit_costs = {p.unit_cost};
    c.discount = p.discount;
    return must(receipts_in::complete(db, owner, g.id, c, today), "invoice").lines[0].id;
  }
};

TEST_F(DearerSplit, SoldUnitsComeBackToTheBatchTheyLeft) {
  const std::vector<Pricing> pricings = {
      // 9919 over 10: 9 units at 9.92. The unit left in stock is split off
      // at 9.91, so the dearer batch keeps the 8 sold units it lent.
      {"10.07 less 1.5%", "10.07", {sales::DiscountKind::Percent, "1.5"},
       {{9, 1, 992}, {1, 1, 991}}, 9919},
      // 9995 over 10: 5 dearer units, but only 2 are in stock and 8 sold
      // are 1 batch's: the 2 in stock are the dearer ones, 3 piasters short.
      {"10.00 less 0.05", "10", {sales::DiscountKind::Amount, "0.05"},
       {{8, 0, 999}, {2, 2, 1000}}, 9992},
  };
  int code = 100;
  for (const Path path : {Path::Edit, Path::Receipt}) {
    for (const Back back : {Back::Return, Back::SaleEdit}) {
      for (const Pricing& p : pricings) {
        const std::string name = std::string(path == Path::Edit ? "purchase edit" : "receipt invoice") +
                                 ", " + p.name + (back == Back::Return ? ", returned" : ", sale edited");
        const std::string barcode = std::to_string(code++);
        testing::StockItem s;
        s.product = "صنف " + barcode;
        s.barcode = barcode;
        s.price = 1500;
        const std::int64_t item = shop.item(s);
        sales::InvoiceView sale;
        const std::int64_t line = bought_sold_and_costed(path, p, item, barcode, sale);
        EXPECT_EQ(batches_of(line), p.split) << name;
        EXPECT_EQ(shop.scalar("SELECT SUM(qty_received * cost_piasters) FROM batches WHERE "
                              "purchase_line_id = " + std::to_string(line)),
                  p.carried)
            << name;

        std::int64_t on_hand = 10;
        if (back == Back::Return) {
          returns::ReturnInput r;
          r.sale_id = sale.id;
          r.lines.push_back({sale.lines[0].id, "8"});
          const auto done = returns::create_return(db, owner, r, testing::kTillPin, shop.today());
          if (!done) {
            ADD_FAILURE() << name << ": " << error::diagnostic(done.error());
            continue;
          }
        } else {
          // Every unit goes back and one is taken again at a new price.
          sale_edit::SaleEditInput e;
          e.lines.push_back({item, "1", "14", ""});
          e.payments.cash = "14";
          e.reason = "تصحيح";
          const auto done = sale_edit::edit_paid_sale(db, owner, sale.id, e, testing::kTillPin, shop.today());
          if (!done) {
            ADD_FAILURE() << name << ": " << error::diagnostic(done.error());
            continue;
          }
          on_hand = 9;
        }
        EXPECT_EQ(shop.on_hand(item), on_hand) << name;
        EXPECT_EQ(shop.batch_sum(item), on_hand) << name;
        shop.expect_stock_balanced(item);
        // The line still holds its 10 units, and no batch gave back more than
        // it lent.
        EXPECT_EQ(shop.scalar("SELECT SUM(qty_received) FROM batches WHERE purchase_line_id = " +
                              std::to_string(line)),
                  10)
            << name;
        if (back == Back::Return) {
          EXPECT_EQ(shop.count_rows("SELECT 1 FROM batches WHERE qty_remaining <> qty_received AND "
                                    "purchase_line_id = " + std::to_string(line)),
                    0)
              << name;
        }

        // The books' valuation difference is the one «فلوسي فين؟» explains,
        // and nothing is left unexplained.
        ASSERT_TRUE(ledger::sync(db, time::today())) << name;
        const auto w = must(treasury::position(db, owner, time::today()), "position");
        EXPECT_EQ(w.unexplained, 0) << name;
        EXPECT_EQ(w.stock - w.stock_deficit, books("'inventory'")) << name;
        EXPECT_EQ(w.stock_results + w.stock_revaluation,
                  -books("'other_income', 'shrinkage', 'stock_variance'", "stock") -
                      books("'stock_variance'", "inventory"))
            << name;
      }
    }
  }
}

}  // namespace dearer_split_test
}  // namespace tarvo::purchase_edit
