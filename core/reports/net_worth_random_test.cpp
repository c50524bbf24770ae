// A shop run at random through the operations of a year, every one made
// through the domain library, its amounts in piasters: after each step
// «فلوسي فين؟» leaves nothing unexplained but the capital goods declared
// beyond the goods that came into stock, and each of its lines reads what
// the books hold for it.
// TARVO_WORTH_SEED runs one seed of your choice, TARVO_WORTH_SEEDS=N the
// seeds 1..N, TARVO_WORTH_STEPS the steps of each.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/money.h"
#include "core/books/fixed_assets.h"
#include "core/books/ledger.h"
#include "core/books/sync.h"
#include "core/cash/expenses.h"
#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/parties/customers.h"
#include "core/parties/opening.h"
#include "core/parties/suppliers.h"
#include "core/parties/vouchers_issue.h"
#include "core/purchasing/purchase_edit.h"
#include "core/purchasing/purchases.h"
#include "core/purchasing/receipts_in.h"
#include "core/reports/net_worth.h"
#include "core/sales/returns.h"
#include "core/sales/sale_edit.h"
#include "core/sales/sales.h"
#include "core/shop/settings.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "core/stock/counts.h"
#include "core/stock/stock.h"
#include "testing/cash_fixtures.h"
#include "testing/till_shop.h"

namespace tarvo::treasury {
namespace net_worth_random_test {

using namespace std::chrono;

// A single seed wins over a count when both variables are set, and with neither set three fixed
// seeds run. The list is built while the tests are being registered, so the variables must be in
// the environment before the program starts. Text that is not a number makes std::stoul throw.
std::vector<unsigned> seeds() {
  if (const char* one = std::getenv("TARVO_WORTH_SEED")) return {static_cast<unsigned>(std::stoul(one))};
  if (const char* many = std::getenv("TARVO_WORTH_SEEDS")) {
    std::vector<unsigned> all;
    for (unsigned s = 1, n = static_cast<unsigned>(std::stoul(many)); s <= n; ++s) all.push_back(s);
    return all;
  }
  return {7u, 2026u, 31337u};
}

// A figure below the number of operation kinds has no effect: the step loop raises it, so that
// each kind still gets its turn once.
int steps() {
  const char* n = std::getenv("TARVO_WORTH_STEPS");
  return n ? std::stoi(n) : 120;
}

// Each seed gets a fixture of its own, so a run starts on a new shop with a new generator and
// shares nothing with other seeds. The operations return results instead of asserting, and the two
// ok() overloads turn a refusal the run cannot accept into an exception that the step loop
// reports.
class WorthRandom : public ::testing::TestWithParam<unsigned> {
 protected:
  // Must stay above db and owner: members are initialised in the order they are declared, and both
  // of those are taken from the shop.
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  // Read once, so that position(), ledger::sync() and the manual entries of a run agree on the day
  // even when midnight passes during it.
  const time::Date today = time::today();
  // The one source of chance in the test. Draws are reduced with a plain modulo rather than a
  // standard distribution, whose results may differ between libraries. An extra draw anywhere
  // shifts all that follow it, and so changes what a given seed does.
  std::mt19937 rng{GetParam()};

  // Moves the value out of the result, or throws with the name of the call and its diagnostic.
  // Steps use it where a refusal means the run has gone wrong; a call cast to void is one that the
  // shop's state at that moment may rightly refuse.
  template <class T>
  T ok(Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(r.error()));
    return std::move(*r);
  }
  void ok(const Status& st, const char* what) {
    if (!st) throw std::runtime_error(std::string(what) + ": " + error::diagnostic(st.error()));
  }
  // Gives 0 to n - 1, so pick(2) is a coin toss. n must not be 0, since the modulo would divide by
  // it; steps that choose from a list that can be empty return before they get here.
  std::size_t pick(std::size_t n) { return rng() % n; }
  // Both ends are included: pounds(1, 3) gives "1", "2" or "3". It returns text because the inputs
  // of the domain library take typed-in text, and it serves for quantities as well as money.
  std::string pounds(int lo, int hi) { return std::to_string(lo + static_cast<int>(rng() % (hi - lo + 1))); }
  // An amount of money from lo.00 to hi.99, its piasters at random.
  std::string amount(int lo, int hi) { return fmt::format("{}.{:02}", pounds(lo, hi), rng() % 100); }
  MoneySource source() { return pick(2) ? MoneySource::Treasury : MoneySource::Drawer; }

