/*
 * Tests the steps a return is built from, one at a time: putting units back to the batches or
 * deficits they were sold from, attaching and releasing exchange credit, rounding cash and working
 * out what is left to return. Invoices, lines and payments are written directly as rows, so a test
 * can set up a state without going through a whole sale. A sold line first needs its stock taken,
 * because the allocations recorded then decide where returned units go. The exchange tests build
 * on the same rows, and the last two tests call plain functions without a database.
 */
#include <gtest/gtest.h>

#include "core/cash/shifts.h"
#include "core/sales/returns.h"
#include "core/shop/settings.h"
#include "core/stock/stock.h"
#include "testing/expect.h"
#include "testing/stock_shop.h"

namespace tarvo::returns {
namespace returns_test {

using testing::StockShop;

// Dereferences the parse result unchecked, so it is only for valid date literals.
time::Date D(std::string_view s) { return *time::parse_date(s); }
const time::Date kToday = D("2026-03-10");

// Sold lines written as rows, with their allocations, over real batches.
class PutBack : public ::testing::Test {
 protected:
  StockShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  std::int64_t variant = shop.item({.product = "صابون", .cost = 500});
  std::int64_t sale = 0;
  std::int64_t sold_line = 0;

  // Each test starts with a completed sale of 5 units that has no allocations yet. Stock is left
  // alone here, so the test can first choose which batches exist and then call take.
  void SetUp() override {
    sale = invoice("sale");
    sold_line = line(sale, 5, std::nullopt);
  }

  // The counter gives each row its own number, and the uuid is built from it, so several invoices
  // in one test don't clash. With status "completed" the row looks like a finished sale or return,
  // though it has no lines or payments.
  std::int64_t invoice(std::string_view kind, std::string_view status = "completed",
                       std::string_view device = "d") {
    const std::int64_t n = *settings::next_counter(db, "invoice.next_number", 1);
    auto ok = db.exec("INSERT INTO invoices (uuid, number, kind, status, device, created_at, "
                      "created_by_name, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                      "'2026-03-01T10:00:00.000Z', 'x', '2026-03-01T10:00:00.000Z')",
                      "u-" + std::to_string(n), n, kind, status, device);
    EXPECT_TRUE(ok);
    return db.last_insert_rowid();
  }
  // For a return, source is the sold line being given back; for a sale it is empty. The row alone
  // moves no stock.
  std::int64_t line(std::int64_t inv, std::int64_t qty, std::optional<std::int64_t> source) {
    auto ok = db.exec("INSERT INTO invoice_lines (invoice_id, line_no, variant_id, item_code, "
                      "description, qty, unit_price, list_price, source_line_id) "
                      "VALUES (?1, (SELECT COUNT(*) + 1 FROM invoice_lines WHERE invoice_id = ?1), "
                      "?2, 'c', 'صابون', ?3, 1000, 1000, ?4)",
                      inv, variant, qty, source);
    EXPECT_TRUE(ok);
    return db.last_insert_rowid();
  }
  std::int64_t batch(std::int64_t qty, std::optional<std::string> expiry) {
    return shop.receive_batch(variant, qty, 500, std::move(expiry), "2026-01-01T08:00:00.000Z");
  }
  // Takes `qty` for the sold line as completion does: from the batches, the
  // rest as a deficit.
  void take(std::int64_t qty, time::Date on = kToday, bool allow_expired = false) {
    auto batches = stock::load_batches(db, variant);
    ASSERT_TRUE(batches);
    auto plan = stock::plan_take(*batches, qty, on, allow_expired);
    auto v = products::get_variant(db, variant);
    ASSERT_TRUE(v);
    auto r = stock::apply_take(db, owner, *v, plan, stock::MovementKind::Sale, "", "", "invoice:1");
    ASSERT_TRUE(r) << error::diagnostic(r.error());
    // Records where each unit came from: a batch, or a deficit when stock ran out. These rows are
    // what line_allocations later reads, so without them there would be nothing to put units back
    // to.
    for (const auto& s : r->sources) {
      ASSERT_TRUE(db.exec("INSERT INTO invoice_line_stock (line_id, batch_id, deficit_id, qty, "
                          "unit_cost_piasters) VALUES (?1, ?2, ?3, ?4, ?5)",
                          sold_line, s.batch_id, s.deficit_id, s.qty, s.unit_cost_piasters));
    }
  }
  // Plays the part of a return: writes its invoice and line, then walks the sold line's
  // allocations in the order given and takes min(available, left) from each until all units are
  // placed. The result is the number of units set aside instead of going back to stock.
  std::int64_t give_back(std::int64_t units, time::Date today = kToday) {
    const std::int64_t ret = invoice("return");
    const std::int64_t ret_line = line(ret, units, sold_line);
    // Read once per call. Each allocation is visited a single time, so the available figures stay
    // valid during the loop, while the next call reads them again and sees what earlier returns
    // used up.
    auto allocations = line_allocations(db, sold_line);
    testing::require(allocations);
    std::int64_t left = units, aside = 0;
    for (const auto& a : *allocations) {
      if (left == 0) break;
      const std::int64_t t = std::min(a.available, left);
      auto r = put_back_allocation(db, owner, ret_line, variant, a, t, "return:9", today);
      EXPECT_TRUE(r) << error::diagnostic(r.error());
      aside += r.value_or(0);
      left -= t;
    }
    return aside;
  }
};

TEST_F(PutBack, NewestAllocationGivesBackFirstAndNeverTwice) {
  const std::int64_t older = batch(3, "2026-06-30");
  const std::int64_t newer = batch(10, "2026-09-30");
  take(5);  // 3 from the older batch, then 2 from the newer
  auto a = line_allocations(db, sold_line);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  // Allocations come back in the reverse of the order they were taken: the newer batch was touched
  // last and is listed first.
  EXPECT_EQ((*a)[0].batch_id, newer);
  EXPECT_EQ((*a)[0].available, 2);
  EXPECT_EQ((*a)[1].batch_id, older);

  // 2 units go to the newer batch, 8 + 2 = 10, and the third to the older one, 0 + 1 = 1. That
  // uses up the newer allocation, so the next read lists only the older with 2 available.
  EXPECT_EQ(give_back(3), 0);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(newer)), 10);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(older)), 1);
  auto left = line_allocations(db, sold_line);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].batch_id, older);
  EXPECT_EQ((*left)[0].available, 2);
  EXPECT_EQ(give_back(2), 0);
  EXPECT_TRUE(line_allocations(db, sold_line)->empty());
  EXPECT_EQ(shop.on_hand(variant), 13);
  shop.expect_stock_balanced(variant);
}

