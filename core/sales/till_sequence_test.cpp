// Whole till days in random order on two tills: sales paid in cash, by card
// and on a customer's account, edits of paid sales, returns by every refund
// method, exchange credits spent, released or dropped with their invoice,
// holds and resumes, reservations with deposits and cancellations. After
// every step no invoice pays more or less than its total; at the end every
// drawer expects exactly its cash rows and deposits, stock follows its
// movements and batches, and each customer owes exactly the unpaid credit.
#include <gtest/gtest.h>

#include <random>

#include "core/base/money.h"
#include "core/cash/shifts.h"
#include "core/parties/customers.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "testing/till_shop.h"

namespace tarvo::sales {
namespace till_sequence_test {

using testing::TillShop;

class TillSequence : public ::testing::TestWithParam<unsigned> {
 protected:
  TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  Actor clerk = shop.cashier_with("process_returns");
  time::Date today = shop.today();
  std::mt19937 rng{GetParam()};

  std::int64_t count(const std::string& sql) { return shop.count_rows(sql); }
  std::int64_t n(const std::string& sql) { return shop.scalar(sql); }
  std::size_t pick(std::size_t size) { return rng() % size; }

  // A refusal is a business answer that leaves everything as it was.
  template <class R>
  void refused_or_done(const R& r, const char* what) {
    if (r) return;
    EXPECT_TRUE(r.error().is(ErrorKind::Validation) || r.error().is(ErrorKind::Conflict))
        << what << ": " << error::diagnostic(r.error());
  }

