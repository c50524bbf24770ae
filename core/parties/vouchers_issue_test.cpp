/*
 * Exercises voucher creation, listing and lookup against the database of a test shop, checking
 * what each voucher does to the party's balance, the open shift and the treasury. The fixture
 * supplies an owner, one customer and one supplier, and its helpers read balances back through the
 * customer, supplier and shift code, so a test compares the returned view with the stored effect.
 * Amounts go in as text and come back as integers a hundred times larger: "150" becomes 15000.
 * GoogleTest builds a new fixture for each test, which is why voucher numbers start again at 1.
 */
#include "core/parties/vouchers_issue.h"

#include <gtest/gtest.h>

#include "core/cash/shifts.h"
#include "core/cash/treasury.h"
#include "core/parties/customers.h"
#include "core/parties/suppliers.h"
#include "testing/cash_fixtures.h"
#include "testing/expect.h"
#include "testing/shop.h"

namespace tarvo::vouchers {
namespace vouchers_issue_test {

using testing::field_lines;
using testing::must;

class Vouchers : public ::testing::Test {
 protected:
  // Must stay the first data member: the initialisers of owner, customer and supplier below call
  // into it, and members are initialised in declaration order.
  testing::Shop shop;
  Db& db() { return shop.db(); }
  Actor owner = shop.owner();
  std::int64_t customer = testing::add_customer(db(), "سعاد علي", "01098765432");
  std::int64_t supplier = testing::add_supplier(db(), "الأمل للتوزيع");

  // Fills the fields a voucher needs and leaves the note and request key at their defaults. The
  // source defaults to the drawer; pass std::nullopt to test a voucher that names none.
  VoucherInput input(VoucherKind kind, PartyKind party, std::int64_t id, std::string amount,
                     std::optional<MoneySource> source = MoneySource::Drawer) {
    VoucherInput in;
    in.kind = kind;
    in.party = party;
    in.party_id = id;
    in.amount = std::move(amount);
    in.source = source;
    return in;
  }
  std::int64_t customer_balance() { return must(customers::get(db(), customer)).balance; }
  std::int64_t supplier_balance() { return must(suppliers::get(db(), supplier)).balance; }
  // Net total of the shift that is still open, negative when more went out than came in. With no
  // open shift the result is 0, so a zero alone does not prove that a shift exists.
  std::int64_t shift_net() {
    auto shift = db().one<std::int64_t>("SELECT id FROM shifts WHERE closed_at IS NULL");
    if (!shift || !*shift) return 0;
    return must(shift_net_total(db(), **shift));
  }
};

TEST_F(Vouchers, APayoutRaisesTheCustomersDebtAndOpensADrawerShift) {
  const VoucherView v = must(create(
      db(), owner, input(VoucherKind::Payment, PartyKind::Customer, customer, "150")));
  EXPECT_EQ(v.number, 1);
  EXPECT_EQ(v.kind, VoucherKind::Payment);
  EXPECT_EQ(v.party, PartyKind::Customer);
  EXPECT_EQ(v.party_name, "سعاد علي");
  EXPECT_EQ(v.amount, 15000);
  EXPECT_EQ(v.balance_now, 15000);
  EXPECT_EQ(customer_balance(), 15000);
  // Nothing here opened a shift beforehand, so a nonzero net shows that create opened one for the
  // drawer money.
  EXPECT_EQ(shift_net(), -15000);
  EXPECT_EQ(testing::audit_count(db(), "voucher.customer_payout"), 1);

  // A refund from the supplier into the drawer, and one into the treasury.
  const std::int64_t treasury_before = must(treasury::cash_balance(db()));
  const VoucherView r = must(create(
      db(), owner, input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "200")));
  EXPECT_EQ(r.number, 1);  // each kind counts on its own
  EXPECT_EQ(supplier_balance(), 20000);
  // The same shift carries both vouchers: -15000 paid out plus 20000 received gives 5000.
  EXPECT_EQ(shift_net(), 5000);
  must(create(db(), owner,
              input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "50",
                    MoneySource::Treasury)));
  // Treasury money bypasses the drawer, so the shift net stays put while the treasury rises by
  // 5000.
  EXPECT_EQ(shift_net(), 5000);
  EXPECT_EQ(must(treasury::cash_balance(db())), treasury_before + 5000);
}