TEST_F(PutBack, ExpiredBatchSetsUnitsAsideButTodaysGoesBack) {
  const std::int64_t today_batch = batch(2, "2026-03-10");
  const std::int64_t old_batch = batch(3, "2026-03-09");
  // Taken on a day when neither batch had expired, so all 5 units come from batches and none
  // becomes a deficit. Expiry matters only later, on the day of the return.
  take(5, D("2026-03-01"));
  const std::int64_t hand = shop.on_hand(variant);
  // On the 10th the batch dated the 9th has expired and its 3 units are set aside, while the batch
  // dated the 10th still counts as good on its last day and gets its 2 back. Stock on hand rises
  // by those 2 only.
  EXPECT_EQ(give_back(5), 3);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(today_batch)), 2);
  EXPECT_EQ(shop.scalar("SELECT qty_remaining FROM batches WHERE id = " + std::to_string(old_batch)), 0);
  EXPECT_EQ(shop.on_hand(variant), hand + 2);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM returned_items WHERE reason = 'expired_batch' AND qty = 3 "
                            "AND status = 'pending' AND batch_id = " + std::to_string(old_batch)),
            1);
  shop.expect_stock_balanced(variant);
}

TEST_F(PutBack, OpenDeficitIsLoweredAndAFilledOneSetsUnitsAside) {
  take(5);  // no stock at all: a deficit of 5
  EXPECT_EQ(shop.open_deficit(variant), 5);
  // While a deficit is open, returned units cancel part of it and none are set aside: 5 - 2 = 3
  // still missing, and stock on hand goes from -5 to -3.
  EXPECT_EQ(give_back(2), 0);
  EXPECT_EQ(shop.open_deficit(variant), 3);
  EXPECT_EQ(shop.on_hand(variant), -3);
  shop.expect_stock_balanced(variant);
  // A delivery fills what is still open; the units coming back now have no
  // batch to go to.
  batch(3, std::nullopt);
  EXPECT_EQ(shop.open_deficit(variant), 0);
  // The delivery covered the 3 missing units, so there is no open deficit left to lower. The units
  // are set aside under their own reason, with no batch id, since they were never sold from one.
  EXPECT_EQ(give_back(3), 3);
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM returned_items WHERE reason = 'no_batch' AND qty = 3 "
                            "AND batch_id IS NULL"),
            1);
  shop.expect_stock_balanced(variant);
}

