// Every kind of operation the books post, one at a time on a small shop:
// the books are synced before and after it, and the lines the second sync
// posted (by source kind, account code, debit, credit) are held to rows
// written out here by hand. The sync and the full rebuild share one rule
// set, so a rule that books the wrong side stays consistent with itself;
// only literal rows see it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/base/time.h"
#include "core/books/fixed_assets.h"
#include "core/books/ledger.h"
#include "core/books/sync.h"
#include "core/cash/expenses.h"
#include "core/cash/treasury.h"
#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "core/purchasing/purchases.h"
#include "core/purchasing/receipts_in.h"
#include "core/sales/returns.h"
#include "core/staff/hr.h"
#include "core/staff/payroll.h"
#include "core/stock/counts.h"
#include "core/stock/stock.h"
#include "testing/cash_fixtures.h"
#include "testing/till_shop.h"

namespace tarvo::ledger {
namespace ledger_lines_test {

using namespace std::chrono;

// One posted line: the kind of its entry's source ("invoice" for
// "invoice:12", "manual" for an entry without one), the account's code,
// its debit and its credit in piasters.
struct Line {
  std::string kind;
  std::string code;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  // The member order is the sort order: kind, then code, debit and credit. lines_after sorts by
  // it, and EXPECT_EQ uses the equality that comes with it, so moving a member changes the order
  // in which the rows of a case must stand.
  auto operator<=>(const Line&) const = default;
};

// gtest finds this overload through the namespace of Line and calls it when a comparison fails. A
// line prints in the same form as the rows of the cases, so what was posted can be held against
// the table by eye. The doubled braces are fmt's escape for literal ones.
void PrintTo(const Line& l, std::ostream* os) {
  *os << fmt::format("{{\"{}\", \"{}\", {}, {}}}", l.kind, l.code, l.debit, l.credit);
}

constexpr time::Date ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

// The small shop every case starts from: an item "111" sold at 25.00 with
// 10 units in at 9.00, a supplier, a customer, and a partner whose 5,000.00
// of capital is in the treasury.
struct Ctx {
  // Has to stay the first member: the initializers below run in declaration order and all of them
  // go through the shop, straight or by way of db.
  testing::TillShop shop;
  Db& db = shop.db();
  Actor owner = shop.admin();
  // The cost of 900 is behind most stock rows below: one unit sold books 900 to 51000, two damaged
  // units 1800, three missing ones 2700.
  std::int64_t item = shop.stocked("111", 2500, 10, 900);
  std::int64_t supplier = shop.add_supplier("الأمل للتوزيع", "01012345678");
  // Zero until the constructor body fills them in, since creating either one needs db and owner.
  std::int64_t customer = 0;
  std::int64_t partner = 0;

