// The incremental sync against the whole rebuild: random operations of
// every family made through the domain library; before each sync a copy of
// the shop gets the whole rebuild, and both must post the same entries
// (numbers, dates, kinds, sources, memos) with the same lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "core/base/time.h"
#include "core/books/fixed_assets.h"
#include "core/books/ledger.h"
#include "core/books/rules.h"
#include "core/books/sync.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/parties/vouchers_issue.h"
#include "core/purchasing/purchases.h"
#include "core/purchasing/receipts_in.h"
#include "core/sales/returns.h"
#include "core/shop/settings.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "core/stock/stock.h"
#include "core/store/db.h"
#include "testing/cash_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/till_shop.h"

namespace tarvo::ledger {
namespace ledger_sync_random_test {

using namespace std::chrono;

// Every posted entry with its lines, as one comparable text per entry.
std::vector<std::string> journal_of(Db& db) {
  std::vector<std::string> out;
  EXPECT_TRUE(db.each(
      "SELECT e.year || '/' || e.seq || ' ' || e.date || ' ' || e.kind || ' ' || "
      "COALESCE(e.source, '-') || ' ' || e.memo || ' [' || (SELECT GROUP_CONCAT(x, ' ') FROM "
      "(SELECT l.account_id || ':' || (l.debit - l.credit) AS x FROM journal_lines l "
      "WHERE l.entry_id = e.id ORDER BY l.id)) || ']' FROM journal_entries e ORDER BY e.year, e.seq",
      [&](const Stmt& st) { out.push_back(st.text(0)); }));
  return out;
}

class SyncRandom : public ::testing::Test {
 protected:
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  testing::TempDir copies;
  int copy_no = 0;

  template <class T>
  T ok(Result<T> r, const char* what) {
    EXPECT_TRUE(r) << what << ": " << (r ? "" : error::diagnostic(r.error()));
    if (!r) throw std::runtime_error(what);
    return std::move(*r);
  }

  // Every closed drawer's booked over or short is its counted cash less the
  // expected cash of its day summary as it reads now.
  void expect_closes_follow_summaries() {
    std::vector<std::pair<std::int64_t, std::int64_t>> closed;
    ASSERT_TRUE(db.each("SELECT id, counted_cash FROM shifts WHERE closed_at IS NOT NULL",
                        [&](const Stmt& st) { closed.emplace_back(st.i64(0), st.i64(1)); }));
    for (const auto& [id, counted] : closed) {
      auto summary = shifts::compute_day_summary(db, id);
      ASSERT_TRUE(summary) << error::diagnostic(summary.error());
      const std::int64_t booked = -shop.scalar(
          "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l JOIN journal_entries e "
          "ON e.id = l.entry_id JOIN accounts a ON a.id = l.account_id WHERE e.status = 'posted' "
          "AND e.source = 'shift:" + std::to_string(id) + "' AND a.system_key IN ('cash_over', 'cash_short')");
      EXPECT_EQ(booked, counted - summary->expected_cash) << "shift " << id;
    }
  }