// Adds the rows an exchange needs to the setup of PutBack. The device matters here: the credit
// goes to the open invoice of the actor's own till.
class Exchange : public PutBack {
 protected:
  Actor clerk = shop.clerk();

  // Writes a return whose whole value was refunded as exchange credit. Total, paid total and
  // payment must agree, since the payment row is what says that no cash left the drawer.
  std::int64_t exchange_return(std::int64_t total, std::string_view device) {
    const std::int64_t ret = invoice("return", "completed", device);
    EXPECT_TRUE(db.exec("UPDATE invoices SET total = ?1, paid_total = ?1 WHERE id = ?2", total, ret));
    EXPECT_TRUE(db.exec("INSERT INTO payments (invoice_id, method, amount, created_at) "
                        "VALUES (?1, 'exchange', ?2, '2026-03-01T10:00:00.000Z')",
                        ret, total));
    return ret;
  }
  std::optional<std::int64_t> open_of(const Actor& a) {
    return *db.one<std::int64_t>("SELECT id FROM invoices WHERE device = ?1 AND status = 'open'",
                                 a.device);
  }
};

TEST_F(Exchange, CreditGoesOnTheOpenInvoiceOrANewOneAndOnlyOnce) {
  const std::int64_t ret = exchange_return(1060, clerk.device);
  // The clerk has no open invoice at this point, so the call has to create one. The second attach
  // finds that invoice already holding a credit and is refused, because an invoice carries one
  // exchange at a time.
  ASSERT_TRUE(attach_exchange_credit(db, clerk, ret, 1060));
  auto open = open_of(clerk);
  ASSERT_TRUE(open);
  EXPECT_EQ(shop.scalar("SELECT exchange_credit FROM invoices WHERE id = " + std::to_string(*open)), 1060);
  auto twice = attach_exchange_credit(db, clerk, exchange_return(500, clerk.device), 500);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), CoreError::conflict("الفاتورة المفتوحة عليها استبدال بالفعل. ادفعها أو "
                                               "الغيها الأول، وبعدين اعمل المرتجع."));
}

TEST_F(Exchange, ReleasingAnEmptyInvoiceRefundsRoundedCashInTodaysShiftAndCancelsIt) {
  ASSERT_TRUE(settings::put(db, "sales.cash_rounding", "half"));
  // The return was made in a shift that has since been closed.
  ASSERT_TRUE(db.exec("INSERT INTO shifts (device, opened_at, opened_by, opening_float, closed_at) "
                      "VALUES (?1, '2026-03-01T08:00:00.000Z', 'x', 0, '2026-03-01T20:00:00.000Z')",
                      clerk.device));
  const std::int64_t old_shift = db.last_insert_rowid();
  const std::int64_t ret = exchange_return(1060, clerk.device);
  ASSERT_TRUE(db.exec("UPDATE invoices SET shift_id = ?1 WHERE id = ?2", old_shift, ret));
  ASSERT_TRUE(attach_exchange_credit(db, clerk, ret, 1060));
  const std::int64_t open = *open_of(clerk);

  auto r = release_exchange(db, clerk, kToday);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  // An empty result means no invoice is left open: it held nothing but the credit, so it was
  // cancelled. The credit and the link to the return are cleared from it as well.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM invoices WHERE id = " + std::to_string(open) +
                            " AND status = 'cancelled' AND cancel_reason = 'استبدال اترجع فلوسه كاش' "
                            "AND exchange_credit = 0 AND exchange_return_id IS NULL"),
            1);
  // The return keeps its shift and its exchange refund; the rounded cash
  // leaves the drawer that is open now, as that shift's own movement.
  EXPECT_EQ(shop.scalar("SELECT amount FROM payments WHERE method = 'exchange' AND invoice_id = " +
                        std::to_string(ret)),
            1060);
  EXPECT_EQ(shop.scalar("SELECT shift_id FROM invoices WHERE id = " + std::to_string(ret)), old_shift);
  // The test opens no shift after the closed one, yet one must be open now, because the payout has
  // to belong to a drawer.
  auto now = shifts::open_shift_of_device(db, clerk.device);
  ASSERT_TRUE(now && now->has_value());
  EXPECT_NE((*now)->id, old_shift);
  // Half is a step of 50: 1060 / 50 = 21.2, so 21 steps or 1050 are paid and 10 is kept as
  // rounding. The two add up to the exchange payment of 1060, which itself stays as it was.
  EXPECT_EQ(shop.count_rows("SELECT 1 FROM exchange_releases WHERE invoice_id = " + std::to_string(ret) +
                            " AND shift_id = " + std::to_string((*now)->id) +
                            " AND amount = 1050 AND rounding = 10"),
            1);
  auto summary = shifts::compute_day_summary(db, (*now)->id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->returns_count, 0);
  EXPECT_EQ(summary->cash_refunded, 0);
  EXPECT_EQ(summary->exchange_cash, 1050);
  // The new shift has no opening cash and no sales, so the payout alone takes it below zero. It
  // counts as exchange cash and not as a refund, which keeps the return from being counted on two
  // days.
  EXPECT_EQ(summary->expected_cash, -1050);
  auto old_day = shifts::compute_day_summary(db, old_shift);
  ASSERT_TRUE(old_day);
  EXPECT_EQ(old_day->returns_count, 1);
  EXPECT_EQ(old_day->exchange_cash, 0);
  EXPECT_EQ(old_day->expected_cash, 0);
  // Calls the payout directly, since the invoice with the credit is gone and release_exchange
  // would stop earlier. The return itself has to remember that it was paid out.
  auto twice = refund_exchange_as_cash(db, clerk, ret);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), CoreError::conflict("قيمة المرتجع ده اترجعت كاش قبل كده."));
}

