/*
 * Derives the journal entries the books should hold from the source tables, each under a key such
 * as "invoice:42". A run resolves the system accounts, loads the stock movement groups, then lets
 * one function per family of documents build its entries through a shared Build. Documents take
 * the movement groups they account for, so the stock step must come last: it books whatever is
 * left and then the difference between booked and actual inventory. The same family code serves
 * two modes, one gathering entries in memory and one handing them one at a time to a sink. Amounts
 * are signed, debits positive and credits negative, and the file also maintains the kept stock
 * totals.
 */
#include "core/books/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/books/fixed_assets.h"
#include "core/cash/shifts.h"
#include "core/sales/cost_fixes.h"

namespace tarvo::ledger {

// Lines hold one signed net sum per account, so a debit of 500 and a credit of 200 to one account
// leave 300. Negative amounts are allowed and act as the opposite side, which the callers rely on.
// A zero amount adds no line, but two amounts that cancel leave a line of 0.
void ExpectedEntry::debit(std::int64_t account_id, std::int64_t amount) {
  if (amount == 0) return;
  lines[account_id] += amount;
}

void ExpectedEntry::credit(std::int64_t account_id, std::int64_t amount) {
  if (amount == 0) return;
  lines[account_id] -= amount;
}

namespace {

// The system accounts every rule uses, found once per run by key.
struct Accounts {
  std::int64_t treasury, drawers, bank, wallet, receivables, inventory, advances, fixed_assets,
      accum_depreciation, payables, deposits, salaries_payable, insurance_payable, grni, exchange,
      capital, drawings, opening, sales, sales_returns, discounts, other_income, cash_over, cogs,
      salaries, insurance_expense, shrinkage, stock_variance, other_expense, cash_short,
      depreciation;
};

Result<Accounts> resolve(const SystemIds& ids) {
  Accounts a{};
  // Each key is paired with the address of its field in the local struct, which the loop below
  // fills. A new field needs its row here, otherwise it stays 0 and its postings go to account 0.
  const std::pair<std::string_view, std::int64_t*> wanted[] = {
      {"treasury", &a.treasury},
      {"drawers", &a.drawers},
      {"bank", &a.bank},
      {"wallet", &a.wallet},
      {"receivables", &a.receivables},
      {"inventory", &a.inventory},
      {"advances", &a.advances},
      {"fixed_assets", &a.fixed_assets},
      {"accum_depreciation", &a.accum_depreciation},
      {"payables", &a.payables},
      {"deposits", &a.deposits},
      {"salaries_payable", &a.salaries_payable},
      {"insurance_payable", &a.insurance_payable},
      {"grni", &a.grni},
      {"exchange", &a.exchange},
      {"capital", &a.capital},
      {"drawings", &a.drawings},
      {"opening", &a.opening},
      {"sales", &a.sales},
      {"sales_returns", &a.sales_returns},
      {"discounts", &a.discounts},
      {"other_income", &a.other_income},
      {"cash_over", &a.cash_over},
      {"cogs", &a.cogs},
      {"salaries", &a.salaries},
      {"insurance_expense", &a.insurance_expense},
      {"shrinkage", &a.shrinkage},
      {"stock_variance", &a.stock_variance},
      {"other_expense", &a.other_expense},
      {"cash_short", &a.cash_short},
      {"depreciation", &a.depreciation},
  };
  for (const auto& [key, slot] : wanted) {
    auto it = ids.find(key);
    // The migrations seed every key and nothing in the program removes
    // one; only a damaged or hand-edited chart lacks one.
    if (it == ids.end()) return fail(CoreError::conflict(missing_system_account(key)));
    *slot = it->second;
  }
  return a;
}

CoreError null_in(std::string_view table, std::string_view column, std::int64_t id) {
  return CoreError::db({0, 0, fmt::format("NULL in {}.{} of row {}", table, column, id)});
}

// Column reads of one rule's row that refuse a NULL with the table, the
// column and the row id (column 0) in the error.
struct Row {
  // Borrows the statement, so a Row is good only while that statement stands on the current row.
  const Stmt& st;
  std::string_view table;
  std::int64_t id() const { return st.i64(0); }
  Result<std::string> text(int col, std::string_view column) const {
    if (st.is_null(col)) return fail(null_in(table, column, id()));
    return st.text(col);
  }
  Result<std::int64_t> num(int col, std::string_view column) const {
    if (st.is_null(col)) return fail(null_in(table, column, id()));
    return st.i64(col);
  }
};

// Movements that share a reference, a kind and a reason, summed. The value is quantity change
// times unit cost in piasters, negative when goods leave, and the time is the earliest of the
// group.
struct MovementGroup {
  std::string kind;
  std::string reason;
  std::int64_t value = 0;
  std::string at;
};

// The state of one call: the movement groups not yet taken, the date cache.
struct Build {
  Db& db;
  // The scope and the ids are borrowed from the caller's frame and must outlive the build.
  const Scope& scope;
  const SystemIds& ids;
  Accounts acc;
  time::CairoDateCache dates;
  // Keyed by movement reference, or by "movement:<id>" for a movement without one. Filled only
  // when there is no sink.
  std::unordered_map<std::string, std::vector<MovementGroup>> groups;
  ExpectedEntries out;
  // Streaming: the entry being built goes to the sink when the next one
  // starts, the groups live in temp.ledger_groups, and the inventory of
  // the entries handed over is summed for the valuation.
  const EntrySink* sink = nullptr;
  std::optional<std::pair<std::string, ExpectedEntry>> pending;
  // The first failure met inside take, put or the last flush. Those give back a value or a
  // reference rather than a status, so the streaming run reports this at its end.
  Status failed;
  std::int64_t booked = 0;
  std::optional<Stmt> group_sum, group_drop;

  // The scope's condition on `column` for the sources of `prefix`.
  std::string where(std::string_view column, std::string_view prefix) const {
    return scope.ids(column, prefix);
  }

  std::optional<time::Date> date_of(std::string_view utc) { return time::utc_to_cairo_date(dates, utc); }

  // A later failure never replaces the first one.
  void keep(Status st) {
    if (!st && failed) failed = std::move(st);
  }

  // Removes the key's groups, giving the sum of their values.
  std::int64_t take(const std::string& key) {
    if (sink) {
      keep(take_kept(key));
      return taken;
    }
    auto it = groups.find(key);
    if (it == groups.end()) return 0;
    std::int64_t v = 0;
    for (const auto& g : it->second) v += g.value;
    groups.erase(it);
    return v;
  }

  // Hands the finished entry to the sink, and does nothing without a sink or a waiting entry. The
  // entry is moved out and the slot cleared before the call, so a sink that fails is not given the
  // same entry twice.
  Status flush() {
    if (!sink || !pending) return {};
    auto done = std::move(*pending);
    pending.reset();
    // Summed here and not in put, because the family adds the lines after put has returned.
    if (auto it = done.second.lines.find(acc.inventory); it != done.second.lines.end()) booked += it->second;
    return (*sink)(done.first, done.second);
  }

