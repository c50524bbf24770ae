#include "core/reports/debts.h"

#include "core/base/money.h"
#include "core/parties/balance.h"
#include "core/shop/rights.h"

namespace tarvo::reports {

namespace {

#define TARVO_PARTY_INNER(cols, balance, from) "SELECT " cols ", " balance " AS balance FROM " from

constexpr std::string_view kCustomersInner =
    TARVO_PARTY_INNER("c.id, c.name, c.phone", TARVO_CUSTOMER_BALANCE, "customers c");
constexpr std::string_view kSuppliersInner =
    TARVO_PARTY_INNER("s.id, s.name, s.phone", TARVO_SUPPLIER_BALANCE, "suppliers s");

// Each party's balance is summed once: read as a plain subquery, the
// planner copies the balance into the filter and sums it twice.
std::string balances_of(Party party) {
  return "WITH b AS MATERIALIZED (" +
         std::string(party == Party::Customers ? kCustomersInner : kSuppliersInner) + ") ";
}

// Count and sum of the positive balances, without the list, and what the
// balances below 0 add up to (as a positive amount).
Status sum_balances(Db& db, Party party, PartyBalances& out, std::int64_t& below_zero) {
  // Customers owe only through a sale, an opening entry or a credit: the
  // grouped balances of those, never three sums for every customer.
  const std::string sql =
      (party == Party::Customers ? std::string(parties::kCustomerBalancesCte) + " " : balances_of(party)) +
      "SELECT COALESCE(SUM(balance > 0), 0), COALESCE(SUM(CASE WHEN balance > 0 THEN balance END), 0), "
      "COALESCE(-SUM(CASE WHEN balance < 0 THEN balance END), 0) FROM b";
  return db.each(sql, [&](const Stmt& st) {
    out.count = st.i64(0);
    out.total = st.i64(1);
    below_zero = st.i64(2);
  });
}

}  // namespace

Result<PartyBalances> party_balances(Db& db, Party party, std::uint32_t limit) {
  PartyBalances out;
  if (limit == 0) {
    std::int64_t below_zero = 0;
    TRY(sum_balances(db, party, out, below_zero));
    return out;
  }
  // The count and the sum of all positive balances ride on the listed rows
  // (window totals are taken before the limit), so one pass serves both.
  // Customers owe only through a sale, an opening entry or a credit: their
  // grouped balances, never three sums for every customer.
  const std::string sql =
      party == Party::Customers
          ? std::string(parties::kCustomerBalancesCte) +
                " SELECT c.id, c.name, c.phone, b.balance, count(*) OVER (), SUM(b.balance) OVER () "
                "FROM b CROSS JOIN customers c ON c.id = b.id WHERE b.balance > 0 "
                "ORDER BY b.balance DESC, c.id LIMIT ?1"
          : balances_of(party) +
                "SELECT id, name, phone, balance, count(*) OVER (), SUM(balance) OVER () FROM b "
                "WHERE balance > 0 ORDER BY balance DESC, id LIMIT ?1";
  TRY(db.each(
      sql,
      [&](const Stmt& st) {
        out.rows.push_back(PartyBalance{st.i64(0), st.text(1), st.text(2), st.i64(3)});
        out.count = st.i64(4);
        out.total = st.i64(5);
      },
      static_cast<std::int64_t>(limit)));
  return out;
}

Result<DebtTotals> debt_totals(Db& db) {
  DebtTotals out;
  PartyBalances c, s;
  TRY(sum_balances(db, Party::Customers, c, out.customers_owed));
  TRY(sum_balances(db, Party::Suppliers, s, out.suppliers_owe));
  out.customers_owe = c.total;
  out.customers_owing = c.count;
  out.suppliers_owed = s.total;
  return out;
}

Result<DebtsReport> debts_report(Db& db, const Actor& actor, time::Date today) {
  TRY(permissions::require(db, actor, Permission::ViewReports));
  DebtsReport out;
  TRY(auto c, party_balances(db, Party::Customers, kDebtsListLimit));
  TRY(auto s, party_balances(db, Party::Suppliers, kDebtsListLimit));
  out.customers_count = c.count;
  out.customers_total = c.total;
  out.customers = std::move(c.rows);
  out.suppliers_count = s.count;
  out.suppliers_total = s.total;
  out.suppliers = std::move(s.rows);
  TRY(auto debtors, customers::list_debtors(db, today));
  out.aging = debtors.totals;
  return out;
}

}  // namespace tarvo::reports