  // What the books hold on the program's own entries (no manual entry or
  // its reversal) for the accounts of these keys, debit above 0; only the
  // entries of one source family when given.
  std::int64_t books(std::initializer_list<std::string_view> keys, std::string_view family = "") {
    // Builds the quoted list for the IN clause: the keys bank and wallet become 'bank', 'wallet'.
    // Keys and family go into the SQL as they are, so pass plain names without quotes.
    std::string in;
    for (auto k : keys) in += (in.empty() ? "'" : ", '") + std::string(k) + "'";
    // Debit less credit makes an asset positive and a debt or an income negative, which is why
    // many of the checks below negate the result. COALESCE turns the null sum of no lines into 0.
    // Only posted entries count.
    return shop.scalar(
        "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l "
        "JOIN journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = l.account_id "
        "WHERE e.status = 'posted' AND e.kind IN ('auto', 'adjustment') AND a.system_key IN (" + in + ")" +
        (family.empty() ? std::string() : " AND e.source LIKE '" + std::string(family) + ":%'"));
  }
};

// Sets up a shop with parties and cash, defines the helpers and the table of operations, then
// loops: one operation, the position, a ledger sync, and a comparison of the two. After the last
// step it asks the database whether the run reached the cases that matter. The operations share
// the lists below, so what one step makes a later one can edit, return or cancel.
TEST_P(WorthRandom, NothingIsLeftUnexplainedAfterAnyOperation) {
  // Several steps sell more than is in stock on purpose, and the checks at the end require stock
  // deficits to exist.
  ASSERT_TRUE(settings::put(db, "sales.allow_negative_stock", "1"));
  // codes and items run in parallel: the same index is the same product in both. The sale beyond
  // the stock finds a product by its item and scans it by its code, so add to both lists or to
  // neither.
  std::vector<std::string> codes = {"111", "222", "333"};
  std::vector<std::int64_t> items = {shop.stocked("111", 2565, 8, 915), shop.stocked("222", 1235, 0, 405),
                                     shop.stocked("333", 999, 20, 355, "2030-01-31")};
  const std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  const std::int64_t customer = ok(customers::create(db, owner, {"منى", "01098765432", "", "", ""}), "customer").id;
  const std::int64_t worker = testing::add_employee(db, "سعيد");
  // In piasters, so 450000 is a monthly base of 4500.00 pounds. The payroll step pays at most
  // 3000.99 of it at a time.
  ASSERT_TRUE(db.exec("UPDATE employees SET base_salary = 450000 WHERE id = ?1", worker));
  const std::int64_t partner =
      ok(save_partner(db, owner, std::nullopt, PartnerInput{"أحمد", "", "100", ""}), "partner").id;
  // Puts cash in the treasury before any step spends from it. The 35 piasters keep the balance off
  // a whole pound from the start.
  ok(add_move(db, owner, {TreasuryMoveKind::CapitalCash, "20000.35", partner, "", ""}), "capital");
  const std::int64_t cash_account =
      ok(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'treasury'"), "account").value_or(0);
  // This is the account keyed other_expense. The manual entry debits it and credits the treasury
  // account found above.
  const std::int64_t rent_account =
      ok(db.one<std::int64_t>("SELECT id FROM accounts WHERE system_key = 'other_expense'"), "account").value_or(0);

  // What the steps have made so far, by id. receipts holds goods receipts still without an invoice
  // and assets those not yet disposed of; batches come from purchases and can be sent back to the
  // supplier. A step that needs something from an empty list returns without doing anything.
  std::vector<std::int64_t> sold, spent, receipts, assets, batches, manual, bought;
  int made = 0, payroll_month = 0;
  // The cash rounding modes a cash sale was made under; whether capital
  // goods were declared that reached the stock, and some that never did.
  std::set<std::string> rounded;
  bool goods_delivered = false, goods_undelivered = false;
  // The date given to expenses and fixed assets. It moves forward in the advance step, while the
  // till goes on using shop.today().
  time::Date on = shop.today();

  // The till's sale; an exchange credit on the open sale above what it
  // holds now goes back as cash first.
  const auto sell = [&](const std::vector<std::string>& scan, const std::vector<sales::PaymentInput>& rows = {},
                        std::optional<std::int64_t> to = std::nullopt, bool discounted = false) {
    // Scanning builds up the open invoice of this device. Whatever an earlier step left open there
    // would join the sale, which is why steps that fail to hold a reservation cancel what they
    // scanned.
    for (const auto& c : scan) ok(sales::scan_barcode(db, owner, c, std::nullopt, shop.today()), "scan");
    if (discounted) {
      const auto open = ok(sales::open_invoice_id(db, owner.device), "open");
      auto v = ok(sales::invoice_view(db, open.value_or(0), shop.today()), "view");
      // Percentages, two of them with a fraction, so that discounts seldom come to whole pounds
      // and the shares of the lines have to be rounded.
      const char* rates[] = {"7.5", "12", "3.25"};
      ok(sales::set_line_discount(db, owner, v.lines[pick(v.lines.size())].id,
                                  {sales::DiscountKind::Percent, rates[pick(3)]}, testing::kTillPin, shop.today()),
         "line discount");
      ok(sales::set_invoice_discount(db, owner, {sales::DiscountKind::Percent, rates[pick(3)]}, testing::kTillPin,
                                     shop.today()),
         "invoice discount");
    }
    // Read again after the discounts, because they lower the total: a credit that fitted the full
    // price can be above the discounted one. A credit that still fits is released half of the time
    // and otherwise spent on the sale.
    const auto open = ok(sales::open_invoice_id(db, owner.device), "open");
    if (open) {
      auto v = ok(sales::invoice_view(db, *open, shop.today()), "view");
      if (v.exchange_credit > v.total || (v.exchange_credit > 0 && pick(2))) {
        (void)returns::release_exchange(db, owner, shop.today());
      }
    }
    // A copy, since the rows the caller asked for may have to be dropped below.
    std::vector<sales::PaymentInput> paid = rows;
    if (const auto now_open = ok(sales::open_invoice_id(db, owner.device), "open")) {
      auto v = ok(sales::invoice_view(db, *now_open, shop.today()), "view");
      // The largest fixed part a step asks for is 5 pounds, or 500 piasters. With less than 600
      // still due it might exceed the sale, so the rows are dropped: a total of 1235 less a credit
      // of 400 and a deposit of 300 leaves 535, and the sale is paid without them.
      if (v.total - v.exchange_credit - v.deposit < 600) paid.clear();
    }
    // The goods are already on the open invoice, so no codes are passed; this call only pays it.
    // The id is kept for later edits and returns.
    sold.push_back(shop.sell(owner, {}, paid, to).id);
  };

  // A product of its own with no stock yet, so its units come from the
  // batches the step makes.
  const auto fresh = [&](std::int64_t cost, bool cost_missing = false) {
    // The first product made gets code 901, the next 902, so the codes stay clear of the three the
    // shop opens with.
    const std::string code = std::to_string(900 + ++made);
    testing::StockItem s;
    s.product = "صنف " + code;
    s.barcode = code;
    s.price = 1999;
    s.cost = cost;
    s.cost_missing = cost_missing;
    const std::int64_t id = shop.item(s);
    // Both lists grow together, and from here on the random sales, counts and purchases can choose
    // this product too.
    codes.push_back(code);
    items.push_back(id);
    return std::pair{id, code};
  };
  // The batch a purchase made last.
  const auto last_batch = [&](std::int64_t purchase_id) {
    // The purchase step takes 0 to mean that there is no batch and does not keep it.
    return ok(db.one<std::int64_t>("SELECT MAX(b.id) FROM batches b JOIN purchase_lines l ON l.id = b.purchase_line_id "
                                   "WHERE l.purchase_id = ?1",
                                   purchase_id),
              "batch")
        .value_or(0);
  };
  // Every line of the purchase at a new cost, some with more units, and a
  // new percentage discount as often as not.
  const auto edit_purchase = [&](std::int64_t id) {
    // Reads the purchase back and carries over its supplier, reference, date and paid amount, so
    // that the edit changes costs, quantities, discount and the place the money came from. The
    // result is returned unchecked: one caller insists on success, the other accepts a refusal.
    auto p = ok(purchases::get(db, owner, id), "purchase");
    purchase_edit::PurchaseEditInput e;
    e.supplier_id = p.supplier_id;
    e.supplier_ref = p.supplier_ref;
    e.invoice_date = p.invoice_date;
    for (const auto& l : p.lines) {
      // Adds 0 to 2 units and never takes any away, because part of the batch may already have
      // been sold or sent back. The line id ties the new figures to the existing line.
      e.lines.push_back({l.id, std::nullopt, std::to_string(l.qty + static_cast<std::int64_t>(pick(3))),
                         amount(3, 12), l.expiry_date.value_or("")});
    }
    if (pick(2)) e.discount = {sales::DiscountKind::Percent, pick(2) ? "3" : "1.5"};
    e.paid = money::format_plain(p.paid);
    e.paid_source = source();
    e.reason = "تصحيح السعر";
    return purchase_edit::edit(db, owner, id, e, shop.today());
  };

  using Op = std::pair<const char*, std::function<void()>>;
  // The order matters, since the first round runs the table from top to bottom: a step that makes
  // something stands above the one that uses it, as a goods receipt does above its invoice.
  // Adding, removing or moving an entry changes what every seed does from that point, and the
  // checks at the end may then miss a case.
  const std::vector<Op> ops = {
      {"a product made with stock and no purchase", [&] {
         const auto [id, code] = fresh(300 + static_cast<std::int64_t>(pick(400)));
         ok(stock::receive(db, owner, id, {pounds(1, 12), "", "", ""}), "receive");
       }},
      {"a product without a cost, its stock counted or added, then bought", [&] {
         const auto [id, code] = fresh(0, true);
         // At least two units, so that taking one away as damaged still leaves stock without a
         // known cost for the purchase to meet.
         ok(stock::receive(db, owner, id, {pounds(2, 9), "", "", ""}), "receive");
         stock::AdjustInput more;
         more.direction = pick(2) ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove;
         more.qty = "1";
         more.reason = stock::AdjustReason::Found;
         if (more.direction == stock::AdjustDirection::Remove) more.reason = stock::AdjustReason::Damaged;
         ok(stock::adjust(db, owner, id, more, shop.today()), "adjust");
         purchases::PurchaseInput in;
         in.supplier_id = supplier;
         in.lines.push_back({id, pounds(1, 4), amount(3, 9), ""});
         ok(purchases::create(db, owner, in, shop.today()), "purchase");
       }},
      {"stock received at a cost of its own", [&] {
         ok(stock::receive(db, owner, items[pick(items.size())], {pounds(1, 6), amount(2, 9), "", ""}), "receive");
       }},
      {"a fixed asset entered as opening, or bought from the treasury", [&] {
         // Dated 40 to 339 days before the current date of the run. The first asset is always an
         // opening one, and after that two out of three are; the rest are bought from the
         // treasury.
         fixed_assets::AssetInput in{"ثلاجة", "devices",
                                     time::format_date(time::Date{sys_days{on} - days{40 + static_cast<int>(pick(300))}}),
                                     amount(1200, 6000), "0", pounds(6, 24), assets.empty() || pick(3) ? "opening" : "treasury",
                                     std::nullopt, ""};
         assets.push_back(ok(fixed_assets::save(db, owner, std::nullopt, in, on), "asset").id);
       }},
      {"a fixed asset disposed of or removed", [&] {
         if (assets.empty()) return;
         // Index 0 holds the first asset, which was entered as opening. Leaving it alone keeps the
         // end check for an opening asset true, and means the list never becomes empty again.
         const std::size_t i = pick(assets.size());
         if (i == 0) return;  // the first stays, as entered
         if (pick(2)) {
           (void)fixed_assets::dispose(db, owner, assets[i], {time::format_date(on), amount(0, 900), ""}, on);
         } else {
           (void)fixed_assets::remove(db, owner, assets[i], on);
         }
         // Taken off the list whether or not the call went through, so a refused asset is not
         // tried again.
         assets.erase(assets.begin() + static_cast<std::ptrdiff_t>(i));
       }},
      {"a goods receipt before its invoice", [&] {
         receipts_in::ReceiptInput in;
         in.supplier_id = supplier;
         in.lines.push_back({items[pick(items.size())], pounds(1, 6), "", ""});
         receipts.push_back(ok(receipts_in::create(db, owner, in, shop.today()), "receipt").id);
       }},
      {"the invoice of a goods receipt", [&] {
         if (receipts.empty()) return;
         const std::size_t i = pick(receipts.size());
         auto r = ok(receipts_in::get(db, owner, receipts[i]), "receipt");
         receipts_in::CompleteInput in;
         // One cost for each line of the receipt, in the order of its lines.
         for (std::size_t k = 0; k < r.lines.size(); ++k) in.unit_costs.push_back(amount(2, 8));
         ok(receipts_in::complete(db, owner, receipts[i], in, shop.today()), "invoice");
         // A receipt is invoiced once, so it leaves the list of those still waiting.
         receipts.erase(receipts.begin() + static_cast<std::ptrdiff_t>(i));
       }},
      {"a reservation cancelled, its deposit kept or refunded", [&] {
         ok(sales::scan_barcode(db, owner, codes[pick(codes.size())], std::nullopt, shop.today()), "scan");
         ok(db.exec("UPDATE invoices SET customer_name = 'منى' WHERE device = ?1 AND status = 'open'", owner.device),
            "name");
         auto held = sales::reserve_with_deposit(db, owner, amount(1, 5), shop.today());
         // The reservation was refused, so the scanned goods are still on the open invoice. It is
         // cancelled here, or the next sale would take them along.
         if (!held) {
           auto open = ok(sales::open_invoice_id(db, owner.device), "open");
           if (open) ok(sales::cancel_invoice(db, owner, *open, "", testing::kTillPin, std::nullopt, std::nullopt), "drop");
           return;
         }
         // Three times out of four the deposit is kept. While no deposit has been kept yet the
         // answer is Keep whatever the draw, so the kept deposit that the end check looks for does
         // not depend on luck.
         ok(sales::cancel_invoice(db, owner, held->id, "", testing::kTillPin, std::nullopt,
                                  pick(4) || shop.count_rows("SELECT 1 FROM deposits WHERE kind = 'kept'") == 0
                                      ? sales::DepositAction::Keep
                                      : sales::DepositAction::Refund),
            "cancel");
       }},
      {"a treasury adjustment", [&] {
         const std::int64_t balance = ok(cash_balance(db), "balance");
         // The counted cash lies within 20 pounds of the balance either way and never below zero.
         // With a balance of 1500 piasters and a draw of 100, 1500 + 100 - 2000 gives -400, which
         // becomes 0.
         const std::int64_t counted = std::max<std::int64_t>(0, balance + static_cast<std::int64_t>(pick(4001)) - 2000);
         (void)add_move(db, owner, {TreasuryMoveKind::Adjustment, money::format_plain(counted), std::nullopt, "عد", ""});
       }},
      {"a stock count", [&] {
         const std::int64_t count = ok(counts::start(db, owner, {}), "count");
         // The product at first is always counted and the others on a coin toss, so a count is
         // never applied empty. The counted figure is drawn without regard to the stock, which
         // gives both surpluses and shortages.
         for (std::size_t k = 0, first = pick(items.size()); k < items.size(); ++k) {
           if (k == first || pick(2)) ok(counts::set_counted(db, owner, count, items[k], pounds(0, 15)), "counted");
         }
         ok(counts::apply(db, owner, count, "", shop.today()), "apply");
       }},
      {"a stock adjustment", [&] {
         stock::AdjustInput in;
         in.direction = pick(2) ? stock::AdjustDirection::Add : stock::AdjustDirection::Remove;
         in.qty = pounds(1, 3);
         // The reason follows the direction: found for units added, damaged for units removed. A
         // cost is given only with added units, and then only half of the time.
         in.reason = in.direction == stock::AdjustDirection::Add ? stock::AdjustReason::Found : stock::AdjustReason::Damaged;
         if (in.direction == stock::AdjustDirection::Add && pick(2)) in.cost = amount(2, 9);
         (void)stock::adjust(db, owner, items[pick(items.size())], in, shop.today());
       }},
      {"a sale, beyond the stock as often as not", [&] {
         std::vector<std::string> pick_codes;
         for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) pick_codes.push_back(codes[pick(codes.size())]);
         const int how = static_cast<int>(pick(4));
         // Only the credit sale is tied to the customer. The other three carry no customer, and
         // those are the sales that the edit step and the first exchange return look for.
         if (how == 0) {
           sell(pick_codes, {{PaymentMethod::Credit, "5"}}, customer);
         } else if (how == 1) {
           sell(pick_codes, {{PaymentMethod::Card, "3"}});
         } else if (how == 2) {
           sell(pick_codes, {{PaymentMethod::Wallet, "2"}});
         } else {
           sell(pick_codes);
         }
       }},
      {"a sale beyond the stock", [&] {
         std::size_t i = pick(items.size());
         // Ends on the product with the least stock, so that passing it takes as few scans as
         // possible.
         for (std::size_t k = 0; k < items.size(); ++k) {
           if (shop.on_hand(items[k]) < shop.on_hand(items[i])) i = k;
         }
         const std::int64_t on_hand = shop.on_hand(items[i]);
         // With 2 on hand this scans 3 or 4 units; with none, or already below zero, 1 or 2. A
         // sale that would need more than 12 is dropped.
         std::vector<std::string> units(static_cast<std::size_t>(std::max<std::int64_t>(on_hand, 0)) + 1 + pick(2), codes[i]);
         if (units.size() > 12) return;
         sell(units);
       }},
      {"a sale with a line and an invoice percentage discount", [&] {
         sell({codes[pick(codes.size())], codes[pick(codes.size())]}, {}, std::nullopt, true);
       }},
      {"the cash rounding changed, and a cash sale under it", [&] {
         // The setting stays in force after the sale, so later steps sell, edit and refund under
         // the last mode chosen here.
         const auto sell_under = [&](const char* mode) {
           ok(settings::put(db, "sales.cash_rounding", mode), "rounding");
           sell({codes[pick(codes.size())]});
           rounded.insert(mode);
         };
         const char* modes[] = {"none", "quarter", "half", "pound"};
         // The first time through makes a sale under all four modes, which the end check counts,
         // and then goes back to quarter so that the following steps still have cash to round.
         // Later times choose one mode.
         if (rounded.empty()) {
           for (const char* m : modes) sell_under(m);
           sell_under("quarter");
         } else {
           sell_under(modes[pick(4)]);
         }
       }},
      {"a sale edited", [&] {
         const auto step = sales::cash_step(ok(settings::load_sales_settings(db), "settings").cash_rounding);
         // Draws at most as many times as there are sales. The same sale can come up twice, so the
         // step may end without an edit.
         for (std::size_t tries = 0; tries < sold.size(); ++tries) {
           const std::int64_t id = sold[pick(sold.size())];
           auto v = ok(sales::invoice_view(db, id, shop.today()), "view");
           const bool returned = std::ranges::any_of(v.lines, [](const auto& l) { return l.returned_qty > 0; });
           // Leaves completed sales with no customer, deposit, exchange or returned units, whose
           // payment is just cash, card and wallet. The sum below covers only those three.
           if (v.status != sales::InvoiceStatus::Completed || v.customer_id || v.deposit > 0 || v.exchange_return_id ||
               returned || v.lines.empty()) {
             continue;
           }
           // Units it sold beyond the stock that stock came in for since:
           // that sale takes a return instead.
           if (shop.count_rows("SELECT 1 FROM invoice_line_stock s JOIN invoice_lines l ON l.id = s.line_id "
                               "JOIN stock_deficits d ON d.id = s.deficit_id WHERE d.qty_open < s.qty "
                               "AND l.invoice_id = " + std::to_string(id)) > 0) {
             continue;
           }
           sale_edit::SaleEditInput e;
           std::vector<sales::LineAmounts> amounts;
           for (const auto& l : v.lines) {
             // Up to one more unit on each line, at a price up to 39 piasters lower but never
             // below 1.
             const std::int64_t qty = l.qty + static_cast<std::int64_t>(pick(2));
             const std::int64_t price = std::max<std::int64_t>(l.unit_price - static_cast<std::int64_t>(pick(40)), 1);
             e.lines.push_back({l.variant_id, std::to_string(qty), money::format_plain(price),
                                money::format_plain(l.line_discount)});
             // The same figures as the input, kept as numbers so that the new total can be worked
             // out before the edit is made.
             amounts.push_back({qty, price, l.line_discount});
           }
           e.invoice_discount = money::format_plain(v.invoice_discount);
           const auto totals = ok(sales::invoice_totals(amounts, v.invoice_discount), "totals");
           const auto paid = ok(sale_edit::paid_by_method(db, id), "paid");
           // Card and wallet stay as they were paid and cash takes the difference, rounded to the
           // step now in force. With a new total of 3130 and 300 on the card, 2830 is rounded. If
           // nothing is left for cash, another sale is tried.
           const std::int64_t cash = returns::round_cash(totals.total - paid.card - paid.wallet, step);
           if (cash < 1) continue;
           e.payments = {money::format_plain(cash), money::format_plain(paid.card), money::format_plain(paid.wallet), ""};
           e.reason = "تصحيح";
           ok(sale_edit::edit_paid_sale(db, owner, id, e, testing::kTillPin, shop.today()), "sale edit");
           return;
         }
       }},
      {"a reservation finished: held with a deposit, on an exchange credit as often as not, then paid", [&] {
         const bool on_credit = pick(2);
         if (on_credit && !sold.empty()) {
           // Uses the newest sale and returns one unit of its first line that still has any. A
           // sale on the customer's account takes the return there instead, so no exchange credit
           // comes of it.
           auto view = ok(sales::invoice_view(db, sold.back(), shop.today()), "view");
           returns::ReturnInput in;
           in.sale_id = view.id;
           for (const auto& l : view.lines) {
             if (l.qty > l.returned_qty) {
               in.lines.push_back({l.id, "1"});
               break;
             }
           }
           in.refund_method = view.customer_id ? PaymentMethod::Credit : PaymentMethod::Exchange;
           if (!in.lines.empty()) (void)returns::create_return(db, owner, in, testing::kTillPin, shop.today());
         }
         for (std::size_t k = 0; k < 3; ++k) {
           ok(sales::scan_barcode(db, owner, codes[pick(codes.size())], std::nullopt, shop.today()), "scan");
         }
         ok(db.exec("UPDATE invoices SET customer_name = 'منى' WHERE device = ?1 AND status = 'open'", owner.device),
            "name");
         auto held = sales::reserve_with_deposit(db, owner, amount(1, 5), shop.today());
         // A refusal can leave both an exchange credit and scanned goods behind. The credit is
         // released first and the invoice cancelled after it, so the next step starts with
         // neither.
         if (!held) {
           (void)returns::release_exchange(db, owner, shop.today());
           auto open = ok(sales::open_invoice_id(db, owner.device), "open");
           if (open) ok(sales::cancel_invoice(db, owner, *open, "", testing::kTillPin, std::nullopt, std::nullopt), "drop");
           return;
         }
         // Resuming makes the held invoice the open one again, and the sale with no codes then
         // pays what the deposit left due. This is how a completed sale with a deposit comes
         // about.
         ok(sales::resume_held(db, owner, held->id, shop.today()), "resume");
         sold.push_back(shop.sell(owner, {}).id);
       }},
      {"a return, left as an open exchange credit or refunded", [&] {
         if (sold.empty()) return;
         std::int64_t sale = sold[pick(sold.size())];
         // The first exchange comes from a sale of no customer's account.
         const bool first_exchange = shop.count_rows("SELECT 1 FROM payments p JOIN invoices i ON i.id = p.invoice_id "
                                                     "WHERE i.kind = 'return' AND p.method = 'exchange'") == 0;
         // True until a return has been settled by exchange. Until then the step looks for a sale
         // without a customer and forces the exchange method, so that the end check for one does
         // not rest on the draw.
         if (first_exchange) {
           for (auto id : sold) {
             if (shop.count_rows("SELECT 1 FROM invoices WHERE customer_id IS NULL AND id = " + std::to_string(id)) > 0) sale = id;
           }
         }
         auto view = ok(sales::invoice_view(db, sale, shop.today()), "view");
         returns::ReturnInput in;
         in.sale_id = view.id;
         for (const auto& l : view.lines) {
           // With 3 sold and 1 returned, 2 are left and the step returns 1 or 2 of them. Lines
           // with nothing left are skipped, since pick(0) would divide by zero.
           const auto left = static_cast<std::size_t>(l.qty - l.returned_qty);
           if (left > 0) in.lines.push_back({l.id, std::to_string(1 + pick(left))});
         }
         // Exchange stands here twice, so it comes up half of the time, and cash and card a
         // quarter each.
         const PaymentMethod methods[] = {PaymentMethod::Exchange, PaymentMethod::Exchange, PaymentMethod::Cash,
                                          PaymentMethod::Card};
         // A sale still owed on the account takes its return there.
         in.refund_method = view.customer_id ? PaymentMethod::Credit : methods[pick(4)];
         if (!view.customer_id && first_exchange) in.refund_method = PaymentMethod::Exchange;
         // Refused when the sale has nothing left to return or an exchange
         // is already open, never by the database.
         const auto back = returns::create_return(db, owner, in, testing::kTillPin, shop.today());
         if (!back) {
           // This does not throw; the failure is noticed after the step, where the run stops with
           // its seed and step number.
           EXPECT_TRUE(back.error().is(ErrorKind::Validation) || back.error().is(ErrorKind::Conflict))
               << error::diagnostic(back.error());
         }
       }},
      {"a sale beyond the stock, filled by a purchase, returned, and its goods thrown away", [&] {
         // The product starts with no stock, so both units sold are a deficit. The purchase of 3
         // fills those two and leaves one, the sale then takes both units back, and they are
         // thrown away. The cost of the units is thus settled only after they were sold.
         const auto [id, code] = fresh(650);
         sell({code, code});
         const std::int64_t sale = sold.back();
         purchases::PurchaseInput in;
         in.supplier_id = supplier;
         in.lines.push_back({id, "3", amount(4, 9), ""});
         bought.push_back(ok(purchases::create(db, owner, in, shop.today()), "purchase").id);
         auto view = ok(sales::invoice_view(db, sale, shop.today()), "view");
         returns::ReturnInput back;
         back.sale_id = view.id;
         back.lines.push_back({view.lines.front().id, "2"});
         back.refund_method = PaymentMethod::Cash;
         ok(returns::create_return(db, owner, back, testing::kTillPin, shop.today()), "return");
         auto waiting = ok(returns::pending_returned_items(db, true), "returned items");
         // Other steps may have left items waiting too; only those of this product are decided
         // here.
         for (const auto& item : waiting) {
           if (item.variant_id == id) {
             ok(returns::decide_returned_item(db, owner, item.id, {returns::Decision::Dispose, ""}), "thrown away");
           }
         }
       }},
      {"a returned item restocked or thrown away", [&] {
         auto waiting = ok(returns::pending_returned_items(db, true), "returned items");
         if (waiting.empty()) return;
         ok(returns::decide_returned_item(db, owner, waiting[pick(waiting.size())].id,
                                          {pick(2) ? returns::Decision::Restock : returns::Decision::Dispose, ""}),
            "decision");
       }},
      {"an exchange credit released as cash", [&] { (void)returns::release_exchange(db, owner, shop.today()); }},
      {"an expense", [&] {
         const char* cats[] = {"إيجار", "كهربا", "بنزين"};
         auto e = expenses::add(db, owner, {amount(5, 300), cats[pick(3)], source(), "", time::format_date(on), {}});
         if (e) spent.push_back(e->id);
       }},
      {"an expense deleted", [&] {
         if (spent.size() < 2) return;
         // Never index 0: with three expenses it gives 1 or 2. The first one stays, so the end
         // check always finds an expense. Fewer than two must return earlier, or pick would be
         // given 0.
         const std::size_t i = 1 + pick(spent.size() - 1);
         (void)expenses::remove(db, owner, spent[i]);
         spent.erase(spent.begin() + static_cast<std::ptrdiff_t>(i));
       }},
      {"goods brought as capital, received into stock or never", [&] {
         const auto declare = [&](bool delivered) {
           // Drawn once and used twice, as the capital declared and as the cost of the one unit
           // received. The two must match to the piaster, or a delivered declaration would show up
           // as partly undelivered.
           const std::string value = amount(20, 900);
           ok(add_move(db, owner, {TreasuryMoveKind::CapitalGoods, value, partner, "", ""}), "capital goods");
           if (delivered) ok(stock::receive(db, owner, items[pick(items.size())], {"1", value, "", ""}), "receive");
           (delivered ? goods_delivered : goods_undelivered) = true;
         };
         // The first time makes one declaration of each kind, which the end check asks for; after
         // that a coin toss decides.
         if (!goods_undelivered) {
           declare(true);
           declare(false);
         } else {
           declare(pick(2));
         }
       }},
      {"capital, goods brought as capital, a withdrawal", [&] {
         const TreasuryMoveKind kinds[] = {TreasuryMoveKind::CapitalCash, TreasuryMoveKind::CapitalGoods,
                                           TreasuryMoveKind::Withdrawal};
         (void)add_move(db, owner, {kinds[pick(3)], amount(1, 900), partner, "", ""});
       }},
      {"a purchase", [&] {
         purchases::PurchaseInput in;
         in.supplier_id = supplier;
         in.lines.push_back({items[pick(items.size())], pounds(1, 5), amount(3, 9), ""});
         if (pick(2)) in.discount = {sales::DiscountKind::Percent, "2.5"};
         if (pick(2)) {
           // The smallest purchase is one unit at 3.00, which is still above 2.92 after 2.5% off,
           // so 2 pounds never exceeds what is owed.
           in.paid_now = "2";
           in.paid_source = source();
         }
         auto p = ok(purchases::create(db, owner, in, shop.today()), "purchase");
         if (const std::int64_t batch = last_batch(p.id)) batches.push_back(batch);
         bought.push_back(p.id);
       }},
      {"a purchase re-costed after a sale and a return to the supplier", [&] {
         const auto [id, code] = fresh(700);
         purchases::PurchaseInput in;
         in.supplier_id = supplier;
         in.lines.push_back({id, "10", amount(3, 9), ""});
         if (pick(2)) in.discount = {sales::DiscountKind::Percent, "2.5"};
         const auto p = ok(purchases::create(db, owner, in, shop.today()), "purchase");
         bought.push_back(p.id);
         // Of the 10 units the sale takes 1 to 4 and the supplier gets 1 back, so at least 5 are
         // still there when the cost changes. The new cost has to reach units in stock, units sold
         // and the unit sent back, and here the edit must succeed.
         sell(std::vector<std::string>(1 + pick(4), code));
         const std::int64_t batch = last_batch(p.id);
         batches.push_back(batch);
         purchases::SupplierReturnInput back;
         back.supplier_id = supplier;
         back.lines.push_back({batch, std::nullopt, "1"});
         ok(purchases::return_to_supplier(db, owner, back), "supplier return");
         ok(edit_purchase(p.id), "purchase edit");
       }},
      {"a purchase edited", [&] {
         if (bought.empty()) return;
         (void)edit_purchase(bought[pick(bought.size())]);
       }},
      {"a goods receipt invoiced after a sale and a return to the supplier", [&] {
         const auto [id, code] = fresh(600);
         receipts_in::ReceiptInput in;
         in.supplier_id = supplier;
         in.lines.push_back({id, "6", "", ""});
         const auto r = ok(receipts_in::create(db, owner, in, shop.today()), "receipt");
         // Of the 6 units received 1 to 3 are sold and 1 goes back to the supplier while the batch
         // has no invoice cost yet. Completing the receipt afterwards sets a cost on goods that
         // have partly left.
         sell(std::vector<std::string>(1 + pick(3), code));
         purchases::SupplierReturnInput back;
         back.supplier_id = supplier;
         back.lines.push_back({ok(receipts_in::line_batch_id(db, r.lines.front().id), "batch"), std::nullopt, "1"});
         ok(purchases::return_to_supplier(db, owner, back), "supplier return");
         receipts_in::CompleteInput done;
         done.unit_costs.push_back(amount(3, 9));
         if (pick(2)) done.discount = {sales::DiscountKind::Percent, "1.5"};
         bought.push_back(ok(receipts_in::complete(db, owner, r.id, done, shop.today()), "invoice").id);
       }},
      {"a return to the supplier", [&] {
         if (batches.empty()) return;
         purchases::SupplierReturnInput in;
         in.supplier_id = supplier;
         in.lines.push_back({batches[pick(batches.size())], std::nullopt, "1"});
         (void)purchases::return_to_supplier(db, owner, in);
       }},
      {"a supplier payment", [&] {
         (void)suppliers::pay(db, owner, supplier, {amount(1, 4), source(), "", std::nullopt});
       }},
      {"a voucher", [&] {
         vouchers::VoucherInput in;
         // Money goes out to the customer or comes in from the supplier, the reverse of the usual
         // direction for each.
         const bool to_customer = pick(2);
         in.kind = to_customer ? vouchers::VoucherKind::Payment : vouchers::VoucherKind::Receipt;
         in.party = to_customer ? vouchers::PartyKind::Customer : vouchers::PartyKind::Supplier;
         in.party_id = to_customer ? customer : supplier;
         in.amount = amount(1, 3);
         in.source = source();
         (void)vouchers::create(db, owner, in);
       }},
      {"an opening balance of a customer or a supplier", [&] {
         const bool of_customer = pick(2);
         opening::OpeningInput in{amount(10, 90), "", "", std::nullopt};
         // One time in three a direction is named; otherwise the input keeps the one it starts
         // with.
         if (pick(3) == 0) in.direction = pick(2) ? opening::OpeningDirection::OwesUs : opening::OpeningDirection::WeOwe;
         (void)opening::add_for_party(db, owner, of_customer ? opening::OpeningParty::Customer : opening::OpeningParty::Supplier,
                                      of_customer ? customer : supplier, in, shop.today());
       }},
      {"a customer payment", [&] {
         (void)customers::receive_payment(db, owner, customer,
                                          {amount(1, 5), pick(2) ? PaymentMethod::Cash : PaymentMethod::Wallet, "", std::nullopt});
       }},
      {"a shift closed and the next opened", [&] {
         (void)shifts::close_shift(db, owner, {amount(0, 400), ""});
         (void)shifts::open_shift(db, owner, {amount(0, 200)});
       }},
      {"a payroll approved and paid, and the insurance", [&] {
         ++payroll_month;
         // The months run from 2026-02 to 2026-11, then 2026-01, and round again: 10 % 11 + 1 is
         // 11 and 11 % 11 + 1 is 1. A refused run is passed over, and salary and insurance are
         // paid only once the run is approved.
         auto run = payroll::create_run(db, owner, {fmt::format("2026-{:02}", payroll_month % 11 + 1)}, shop.today());
         if (run && payroll::approve_run(db, owner, run->summary.id, shop.today())) {
           (void)payroll::pay_salary(db, owner, run->summary.id, {worker, amount(100, 3000), source()});
           (void)payroll::pay_insurance(db, owner, {amount(10, 200), source(), ""});
         }
       }},
      {"an advance paid, and a repayment", [&] {
         hr::RequestInput in;
         in.employee_id = worker;
         in.kind = "advance";
         in.amount = amount(50, 400);
         in.installments = "2";
         auto r = hr::create_request(db, owner, in, shop.today());
         if (r && hr::decide_request(db, owner, r->id, {true, ""})) (void)hr::pay_request(db, owner, r->id, {source()});
         (void)hr::repay_advance(db, owner, worker, {amount(5, 60), source(), ""});
         // Never past tomorrow, the last day the kept profit counts.
         on = std::min(time::Date{sys_days{on} + days{static_cast<int>(pick(20))}},
                       time::Date{sys_days{today} + days{1}});
       }},
      {"a manual entry, or the reversal of one", [&] {
         // Takes the newest manual entry and forgets it even if the reversal is refused, so none
         // is reversed twice. books() leaves out manual entries and their reversals, and the
         // position has to agree with it all the same.
         if (!manual.empty() && pick(2)) {
           (void)ledger::reverse_entry(db, owner, manual.back(), today);
           manual.pop_back();
           return;
         }
         ledger::ManualEntryInput in{time::format_date(today), "قيد يدوي",
                                     {{cash_account, std::nullopt, "", amount(1, 50), ""},
                                      {rent_account, std::nullopt, "", "", ""}},
                                     true};
         // Copied from the credit rather than drawn again, because the two sides of an entry must
         // be equal.
         in.lines[1].debit = in.lines[0].credit;
         auto e = ledger::save_manual_entry(db, owner, std::nullopt, in);
         if (e) manual.push_back(e->entry.id);
       }},
  };

  // Brings the setup above into the books before the first step.
  ASSERT_TRUE(ledger::sync(db, today));
  // Every kind once in the order above, then at random.
  for (int step = 0, n = std::max(steps(), static_cast<int>(ops.size())); step < n; ++step) {
    const auto at = static_cast<std::size_t>(step);
    const Op& op = ops[at < ops.size() ? at : pick(ops.size())];
    try {
      op.second();
    } catch (const std::exception& e) {
      FAIL() << "seed " << GetParam() << ", step " << step << " (" << op.first << "): " << e.what();
    }
    // The position is taken before the step is synced into the books, so it cannot lean on entries
    // that sync is about to post. books() is read only after the sync, or the entries of this step
    // would be missing from it.
    auto w = position(db, owner, today);
    ASSERT_TRUE(w) << error::diagnostic(w.error());
    auto synced = ledger::sync(db, today);
    ASSERT_TRUE(synced) << error::diagnostic(synced.error());
    // What the capital goods declared exceed the goods that came into stock
    // without a purchase invoice by never reached the stock.
    const std::int64_t no_invoice = -books({"opening"}, "stock") - books({"opening"}, "cost_change");
    // With goods of 500.00 declared and 300.00 received, 50000 - 30000 leaves 20000 undelivered,
    // and the position must show -20000 unexplained. When more came in than was declared the
    // result is 0, not a negative figure.
    const std::int64_t undelivered = std::max<std::int64_t>(books({"opening"}, "treasury") - no_invoice, 0);
    EXPECT_EQ(w->unexplained, -undelivered);
    // Each line is what the books hold for it.
    EXPECT_EQ(w->treasury, books({"treasury"}));
    EXPECT_EQ(w->cards_wallets, books({"bank", "wallet"}));
    // The position shows the shortfall of oversold goods on a line of its own, while the inventory
    // account holds the two as one net figure.
    EXPECT_EQ(w->stock - w->stock_deficit, books({"inventory"}));
    // A declaration of goods that never arrived sits in the opening account without a line in the
    // position, so it is subtracted here.
    EXPECT_EQ(w->opening_balances + w->goods_without_invoice + w->opening_assets - undelivered, -books({"opening"}));
    EXPECT_EQ(w->goods_not_invoiced, -books({"grni"}));
    EXPECT_EQ(w->deposits_held, -books({"deposits"}));
    EXPECT_EQ(w->exchange_credits, -books({"exchange"}));
    EXPECT_EQ(w->deposits_kept, -books({"other_income"}, "deposit"));
    // The cash_over and cash_short accounts are shared: entries from the treasury are adjustments,
    // and those from invoices and released exchanges are rounding. The source family tells them
    // apart here and in the next check.
    EXPECT_EQ(w->treasury_adjustments, -books({"cash_over", "cash_short"}, "treasury"));
    EXPECT_EQ(w->cash_rounding,
              -books({"cash_over", "cash_short"}, "invoice") - books({"cash_over", "cash_short"}, "exchange_cash"));
    // The books never take back the cost of returned goods set aside, so
    // throwing them away is no loss there.
    EXPECT_EQ(w->stock_results + w->stock_revaluation +
                  shop.scalar("SELECT COALESCE(SUM(qty * unit_cost_piasters), 0) FROM "
                              "returned_items WHERE status = 'disposed'"),
              -books({"other_income", "shrinkage", "stock_variance"}, "stock") - books({"stock_variance"}, "inventory"));
    // The checks above do not stop the test by themselves. Stopping here names the operation that
    // broke the balance and keeps the same difference from being reported again at each later
    // step.
    if (HasFailure()) FAIL() << "seed " << GetParam() << ", step " << step << " (" << op.first << ")";
  }
  // The suite's seeds make each kind of operation, not only its refusals
  // (a seed of your choice may draw fewer).
  if (std::getenv("TARVO_WORTH_SEED") || std::getenv("TARVO_WORTH_SEEDS")) return;
  EXPECT_EQ(rounded.size(), 4u) << "seed " << GetParam() << ": a cash sale under each cash rounding";
  EXPECT_TRUE(goods_delivered && goods_undelivered) << "seed " << GetParam() << ": capital goods of both kinds";
  // Each query must find at least one row. If one finds none after a change to the operations, the
  // balance checks have passed without trying that case, and the seeds or the steps need to reach
  // it again.
  for (const char* made_some : {
           "SELECT 1 FROM invoices WHERE status = 'completed' AND cash_rounding <> 0",
           "SELECT 1 FROM exchange_releases WHERE rounding <> 0",
           "SELECT 1 FROM invoice_lines WHERE line_discount_bps IS NOT NULL",
           "SELECT 1 FROM invoices WHERE status = 'completed' AND invoice_discount_bps IS NOT NULL",
           "SELECT 1 FROM purchases WHERE discount_bps IS NOT NULL",
           "SELECT 1 FROM purchase_lines WHERE unit_cost % 100 <> 0",
           "SELECT 1 FROM invoice_edits WHERE invoice_id IS NOT NULL",
           "SELECT 1 FROM invoice_edits WHERE purchase_id IS NOT NULL",
           // Re-costed after some of the batch left by a sale and to the supplier.
           "SELECT 1 FROM batch_cost_changes c JOIN invoice_line_stock s ON s.batch_id = c.batch_id "
           "JOIN stock_movements m ON m.batch_id = c.batch_id AND m.reason = 'supplier_return' WHERE c.reason = 'receipt'",
           "SELECT 1 FROM batch_cost_changes c JOIN goods_receipt_lines g ON g.batch_id = c.batch_id "
           "JOIN stock_movements m ON m.batch_id = c.batch_id AND m.reason = 'supplier_return'",
           "SELECT 1 FROM returned_items WHERE status = 'disposed'",
           "SELECT 1 FROM invoices WHERE status = 'completed' AND deposit > 0",
           "SELECT 1 FROM stock_movements WHERE kind = 'receive' AND ref = ''",
           "SELECT 1 FROM batch_cost_changes WHERE reason = 'cost_confirmed'",
           "SELECT 1 FROM fixed_assets WHERE source = 'opening'",
           "SELECT 1 FROM goods_receipts WHERE purchase_id IS NOT NULL",
           "SELECT 1 FROM deposits WHERE kind = 'kept'",
           "SELECT 1 FROM treasury_moves WHERE kind = 'adjustment'",
           "SELECT 1 FROM stock_counts WHERE status = 'applied'",
           "SELECT 1 FROM stock_deficits",
           "SELECT 1 FROM payments p JOIN invoices i ON i.id = p.invoice_id WHERE i.kind = 'return' AND p.method = 'exchange'",
           "SELECT 1 FROM expenses",
           "SELECT 1 FROM payroll_runs WHERE status = 'approved'",
           "SELECT 1 FROM employee_requests WHERE status = 'paid'",
           "SELECT 1 FROM shifts WHERE closed_at IS NOT NULL",
           "SELECT 1 FROM opening_balances",
           "SELECT 1 FROM supplier_payments",
           "SELECT 1 FROM vouchers",
           "SELECT 1 FROM purchases",
           "SELECT 1 FROM journal_entries WHERE kind = 'manual'",
       }) {
    EXPECT_GT(shop.count_rows(made_some), 0) << "seed " << GetParam() << ": none of " << made_some;
  }
}

// Makes one test for each seed. By default the test names carry the position in the list and not
// the seed, which is why the failure messages print the seed to run again.
INSTANTIATE_TEST_SUITE_P(Seeds, WorthRandom, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace tarvo::treasury