  // The whole rebuild on a copy of the shop as it is now, its journal.
  std::vector<std::string> rebuilt_on_copy(time::Date on) {
    const auto file = copies / ("copy-" + std::to_string(++copy_no) + ".db");
    EXPECT_TRUE(db.exec("VACUUM INTO ?1", file.string()));
    auto copy = db::open(file, false);
    EXPECT_TRUE(copy) << (copy ? "" : error::diagnostic(copy.error()));
    if (!copy) return {};
    auto r = full_sync(copy->db, on);
    EXPECT_TRUE(r) << (r ? "" : error::diagnostic(r.error()));
    return journal_of(copy->db);
  }
};

TEST_F(SyncRandom, EveryFamilyPostsWhatTheWholeRebuildPosts) {
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  const std::vector<std::string> codes = {"111", "222", "333"};
  const std::vector<std::int64_t> items = {shop.stocked("111", 2500, 6, 900),
                                           shop.stocked("222", 1200, 0, 400),
                                           shop.stocked("333", 999, 20, 350, "2030-01-31")};
  const std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  const std::int64_t customer =
      ok(customers::create(db, owner, {"منى", "01098765432", "", "", ""}), "customer").id;
  const std::int64_t worker = testing::add_employee(db, "سعيد");
  ASSERT_TRUE(db.exec("UPDATE employees SET base_salary = 450000 WHERE id = ?1", worker));
  ASSERT_TRUE(sync(db, shop.today()));

  std::vector<std::int64_t> sold, spent, receipts, assets, purchased_batches;
  std::mt19937 rng(20261217);
  std::mt19937 pick(53);  // apart, so the main sequence of operations stays as it was
  time::Date on = shop.today();
  int payroll_month = 0;
  const auto pounds = [&](int lo, int hi) { return std::to_string(lo + static_cast<int>(rng() % (hi - lo + 1))); };
  for (int step = 0; step < 120; ++step) {
    const int op = static_cast<int>(rng() % 22);
    if (op <= 2 || sold.empty()) {
      std::vector<std::string> pick;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) pick.push_back(codes[rng() % 3]);
      if (op == 2) {
        sold.push_back(shop.sell(owner, pick, {{PaymentMethod::Credit, "5"}}, customer).id);
      } else if (op == 1) {
        sold.push_back(shop.sell(owner, pick, {{PaymentMethod::Card, "3"}}).id);
      } else {
        sold.push_back(shop.sell(owner, pick).id);
      }
    } else if (op == 3) {
      auto view = ok(sales::invoice_view(db, sold[rng() % sold.size()], shop.today()), "view");
      returns::ReturnInput in;
      in.sale_id = view.id;
      for (const auto& l : view.lines) in.lines.push_back({l.id, std::to_string(rng() % (l.qty + 1))});
      // Some go back as exchange credit paid out as cash on the spot.
      const bool exchange = pick() % 2 == 0;
      if (exchange) in.refund_method = PaymentMethod::Exchange;
      if (returns::create_return(db, owner, in, std::nullopt, shop.today()) && exchange)
        (void)returns::release_exchange(db, owner, shop.today());
    } else if (op == 4) {
      const char* cats[] = {"إيجار", "كهربا", "بنزين"};
      auto e = expenses::add(db, owner, {pounds(5, 300), cats[rng() % 3],
                                         rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer, "",
                                         time::format_date(on), {}});
      if (e) spent.push_back(e->id);
    } else if (op == 5 && !spent.empty()) {
      const std::size_t i = rng() % spent.size();
      (void)expenses::remove(db, owner, spent[i]);
      spent.erase(spent.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op == 6) {
      using K = treasury::TreasuryMoveKind;
      const K kinds[] = {K::CapitalCash, K::Adjustment, K::DrawerOut};
      (void)treasury::add_move(db, owner, {kinds[rng() % 3], pounds(1, 900), std::nullopt, "عد", ""});
    } else if (op == 7) {
      stock::AdjustInput in;
      in.direction = rng() % 2 ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove;
      in.qty = pounds(1, 3);
      in.reason = stock::AdjustReason::Correction;
      (void)stock::adjust(db, owner, items[rng() % 3], in, shop.today());
    } else if (op == 8) {
      shop.receive(items[1], 1 + rng() % 4, 400 + rng() % 300);
    } else if (op == 9) {
      const char* keys[] = {"utilities", "maintenance"};
      auto account = db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = ?1", keys[rng() % 2]);
      ASSERT_TRUE(account && *account);
      ASSERT_TRUE(settings::put(db, kExpenseMapKey,
                                expense_map_json(std::vector<ExpenseMapping>{{"بنزين", **account}})));
    } else if (op == 10) {
      purchases::PurchaseInput in;
      in.supplier_id = supplier;
      in.lines.push_back({items[rng() % 3], pounds(1, 5), pounds(3, 9), ""});
      if (rng() % 2) {
        in.paid_now = "2";
        in.paid_source = rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer;
      }
      auto p = purchases::create(db, owner, in, shop.today());
      if (p) {
        auto batch = db.one<std::int64_t>(
            "SELECT MAX(b.id) FROM batches b JOIN purchase_lines l ON l.id = b.purchase_line_id "
            "WHERE l.purchase_id = ?1",
            p->id);
        if (batch && *batch) purchased_batches.push_back(**batch);
      }
    } else if (op == 11) {
      (void)suppliers::pay(db, owner, supplier,
                           {pounds(1, 4), rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer, "", std::nullopt});
    } else if (op == 12) {
      receipts_in::ReceiptInput in;
      in.supplier_id = supplier;
      in.lines.push_back({items[rng() % 3], pounds(1, 4), "", ""});
      auto r = receipts_in::create(db, owner, in, shop.today());
      if (r) receipts.push_back(r->id);
    } else if (op == 13 && !receipts.empty()) {
      const std::size_t i = rng() % receipts.size();
      receipts_in::CompleteInput in;
      auto r = receipts_in::get(db, owner, receipts[i]);
      if (r) {
        for (std::size_t k = 0; k < r->lines.size(); ++k) in.unit_costs.push_back(pounds(2, 8));
        (void)receipts_in::complete(db, owner, receipts[i], in, shop.today());
      }
      receipts.erase(receipts.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (op == 14 && !purchased_batches.empty()) {
      purchases::SupplierReturnInput in;
      in.supplier_id = supplier;
      in.lines.push_back({purchased_batches[rng() % purchased_batches.size()], std::nullopt, "1"});
      (void)purchases::return_to_supplier(db, owner, in);
    } else if (op == 15) {
      vouchers::VoucherInput in;
      const bool to_customer = rng() % 2;
      in.kind = to_customer ? vouchers::VoucherKind::Payment : vouchers::VoucherKind::Receipt;
      in.party = to_customer ? vouchers::PartyKind::Customer : vouchers::PartyKind::Supplier;
      in.party_id = to_customer ? customer : supplier;
      in.amount = pounds(1, 3);
      in.source = rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer;
      (void)vouchers::create(db, owner, in);
    } else if (op == 16) {
      const bool of_customer = rng() % 2;
      opening::OpeningInput in{pounds(10, 90), "", "", std::nullopt};
      if (rng() % 3 == 0) in.direction = rng() % 2 ? opening::OpeningDirection::OwesUs : opening::OpeningDirection::WeOwe;
      (void)opening::add_for_party(db, owner, of_customer ? opening::OpeningParty::Customer : opening::OpeningParty::Supplier,
                                   of_customer ? customer : supplier, in, shop.today());
    } else if (op == 17) {
      (void)customers::receive_payment(db, owner, customer,
                                       {pounds(1, 5), rng() % 2 ? PaymentMethod::Cash : PaymentMethod::Wallet, "", std::nullopt});
    } else if (op == 18) {
      const int what = static_cast<int>(rng() % 3);
      if (what == 0 || assets.empty()) {
        fixed_assets::AssetInput in{"ثلاجة", "devices",
                                    time::format_date(time::Date{sys_days{on} - days{40 + static_cast<int>(rng() % 300)}}),
                                    pounds(1200, 6000), "0", pounds(6, 24), rng() % 2 ? "treasury" : "opening", std::nullopt, ""};
        auto a = fixed_assets::save(db, owner, std::nullopt, in, on);
        if (a) assets.push_back(a->id);
      } else if (what == 1) {
        (void)fixed_assets::dispose(db, owner, assets[rng() % assets.size()],
                                    {time::format_date(on), pounds(0, 900), ""}, on);
      } else {
        const std::size_t i = rng() % assets.size();
        (void)fixed_assets::remove(db, owner, assets[i], on);
        assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else if (op == 19) {
      (void)shifts::close_shift(db, owner, {pounds(0, 400), ""});
      (void)shifts::open_shift(db, owner, {pounds(0, 200)});
    } else if (op == 20) {
      ++payroll_month;
      const std::string month = fmt::format("2026-{:02}", payroll_month % 11 + 1);
      auto run = payroll::create_run(db, owner, {month}, shop.today());
      if (run && payroll::approve_run(db, owner, run->summary.id, shop.today())) {
        (void)payroll::pay_salary(db, owner, run->summary.id,
                                  {worker, pounds(100, 3000), rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer});
      }
    } else {
      hr::RequestInput in;
      in.employee_id = worker;
      in.kind = "advance";
      in.amount = pounds(50, 400);
      in.installments = "2";
      auto r = hr::create_request(db, owner, in, shop.today());
      if (r && hr::decide_request(db, owner, r->id, {true, ""})) {
        (void)hr::pay_request(db, owner, r->id, {rng() % 2 ? MoneySource::Treasury : MoneySource::Drawer});
      }
      on = time::Date{sys_days{on} + days{static_cast<int>(rng() % 20)}};
    }
    const std::vector<std::string> whole = rebuilt_on_copy(on);
    auto r = sync(db, on);
    ASSERT_TRUE(r) << "step " << step << ": " << error::diagnostic(r.error());
    ASSERT_EQ(journal_of(db), whole) << "after step " << step << " (operation " << op << ")";
    EXPECT_EQ(shop.scalar("SELECT COALESCE(SUM(debit - credit), 0) FROM journal_lines"), 0);
    expect_closes_follow_summaries();
    if (HasFailure()) FAIL() << "after step " << step << " (operation " << op << ")";
  }
  // The steps reached every family, not only the refusals of the domain.
  for (const char* family : {"invoice:", "expense:", "treasury:", "purchase:", "supplier_payment:",
                             "receipt:", "supplier_return:", "voucher:", "opening:", "customer_payment:",
                             "fixed_asset:", "depreciation:", "shift:", "payroll:", "salary_pay:",
                             "advance:", "stock:", "exchange_cash:"}) {
    EXPECT_GT(shop.scalar("SELECT count(*) FROM journal_entries WHERE substr(source, 1, " +
                          std::to_string(std::string_view(family).size()) + ") = '" + family + "'"),
              0)
        << family;
  }
  auto drift = mark_drift(db, on);
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, 0);
}

// A change the tracking cannot see (a write with the triggers away, as a
// restore of an older copy brings) is found by the whole check and booked
// by the next sync as an ordinary adjustment.
TEST_F(SyncRandom, TheWholeCheckListsADriftingSourceForTheNextSync) {
  auto e = expenses::add(db, owner, {"120", "إيجار", MoneySource::Treasury, "", "2026-03-02", {}});
  ASSERT_TRUE(e);
  const time::Date on = shop.today();
  ASSERT_TRUE(sync(db, on));
  ASSERT_TRUE(db.exec_script("DROP TRIGGER ledger_mark_expenses_update; DROP TRIGGER ledger_seen_expenses_update;"));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = 15000 WHERE id = ?1", e->id));
  EXPECT_EQ(*sync(db, on), SyncResult{});
  auto drift = mark_drift(db, on);
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  EXPECT_EQ(*drift, 1);
  EXPECT_EQ(*sync(db, on), (SyncResult{0, 1}));
  EXPECT_EQ(shop.scalar("SELECT SUM(l.debit) FROM journal_lines l JOIN journal_entries j ON j.id = "
                        "l.entry_id WHERE j.source = 'expense:" + std::to_string(e->id) + "'"),
            15000);
  EXPECT_EQ(*mark_drift(db, on), 0);
}

// A long list of marks is written a part at a time; the books end as the
// whole rebuild would leave them, and the state of other rules is adopted
// only with the last part (a sync before it still rebuilds everything).
TEST_F(SyncRandom, MarksWrittenInPartsMendWhatTheWholeListMends) {
  const time::Date on = shop.today();
  std::vector<std::int64_t> ids;
  for (const char* amount : {"120", "80", "45"}) {
    auto e = expenses::add(db, owner, {amount, "إيجار", MoneySource::Treasury, "", "2026-03-02", {}});
    ASSERT_TRUE(e);
    ids.push_back(e->id);
  }
  ASSERT_TRUE(sync(db, on));
  ASSERT_TRUE(db.exec_script("DROP TRIGGER ledger_mark_expenses_update; DROP TRIGGER ledger_seen_expenses_update;"));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = amount * 10"));
  ASSERT_TRUE(settings::put(db, kSyncFingerprintKey, "tracked:0:12:2026-03-01"));

  auto reader = open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  auto drift = compare_books(*reader, on);
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  ASSERT_EQ(drift->sources.size(), 3u);
  ASSERT_FALSE(drift->tracked);
  const std::vector<std::string> whole = rebuilt_on_copy(on);

  ASSERT_EQ(*mark_drift(db, *drift, 0, 1), 1);
  EXPECT_EQ(shop.scalar("SELECT COUNT(*) FROM ledger_dirty"), 1);
  EXPECT_FALSE(*tracking_current(db));
  ASSERT_EQ(*mark_drift(db, *drift, 1, 1), 1);
  ASSERT_EQ(*mark_drift(db, *drift, 2, 5), 1);
  EXPECT_TRUE(*tracking_current(db));
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(journal_of(db), whole);
  EXPECT_EQ(*mark_drift(db, on), 0);
}

// The check as the program runs it: the comparison on a read connection of
// its own while the program's connection holds a write transaction, then
// the marks written on the program's connection.
TEST_F(SyncRandom, TheComparisonReadsBesideAWriterAndItsMarksMendTheNextSync) {
  auto e = expenses::add(db, owner, {"120", "إيجار", MoneySource::Treasury, "", "2026-03-02", {}});
  ASSERT_TRUE(e);
  const time::Date on = shop.today();
  ASSERT_TRUE(sync(db, on));
  ASSERT_TRUE(db.exec_script("DROP TRIGGER ledger_mark_expenses_update; DROP TRIGGER ledger_seen_expenses_update;"));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = 15000 WHERE id = ?1", e->id));
  const std::vector<std::string> before = journal_of(db);

  auto reader = open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  Result<Drift> drift = fail(CoreError::internal("not run"));
  {
    auto writing = db.begin_immediate();
    ASSERT_TRUE(writing);
    drift = compare_books(*reader, on);
  }
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  EXPECT_EQ(drift->sources, std::vector<std::string>{"expense:" + std::to_string(e->id)});
  EXPECT_TRUE(drift->tracked);
  EXPECT_TRUE(drift->current);
  EXPECT_EQ(journal_of(db), before);

  ASSERT_EQ(*mark_drift(db, *drift), 1);
  const std::vector<std::string> whole = rebuilt_on_copy(on);
  EXPECT_EQ(*sync(db, on), (SyncResult{0, 1}));
  EXPECT_EQ(journal_of(db), whole);

  // A change the tracking listed but no sync has booked yet is no miss.
  ASSERT_TRUE(expenses::add(db, owner, {"5", "بنزين", MoneySource::Treasury, "", "2026-03-04", {}}));
  auto pending = compare_books(*reader, on);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->current);
  EXPECT_FALSE(pending->sources.empty());
}

// Books last synced by other rules (an update of the program, or a
// restored copy): the marks of the check stand in for the whole rebuild.
// The next sync runs incrementally, booking what the check found and
// every change made since it read, exactly as the whole rebuild would;
// a change the tracking cannot see after the check waits for the next one.
TEST_F(SyncRandom, MarksOverBooksOfOtherRulesStandInForTheWholeRebuild) {
  auto rent = expenses::add(db, owner, {"120", "إيجار", MoneySource::Treasury, "", "2026-03-02", {}});
  auto power = expenses::add(db, owner, {"80", "كهرباء", MoneySource::Treasury, "", "2026-03-03", {}});
  ASSERT_TRUE(rent && power);
  shop.stocked("111", 2500, 6, 900);
  const time::Date on = shop.today();
  ASSERT_TRUE(sync(db, on));
  // What older rules booked differently, and a state of theirs.
  ASSERT_TRUE(db.exec("UPDATE journal_lines SET debit = debit + 700 WHERE debit > 0 AND entry_id = "
                      "(SELECT id FROM journal_entries WHERE source = ?1)",
                      "expense:" + std::to_string(rent->id)));
  ASSERT_TRUE(db.exec("UPDATE journal_lines SET credit = credit + 700 WHERE credit > 0 AND entry_id = "
                      "(SELECT id FROM journal_entries WHERE source = ?1)",
                      "expense:" + std::to_string(rent->id)));
  ASSERT_TRUE(settings::put(db, kSyncFingerprintKey, "tracked:0:12:2026-03-01"));
  ASSERT_FALSE(*tracking_current(db));

  auto reader = open_reader(shop.db_path());
  ASSERT_TRUE(reader);
  auto drift = compare_books(*reader, on);
  ASSERT_TRUE(drift) << error::diagnostic(drift.error());
  EXPECT_FALSE(drift->tracked);
  EXPECT_EQ(drift->sources, std::vector<std::string>{"expense:" + std::to_string(rent->id)});

  // After the comparison: a sale of the till, which the whole rebuild of a
  // copy books; then a write the triggers miss, which only a whole rebuild
  // of this shop would book.
  shop.sell(owner, {"111"});
  const std::vector<std::string> whole = rebuilt_on_copy(on);
  ASSERT_TRUE(db.exec_script("DROP TRIGGER ledger_mark_expenses_update; DROP TRIGGER ledger_seen_expenses_update;"));
  ASSERT_TRUE(db.exec("UPDATE expenses SET amount = 9000 WHERE id = ?1", power->id));
  ASSERT_TRUE(mark_drift(db, *drift));
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(journal_of(db), whole);
  // The next check finds what was missed.
  EXPECT_EQ(*mark_drift(db, on), 1);
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(*mark_drift(db, on), 0);
}

// The stock value the incremental valuation reads is kept by triggers; one
// that went wrong books a wrong valuation, which the check finds and has
// taken from the tables again, and the next sync mends.
TEST_F(SyncRandom, AWrongKeptStockValueIsFoundByTheCheckAndTakenAgain) {
  shop.stocked("111", 2500, 6, 900);
  const time::Date on = shop.today();
  ASSERT_TRUE(sync(db, on));
  ASSERT_TRUE(db.exec("UPDATE ledger_stock_value SET value = value + 999"));
  shop.sell(owner, {"111"});
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(*mark_drift(db, on), 1);
  const std::vector<std::string> whole = rebuilt_on_copy(on);
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(journal_of(db), whole);
  shop.sell(owner, {"111"});
  ASSERT_TRUE(sync(db, on));
  EXPECT_EQ(*mark_drift(db, on), 0);
}

// A state that changed between the comparison and the marks (a restore
// came between) is left alone: the marks never stand in for a rebuild of
// books the comparison did not read.
TEST_F(SyncRandom, MarksNeverAdoptAStateTheComparisonDidNotRead) {
  const time::Date on = shop.today();
  ASSERT_TRUE(settings::put(db, kSyncFingerprintKey, "tracked:0:12:2026-03-01"));
  auto drift = compare_books(db, on);
  ASSERT_TRUE(drift);
  ASSERT_TRUE(settings::put(db, kSyncFingerprintKey, "tracked:0:13:2026-03-01"));
  ASSERT_TRUE(mark_drift(db, *drift));
  EXPECT_FALSE(*tracking_current(db));
}

}  // namespace
}  // namespace tarvo::ledger