TEST_F(Exchange, ReleasingKeepsAnInvoiceWithLinesOpen) {
  const std::int64_t ret = exchange_return(800, clerk.device);
  ASSERT_TRUE(attach_exchange_credit(db, clerk, ret, 800));
  // One line is enough to keep the invoice: releasing removes the credit but must not throw away
  // what was already scanned.
  line(*open_of(clerk), 1, std::nullopt);
  auto r = release_exchange(db, clerk, kToday);
  ASSERT_TRUE(r) << error::diagnostic(r.error());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->status, sales::InvoiceStatus::Open);
  EXPECT_EQ((*r)->exchange_credit, 0);
  auto none = release_exchange(db, clerk, kToday);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CoreError::conflict("مفيش استبدال على الفاتورة المفتوحة."));
}

TEST(CashRefund, RoundsToTheStepHalvesAwayFromZero) {
  struct Case {
    std::int64_t amount, step, paid;
  };
  // Amounts go to the nearest multiple of the step: 1063 / 25 = 42.52 gives 43 x 25 = 1075. An
  // exact half goes up, as in 1050 / 100 = 10.5, paid as 1100, while 1049 falls to 1000. A step of
  // 0 means no rounding and must not lead to a division.
  for (const auto& c : std::vector<Case>{{1060, 25, 1050}, {1063, 25, 1075}, {1050, 100, 1100},
                                         {1049, 100, 1000}, {1060, 0, 1060}, {1060, 50, 1050},
                                         {1075, 50, 1100}, {0, 25, 0}}) {
    EXPECT_EQ(round_cash(c.amount, c.step), c.paid) << c.amount << " by " << c.step;
  }
}

TEST(Returnable, RefundRemainingIsWhatTheRestOfTheLineRefunds) {
  // Three lines: one partly returned, one fully returned, and one that a discount or a zero price
  // has left with a net total of 0. The last has units to return but no money to refund.
  std::vector<sales::InvoiceLine> lines(3);
  lines[0].qty = 3;
  lines[0].net_total = 1000;
  lines[0].returned_qty = 1;
  lines[1].qty = 3;
  lines[1].net_total = 1000;
  lines[1].returned_qty = 3;
  lines[2].qty = 2;
  lines[2].net_total = 0;
  auto r = returnable_lines(lines);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].returnable_qty, 2);
  // One unit has already refunded 333, so the rest of the line refunds 667. Pricing the two units
  // by themselves would give floor(2000 / 3) = 666 and leave a piaster unreturned.
  EXPECT_EQ(r[0].refund_remaining, 667);  // 1000 - floor(1000 / 3)
  EXPECT_EQ(r[1].returnable_qty, 0);
  EXPECT_EQ(r[1].refund_remaining, 0);
  EXPECT_EQ(r[2].refund_remaining, 0);
}

}  // namespace
}  // namespace tarvo::returns