  template <class T>
  T must(Result<T> r) {
    // Throws instead of asserting, because a helper that returns a value cannot use gtest's fatal
    // assertions. The test catches the exception and reports its text under the name of the case.
    if (!r) throw std::runtime_error(error::diagnostic(r.error()));
    return std::move(*r);
  }
  void must(Status s) {
    if (!s) throw std::runtime_error(error::diagnostic(s.error()));
  }
  // Gives the id of the newest row, which is the one a case has just written as long as nothing
  // else went into that table since. The table name is pasted into the SQL, so pass literal names
  // only, and expect the table to hold a row.
  std::int64_t last(std::string_view table) {
    return must(db.one<std::int64_t>(fmt::format("SELECT MAX(id) FROM {}", table))).value();
  }
  Ctx() {
    customer = must(customers::create(db, owner, {"منى", "01098765432", "", "", ""})).id;
    partner = must(treasury::save_partner(db, owner, std::nullopt, {"حسن", "", "100", ""})).id;
    // Comes after save_partner, because move takes the partner's id from the member. The first
    // sync posts this capital, so it stays out of the compared lines.
    move(treasury::TreasuryMoveKind::CapitalCash, "5000");
  }
  // For an adjustment the amount is the total that was counted, not the difference: "4988" against
  // the 5000 put in as capital posts 12.00 short, 1200 piasters. The other kinds take the amount
  // moved and name the partner.
  void move(treasury::TreasuryMoveKind kind, std::string amount) {
    treasury::MoveInput in;
    in.kind = kind;
    in.amount = std::move(amount);
    if (kind != treasury::TreasuryMoveKind::Adjustment) in.partner_id = partner;
    in.note = "فرق عد";
    must(treasury::add_move(db, owner, in));
  }
  // Sells one unit. With no payment rows the sale is settled in cash to the drawer, or out of an
  // open exchange credit if an earlier return left one, as the two cases that call it bare after
  // different setups show. A credit row goes with a customer in `to`.
  sales::InvoiceView sell(std::vector<sales::PaymentInput> rows = {},
                          std::optional<std::int64_t> to = std::nullopt) {
    return shop.sell(owner, {"111"}, rows, to);
  }
  // Reads the sale back in the operation step, since `before` and `operation` share nothing but
  // the Ctx. Call it before give_back: returns are posted under the invoice kind too, so the
  // newest invoice may then no longer be the sale.
  sales::InvoiceView last_sale() { return must(sales::invoice_view(db, last("invoices"), shop.today())); }
  // Returns one unit of the sale's first line. The method decides the credit side: Cash takes 2500
  // out of the drawers, Exchange leaves 2500 standing on 21900 for a later sale or a payout.
  sales::InvoiceView give_back(const sales::InvoiceView& sale, PaymentMethod method) {
    returns::ReturnInput in;
    in.sale_id = sale.id;
    in.lines.push_back({sale.lines.at(0).id, "1"});
    in.refund_method = method;
    return must(returns::create_return(db, owner, in, std::nullopt, shop.today()));
  }
  // Nothing is paid at once here, so the whole cost stays owed on 21100: 3 units at 10.00 give
  // 3000. The payment cases rely on that debt being there.
  purchases::Purchase buy(std::string qty, std::string cost) {
    purchases::PurchaseInput in;
    in.supplier_id = supplier;
    in.lines.push_back({item, std::move(qty), std::move(cost), ""});
    return must(purchases::create(db, owner, in, shop.today()));
  }
  // The salary is written straight to the table, in piasters: 450000 is 4,500.00. The payroll case
  // expects only 90000 of it, the other 360000 coming off for absences.
  std::int64_t employee() {
    const std::int64_t id = testing::add_employee(db, "سعيد");
    must(db.exec("UPDATE employees SET base_salary = 450000 WHERE id = ?1", id));
    return id;
  }
  // February's payroll (the shop's today is in March), approved.
  void approve_february() {
    // The run is created first because approval needs its id. Call employee() before this, so that
    // the month has somebody to pay.
    auto run = must(payroll::create_run(db, owner, {"2026-02"}, shop.today()));
    must(payroll::approve_run(db, owner, run.summary.id, shop.today()));
  }
  // Takes the advance through its three steps: requested, approved, paid out. The order is fixed
  // by the request's id, and the payment names the treasury, which is why the posted entry credits
  // 11100.
  void pay_advance(std::int64_t employee, std::string amount) {
    hr::RequestInput in;
    in.employee_id = employee;
    in.kind = "advance";
    in.amount = std::move(amount);
    in.installments = "1";
    in.reason = "ظروف";
    const auto r = must(hr::create_request(db, owner, in, shop.today()));
    must(hr::decide_request(db, owner, r.id, {true, ""}));
    must(hr::pay_request(db, owner, r.id, {MoneySource::Treasury}));
  }
  // 1200 spread over 12 months is 100.00 a month, the 10000 of the depreciation case. `today` is a
  // parameter so that a case can enter the asset as of February although the shop's own day is in
  // March.
  void buy_asset(std::string bought_on, time::Date today) {
    must(fixed_assets::save(db, owner, std::nullopt,
                            {"ثلاجة العرض", "devices", std::move(bought_on), "1200", "0", "12", "treasury",
                             std::nullopt, ""},
                            today));
  }
  // Manual entry lines name accounts by id while the rows here use codes. A code with no account
  // leaves the optional empty, and value() throws, which fails the case.
  std::int64_t account(std::string_view code) {
    return must(db.one<std::int64_t>("SELECT id FROM accounts WHERE code = ?1", code)).value();
  }

