-- Version 34: the cash flow's kept totals. Each month's cash moved by the
-- entries a source key classes alone (every automatic entry but the
-- treasury's moves, whose line follows the move's kind): by the source's
-- kind, the net change of the cash accounts (treasury, drawers, bank,
-- wallet) and how many entries changed it at all, as the statement lists a
-- kind with such an entry even when their changes cancel. The triggers that
-- keep it live in speed.sql.
CREATE TABLE cash_flow_month_totals (
  month TEXT NOT NULL,
  prefix TEXT NOT NULL,
  net INTEGER NOT NULL,
  moved INTEGER NOT NULL,
  PRIMARY KEY (month, prefix)
) STRICT, WITHOUT ROWID;
INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
  SELECT month, prefix, SUM(net), SUM(net <> 0) FROM (
    SELECT substr(e.date, 1, 7) AS month,
           substr(e.source, 1, instr(e.source || ':', ':') - 1) AS prefix,
           SUM(l.debit - l.credit) AS net
    FROM journal_entries e JOIN journal_lines l ON l.entry_id = e.id
    WHERE e.status = 'posted' AND e.source IS NOT NULL
      AND l.account_id IN (SELECT id FROM accounts WHERE system_key IN ('treasury', 'drawers', 'bank', 'wallet'))
    GROUP BY e.id)
  WHERE prefix <> 'treasury' GROUP BY month, prefix;
