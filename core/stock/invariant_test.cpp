// Random sequences of everything that moves stock, with the stock
// invariants checked after every step.
#include <gtest/gtest.h>

#include <random>

#include "core/stock/counts.h"
#include "core/stock/stock.h"
#include "testing/stock_shop.h"

namespace tarvo {
namespace invariant_test {

using stock::MovementKind;
using testing::StockShop;

// The part of a movement row that must not change once written; the defaulted comparison lets
// std::equal compare two snapshots.
struct Movement {
  std::int64_t id, variant_id, qty_delta;
  bool operator==(const Movement&) const = default;
};

// The parameter is the random seed. A fresh fixture, and so a fresh shop, is built for each seed.
class StockInvariants : public ::testing::TestWithParam<unsigned> {
 protected:
  StockShop shop;
  Db& db() { return shop.db(); }
  // Movements as of the last check, which replaces the list at its end.
  std::vector<Movement> seen;

  std::vector<Movement> all_movements() {
    std::vector<Movement> out;
    // Ordering by id keeps older movements in front, which the prefix comparison in check relies
    // on.
    EXPECT_TRUE(db().each("SELECT id, variant_id, qty_delta FROM stock_movements ORDER BY id",
                          [&](const Stmt& st) { out.push_back({st.i64(0), st.i64(1), st.i64(2)}); }));
    return out;
  }

  void check(const std::vector<std::int64_t>& variants, const std::string& step) {
    // Stock on hand must agree with two other records: the sum of movements, and batch quantities
    // minus open deficits. With empty batches and a deficit of 2, on hand is -2.
    for (auto v : variants) {
      const auto on_hand = shop.on_hand(v);
      ASSERT_EQ(on_hand, shop.movement_sum(v)) << step;
      ASSERT_EQ(on_hand, shop.batch_sum(v) - shop.open_deficit(v)) << step;
    }
    ASSERT_EQ(shop.scalar("SELECT count(*) FROM batches WHERE qty_remaining < 0"), 0) << step;
    ASSERT_EQ(shop.scalar("SELECT count(*) FROM stock_deficits WHERE qty_open < 0"), 0) << step;
    // Append-only: every movement seen before is still there, unchanged.
    auto now = all_movements();
    // The size has to be checked first: std::equal below reads as many entries from now as seen
    // holds.
    ASSERT_GE(now.size(), seen.size()) << step;
    ASSERT_TRUE(std::equal(seen.begin(), seen.end(), now.begin())) << step;
    seen = std::move(now);
  }
};

TEST_P(StockInvariants, HoldAfterEveryOperation) {
  std::mt19937 rng(GetParam());
  // The same seed replays the same choices on the same build.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const time::Date today = *time::parse_date("2026-06-15");
  // No expiry, long expired, expired yesterday, expiring today, a month without a day, and an ISO
  // date.
  const std::vector<std::string> expiries{"", "01/01/2026", "14/06/2026", "15/06/2026", "12/2026",
                                          "2027-03-01"};

  std::vector<std::int64_t> variants;
  for (int i = 0; i < 3; ++i) variants.push_back(shop.item({.cost = 100 * (i + 1)}));
  std::int64_t open_count = 0;  // 0: no count open

  for (int step = 0; step < 300; ++step) {
    const auto v = variants[pick(0, 2)];
    // Read again at each step, since the sale and the return below use its current state.
    auto variant = *products::get_variant(db(), v);
    std::string what;
    switch (pick(0, 9)) {
      case 0:
      case 1: {  // receipt: fills open deficits first
        const std::int64_t qty = pick(1, 8);
        // Taken before the receipt to work out what is left: 5 received against 2 open leave no
        // deficit and 3 in the batch; 2 against 5 leave 3 open and 0 in the batch.
        const std::int64_t open_before = shop.open_deficit(v);
        auto b = stock::receive(db(), shop.admin(), v,
                                {std::to_string(qty), "", expiries[pick(0, 5)], ""});
        ASSERT_TRUE(b) << error::diagnostic(b.error());
        EXPECT_EQ(shop.open_deficit(v), std::max<std::int64_t>(open_before - qty, 0));
        EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(*b)),
                  std::max<std::int64_t>(qty - open_before, 0));
        what = "receive";
        break;
      }
      case 2:
      case 3:
      case 4: {  // sale, short or not, sometimes with the expiry override
        auto plan = stock::plan_take(*stock::load_batches(db(), v), pick(1, 7), today, pick(0, 3) == 0);
        auto r = stock::apply_take(db(), shop.admin(), variant, plan, MovementKind::Sale, "", "", "s");
        ASSERT_TRUE(r) << error::diagnostic(r.error());
        what = "sale";
        break;
      }
      case 5: {  // restocked return
        stock::NewBatch nb{pick(1, 3), variant.cost_piasters, std::nullopt, time::now_rfc3339(),
                           "return", MovementKind::Return, "restock", "", ""};
        ASSERT_TRUE(stock::insert_batch(db(), shop.admin(), v, nb));
        what = "return";
        break;
      }
      case 6: {  // adjustment either way; a refused one writes nothing
        bool add = pick(0, 1) == 1;
        stock::AdjustInput in{add ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove,
                              std::to_string(pick(1, 6)), stock::AdjustReason::Correction};
        auto r = stock::adjust(db(), shop.admin(), v, in, today);
        // A refusal is a normal outcome here, provided it is a validation error; check still runs
        // afterwards.
        if (!r) {
          ASSERT_TRUE(r.error().is(ErrorKind::Validation)) << error::diagnostic(r.error());
        }
        what = add ? "adjust add" : "adjust remove";
        break;
      }
      case 7:
      case 8: {  // counting: open, count a line
        // A count stays open across steps, so sales and receipts can fall between counting a line
        // and applying the count.
        if (open_count == 0) {
          auto c = counts::start(db(), shop.admin(), {});
          ASSERT_TRUE(c) << error::diagnostic(c.error());
          open_count = *c;
        }
        ASSERT_TRUE(counts::set_counted(db(), shop.admin(), open_count, v, std::to_string(pick(0, 9))));
        what = "count line";
        break;
      }
      case 9: {  // counting: apply or cancel
        // With no count open nothing has changed, so the loop moves on and check is skipped for
        // this step.
        if (open_count == 0) continue;
        const std::int64_t count_id = open_count;
        if (pick(0, 3) == 0) {
          ASSERT_TRUE(counts::cancel(db(), shop.admin(), count_id));
        } else {
          auto r = counts::apply(db(), shop.admin(), count_id, "", today);
          ASSERT_TRUE(r) << error::diagnostic(r.error());
          for (auto counted : variants) {
            auto on_hand = shop.on_hand(counted);
            if (shop.count_rows("SELECT 1 FROM stock_count_lines WHERE count_id = " +
                                std::to_string(count_id) + " AND variant_id = " +
                                std::to_string(counted) + " AND counted_qty IS NOT NULL") == 0)
              continue;
            // Applying settles a counted variant so that batches and deficits do not coexist: on
            // hand 4 means 4 in batches, on hand -2 means 0.
            EXPECT_EQ(shop.batch_sum(counted), std::max<std::int64_t>(on_hand, 0));
          }
        }
        open_count = 0;
        what = "count close";
        break;
      }
    }
    check(variants, "step " + std::to_string(step) + ": " + what);
    // A failed ASSERT in check returns from check alone, so the loop has to be stopped here.
    if (HasFatalFailure()) return;
  }
  // Guards against a run in which most steps did nothing.
  EXPECT_GT(seen.size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StockInvariants, ::testing::Values(1u, 7u, 2026u));

}  // namespace
}  // namespace tarvo
