#include "core/sales/cost_fixes.h"

#include <string>
#include <string_view>

namespace tarvo::reports {

namespace {

// Per corrected line its two parts apart, no invoice read: the deficit
// fills, which count for sale lines only (the caller knows the kind), and
// the cost changes, which count for any line. The deficit part is driven
// from the fills (few), the cost-change part from the changed batches, so
// the cost follows the corrections, not the sales; CROSS JOIN holds the
// planner to that order (left free, it walks every line stock row in line
// order to save the GROUP BY its sort).
#define TARVO_LINE_COST_FIX_PARTS \
  "(SELECT line_id, SUM(deficit_fix) AS deficit_fix, SUM(batch_fix) AS batch_fix FROM ( " \
  "SELECT s.line_id AS line_id, f.qty * (b.cost_piasters - d.unit_cost_piasters) AS deficit_fix, " \
  "0 AS batch_fix " \
  "FROM deficit_fills f " \
  "CROSS JOIN stock_deficits d ON d.id = f.deficit_id " \
  "CROSS JOIN batches b ON b.id = f.batch_id " \
  "CROSS JOIN invoice_line_stock s INDEXED BY invoice_line_stock_deficit_line ON s.deficit_id = d.id " \
  "WHERE s.deficit_id IS NOT NULL " \
  "UNION ALL " \
  "SELECT s.line_id, 0, s.qty * (b.cost_piasters - s.unit_cost_piasters) " \
  "FROM invoice_line_stock s " \
  "JOIN batches b ON b.id = s.batch_id " \
  "WHERE s.batch_id IN (SELECT batch_id FROM batch_cost_changes)) " \
  "GROUP BY line_id)"

#define TARVO_INVOICE_COST_FIX \
  "SELECT invoice_id, SUM(fix) AS fix FROM ( " \
  "SELECT sl.invoice_id AS invoice_id, a.fix AS fix FROM ( " \
  "SELECT s.line_id AS line_id, SUM(f.qty * (b.cost_piasters - d.unit_cost_piasters)) AS fix " \
  "FROM deficit_fills f " \
  "CROSS JOIN stock_deficits d ON d.id = f.deficit_id " \
  "CROSS JOIN batches b ON b.id = f.batch_id " \
  "CROSS JOIN invoice_line_stock s INDEXED BY invoice_line_stock_deficit_line ON s.deficit_id = d.id " \
  "WHERE s.deficit_id IS NOT NULL " \
  "GROUP BY s.line_id) a " \
  "CROSS JOIN invoice_lines sl ON sl.id = a.line_id " \
  "CROSS JOIN invoices si ON si.id = sl.invoice_id " \
  "WHERE si.kind = 'sale' " \
  "UNION ALL " \
  "SELECT l.invoice_id, c.fix FROM ( " \
  "SELECT s.line_id AS line_id, SUM(s.qty * (b.cost_piasters - s.unit_cost_piasters)) AS fix " \
  "FROM invoice_line_stock s " \
  "JOIN batches b ON b.id = s.batch_id " \
  "WHERE s.batch_id IN (SELECT batch_id FROM batch_cost_changes) " \
  "GROUP BY s.line_id) c " \
  "CROSS JOIN invoice_lines l ON l.id = c.line_id) " \
  "GROUP BY invoice_id"

constexpr std::string_view kCostFixes = TARVO_INVOICE_COST_FIX;

// The per-invoice form of the two corrections, from the chosen invoices'
// lines; {0} is the condition on the invoices' id. Each line's stock rows
// are found by the line and tested against the changed batches: left free,
// the planner probed the stock rows once for every changed batch of the
// shop per line (800 ms for a books part of 200 invoices beside 500
// changed batches).
constexpr std::string_view kChosenFixes =
    "SELECT invoice_id, SUM(fix) FROM ("
    "SELECT sl.invoice_id AS invoice_id, SUM(f.qty * (b.cost_piasters - d.unit_cost_piasters)) AS fix "
    "FROM (SELECT id, invoice_id FROM invoice_lines WHERE invoice_id IN (SELECT id FROM invoices "
    "WHERE kind = 'sale' AND ({0}))) sl "
    "CROSS JOIN invoice_line_stock s ON s.line_id = sl.id "
    "JOIN stock_deficits d ON d.id = s.deficit_id "
    "JOIN deficit_fills f ON f.deficit_id = d.id "
    "JOIN batches b ON b.id = f.batch_id "
    "WHERE s.deficit_id IS NOT NULL GROUP BY sl.invoice_id "
    "UNION ALL "
    "SELECT sl.invoice_id, SUM(s.qty * (b.cost_piasters - s.unit_cost_piasters)) "
    "FROM (SELECT id, invoice_id FROM invoice_lines WHERE invoice_id IN (SELECT id FROM invoices "
    "WHERE {0})) sl "
    "CROSS JOIN invoice_line_stock s INDEXED BY invoice_line_stock_line ON s.line_id = sl.id "
    "CROSS JOIN batches b ON b.id = s.batch_id "
    "WHERE s.batch_id IN (SELECT batch_id FROM batch_cost_changes) GROUP BY sl.invoice_id) "
    "GROUP BY invoice_id";

}  // namespace

const std::string_view kInvoiceCostFixSql = TARVO_INVOICE_COST_FIX;
const std::string_view kLineCostFixPartsSql = TARVO_LINE_COST_FIX_PARTS;

Result<CostFixes> cost_fixes_by_invoice(Db& db) {
  CostFixes fixes;
  TRY(db.each(kCostFixes, [&](const Stmt& st) { fixes[st.i64(0)] = st.i64(1); }));
  return fixes;
}

Result<CostFixes> cost_fixes_of_invoices(Db& db, std::string_view invoice_condition) {
  std::string sql(kChosenFixes);
  for (std::size_t at; (at = sql.find("{0}")) != std::string::npos;)
    sql.replace(at, 3, invoice_condition);
  CostFixes fixes;
  TRY(db.each(sql, [&](const Stmt& st) { fixes[st.i64(0)] = st.i64(1); }));
  return fixes;
}

}  // namespace tarvo::reports
