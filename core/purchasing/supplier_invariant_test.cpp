// Random sequences of purchases, supplier returns, payments, refunds and
// opening balances, with each supplier's balance, the stock and the cash
// places checked against a model after every step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/parties/vouchers_issue.h"
#include "core/purchasing/purchases.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::purchases {
namespace supplier_invariant_test {

using testing::must;
using testing::StockShop;

// Runs random operations on one shop and keeps a small model of the expected balances beside it.
// The test parameter is the random seed. Each operation changes the shop through the real modules
// and then applies the same change to the model, and check compares the two.
class SupplierInvariants : public ::testing::TestWithParam<unsigned> {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  // Seeded from the parameter alone, so a failing sequence can be run again with the same standard
  // library.
  std::mt19937 rng{GetParam()};
  std::vector<std::int64_t> suppliers_ = {shop.add_supplier("أ"), shop.add_supplier("ب"),
                                          shop.add_supplier("ج")};
  std::vector<std::int64_t> items = {shop.item({.product = "شامبو", .cost = 1000}),
                                     shop.item({.product = "صابون", .cost = 250}),
                                     shop.item({.product = "كريم", .cost = 0, .cost_missing = true})};
  // Positive means the shop owes the supplier, negative that the supplier owes the shop. A
  // supplier not touched yet reads as 0 through operator[].
  std::map<std::int64_t, std::int64_t> owed;  // the model: what the shop owes each supplier
  // Holds just the change since treasury_base, while the drawer figure below is compared as an
  // absolute amount.
  std::int64_t treasury_expected = 0;
  std::int64_t drawer_expected = 0;

  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // Adding 10 keeps the piasters at two digits. money(40) ranges from "2.10" to "41.99".
  std::string money(int max_pounds) {
    return std::to_string(2 + pick(max_pounds)) + "." + std::to_string(10 + pick(90));
  }
  std::int64_t treasury_now() { return must(treasury::cash_balance(db())); }
  std::int64_t drawer_now() {
    // Without an open shift there is no drawer to count, and the result is 0.
    auto shift = must(db().one<std::int64_t>("SELECT id FROM shifts WHERE closed_at IS NULL"));
    if (!shift) return 0;
    return must(shifts::compute_day_summary(db(), *shift)).expected_cash;
  }
  void moved(MoneySource source, std::int64_t delta) {
    (source == MoneySource::Treasury ? treasury_expected : drawer_expected) += delta;
  }

