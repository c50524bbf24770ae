// core/parties/balance.h
//
// The one balance expression of each kind of party, so that the customer
// card, the supplier page and the debts report cannot disagree. Each is a
// compile-time SQL text over its alias (customers `c`, suppliers `s`); a
// positive balance is owed to the shop (customers) or by it (suppliers).
// Every sum answers from the party's index.
#pragma once

#include <string_view>

// Credit parts of the customer's completed sales, plus opening balances,
// minus everything recorded in the customer's credits.
#define TARVO_CUSTOMER_BALANCE                                                               \
  "(COALESCE((SELECT SUM(i.credit_amount) FROM invoices i WHERE i.customer_id = c.id "      \
  "AND i.kind = 'sale' AND i.status = 'completed'), 0) "                                    \
  "+ COALESCE((SELECT SUM(o.amount) FROM opening_balances o WHERE o.customer_id = c.id), 0) " \
  "- COALESCE((SELECT SUM(k.amount) FROM customer_credits k WHERE k.customer_id = c.id), 0))"

// Purchase totals plus opening balances, minus payments and supplier returns.
#define TARVO_SUPPLIER_BALANCE                                                                \
  "(COALESCE((SELECT SUM(p.total) FROM purchases p WHERE p.supplier_id = s.id), 0) "         \
  "+ COALESCE((SELECT SUM(o.amount) FROM opening_balances o WHERE o.supplier_id = s.id), 0) " \
  "- COALESCE((SELECT SUM(y.amount) FROM supplier_payments y WHERE y.supplier_id = s.id), 0) " \
  "- COALESCE((SELECT SUM(r.total) FROM supplier_returns r WHERE r.supplier_id = s.id), 0))"

// The same balance for every customer with any credit sale, opening entry
// or credit, as the table `b (id, balance)` of a WITH clause, for reads of
// many customers (three sums for each cost more): each part grouped as its
// index walks it (the credit sales' partial index, the credits'), then the
// few group rows added up.
#define TARVO_CUSTOMER_BALANCES_CTE                                                          \
  "WITH bs AS MATERIALIZED (SELECT i.customer_id AS id, SUM(i.credit_amount) AS amount "     \
  "FROM invoices i INDEXED BY invoices_credit_sales WHERE i.customer_id IS NOT NULL "        \
  "AND i.kind = 'sale' AND i.status = 'completed' AND i.credit_amount > 0 "                  \
  "GROUP BY i.customer_id), "                                                                \
  "bo AS MATERIALIZED (SELECT o.customer_id AS id, SUM(o.amount) AS amount "                 \
  "FROM opening_balances o WHERE o.customer_id IS NOT NULL GROUP BY o.customer_id), "        \
  "bk AS MATERIALIZED (SELECT k.customer_id AS id, SUM(k.amount) AS amount "                 \
  "FROM customer_credits k GROUP BY k.customer_id), "                                        \
  "b AS MATERIALIZED (SELECT id, SUM(amount) AS balance FROM (SELECT id, amount FROM bs "    \
  "UNION ALL SELECT id, amount FROM bo UNION ALL SELECT id, -amount FROM bk) GROUP BY id)"

namespace tarvo::parties {

inline constexpr std::string_view kCustomerBalanceSql = TARVO_CUSTOMER_BALANCE;
inline constexpr std::string_view kSupplierBalanceSql = TARVO_SUPPLIER_BALANCE;
inline constexpr std::string_view kCustomerBalancesCte = TARVO_CUSTOMER_BALANCES_CTE;

}  // namespace tarvo::parties