TEST_F(Vouchers, APayoutIsSettledByTheCustomersCredit) {
  // The credit row is written straight to the table to give the customer a balance in their favour
  // without going through a voucher.
  ASSERT_TRUE(db().exec("INSERT INTO customer_credits (customer_id, amount, kind, method, "
                        "created_at, user_name, device) VALUES (?1, 10000, 'payment', 'cash', "
                        "'2026-01-01T10:00:00.000Z', 'x', 'd')",
                        customer));
  EXPECT_EQ(customer_balance(), -10000);
  must(create(db(), owner, input(VoucherKind::Payment, PartyKind::Customer, customer, "150")));
  // The payout adds to the signed balance: -10000 + 15000 = 5000, so the credit is used up first
  // and only the rest becomes debt.
  EXPECT_EQ(customer_balance(), 5000);
}

TEST_F(Vouchers, ReceiptsAndPaymentsGoThroughTheirOwnOperations) {
  must(create(db(), owner, input(VoucherKind::Payment, PartyKind::Customer, customer, "80")));
  // A customer's receipt may only enter the drawer. Naming the treasury is refused on the source
  // field, whereas leaving the source out, as the next call does, is accepted.
  auto treasury_receipt = create(db(), owner,
                                 input(VoucherKind::Receipt, PartyKind::Customer, customer, "30",
                                       MoneySource::Treasury));
  ASSERT_FALSE(treasury_receipt);
  EXPECT_EQ(field_lines(treasury_receipt.error()),
            std::vector<std::string>{
                "source: سند القبض من العميل بيدخل درج الكاشير. اختار «الدرج»."});
  const VoucherView receipt = must(create(
      db(), owner,
      input(VoucherKind::Receipt, PartyKind::Customer, customer, "30", std::nullopt)));
  EXPECT_EQ(receipt.method, "cash");
  // The debt of 8000 from the payout, less the 3000 received; the refused attempt changed nothing.
  EXPECT_EQ(receipt.balance_now, 5000);
  EXPECT_EQ(shop.owner().user_name, receipt.user_name);

  must(create(db(), owner, input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "100")));
  const VoucherView pay = must(create(
      db(), owner, input(VoucherKind::Payment, PartyKind::Supplier, supplier, "40")));
  EXPECT_EQ(pay.number, 2);  // after the customer payout
  // A supplier's balance moves the other way from a payment: 10000 from the receipt less 4000 paid
  // leaves 6000.
  EXPECT_EQ(pay.balance_now, 6000);
  // Customer receipts and supplier payments are not the shift's voucher term.
  EXPECT_EQ(shift_net(), -8000 + 10000);
}

TEST_F(Vouchers, InputRefusals) {
  VoucherInput in;
  // An empty input reports only the kind and the party, although the amount is missing too: the
  // remaining fields are not judged until these are settled.
  auto r = create(db(), owner, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{"kind: اختار نوع السند: قبض ولا صرف.",
                                      "party: اختار السند لعميل ولا لمورد."}));
  in.party = PartyKind::Supplier;
  // An id with no supplier behind it. The kind is still unset, so both problems come back
  // together, and again without one for the amount.
  in.party_id = 999;
  r = create(db(), owner, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{"kind: اختار نوع السند: قبض ولا صرف.",
                                      "party_id: المورد ده مش موجود."}));
  in = input(VoucherKind::Payment, PartyKind::Customer, customer, "0", std::nullopt);
  // One character over the 200 that the message allows. Together with the key below, the zero
  // amount and the absent source, it shows that field errors are gathered in a fixed order instead
  // of stopping at the first.
  in.note = std::string(201, 'n');
  in.request_key = std::string(101, 'k');
  r = create(db(), owner, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            (std::vector<std::string>{"amount: اكتب المبلغ.",
                                      "source: اختار الفلوس اتدفعت منين: درج الكاشير ولا الخزنة.",
                                      "note: الملاحظة طويلة أوي (200 حرف بالكتير).",
                                      "request_key: مفتاح الطلب طويل أوي."}));
  in = input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "1", std::nullopt);
  // Unlike a customer's receipt, a supplier's has no default source, and the wording asks where
  // the money went in, not where it was paid from.
  r = create(db(), owner, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(field_lines(r.error()),
            std::vector<std::string>{"source: اختار الفلوس دخلت فين: درج الكاشير ولا الخزنة."});
  // None of the refusals above may leave a row behind.
  EXPECT_EQ(must(db().one<std::int64_t>("SELECT count(*) FROM vouchers")), 0);
}