  // Starts an entry and returns it without lines for the caller to fill. With a sink the reference
  // lasts only until the next put, which sends that entry off, so all its lines must be added
  // before then. A failed send is kept and the build goes on.
  ExpectedEntry& put(std::string key, std::optional<time::Date> date, std::string memo) {
    if (sink) {
      keep(flush());
      pending.emplace(std::move(key), ExpectedEntry{date, std::move(memo), {}});
      return pending->second;
    }
    ExpectedEntry& e = out[std::move(key)];
    // A key put twice starts over: the later entry replaces the earlier one, lines included.
    e = ExpectedEntry{date, std::move(memo), {}};
    return e;
  }

  // Carries the sum out of take_kept, whose return value is taken up by the status.
  std::int64_t taken = 0;
  // The streaming side of take. Both statements are prepared on first use, once the temp table
  // exists, and reused for every later key.
  Status take_kept(const std::string& key) {
    taken = 0;
    if (!group_sum) {
      // The count tells a missing key from groups that cancel out: values of 500 and -500 sum to
      // 0, yet both rows must still be deleted or they would be booked again as leftovers.
      TRY(Stmt sum, db.prepare("SELECT COALESCE(SUM(value), 0), COUNT(*) FROM temp.ledger_groups WHERE key = ?1"));
      TRY(Stmt drop, db.prepare("DELETE FROM temp.ledger_groups WHERE key = ?1"));
      group_sum.emplace(std::move(sum));
      group_drop.emplace(std::move(drop));
    }
    TRY(group_sum->bind(key));
    TRY(bool row, group_sum->next());
    const std::int64_t found = row ? group_sum->i64(1) : 0;
    if (row) taken = group_sum->i64(0);
    // Ends the read before the delete on the same table and lets the next call bind again, since
    // SQLite refuses to bind a statement that has not been reset.
    group_sum->reset();
    if (found == 0) return {};
    TRY(group_drop->bind(key));
    TRY(group_drop->run());
    group_drop->reset();
    return {};
  }
};

// The groups of a streaming build, kept in a temp table of the connection
// rather than in memory; a NULL is refused as read_groups refuses it.
Status keep_groups(Build& b) {
  // The drop comes first because a run that failed midway can leave its table on the connection.
  // Movements with an empty reference are grouped by id, so each becomes its own group with a key
  // like "movement:45". The index serves the lookups by key in take_kept and the ordered walk in
  // stream_left_groups.
  TRY(b.db.exec_script(
      "DROP TABLE IF EXISTS temp.ledger_groups; "
      "CREATE TEMP TABLE ledger_groups AS SELECT CASE WHEN ref = '' THEN 'movement:' || MIN(id) "
      "ELSE ref END AS key, kind, reason, SUM(qty_delta * unit_cost_piasters) AS value, MIN(at) AS at, "
      "MIN(id) AS first FROM stock_movements GROUP BY ref, kind, reason, CASE WHEN ref = '' THEN id "
      "ELSE 0 END; "
      "CREATE INDEX temp.ledger_groups_key ON ledger_groups (key);"));
  // Gives at most one row, the bad group with the lowest movement id, and the callback turns it
  // into an error. With no such row the callback never runs and the status is good.
  return b.db.each(
      "SELECT first, key IS NULL, kind IS NULL, reason IS NULL FROM temp.ledger_groups "
      "WHERE key IS NULL OR kind IS NULL OR reason IS NULL OR at IS NULL ORDER BY first LIMIT 1",
      [&](const Stmt& st) -> Status {
        // Tested in the order in which read_groups reads its columns, so both modes name the same
        // column when several are NULL.
        const char* column = st.i64(1) ? "ref" : st.i64(2) ? "kind" : st.i64(3) ? "reason" : "at";
        return fail(null_in("stock_movements", column, st.i64(0)));
      });
}

// A scope of listed sources reads the groups of the listed "stock:" keys
// only; the consumers of those keys are listed with them by the sync. The
// listed keys drive the reads (by reference, and by id for a movement of
// none): left to choose, the planner walked every movement (or every
// movement's reference) on the program's connection for each part of a
// posting. A movement of none is told by comparing its reference with an
// empty text taken from the listed key: a test on the movement alone lets
// the planner build a Bloom filter over every movement first, which it does
// wherever the movements are few beside its guess of the list.
Status read_groups(Build& b) {
  const std::string list(b.scope.list);
  const std::string columns = "SELECT m.ref, m.kind, m.reason, m.qty_delta, m.unit_cost_piasters, m.at, m.id ";
  // The listed keys are cut by position: "stock:" has 6 characters, so "stock:count:12" read from
  // 7 gives the reference "count:12", and "stock:movement:" has 15, so "stock:movement:45" read
  // from 16 gives id 45. The semicolon is the character after the colon, so each range covers the
  // texts that start with its prefix.
  const std::string from =
      b.scope.all ? std::string("stock_movements")
                  : "(" + columns + "FROM (SELECT substr(source, 7) AS ref FROM " + list +
                        " WHERE source > 'stock:' AND source < 'stock;') k "
                        "CROSS JOIN stock_movements m INDEXED BY stock_movements_ref ON m.ref = k.ref "
                        "UNION ALL " + columns + "FROM (SELECT CAST(substr(source, 16) AS INTEGER) AS id, "
                        "substr(source, 1, 0) AS none FROM " + list +
                        " WHERE source > 'stock:movement:' AND source < 'stock:movement;') k "
                        "CROSS JOIN stock_movements m ON m.id = k.id AND m.ref = k.none)";
  // Adding the id to the grouping only for empty references keeps unrelated movements apart; the 0
  // used for the others lets them merge by reference, kind and reason.
  return b.db.each(
      "SELECT ref, kind, reason, SUM(qty_delta * unit_cost_piasters), MIN(at), MIN(id) FROM " + from +
      " GROUP BY ref, kind, reason, CASE WHEN ref = '' THEN id ELSE 0 END",
      [&](const Stmt& st) -> Status {
        // The lowest id of the group serves twice: it names the row in a NULL error and forms the
        // key of a movement without a reference.
        const std::int64_t first = st.i64(5);
        auto need = [&](int col, std::string_view column) -> Result<std::string> {
          if (st.is_null(col)) return fail(null_in("stock_movements", column, first));
          return st.text(col);
        };
        TRY(std::string ref, need(0, "ref"));
        TRY(std::string kind, need(1, "kind"));
        TRY(std::string reason, need(2, "reason"));
        TRY(std::string at, need(4, "at"));
        std::string key = ref.empty() ? "movement:" + std::to_string(first) : std::move(ref);
        b.groups[std::move(key)].push_back({std::move(kind), std::move(reason), st.i64(3), std::move(at)});
        return {};
      });
}

std::string with_name(std::string_view name) {
  return name.empty() ? std::string() : " — " + std::string(name);
}

// ---- Sales, returns, customer payments, deposits ----

Status sales_family(Build& b) {
  // The payments by invoice, walked beside the invoices in the same id
  // order: years of them never wait in memory.
  TRY(Stmt pays, b.db.prepare(
                     "SELECT p.invoice_id, p.method, SUM(p.amount) FROM ("
                     "SELECT invoice_id, method, amount FROM payments WHERE " + b.where("invoice_id", "invoice") +
                     " UNION ALL SELECT invoice_id, method, amount FROM sale_edit_payments WHERE " +
                     b.where("invoice_id", "invoice") +
                     ") p JOIN invoices i ON i.id = p.invoice_id WHERE i.status = 'completed' "
                     "GROUP BY p.invoice_id, p.method ORDER BY p.invoice_id, p.method"));
  // Reads one row ahead; payment_of's loop expects the cursor to stand on the next unused row.
  TRY(bool pay_row, pays.next());
  std::vector<std::pair<std::string, std::int64_t>> paid;
  // The payments of invoice `id`, the ones of invoices before it passed.
  auto payments_of = [&](std::int64_t id) -> Status {
    paid.clear();
    while (pay_row && pays.i64(0) <= id) {
      if (pays.i64(0) == id) {
        Row r{pays, "payments"};
        TRY(std::string method, r.text(1, "method"));
        paid.emplace_back(std::move(method), pays.i64(2));
      }
      TRY(pay_row, pays.next());
    }
    return {};
  };
  reports::CostFixes fixes;
  if (b.scope.all) {
    TRY(fixes, reports::cost_fixes_by_invoice(b.db));
  } else {
    TRY(fixes, reports::cost_fixes_of_invoices(b.db, b.where("id", "invoice")));
  }
  const Accounts& a = b.acc;
  // Ordering by id is required here, not cosmetic: an invoice out of order would find its payments
  // already passed.
  TRY(b.db.each(
      "SELECT id, number, kind, subtotal, discount_total, total, deposit, completed_at, "
      "customer_name FROM invoices WHERE status = 'completed' AND " + b.where("id", "invoice") +
          " ORDER BY id",
      [&](const Stmt& st) -> Status {
        Row r{st, "invoices"};
        TRY(payments_of(r.id()));
        TRY(std::string kind, r.text(2, "kind"));
        TRY(std::string customer, r.text(8, "customer_name"));
        const std::int64_t number = st.i64(1), subtotal = st.i64(3), discount = st.i64(4),
                           total = st.i64(5), deposit = st.i64(6);
        const bool sale = kind == "sale";
        // Stays empty when the completion time is NULL, and the entry is then built without a
        // date.
        std::optional<time::Date> date;
        if (!st.is_null(7)) date = b.date_of(st.text(7));
        ExpectedEntry& e = b.put(
            "invoice:" + std::to_string(r.id()), date,
            fmt::format("{} {}{}", sale ? "فاتورة بيع رقم" : "مرتجع رقم", number, with_name(customer)));
        std::int64_t p = 0;
        for (const auto& [method, sum] : paid) {
          p += sum;
          if (sale) e.debit(method_account(b.ids, method), sum);
          else e.credit(method_account(b.ids, method), sum);
        }
        // The difference between what was received and the total goes to cash_over, which balances
        // the entry when total is subtotal less discount. With subtotal 1000, discount 50, total
        // 950, deposit 200 and payments of 755, the debits are 755 + 200 + 50 = 1005 and the
        // credits 1000 + 5. An underpaid sale makes the last amount negative, which acts as a
        // debit.
        if (sale) {
          e.debit(a.deposits, deposit);
          e.credit(a.sales, subtotal);
          e.debit(a.discounts, discount);
          e.credit(a.cash_over, p + deposit - total);
        } else {
          // The mirror case: refunds of 1000 against a total of 998 credit 1000 to the payment
          // accounts and debit 998 to returns and 2 to cash_over.
          e.debit(a.sales_returns, total);
          e.debit(a.cash_over, p - total);
        }
        // Negative for a sale, since goods leave. A value of -600 debited to inventory lowers it
        // by 600, and credited to cogs raises the cost by 600; a return's positive value does the
        // reverse through the same two lines.
        const std::int64_t v = b.take((sale ? "invoice:" : "return:") + std::to_string(number));
        e.debit(a.inventory, v);
        e.credit(a.cogs, v);
        // A sale's correction adds to the cost of sales; a return's brings
        // its units back at the corrected cost, so it takes as much off.
        if (auto it = fixes.find(r.id()); it != fixes.end()) {
          const std::int64_t fix = sale ? it->second : -it->second;
          e.debit(a.cogs, fix);
          e.credit(a.inventory, fix);
        }
        return {};
      }));
  return b.db.each(
      "SELECT cc.id, cc.amount, cc.method, cc.created_at, c.name FROM customer_credits cc "
      "JOIN customers c ON c.id = cc.customer_id WHERE cc.kind = 'payment' AND " +
          b.where("cc.id", "customer_payment"),
      [&](const Stmt& st) -> Status {
        Row r{st, "customer_credits"};
        TRY(std::string at, r.text(3, "created_at"));
        TRY(std::string name, r.text(4, "customers.name"));
        // A NULL method counts as cash here, so unlike the time and the name it is no error.
        const std::string method = st.is_null(2) ? "cash" : st.text(2);
        ExpectedEntry& e = b.put("customer_payment:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("سند قبض من {}", name));
        e.debit(method_account(b.ids, method), st.i64(1));
        e.credit(a.receivables, st.i64(1));
        return {};
      });
}

// Every cash side of a deposit goes through the drawers. A received deposit is a liability until
// its sale debits the deposits account in sales_family, or until it is refunded or kept here.
Status deposits_family(Build& b) {
  const Accounts& a = b.acc;
  return b.db.each(
      "SELECT d.id, d.kind, d.amount, d.at, i.number FROM deposits d "
      "JOIN invoices i ON i.id = d.invoice_id WHERE " + b.where("d.id", "deposit"),
      [&](const Stmt& st) -> Status {
        Row r{st, "deposits"};
        TRY(std::string kind, r.text(1, "kind"));
        TRY(std::string at, r.text(3, "at"));
        const std::int64_t amount = st.i64(2), number = st.i64(4);
        std::string memo;
        std::int64_t dr = 0, cr = 0;
        if (kind == "received") {
          memo = fmt::format("عربون على فاتورة {}", number);
          dr = a.drawers;
          cr = a.deposits;
        } else if (kind == "refunded") {
          memo = fmt::format("رد عربون فاتورة {}", number);
          dr = a.deposits;
          cr = a.drawers;
        } else {
          // Any kind other than received and refunded lands here and is booked as income, with no
          // cash moving.
          memo = fmt::format("عربون فاتورة {} اتحجز للمحل", number);
          dr = a.deposits;
          cr = a.other_income;
        }
        ExpectedEntry& e = b.put("deposit:" + std::to_string(r.id()), b.date_of(at), std::move(memo));
        e.debit(dr, amount);
        e.credit(cr, amount);
        return {};
      });
}

// An exchange credit paid out as cash: the credit leaves the exchange
// account, the cash the drawers, and the cash step's rounding is the
// shop's gain or loss, as on a return refunded in cash.
Status exchange_cash_family(Build& b) {
  const Accounts& a = b.acc;
  return b.db.each(
      "SELECT x.id, x.amount, x.rounding, x.at, i.number FROM exchange_releases x "
      "JOIN invoices i ON i.id = x.invoice_id WHERE " + b.where("x.id", "exchange_cash"),
      [&](const Stmt& st) -> Status {
        Row r{st, "exchange_releases"};
        TRY(std::string at, r.text(3, "at"));
        const std::int64_t cash = st.i64(1), rounding = st.i64(2);
        ExpectedEntry& e = b.put("exchange_cash:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("استبدال مرتجع رقم {} اترجع كاش", st.i64(4)));
        // The credit used up is the cash plus the rounding, which may be negative. Paying 100 for
        // a credit of 98 has a rounding of -2: exchange is debited 98, the drawers credited 100,
        // and cash_over takes the 2 as a loss.
        e.debit(a.exchange, cash + rounding);
        e.credit(a.drawers, cash);
        e.credit(a.cash_over, rounding);
        return {};
      });
}

// ---- Purchasing ----

Status purchasing_family(Build& b) {
  const Accounts& a = b.acc;
  TRY(b.db.each(
      "SELECT p.id, p.number, p.total, p.created_at, s.name FROM purchases p "
      "JOIN suppliers s ON s.id = p.supplier_id WHERE " + b.where("p.id", "purchase"),
      [&](const Stmt& st) -> Status {
        Row r{st, "purchases"};
        TRY(std::string at, r.text(3, "created_at"));
        TRY(std::string name, r.text(4, "suppliers.name"));
        // The sum is dropped on purpose: inventory is booked at the invoice total below. Without
        // this call the movements would be booked a second time under a "stock:" key, and any gap
        // between the two values is left to the valuation entry.
        b.take("purchase:" + std::to_string(st.i64(1)));
        ExpectedEntry& e = b.put("purchase:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("فاتورة شراء رقم {} — {}", st.i64(1), name));
        e.debit(a.inventory, st.i64(2));
        e.credit(a.payables, st.i64(2));
        return {};
      }));
  // Payments whose source is 'opening' are left out because openings_family books the same table's
  // opening rows against the opening account.
  TRY(b.db.each(
      "SELECT sp.id, sp.amount, sp.source, sp.created_at, s.name FROM supplier_payments sp "
      "JOIN suppliers s ON s.id = sp.supplier_id WHERE sp.source <> 'opening' AND " +
          b.where("sp.id", "supplier_payment"),
      [&](const Stmt& st) -> Status {
        Row r{st, "supplier_payments"};
        TRY(std::string source, r.text(2, "source"));
        TRY(std::string at, r.text(3, "created_at"));
        TRY(std::string name, r.text(4, "suppliers.name"));
        ExpectedEntry& e = b.put("supplier_payment:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("سند صرف لـ {}", name));
        e.debit(a.payables, st.i64(1));
        e.credit(cash_account(b.ids, source), st.i64(1));
        return {};
      }));
  TRY(b.db.each(
      "SELECT r.id, r.number, r.total, r.created_at, s.name FROM supplier_returns r "
      "JOIN suppliers s ON s.id = r.supplier_id WHERE " + b.where("r.id", "supplier_return"),
      [&](const Stmt& st) -> Status {
        Row r{st, "supplier_returns"};
        TRY(std::string at, r.text(3, "created_at"));
        TRY(std::string name, r.text(4, "suppliers.name"));
        // Taken only to remove them, as for a purchase; the return's own total is what leaves
        // inventory.
        b.take("supplier_return:" + std::to_string(st.i64(1)));
        ExpectedEntry& e = b.put("supplier_return:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("مرتجع للمورد رقم {} — {}", st.i64(1), name));
        e.debit(a.payables, st.i64(2));
        e.credit(a.inventory, st.i64(2));
        return {};
      }));
  // A receipt's goods stand against grni only while no purchase invoices
  // them; its movements stay taken either way, so they never book twice.
  return b.db.each(
      "SELECT g.id, g.number, g.received_at, g.purchase_id, s.name FROM goods_receipts g "
      "JOIN suppliers s ON s.id = g.supplier_id WHERE " + b.where("g.id", "receipt"),
      [&](const Stmt& st) -> Status {
        Row r{st, "goods_receipts"};
        TRY(std::string at, r.text(2, "received_at"));
        TRY(std::string name, r.text(4, "suppliers.name"));
        const std::int64_t v = b.take("receipt:" + std::to_string(st.i64(1)));
        ExpectedEntry& e = b.put("receipt:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("إذن استلام رقم {} — {}", st.i64(1), name));
        // A receipt that has a purchase still gets an entry, only without lines, so its key
        // remains among the expected ones.
        if (st.is_null(3)) {
          e.debit(a.inventory, v);
          e.credit(a.grni, v);
        }
        return {};
      });
}

// ---- Expenses, treasury moves, shift closes ----

Status expenses_family(Build& b, std::span<const ExpenseMapping> map) {
  const Accounts& a = b.acc;
  return b.db.each(
      "SELECT id, at, category, amount, source, note FROM expenses WHERE " +
          (b.scope.all_expenses ? std::string("1") : b.where("id", "expense")),
      [&](const Stmt& st) -> Status {
        Row r{st, "expenses"};
        TRY(std::string at, r.text(1, "at"));
        TRY(std::string category, r.text(2, "category"));
        TRY(std::string source, r.text(4, "source"));
        TRY(std::string note, r.text(5, "note"));
        std::string memo = note.empty() ? fmt::format("مصروف: {}", category)
                                        : fmt::format("مصروف: {} — {}", category, note);
        ExpectedEntry& e = b.put("expense:" + std::to_string(r.id()), b.date_of(at), std::move(memo));
        e.debit(expense_account(map, category, a.other_expense), st.i64(3));
        e.credit(cash_account(b.ids, source), st.i64(3));
        return {};
      });
}

// Each kind picks a debit and a credit account for one value, so the entry balances whichever
// branch is taken. The partner is joined loosely because a move may have none, and the name is
// then empty.
Status treasury_family(Build& b) {
  const Accounts& a = b.acc;
  return b.db.each(
      "SELECT m.id, m.at, m.kind, m.amount, m.cash_delta, COALESCE(p.name, ''), m.note "
      "FROM treasury_moves m LEFT JOIN partners p ON p.id = m.partner_id WHERE " +
          b.where("m.id", "treasury"),
      [&](const Stmt& st) -> Status {
        Row r{st, "treasury_moves"};
        TRY(std::string at, r.text(1, "at"));
        TRY(std::string kind, r.text(2, "kind"));
        TRY(std::string note, r.text(6, "note"));
        const std::string partner = st.text(5);
        const std::int64_t amount = st.i64(3), delta = st.i64(4);
        std::string memo;
        std::int64_t dr = 0, cr = 0, value = amount;
        if (kind == "drawer_in") {
          memo = "توريد الدرج للخزنة", dr = a.treasury, cr = a.drawers;
        } else if (kind == "drawer_out") {
          memo = "رصيد افتتاحي للدرج", dr = a.drawers, cr = a.treasury;
        } else if (kind == "withdrawal") {
          memo = "سحب شريك — " + partner, dr = a.drawings, cr = a.treasury;
        } else if (kind == "capital_cash") {
          memo = "إيداع رأس مال — " + partner, dr = a.treasury, cr = a.capital;
        } else if (kind == "capital_goods") {
          // The debit goes to opening and not to inventory, because group_lines raises inventory
          // against opening for goods that were imported or received; this moves that amount on to
          // capital.
          memo = "بضاعة كرأس مال — " + partner, dr = a.opening, cr = a.capital;
        } else {
          // Any other kind is an adjustment and books the signed cash change instead of the
          // amount. A change of -30 debits cash_short 30 and credits the treasury 30; a change of
          // 0 leaves the entry without lines.
          memo = "تسوية الخزنة — " + note;
          if (delta > 0) dr = a.treasury, cr = a.cash_over, value = delta;
          else dr = a.cash_short, cr = a.treasury, value = -delta;
        }
        ExpectedEntry& e = b.put("treasury:" + std::to_string(r.id()), b.date_of(at), std::move(memo));
        e.debit(dr, value);
        e.credit(cr, value);
        return {};
      });
}

// One statement for all the shifts in scope: the expected cash computed
// afresh (later edits of the day count) from the day summary's own terms,
// and whether treasury moves carry the shift's float and counted cash.
Status shifts_family(Build& b) {
  const Accounts& a = b.acc;
  // The position of the EXISTS column: five columns of the shift itself, then the drawer terms. It
  // must move with the SELECT below, as must the 5 given to drawer_terms.
  constexpr int kTreasuryMoves = 5 + shifts::kDrawerTermsColumns;
  return b.db.each(
      "SELECT s.id, s.closed_at, s.opening_float, COALESCE(s.counted_cash, 0), s.device, " +
          std::string(shifts::kDrawerTermsSql) +
          ", EXISTS (SELECT 1 FROM treasury_moves m WHERE m.shift_id = s.id) FROM shifts s "
          "WHERE s.closed_at IS NOT NULL AND " + b.where("s.id", "shift"),
      [&](const Stmt& st) -> Status {
        Row r{st, "shifts"};
        TRY(std::string device, r.text(4, "device"));
        const std::int64_t opening_float = st.i64(2), counted = st.i64(3);
        TRY(shifts::DrawerTerms terms, shifts::drawer_terms(st, 5));
        TRY(std::int64_t expected, shifts::expected_cash(opening_float, terms));
        const std::int64_t variance = counted - expected;
        ExpectedEntry& e =
            b.put("shift:" + std::to_string(r.id()), b.date_of(st.text(1)), "قفل يوم — " + device);
        // Brings the drawers account to the counted cash. With 1000 expected and 980 counted the
        // variance is -20, so cash_short is debited 20 and the drawers credited 20.
        if (variance > 0) {
          e.debit(a.drawers, variance);
          e.credit(a.cash_over, variance);
        } else if (variance < 0) {
          e.debit(a.cash_short, -variance);
          e.credit(a.drawers, -variance);
        }
        // Without treasury moves nothing else brings the float in or takes the counted cash out,
        // so both pass through opening. With a float of 200, 800 of cash booked by the day's
        // documents, 20 short and 980 counted, the drawers get 200 + 800 - 20 - 980 = 0.
        if (st.i64(kTreasuryMoves) == 0) {
          e.debit(a.drawers, opening_float);
          e.credit(a.opening, opening_float);
          e.debit(a.opening, counted);
          e.credit(a.drawers, counted);
        }
        return {};
      });
}

// ---- Staff ----

Status staff_family(Build& b) {
  const Accounts& a = b.acc;
  TRY(b.db.each(
      "SELECT r.id, r.amount, r.paid_source, r.paid_at, e.name FROM employee_requests r "
      "JOIN employees e ON e.id = r.employee_id WHERE r.kind = 'advance' AND r.status = 'paid' AND " +
          b.where("r.id", "advance"),
      [&](const Stmt& st) -> Status {
        Row r{st, "employee_requests"};
        TRY(std::string source, r.text(2, "paid_source"));
        TRY(std::string at, r.text(3, "paid_at"));
        TRY(std::string name, r.text(4, "employees.name"));
        ExpectedEntry& e = b.put("advance:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("سلفة لـ {}", name));
        e.debit(a.advances, st.i64(1));
        e.credit(cash_account(b.ids, source), st.i64(1));
        return {};
      }));
  // Repayments deducted from pay are left out because the payroll entry already credits them to
  // advances; booking them here would count them twice.
  TRY(b.db.each(
      "SELECT p.id, p.amount, p.source, p.at, e.name FROM advance_repayments p "
      "JOIN employees e ON e.id = p.employee_id WHERE p.source != 'payroll' AND " +
          b.where("p.id", "advance_repay"),
      [&](const Stmt& st) -> Status {
        Row r{st, "advance_repayments"};
        TRY(std::string source, r.text(2, "source"));
        TRY(std::string at, r.text(3, "at"));
        TRY(std::string name, r.text(4, "employees.name"));
        ExpectedEntry& e = b.put("advance_repay:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("سداد سلفة من {}", name));
        e.debit(cash_account(b.ids, source), st.i64(1));
        e.credit(a.advances, st.i64(1));
        return {};
      }));
  // The inner join and the grouping give one row for each approved run that has lines; a run
  // without lines gives no entry.
  TRY(b.db.each(
      "SELECT r.id, r.year, r.month, r.posted_on, "
      // Salaries are what the lines hand out (net, advance, the employee's share), not the pay after
      // deductions: where a line's net is held at 0 the share the pay could not cover is the shop's
      // cost, and the entry still balances.
      "SUM(l.net + l.advance_deduction + l.insurance_employee), "
      "SUM(l.net), SUM(l.advance_deduction), SUM(l.insurance_employee), SUM(l.insurance_employer) "
      "FROM payroll_runs r JOIN payroll_lines l ON l.run_id = r.id WHERE r.status = 'approved' AND " +
          b.where("r.id", "payroll") + " GROUP BY r.id",
      [&](const Stmt& st) -> Status {
        Row r{st, "payroll_runs"};
        TRY(std::string posted, r.text(3, "posted_on"));
        // The posting date is already a calendar date, so it is parsed as it stands and not
        // converted from UTC as the other times are.
        ExpectedEntry& e = b.put("payroll:" + std::to_string(r.id()), time::parse_ymd(posted),
                                 fmt::format("رواتب شهر {}/{}", st.i64(2), st.i64(1)));
        // Both sides hold the same parts. With net 800, advance 100, employee's share 100 and
        // employer's share 180, the debits are 1000 + 180 and the credits 800 + 100 + 280. The
        // employer's share is a cost on top of the salaries, and both shares are owed together.
        e.debit(a.salaries, st.i64(4));
        e.debit(a.insurance_expense, st.i64(8));
        e.credit(a.salaries_payable, st.i64(5));
        e.credit(a.advances, st.i64(6));
        e.credit(a.insurance_payable, st.i64(7) + st.i64(8));
        return {};
      }));
  // The line leads to the run for the month in the memo and to the employee for the name. The cost
  // was booked by the payroll entry, so a payment only reduces the liability.
  TRY(b.db.each(
      "SELECT p.id, p.amount, p.source, p.at, e.name, r.month, r.year FROM payroll_payments p "
      "JOIN payroll_lines l ON l.id = p.line_id JOIN payroll_runs r ON r.id = l.run_id "
      "JOIN employees e ON e.id = l.employee_id WHERE " + b.where("p.id", "salary_pay"),
      [&](const Stmt& st) -> Status {
        Row r{st, "payroll_payments"};
        TRY(std::string source, r.text(2, "source"));
        TRY(std::string at, r.text(3, "at"));
        TRY(std::string name, r.text(4, "employees.name"));
        ExpectedEntry& e = b.put("salary_pay:" + std::to_string(r.id()), b.date_of(at),
                                 fmt::format("صرف مرتب {} عن {}/{}", name, st.i64(5), st.i64(6)));
        e.debit(a.salaries_payable, st.i64(1));
        e.credit(cash_account(b.ids, source), st.i64(1));
        return {};
      }));
  return b.db.each("SELECT id, amount, source, at FROM insurance_payments WHERE " +
                       b.where("id", "insurance_pay"),
                   [&](const Stmt& st) -> Status {
                     Row r{st, "insurance_payments"};
                     TRY(std::string source, r.text(2, "source"));
                     TRY(std::string at, r.text(3, "at"));
                     ExpectedEntry& e = b.put("insurance_pay:" + std::to_string(r.id()),
                                              b.date_of(at), "سداد التأمينات الاجتماعية");
                     e.debit(a.insurance_payable, st.i64(1));
                     e.credit(cash_account(b.ids, source), st.i64(1));
                     return {};
                   });
}

// ---- Fixed assets ----

Status assets_family(Build& b, time::Date today) {
  const Accounts& a = b.acc;
  TRY(auto assets, fixed_assets::list(b.db));
  for (const auto& f : assets) {
    const std::string id = std::to_string(f.id);
    ExpectedEntry& buy = b.put("fixed_asset:" + id, f.purchase_date, "شراء أصل: " + f.name);
    buy.debit(a.fixed_assets, f.cost);
    // A source other than the treasury means no cash left through the books, and the cost stands
    // against opening.
    buy.credit(f.source == "treasury" ? a.treasury : a.opening, f.cost);
    TRY(auto months, fixed_assets::depreciation_schedule(f.cost, f.salvage, f.life_months,
                                                         f.purchase_date, f.disposed_on, today));
    // The depreciation booked for this asset alone, needed at its disposal. It is not the
    // inventory sum of the same name in Build.
    std::int64_t booked = 0;
    for (const auto& m : months) {
      const unsigned mm = static_cast<unsigned>(m.date.month());
      const int yy = static_cast<int>(m.date.year());
      // One key per asset and month, such as "depreciation:7:2026-03", which stays the same from
      // run to run.
      ExpectedEntry& e = b.put(fmt::format("depreciation:{}:{:04}-{:02}", f.id, yy, mm), m.date,
                               fmt::format("إهلاك {} — {:02}/{:04}", f.name, mm, yy));
      e.debit(a.depreciation, m.amount);
      e.credit(a.accum_depreciation, m.amount);
      booked += m.amount;
    }
    if (f.disposed_on) {
      ExpectedEntry& e = b.put("asset_disposal:" + id, *f.disposed_on, "استبعاد أصل: " + f.name);
      // Removes the asset at cost together with its accumulated depreciation. With cost 12000,
      // depreciation 7000 and proceeds 4000 the loss is 1000, and 7000 + 4000 + 1000 matches the
      // 12000 credited. Proceeds of 6000 make the loss -1000, booked as other income of 1000; at
      // exactly 0 no line is added.
      e.debit(a.accum_depreciation, booked);
      e.debit(a.treasury, f.disposal_proceeds);
      e.credit(a.fixed_assets, f.cost);
      const std::int64_t loss = f.cost - f.disposal_proceeds - booked;
      if (loss <= 0) e.credit(a.other_income, -loss);
      else e.debit(a.other_expense, loss);
    }
  }
  return {};
}

// ---- Vouchers and opening balances ----

Status openings_family(Build& b) {
  const Accounts& a = b.acc;
  // Only vouchers with an entry id take part. One that names a customer is money paid out to them;
  // any other is money received and is booked to payables.
  TRY(b.db.each(
      "SELECT v.id, v.number, v.amount, v.source, v.created_at, v.customer_id, "
      "COALESCE(c.name, s.name, '') FROM vouchers v "
      "LEFT JOIN customers c ON c.id = v.customer_id LEFT JOIN suppliers s ON s.id = v.supplier_id "
      "WHERE v.entry_id IS NOT NULL AND " + b.where("v.id", "voucher"),
      [&](const Stmt& st) -> Status {
        Row r{st, "vouchers"};
        TRY(std::string source, r.text(3, "source"));
        TRY(std::string at, r.text(4, "created_at"));
        const std::string name = st.text(6);
        const bool customer = !st.is_null(5);
        ExpectedEntry& e = b.put(
            "voucher:" + std::to_string(r.id()), b.date_of(at),
            customer ? fmt::format("سند صرف رقم {} لـ {}", st.i64(1), name)
                     : fmt::format("سند قبض رقم {} من {}", st.i64(1), name));
        if (customer) {
          e.debit(a.receivables, st.i64(2));
          e.credit(cash_account(b.ids, source), st.i64(2));
        } else {
          e.debit(cash_account(b.ids, source), st.i64(2));
          e.credit(a.payables, st.i64(2));
        }
        return {};
      }));
  TRY(b.db.each(
      "SELECT o.id, o.amount, o.at, o.customer_id, COALESCE(c.name, s.name, ''), o.kind "
      "FROM opening_balances o LEFT JOIN customers c ON c.id = o.customer_id "
      "LEFT JOIN suppliers s ON s.id = o.supplier_id WHERE " + b.where("o.id", "opening"),
      [&](const Stmt& st) -> Status {
        Row r{st, "opening_balances"};
        TRY(std::string at, r.text(2, "at"));
        TRY(std::string kind, r.text(5, "kind"));
        // These two kinds get no entry from this table, so the row is left before put is called.
        if (kind == "payout" || kind == "refund") return {};
        const std::string name = st.text(4);
        const std::int64_t amount = st.i64(1);
        if (kind == "late_fee") {
          ExpectedEntry& e = b.put("opening:" + std::to_string(r.id()), b.date_of(at),
                                   "رسوم تأخير — " + name);
          e.debit(a.receivables, amount);
          e.credit(a.other_income, amount);
          return {};
        }
        ExpectedEntry& e =
            b.put("opening:" + std::to_string(r.id()), b.date_of(at), "رصيد قديم — " + name);
        // What a customer owed raises receivables and what was owed to a supplier raises payables,
        // each against opening. The sides differ, so the customer id decides the direction and not
        // just the account.
        if (!st.is_null(3)) {
          e.debit(a.receivables, amount);
          e.credit(a.opening, amount);
        } else {
          e.debit(a.opening, amount);
          e.credit(a.payables, amount);
        }
        return {};
      }));
  // The opposite of a customer's opening debt: the customer starts in credit, so receivables go
  // down and opening takes the debit.
  TRY(b.db.each(
      "SELECT k.id, k.amount, k.at, c.name FROM customer_credits k "
      "JOIN customers c ON c.id = k.customer_id WHERE k.kind = 'opening' AND " +
          b.where("k.id", "opening_credit"),
      [&](const Stmt& st) -> Status {
        Row r{st, "customer_credits"};
        TRY(std::string at, r.text(2, "at"));
        TRY(std::string name, r.text(3, "customers.name"));
        ExpectedEntry& e = b.put("opening_credit:" + std::to_string(r.id()), b.date_of(at),
                                 "رصيد قديم ليه — " + name);
        e.debit(a.opening, st.i64(1));
        e.credit(a.receivables, st.i64(1));
        return {};
      }));
  // The rows purchasing_family leaves out. They lower what is owed to the supplier without
  // touching a cash account.
  return b.db.each(
      "SELECT sp.id, sp.amount, sp.at, s.name FROM supplier_payments sp "
      "JOIN suppliers s ON s.id = sp.supplier_id WHERE sp.source = 'opening' AND " +
          b.where("sp.id", "supplier_opening_credit"),
      [&](const Stmt& st) -> Status {
        Row r{st, "supplier_payments"};
        TRY(std::string at, r.text(2, "at"));
        TRY(std::string name, r.text(3, "suppliers.name"));
        ExpectedEntry& e = b.put("supplier_opening_credit:" + std::to_string(r.id()), b.date_of(at),
                                 "رصيد قديم لينا عنده — " + name);
        e.debit(a.payables, st.i64(1));
        e.credit(a.opening, st.i64(1));
        return {};
      });
}

// ---- Stock: confirmed costs, remaining groups, valuation ----

std::string group_memo(std::string_view key) {
  if (key.starts_with("count:")) return "جرد رقم " + std::string(key.substr(6));
  if (key == "import") return "بضاعة من ملف إكسل";
  if (key.starts_with("returned_item:")) return "قرار مرتجع: رجع للمخزون";
  return "حركة مخزون";
}

// A group's lines on its entry: inventory against what the movement was.
void group_lines(const Accounts& a, ExpectedEntry& e, std::string_view kind, std::int64_t value) {
  e.debit(a.inventory, value);
  std::int64_t other = 0;
  // Sale and return movements reach this point only if no document in the run took their group;
  // they still belong to the cost of sales.
  if (kind == "sale" || kind == "return") other = a.cogs;
  else if (kind == "import" || kind == "receive" || kind == "purchase") other = a.opening;
  else other = value < 0 ? a.shrinkage : a.other_income;
  e.credit(other, value);
}

// The groups no document took, from the temp table, key by key.
Status stream_left_groups(Build& b) {
  std::string key;
  std::vector<MovementGroup> list;
  auto emit = [&] {
    // The first row also counts as a change of key, and there is nothing to emit yet.
    if (list.empty()) return;
    const MovementGroup* earliest = &list.front();
    // Times are compared as text, and on a tie the earlier row in the list stays. The entry is
    // dated by its first movement.
    for (const auto& g : list)
      if (g.at < earliest->at) earliest = &g;
    ExpectedEntry& e = b.put("stock:" + key, b.date_of(earliest->at), group_memo(key));
    for (const auto& g : list) group_lines(b.acc, e, g.kind, g.value);
    list.clear();
  };
  TRY(b.db.each("SELECT key, kind, reason, value, at FROM temp.ledger_groups ORDER BY key, first",
                [&](const Stmt& st) {
                  std::string k = st.text(0);
                  if (k != key) {
                    emit();
                    key = std::move(k);
                  }
                  list.push_back({st.text(1), st.text(2), st.i64(3), st.text(4)});
                }));
  // The loop emits a key only when the next one begins, so the last key needs this call.
  emit();
  return b.db.exec_script("DROP TABLE IF EXISTS temp.ledger_groups;");
}

// Must run after every family that takes groups, because it treats all that remain as unclaimed,
// and because the valuation compares against the inventory lines of all the entries before it.
Status stock_family(Build& b) {
  const Accounts& a = b.acc;
  // Revalues the full received quantity of batches that have no purchase line. A cost confirmed at
  // 55 instead of 50 on 20 units adds 100 to inventory against opening; a lower cost gives a
  // negative amount, which reverses both lines.
  TRY(b.db.each(
      "SELECT c.id, c.at, (c.new_cost - c.old_cost) * b.qty_received FROM batch_cost_changes c "
      "JOIN batches b ON b.id = c.batch_id "
      "WHERE c.reason = 'cost_confirmed' AND b.purchase_line_id IS NULL AND " +
          b.where("c.id", "cost_change"),
      [&](const Stmt& st) -> Status {
        Row r{st, "batch_cost_changes"};
        TRY(std::string at, r.text(1, "at"));
        ExpectedEntry& e =
            b.put("cost_change:" + std::to_string(r.id()), b.date_of(at), "تأكيد تكلفة بضاعة");
        e.debit(a.inventory, st.i64(2));
        e.credit(a.opening, st.i64(2));
        return {};
      }));
  if (b.sink) {
    TRY(stream_left_groups(b));
  }
  // The in-memory counterpart of stream_left_groups. With a sink the map is empty and the loop
  // does nothing.
  for (auto& [key, list] : b.groups) {
    const MovementGroup* earliest = &list.front();
    for (const auto& g : list)
      if (g.at < earliest->at) earliest = &g;
    ExpectedEntry& e = b.put("stock:" + key, b.date_of(earliest->at), group_memo(key));
    for (const auto& g : list) group_lines(a, e, g.kind, g.value);
  }
  b.groups.clear();
  // A run over listed sources sees only part of the inventory lines, so comparing their sum with
  // the whole stock would give a false difference.
  if (!b.scope.all) return {};
  std::int64_t booked = 0;
  if (b.sink) {
    // The last entry is still waiting at this point; it must go out first, or its inventory line
    // would be missing from the sum.
    b.keep(b.flush());
    booked = b.booked;
  }
  // Empty in streaming mode, where the sum comes from the entries already sent.
  for (const auto& [key, e] : b.out)
    if (auto it = e.lines.find(a.inventory); it != e.lines.end()) booked += it->second;
  TRY(std::int64_t actual, stock_value(b.db));
  ExpectedEntry v = valuation_entry(a.inventory, a.stock_variance, actual, booked);
  // put leaves the lines empty, so they are assigned through its reference. The valuation then
  // waits as the pending entry until the final flush in stream_expected_entries.
  if (b.sink) b.put(std::string(kValuationSource), v.date, v.memo).lines = std::move(v.lines);
  else b.out[std::string(kValuationSource)] = std::move(v);
  return {};
}

}  // namespace

std::string missing_system_account(std::string_view key) {
  return fmt::format("دليل الحسابات ناقصه حساب من حسابات البرنامج ({})، فالدفاتر مش هتتحدث. "
                     "رجّع نسخة احتياطية سليمة.",
                     key);
}

// Any method besides the four named ones goes to the exchange account. A key missing from the ids
// gives 0, which cannot happen in the entry builds here because resolve has already required all
// five keys.
std::int64_t method_account(const SystemIds& ids, std::string_view method) {
  std::string_view key = "exchange";
  if (method == "cash") key = "drawers";
  else if (method == "card") key = "bank";
  else if (method == "wallet") key = "wallet";
  else if (method == "credit") key = "receivables";
  auto it = ids.find(key);
  return it == ids.end() ? 0 : it->second;
}

// Only "drawer" means the drawers; every other source is paid from the treasury. A missing key
// gives 0.
std::int64_t cash_account(const SystemIds& ids, std::string_view source) {
  auto it = ids.find(source == "drawer" ? "drawers" : "treasury");
  return it == ids.end() ? 0 : it->second;
}

// The first mapping for the category wins if there are several.
std::int64_t expense_account(std::span<const ExpenseMapping> map, std::string_view category,
                             std::int64_t fallback) {
  for (const auto& m : map)
    if (m.category == category) return m.account_id;
  return fallback;
}

// Books what is needed to bring inventory to its actual value. With 10500 actual and 10200 booked,
// inventory gets 300 and stock_variance -300; when they agree the entry has no lines. It carries
// no date, as it belongs to no single document.
ExpectedEntry valuation_entry(std::int64_t inventory, std::int64_t stock_variance,
                              std::int64_t actual, std::int64_t booked) {
  ExpectedEntry v{std::nullopt, "فرق تقييم المخزون", {}};
  v.debit(inventory, actual - booked);
  v.credit(stock_variance, actual - booked);
  return v;
}

// Values remaining batches at cost and subtracts units owed to open deficits: 10 units at 50 with
// a deficit of 3 at 40 give 500 - 120 = 380. Each sum falls back to 0, because SQL's SUM over no
// rows is NULL and would make the whole result NULL.
Result<std::int64_t> stock_value(Db& db) {
  TRY(auto v, db.one<std::int64_t>(
                  "SELECT COALESCE((SELECT SUM(qty_remaining * cost_piasters) FROM batches "
                  "WHERE qty_remaining > 0), 0) - COALESCE((SELECT SUM(qty_open * "
                  "unit_cost_piasters) FROM stock_deficits WHERE qty_open > 0), 0)"));
  return v.value_or(0);
}

// Reads the single kept row and computes the value from the batches when that row does not exist
// yet, so a caller gets a figure before the first refill.
Result<std::int64_t> kept_stock_value(Db& db) {
  TRY(auto v, db.one<std::int64_t>("SELECT value FROM ledger_stock_value WHERE id = 1"));
  if (!v) return stock_value(db);
  return *v;
}

Status refill_kept_stock_total(Db& db) {
  TRY(std::int64_t v, stock_value(db));
  // The table holds its total in row 1 only; the conflict clause makes the first fill and every
  // later one the same statement.
  return db.exec("INSERT INTO ledger_stock_value (id, value) VALUES (1, ?1) "
                 "ON CONFLICT (id) DO UPDATE SET value = excluded.value",
                 v);
}

// Refreshes the kept values of the next `most` variants after id `after` and returns the last id
// covered, to be passed back as the next `after`. An empty result means the pass reached the end.
// With ids 1 to 250 and parts of 100, the calls return 100, then 200, then nothing.
Result<std::optional<std::int64_t>> refill_variant_stock_values(Db& db, std::int64_t after, std::int64_t most) {
  // The offset finds the last variant of the part. Raising `most` to at least 1 keeps the offset
  // from going negative.
  TRY(auto bound, db.one<std::int64_t>("SELECT id FROM variants WHERE id > ?1 ORDER BY id LIMIT 1 OFFSET ?2",
                                       after, std::max<std::int64_t>(most, 1) - 1));
  // With fewer variants left than asked for, the range is open upward and takes in all the rest.
  const std::int64_t upto = bound.value_or(std::numeric_limits<std::int64_t>::max());
  // The condition on the update leaves rows that already agree unwritten, and IS NOT compares
  // NULLs as values where <> would not. A variant whose batches are all used up keeps a row with
  // quantity 0.
  TRY(db.exec("INSERT INTO stock_variant_value (variant_id, qty, value) "
              "SELECT variant_id, SUM(qty_remaining), SUM(qty_remaining * cost_piasters) "
              "FROM batches WHERE variant_id > ?1 AND variant_id <= ?2 GROUP BY variant_id "
              "ON CONFLICT DO UPDATE SET qty = excluded.qty, value = excluded.value "
              "WHERE qty IS NOT excluded.qty OR value IS NOT excluded.value",
              after, upto));
  // The insert can only reach variants that have batches, so rows of variants with none left in
  // this range must be removed separately.
  TRY(db.exec("DELETE FROM stock_variant_value WHERE variant_id > ?1 AND variant_id <= ?2 AND variant_id "
              "NOT IN (SELECT variant_id FROM batches WHERE variant_id > ?1 AND variant_id <= ?2)",
              after, upto));
  return bound;
}

Status refill_kept_stock_value(Db& db) {
  TRY(refill_kept_stock_total(db));
  // Each variant's kept stock the valuation report reads, taken again too,
  // as one part of them all.
  TRY(refill_variant_stock_values(db, 0, std::numeric_limits<std::int64_t>::max()));
  return {};
}

// Builds a condition that matches the ids listed under one prefix. For "invoice" the cut starts at
// 7 + 2 = 9, which turns "invoice:42" into 42. The bounds end the prefix exactly:
// "opening_credit:5" falls outside the range for "opening" because the underscore sorts after the
// semicolon. When everything is in scope the condition is the constant 1.
std::string Scope::ids(std::string_view column, std::string_view prefix) const {
  if (all) return "1";
  return fmt::format(
      "{} IN (SELECT CAST(substr(source, {}) AS INTEGER) FROM {} "
      "WHERE source > '{}:' AND source < '{};')",
      column, prefix.size() + 2, list, prefix, prefix);
}

Result<ExpectedEntries> expected_entries(Db& db, time::Date today) {
  return expected_entries(db, today, Scope{});
}

namespace {

// The movement groups must be loaded before sales and purchasing, which take from them, and stock
// must stay last. A new family that takes groups or touches inventory belongs before stock_family.
// The first failing family ends the run.
Status every_family(Build& b, time::Date today) {
  Db& db = b.db;
  if (b.sink) {
    TRY(keep_groups(b));
  } else {
    TRY(read_groups(b));
  }
  TRY(sales_family(b));
  TRY(purchasing_family(b));
  TRY(AccountingSettings settings, load_accounting_settings(db));
  TRY(expenses_family(b, settings.expense_map));
  TRY(treasury_family(b));
  TRY(deposits_family(b));
  TRY(exchange_cash_family(b));
  TRY(shifts_family(b));
  TRY(staff_family(b));
  TRY(assets_family(b, today));
  TRY(openings_family(b));
  TRY(stock_family(b));
  return {};
}

}  // namespace

Result<ExpectedEntries> expected_entries(Db& db, time::Date today, const Scope& scope) {
  TRY(SystemIds ids, system_account_ids(db));
  TRY(Accounts acc, resolve(ids));
  Build b{db, scope, ids, acc, {}, {}, {}};
  TRY(every_family(b, today));
  // The move is written out because a member of a local object is not moved on return by itself,
  // and the entries would be copied.
  return std::move(b.out);
}

Status stream_expected_entries(Db& db, time::Date today, const EntrySink& sink) {
  TRY(SystemIds ids, system_account_ids(db));
  TRY(Accounts acc, resolve(ids));
  const Scope all;
  Build b{db, all, ids, acc, {}, {}, {}};
  // Setting the sink switches put, take and the loading of groups to streaming; it must be done
  // before every_family runs.
  b.sink = &sink;
  TRY(every_family(b, today));
  // Each entry is sent when the next one starts, so the last one needs this flush. A sink failure
  // does not stop the build: later entries are still handed over, and the first failure is what
  // the caller gets. If a family itself fails, the function returns above and the waiting entry is
  // not sent.
  b.keep(b.flush());
  return b.failed;
}

}  // namespace tarvo::ledger