  void expect_accounts_balanced(std::int64_t customer) {
    const std::string id = std::to_string(customer);
    EXPECT_EQ(customers::get(db, customer)->balance,
              n("SELECT COALESCE(SUM(credit_amount), 0) FROM invoices WHERE customer_id = " + id +
                " AND kind = 'sale' AND status = 'completed'") -
                  n("SELECT COALESCE(SUM(amount), 0) FROM customer_credits WHERE customer_id = " + id));
  }
};

TEST_P(TillSequence, KeepsDrawersInvoicesStockAndAccountsBalanced) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "quarter"));
  const std::vector<std::string> codes = {"111", "222", "333", "444"};
  shop.stocked("111", 1000, 60);
  shop.stocked("222", 2500, 60, 1200);
  shop.stocked("333", 1335, 40, 700, "2026-03-11");
  shop.stocked("444", 999, 0, 400);  // sold short: deficits
  auto customer = customers::create(db, owner, {"أم أحمد", "01012345678", "", "", ""});
  ASSERT_TRUE(customer) << error::diagnostic(customer.error());
  const std::int64_t cid = customer->id;
  const Actor* tills[] = {&owner, &clerk};
  std::vector<std::int64_t> sales_made;

  for (int step = 0; step < 400; ++step) {
    const Actor& who = *tills[pick(2)];
    auto open = open_invoice_id(db, who.device);
    ASSERT_TRUE(open);
    switch (pick(14)) {
      case 0:
      case 1:
      case 12:
        refused_or_done(scan_barcode(db, who, codes[pick(codes.size())], std::nullopt, today), "scan");
        break;
      case 2:
      case 10:
      case 11: {  // pay: cash, sometimes part by card or on the customer's account
        if (!*open) break;
        auto v = invoice_view(db, **open, today);
        ASSERT_TRUE(v);
        if (v->lines.empty()) break;
        PayInput in;
        const std::int64_t due = v->total - v->deposit - v->exchange_credit;
        if (due > 4 && pick(3) == 0) {
          in.payments.push_back({PaymentMethod::Card, money::format_plain(due / 4)});
        }
        if (due > 4 && pick(3) == 0) {
          auto named = set_customer(db, who, {cid}, today);
          refused_or_done(named, "customer");
          if (named) in.payments.push_back({PaymentMethod::Credit, money::format_plain(due / 2)});
        }
        auto paid = pay(db, who, in, testing::kTillPin, today);
        refused_or_done(paid, "pay");
        if (paid) sales_made.push_back(paid->id);
        break;
      }
      case 3: refused_or_done(hold_current(db, who), "hold"); break;
      case 4: {
        auto held = list_held(db);
        ASSERT_TRUE(held);
        if (held->empty()) break;
        refused_or_done(resume_held(db, who, (*held)[pick(held->size())].id, today), "resume");
        break;
      }
      case 5:
      case 13: {  // a reservation with a deposit, or a cancellation
        if (pick(2) && *open) {
          ASSERT_TRUE(db.exec("UPDATE invoices SET customer_name = 'أم أحمد' WHERE id = ?1", **open));
          refused_or_done(reserve_with_deposit(db, who, std::to_string(1 + pick(30)), today), "reserve");
          break;
        }
        auto held = list_held(db);
        ASSERT_TRUE(held);
        std::optional<std::int64_t> target = *open;
        if (!held->empty() && (!target || pick(2))) target = (*held)[pick(held->size())].id;
        if (!target) break;
        refused_or_done(cancel_invoice(db, who, *target, "", testing::kTillPin, std::nullopt,
                                       pick(2) ? DepositAction::Refund : DepositAction::Keep),
                        "cancel");
        break;
      }
      case 6:
      case 7: {  // a return of part of a paid sale
        if (sales_made.empty()) break;
        const std::int64_t sale = sales_made[pick(sales_made.size())];
        auto view = invoice_view(db, sale, today);
        ASSERT_TRUE(view);
        returns::ReturnInput in;
        in.sale_id = sale;
        for (const auto& l : view->lines) {
          in.lines.push_back({l.id, std::to_string(pick(l.qty - l.returned_qty + 1))});
        }
        const PaymentMethod methods[] = {PaymentMethod::Cash, PaymentMethod::Card,
                                         PaymentMethod::Exchange, PaymentMethod::Credit};
        in.refund_method = methods[pick(view->customer_id ? 4 : 3)];
        refused_or_done(returns::create_return(db, who, in, std::nullopt, today), "return");
        break;
      }
      case 8: refused_or_done(returns::release_exchange(db, who, today), "release"); break;
      case 9: {  // an edit: the first line's quantity, the difference in cash
        if (sales_made.empty()) break;
        const std::int64_t sale = sales_made[pick(sales_made.size())];
        auto view = invoice_view(db, sale, today);
        ASSERT_TRUE(view);
        // A sale with a return is refused without a look at the rest.
        if (count("SELECT 1 FROM invoices WHERE reference_invoice_id = " + std::to_string(sale)) > 0) break;
        sale_edit::SaleEditInput in;
        std::int64_t total = 0;
        for (std::size_t k = 0; k < view->lines.size(); ++k) {
          const auto& l = view->lines[k];
          const std::int64_t qty = k == 0 ? 1 + static_cast<std::int64_t>(pick(4)) : l.qty;
          in.lines.push_back({l.variant_id, std::to_string(qty), money::format_plain(l.unit_price), ""});
          total += qty * l.unit_price;
        }
        in.customer_id = view->customer_id;
        const std::int64_t cash = total - view->exchange_credit - view->deposit;
        if (cash < 1) break;
        in.payments.cash = money::format_plain(cash);
        refused_or_done(sale_edit::edit_paid_sale(db, who, sale, in, testing::kTillPin, today), "edit");
        break;
      }
    }
    shop.expect_invoices_paid_exactly();
    ASSERT_FALSE(::testing::Test::HasFailure()) << "step " << step;
  }

  // The sequence reached every kind of change.
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE kind = 'sale' AND status = 'completed'"), 10);
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE kind = 'return'"), 3);
  EXPECT_GT(count("SELECT 1 FROM invoice_edits"), 1);
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE status = 'cancelled'"), 1);
  EXPECT_GT(count("SELECT 1 FROM deposits"), 1);
  EXPECT_GT(count("SELECT 1 FROM invoices WHERE credit_amount > 0"), 0);

  ASSERT_EQ(count("SELECT 1 FROM invoice_lines WHERE returned_qty > qty OR returned_qty < 0"), 0);
  ASSERT_EQ(count("SELECT 1 FROM invoice_lines s WHERE returned_qty <> (SELECT COALESCE(SUM(qty), 0) "
                  "FROM invoice_lines r WHERE r.source_line_id = s.id)"),
            0);
  // A credit that left its invoice (spent, released or dropped) left no
  // exchange behind: every return paid by exchange is on one invoice, or on
  // none once released as cash (the return keeps its exchange payment then).
  EXPECT_EQ(count("SELECT 1 FROM invoices r WHERE r.kind = 'return' AND EXISTS (SELECT 1 FROM "
                  "payments p WHERE p.invoice_id = r.id AND p.method = 'exchange') AND (SELECT "
                  "count(*) FROM invoices s WHERE s.exchange_return_id = r.id AND s.status <> "
                  "'cancelled') <> 1 - EXISTS (SELECT 1 FROM exchange_releases x WHERE "
                  "x.invoice_id = r.id)"),
            0);
  shop.expect_all_stock_balanced();
  ASSERT_TRUE(db.each("SELECT id FROM shifts", [&](const Stmt& st) { shop.expect_drawer_balanced(st.i64(0)); }));
  expect_accounts_balanced(cid);
  EXPECT_EQ(n(R"(
SELECT (SELECT COUNT(*) FROM customer_credits k WHERE k.amount <
          COALESCE((SELECT SUM(amount) FROM credit_allocations WHERE credit_id = k.id), 0))
     + (SELECT COUNT(*) FROM invoices i WHERE i.credit_amount <
          COALESCE((SELECT SUM(amount) FROM credit_allocations WHERE invoice_id = i.id), 0)))"),
            0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TillSequence, ::testing::Values(7u, 20261216u, 424242u));

}  // namespace
}  // namespace tarvo::sales