  void buy(std::int64_t supplier) {
    PurchaseInput in;
    in.supplier_id = supplier;
    const int lines = 1 + pick(3);
    for (int i = 0; i < lines; ++i) {
      // Takes the items from the front by index, so no item appears twice in one purchase.
      in.lines.push_back({items[static_cast<std::size_t>(i)], std::to_string(1 + pick(9)),
                          money(40), ""});
    }
    if (pick(2)) in.discount = {sales::DiscountKind::Percent, std::to_string(pick(20))};
    const bool pays = pick(2);
    if (pays) {
      // One pound cannot exceed the total: the cheapest purchase is 2.10, and a discount of at
      // most 19% leaves about 1.70.
      in.paid_now = "1";
      in.paid_source = pick(2) ? MoneySource::Drawer : MoneySource::Treasury;
    }
    const Purchase p = must(create(db(), shop.admin(), in, time::today()));
    // Total and paid come from the returned purchase. The model therefore checks that the balance
    // follows them, not how the total was worked out.
    owed[supplier] += p.total - p.paid;
    if (pays) moved(*in.paid_source, -100);
  }
  void send_back(std::int64_t supplier) {
    std::int64_t batch = 0, left = 0;
    // Picks the supplier's oldest batch by id that still has stock, so the return stays within
    // what was bought from that supplier.
    must(db().each("SELECT id, qty_remaining FROM batches WHERE supplier_id = ?1 AND "
                   "qty_remaining > 0 ORDER BY id LIMIT 1",
                   [&](const Stmt& st) {
                     batch = st.i64(0);
                     left = st.i64(1);
                   },
                   supplier));
    if (batch == 0) return;
    const SupplierReturn r = must(return_to_supplier(
        db(), shop.admin(),
        {supplier, {{batch, std::nullopt, std::to_string(1 + pick(static_cast<int>(left)))}}, ""}));
    // A return lowers the debt at batch cost and moves no cash, so moved is not called.
    owed[supplier] -= r.total;
  }
  void pay(std::int64_t supplier) {
    // Skips the step below one pound, so a payment does not push the balance under zero.
    if (owed[supplier] < 100) return;
    const MoneySource source = pick(2) ? MoneySource::Drawer : MoneySource::Treasury;
    must(suppliers::pay(db(), shop.admin(), supplier, {"1", source, "", std::nullopt}));
    owed[supplier] -= 100;
    moved(source, -100);
  }
  void refund(std::int64_t supplier) {
    const MoneySource source = pick(2) ? MoneySource::Drawer : MoneySource::Treasury;
    vouchers::VoucherInput in;
    in.kind = vouchers::VoucherKind::Receipt;
    in.party = vouchers::PartyKind::Supplier;
    in.party_id = supplier;
    in.amount = "2";
    in.source = source;
    must(vouchers::create(db(), shop.admin(), in));
    // Money coming back from the supplier raises what the shop owes: 2 pounds add 200 here and 200
    // to the chosen cash place.
    owed[supplier] += 200;
    moved(source, 200);
  }
  void opening_balance(std::int64_t supplier) {
    const bool we_owe = pick(2);
    must(opening::add_for_party(
        db(), shop.admin(), opening::OpeningParty::Supplier, supplier,
        {"3", "", "", we_owe ? opening::OpeningDirection::WeOwe : opening::OpeningDirection::OwesUs},
        time::today()));
    owed[supplier] += we_owe ? 300 : -300;
  }

  void check(const std::string& step) {
    for (auto s : suppliers_) {
      // With no date limits the closing balance covers the whole history, so it must equal the
      // supplier's current balance.
      const auto stmt = must(suppliers::statement(db(), shop.admin(), s, std::nullopt, std::nullopt));
      ASSERT_EQ(stmt.supplier.balance, owed[s]) << step;
      ASSERT_EQ(stmt.closing, owed[s]) << step;
    }
    for (auto v : items) shop.expect_stock_balanced(v);
    // Payments and refunds both run during the sequence, and a voucher number may occur once per
    // kind.
    ASSERT_EQ(shop.count_rows("SELECT kind, number FROM vouchers GROUP BY kind, number "
                              "HAVING count(*) > 1"),
              0)
        << step;
    ASSERT_EQ(treasury_now() - treasury_base, treasury_expected) << step;
    ASSERT_EQ(drawer_now(), drawer_expected) << step;
  }

  std::int64_t treasury_base = 0;
};

TEST_P(SupplierInvariants, BalancesStockAndCashFollowEveryStep) {
  // Has to be read before the first step, since check measures the treasury from this point.
  treasury_base = treasury_now();
  for (int step = 0; step < 40; ++step) {
    const std::int64_t supplier = suppliers_[static_cast<std::size_t>(pick(3))];
    const int what = pick(5);
    // Step number and operation, such as "12:3" for a refund at step 12, shown when a check fails.
    const std::string name = std::to_string(step) + ":" + std::to_string(what);
    switch (what) {
      case 0: buy(supplier); break;
      case 1: send_back(supplier); break;
      case 2: pay(supplier); break;
      case 3: refund(supplier); break;
      default: opening_balance(supplier); break;
    }
    check(name);
    // A failed ASSERT inside check leaves only that function, so without this the loop would go on
    // from a state that already disagrees with the model.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SupplierInvariants, ::testing::Values(1u, 7u, 2026u));

}  // namespace
}  // namespace tarvo::purchases