TEST_F(Vouchers, ARequestKeyIsBoundToItsKindPartyAndAmount) {
  auto in = input(VoucherKind::Payment, PartyKind::Customer, customer, "20");
  in.request_key = "k-1";
  const VoucherView first = must(create(db(), owner, in));
  // Sending the same request again returns the first voucher; the balance of 2000 instead of 4000
  // on the next line shows the money moved once.
  EXPECT_EQ(must(create(db(), owner, in)).id, first.id);
  EXPECT_EQ(customer_balance(), 2000);
  // The first variant changes only the amount, the second the kind and party. Each is taken by
  // value because the key is then set on the copy.
  for (auto other : {input(VoucherKind::Payment, PartyKind::Customer, customer, "21"),
                     input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "20")}) {
    other.request_key = "k-1";
    auto r = create(db(), owner, other);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Conflict));
    EXPECT_EQ(error::user_message(r.error()),
              "الطلب ده اتبعت قبل كده لعملية تانية. حدّث الشاشة وجرّب تاني.");
  }
  // The permission is checked before any replay.
  const Actor clerk = testing::add_cashier(db(), "منى");
  // The owner's identical request would be answered with the stored voucher; the cashier must be
  // refused before that lookup can reveal it.
  auto denied = create(db(), clerk, in);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is(ErrorKind::PermissionDenied));
}

TEST_F(Vouchers, ScopeListAndSearch) {
  must(create(db(), owner, input(VoucherKind::Payment, PartyKind::Customer, customer, "10")));
  const VoucherView refund = must(
      create(db(), owner, input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "12")));
  must(create(db(), owner, input(VoucherKind::Receipt, PartyKind::Supplier, supplier, "13")));

  const Actor cashier = testing::add_cashier(db(), "منى");
  testing::set_override(db(), cashier, "receive_customer_payments", false);
  // Without the permission to receive customer payments, a cashier gets an error, not an empty
  // page.
  EXPECT_TRUE(testing::refused(list(db(), cashier, {})).is(ErrorKind::PermissionDenied));
  testing::set_override(db(), cashier, "receive_customer_payments", true);
  auto page = must(list(db(), cashier, {}));
  ASSERT_EQ(page.total, 1);
  EXPECT_EQ(page.items[0].party, PartyKind::Customer);
  // The customer really owes 1000 here; the cashier's view shows 0 in place of the balance.
  EXPECT_EQ(page.items[0].balance_now, 0);
  // Asking for suppliers outright does not widen the cashier's scope, and it yields an empty page,
  // not a refusal.
  page = must(list(db(), cashier, {.party = PartyKind::Supplier}));
  EXPECT_EQ(page.total, 0);
  EXPECT_TRUE(page.items.empty());
  // A voucher out of scope is answered as if it did not exist, so the reply does not confirm the
  // id.
  auto hidden = get(db(), cashier, refund.id);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(error::user_message(hidden.error()), "السند ده مش موجود.");

  page = must(list(db(), owner, {}));
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.items[0].amount, 1300);  // newest first
  // The page size is clamped to 1 through 200: 0 becomes 1 and 500 becomes 200.
  page = must(list(db(), owner, {.per_page = 0}));
  EXPECT_EQ(page.per_page, 1u);
  EXPECT_EQ(page.items.size(), 1u);
  EXPECT_EQ(must(list(db(), owner, {.per_page = 500})).per_page, 200u);
  // Number 1 of both kinds; a part of a name; wildcards only match themselves.
  EXPECT_EQ(must(list(db(), owner, {.q = " 1 "})).total, 2);
  EXPECT_EQ(must(list(db(), owner, {.q = "الأمل"})).total, 2);
  EXPECT_EQ(must(list(db(), owner, {.q = "%"})).total, 0);
  EXPECT_EQ(must(list(db(), owner, {.kind = VoucherKind::Receipt})).total, 2);
  const time::Date today = time::today();
  // Both ends of the range are inclusive, so a single day is given as from and to alike.
  EXPECT_EQ(must(list(db(), owner, {.from = today, .to = today})).total, 3);
  const time::Date yesterday{std::chrono::sys_days(today) - std::chrono::days(1)};
  EXPECT_EQ(must(list(db(), owner, {.to = yesterday})).total, 0);
}

}  // namespace
}  // namespace tarvo::vouchers