  void synced(time::Date on) { must(sync(db, on)); }
  std::int64_t last_line() {
    // Serves as the mark between the two syncs. An empty table gives 0, so that every later line
    // counts as new.
    return must(db.one<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM journal_lines")).value_or(0);
  }
  // The posted lines written after line `after`.
  std::vector<Line> lines_after(std::int64_t after) {
    std::vector<Line> out;
    // The colon appended inside instr makes sure one is found: "invoice:12" is cut at position 8
    // and leaves "invoice", and a source without a colon is kept whole. A null source makes the
    // whole expression null, which COALESCE turns into "manual".
    must(db.each("SELECT COALESCE(substr(e.source, 1, instr(e.source || ':', ':') - 1), 'manual'), "
                 "a.code, l.debit, l.credit FROM journal_lines l "
                 "JOIN journal_entries e ON e.id = l.entry_id JOIN accounts a ON a.id = l.account_id "
                 "WHERE l.id > ?1 AND e.status = 'posted'",
                 [&](const Stmt& st) { out.push_back({st.text(0), st.text(1), st.i64(2), st.i64(3)}); },
                 after));
    // The query gives no order, so sorting here keeps the comparison free of the order in which
    // the sync writes its lines.
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct Case {
  std::string name;
  std::function<void(Ctx&)> before;  // what the operation needs, posted first
  // Runs between the two syncs, so what it causes is posted by the second one and nothing it does
  // may depend on being posted earlier.
  std::function<void(Ctx&)> operation;
  // Must be written in the sort order of Line, so 11110 stands before 11500 whichever side each is
  // on. The vectors are compared whole: a missing line, an extra one or a swapped side fails the
  // case.
  std::vector<Line> want;
  // The days of the two syncs; none: the shop's today for both.
  std::optional<std::pair<time::Date, time::Date>> days;
};

// Fills the step a case does not need. In the depreciation case it is the operation itself, since
// there the later date of the second sync is what brings the new lines.
void nothing(Ctx&) {}

// Account codes: 11100 treasury, 11110 drawers, 11200 bank, 11300 wallet,
// 11400 receivables, 11500 inventory, 21100 payables, 21600 goods received
// not invoiced, 21900 exchange credit, 31000 capital, 32000 drawings,
// 34000 opening, 41000 sales, 41100 sales returns, 42000 other income,
// 51000 cost of sales, 53000 rent, 55000 shrinkage, 59000 other expenses,
// 59100 cash short; 11600 employee advances, 12000 fixed assets, 12090
// their depreciation, 21300 salaries owed, 52000 salaries, 59200
// depreciation. February's pay is whole net of absences, with no insurance
// or advance taken from it: its salaries debit is its net either way.
const std::vector<Case>& cases() {
  using K = treasury::TreasuryMoveKind;
  using M = PaymentMethod;
  // Built once and handed out by reference. The lambdas capture nothing and get their shop as an
  // argument, so no case can leave state behind for the next one.
  static const std::vector<Case> all = {
      {"cash sale", nothing, [](Ctx& c) { c.sell(); },
       {{"invoice", "11110", 2500, 0}, {"invoice", "11500", 0, 900},
        {"invoice", "41000", 0, 2500}, {"invoice", "51000", 900, 0}}},
      {"card sale", nothing, [](Ctx& c) { c.sell({{M::Card, "25"}}); },
       {{"invoice", "11200", 2500, 0}, {"invoice", "11500", 0, 900},
        {"invoice", "41000", 0, 2500}, {"invoice", "51000", 900, 0}}},
      {"wallet sale", nothing, [](Ctx& c) { c.sell({{M::Wallet, "25"}}); },
       {{"invoice", "11300", 2500, 0}, {"invoice", "11500", 0, 900},
        {"invoice", "41000", 0, 2500}, {"invoice", "51000", 900, 0}}},
      {"sale on credit", nothing, [](Ctx& c) { c.sell({{M::Credit, "25"}}, c.customer); },
       {{"invoice", "11400", 2500, 0}, {"invoice", "11500", 0, 900},
        {"invoice", "41000", 0, 2500}, {"invoice", "51000", 900, 0}}},
      {"cash return", [](Ctx& c) { c.sell(); }, [](Ctx& c) { c.give_back(c.last_sale(), M::Cash); },
       {{"invoice", "11110", 0, 2500}, {"invoice", "11500", 900, 0},
        {"invoice", "41100", 2500, 0}, {"invoice", "51000", 0, 900}}},
      {"return for an exchange", [](Ctx& c) { c.sell(); },
       [](Ctx& c) { c.give_back(c.last_sale(), M::Exchange); },
       {{"invoice", "11500", 900, 0}, {"invoice", "21900", 0, 2500},
        {"invoice", "41100", 2500, 0}, {"invoice", "51000", 0, 900}}},
      {"sale paid by an exchange credit", [](Ctx& c) { c.give_back(c.sell(), M::Exchange); },
       [](Ctx& c) { c.sell(); },
       {{"invoice", "11500", 0, 900}, {"invoice", "21900", 2500, 0},
        {"invoice", "41000", 0, 2500}, {"invoice", "51000", 900, 0}}},
      {"exchange credit paid out as cash", [](Ctx& c) { c.give_back(c.sell(), M::Exchange); },
       [](Ctx& c) { c.must(returns::release_exchange(c.db, c.owner, c.shop.today())); },
       {{"exchange_cash", "11110", 0, 2500}, {"exchange_cash", "21900", 2500, 0}}},
      {"customer payment in cash", [](Ctx& c) { c.sell({{M::Credit, "25"}}, c.customer); },
       [](Ctx& c) { c.must(customers::receive_payment(c.db, c.owner, c.customer, {"10", M::Cash, "", {}})); },
       {{"customer_payment", "11110", 1000, 0}, {"customer_payment", "11400", 0, 1000}}},
      {"customer payment by card", [](Ctx& c) { c.sell({{M::Credit, "25"}}, c.customer); },
       [](Ctx& c) { c.must(customers::receive_payment(c.db, c.owner, c.customer, {"10", M::Card, "", {}})); },
       {{"customer_payment", "11200", 1000, 0}, {"customer_payment", "11400", 0, 1000}}},
      {"purchase", nothing, [](Ctx& c) { c.buy("3", "10"); },
       {{"purchase", "11500", 3000, 0}, {"purchase", "21100", 0, 3000}}},
      {"supplier payment from the treasury", [](Ctx& c) { c.buy("3", "10"); },
       [](Ctx& c) { c.must(suppliers::pay(c.db, c.owner, c.supplier, {"20", MoneySource::Treasury, "", {}})); },
       {{"supplier_payment", "11100", 0, 2000}, {"supplier_payment", "21100", 2000, 0}}},
      {"supplier payment from the drawer", [](Ctx& c) { c.buy("3", "10"); c.sell(); },
       [](Ctx& c) { c.must(suppliers::pay(c.db, c.owner, c.supplier, {"20", MoneySource::Drawer, "", {}})); },
       {{"supplier_payment", "11110", 0, 2000}, {"supplier_payment", "21100", 2000, 0}}},
      {"supplier return", [](Ctx& c) { c.buy("3", "10"); },
       [](Ctx& c) {
         purchases::SupplierReturnInput in;
         in.supplier_id = c.supplier;
         // The newest batch is the one buy has just made, at 10.00 a unit, so two units go back at
         // 2000 and not at the 9.00 of the opening stock.
         in.lines.push_back({c.last("batches"), std::nullopt, "2"});
         c.must(purchases::return_to_supplier(c.db, c.owner, in));
       },
       {{"supplier_return", "11500", 0, 2000}, {"supplier_return", "21100", 2000, 0}}},
      {"goods receipt", nothing,
       [](Ctx& c) {
         receipts_in::ReceiptInput in;
         in.supplier_id = c.supplier;
         // No cost is given, so the four units come in at the item's 9.00: 3600, held on 21600
         // until a purchase settles what is owed.
         in.lines.push_back({c.item, "4", "", ""});
         c.must(receipts_in::create(c.db, c.owner, in, c.shop.today()));
       },
       {{"receipt", "11500", 3600, 0}, {"receipt", "21600", 0, 3600}}},
      {"rent paid from the treasury", nothing,
       [](Ctx& c) { c.must(expenses::add(c.db, c.owner, {"150", "إيجار", MoneySource::Treasury, "", "", {}})); },
       {{"expense", "11100", 0, 15000}, {"expense", "53000", 15000, 0}}},
      {"expense paid from the drawer", [](Ctx& c) { c.sell(); },
       [](Ctx& c) { c.must(expenses::add(c.db, c.owner, {"15", "بوفيه", MoneySource::Drawer, "", "", {}})); },
       {{"expense", "11110", 0, 1500}, {"expense", "59000", 1500, 0}}},
      {"partner's capital in cash", nothing, [](Ctx& c) { c.move(K::CapitalCash, "300"); },
       {{"treasury", "11100", 30000, 0}, {"treasury", "31000", 0, 30000}}},
      {"partner's capital in goods", nothing, [](Ctx& c) { c.move(K::CapitalGoods, "300"); },
       {{"treasury", "31000", 0, 30000}, {"treasury", "34000", 30000, 0}}},
      {"partner's withdrawal", nothing, [](Ctx& c) { c.move(K::Withdrawal, "300"); },
       {{"treasury", "11100", 0, 30000}, {"treasury", "32000", 30000, 0}}},
      {"treasury counted short", nothing, [](Ctx& c) { c.move(K::Adjustment, "4988"); },
       {{"treasury", "11100", 0, 1200}, {"treasury", "59100", 1200, 0}}},
      {"stock removed as damaged", nothing,
       [](Ctx& c) {
         c.must(stock::adjust(c.db, c.owner, c.item,
                              {stock::AdjustDirection::Remove, "2", stock::AdjustReason::Damaged, "", {}, "", ""},
                              c.shop.today()));
       },
       {{"stock", "11500", 0, 1800}, {"stock", "55000", 1800, 0}}},
      {"stock found", nothing,
       [](Ctx& c) {
         c.must(stock::adjust(c.db, c.owner, c.item,
                              {stock::AdjustDirection::Add, "1", stock::AdjustReason::Found, "", {}, "", ""},
                              c.shop.today()));
       },
       {{"stock", "11500", 900, 0}, {"stock", "42000", 0, 900}}},
      {"stock received without an invoice", nothing,
       [](Ctx& c) { c.must(stock::receive(c.db, c.owner, c.item, {"5", "8", "", ""})); },
       {{"stock", "11500", 4000, 0}, {"stock", "34000", 0, 4000}}},
      {"count short of the books", nothing,
       [](Ctx& c) {
         // The count is applied in three steps, and the difference is taken from the 10 units in
         // stock: 7 counted means 3 missing at 9.00, 2700 to shrinkage.
         const auto count = c.must(counts::start(c.db, c.owner, {}));
         c.must(counts::set_counted(c.db, c.owner, count, c.item, {"7"}));
         c.must(counts::apply(c.db, c.owner, count, "", c.shop.today()));
       },
       {{"stock", "11500", 0, 2700}, {"stock", "55000", 2700, 0}}},
      {"payroll approved", [](Ctx& c) { c.employee(); }, [](Ctx& c) { c.approve_february(); },
       {{"payroll", "21300", 0, 90000}, {"payroll", "52000", 90000, 0}}},
      {"salary paid", [](Ctx& c) { c.employee(); c.approve_february(); },
       [](Ctx& c) {
         // Pays 500.00 of the 900.00 owed. The expense was booked at approval, so the payment only
         // lowers 21300 and leaves 52000 alone.
         c.must(payroll::pay_salary(c.db, c.owner, c.last("payroll_runs"),
                                    {c.last("employees"), "500", MoneySource::Treasury}));
       },
       {{"salary_pay", "11100", 0, 50000}, {"salary_pay", "21300", 50000, 0}}},
      {"advance paid", [](Ctx& c) { c.employee(); },
       [](Ctx& c) { c.pay_advance(c.last("employees"), "200"); },
       {{"advance", "11100", 0, 20000}, {"advance", "11600", 20000, 0}}},
      {"advance repaid", [](Ctx& c) { c.pay_advance(c.employee(), "200"); },
       [](Ctx& c) { c.must(hr::repay_advance(c.db, c.owner, c.last("employees"), {"50", MoneySource::Treasury, ""})); },
       {{"advance_repay", "11100", 5000, 0}, {"advance_repay", "11600", 0, 5000}}},
      {"asset bought", nothing, [](Ctx& c) { c.buy_asset("2026-03-01", c.shop.today()); },
       {{"fixed_asset", "11100", 0, 120000}, {"fixed_asset", "12000", 120000, 0}}},
      {"a month's depreciation", [](Ctx& c) { c.buy_asset("2026-01-15", ymd(2026, 2, 1)); }, nothing,
       {{"depreciation", "12090", 0, 10000}, {"depreciation", "59200", 10000, 0}},
       std::pair{ymd(2026, 2, 1), ymd(2026, 3, 1)}},
      {"manual entry", nothing,
       [](Ctx& c) {
         ManualEntryInput in;
         in.date = "2026-03-10";
         in.memo = "تسوية يدوية";
         // lines_after reads posted entries only, so the entry has to be posted as it is saved to
         // be seen.
         in.post = true;
         // The third field is the debit and the fourth the credit. The two lines carry 40 on
         // opposite sides, which keeps the entry in balance.
         in.lines.push_back({c.account("53000"), std::nullopt, "40", "", ""});
         in.lines.push_back({c.account("11100"), std::nullopt, "", "40", ""});
         c.must(save_manual_entry(c.db, c.owner, std::nullopt, in));
       },
       {{"manual", "11100", 0, 4000}, {"manual", "53000", 4000, 0}}},
  };
  return all;
}

TEST(LedgerLines, EveryOperationPostsTheLinesItsRuleGives) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    // The try sits inside the loop, so a step that throws fails its own case and the remaining
    // ones still run.
    try {
      Ctx c;
      const auto [first, second] = k.days.value_or(std::pair{c.shop.today(), c.shop.today()});
      k.before(c);
      // Posts the capital, the opening stock and whatever `before` did. Without this sync those
      // lines would land after the mark and mix with those of the operation.
      c.synced(first);
      // Has to be read after the first sync and before the second, or the compared lines would
      // hold too many or too few.
      const std::int64_t after = c.last_line();
      k.operation(c);
      c.synced(second);
      EXPECT_EQ(c.lines_after(after), k.want);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace ledger_lines_test
}  // namespace tarvo::ledger
