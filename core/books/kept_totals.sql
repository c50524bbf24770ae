-- The books' kept totals, kept by triggers on every write of what they sum:
-- posted amounts per account and month (the statements, the chart's
-- balances and the ledger sync: core/books/ledger.cpp, sync.cpp), the
-- stock's value at cost (the posting rules' inventory valuation,
-- core/books/rules.cpp), the journal's entries counted per month (the
-- journal page, ledger.cpp) and the cash flow's month totals
-- (core/books/cash_flow.cpp); with them each journal line's copy of its
-- entry's date, which the account ledger and the cash flow read lines by.
-- Runs at every open, after the migrations and in the order cmake/embed.cmake
-- lists, all in one transaction; every statement must be idempotent.

-- Posted debits and credits per account and month ("YYYY-MM"), split by
-- whether the entry carries a source, kept by triggers on every write of
-- the journal: statements add months instead of lines, and the inventory
-- valuation reads what the sourced entries booked. Filled once from the
-- journal when the table is new.
CREATE TABLE IF NOT EXISTS ledger_month_totals (
  account_id INTEGER NOT NULL,
  month TEXT NOT NULL,
  sourced INTEGER NOT NULL,
  debit INTEGER NOT NULL,
  credit INTEGER NOT NULL,
  PRIMARY KEY (account_id, month, sourced)
) WITHOUT ROWID, STRICT;
CREATE TABLE IF NOT EXISTS ledger_month_totals_ready (id INTEGER PRIMARY KEY CHECK (id = 1)) STRICT;
-- The gate leads the join: once the totals are ready it has no row and the
-- journal is never read (a NOT EXISTS in the WHERE was tested on every line,
-- walking years of them at every start).
INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
  SELECT l.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, SUM(l.debit), SUM(l.credit)
  FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM ledger_month_totals_ready)) AS gate
  CROSS JOIN journal_lines l JOIN journal_entries e ON e.id = l.entry_id
  WHERE e.status = 'posted'
  GROUP BY 1, 2, 3;
INSERT OR IGNORE INTO ledger_month_totals_ready (id) VALUES (1);
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_insert AFTER INSERT ON journal_lines BEGIN
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT NEW.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, NEW.debit, NEW.credit
    FROM journal_entries e WHERE e.id = NEW.entry_id AND e.status = 'posted'
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;
-- A line deleted with its entry finds the entry gone: the entry's own
-- trigger took its lines out before.
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_delete AFTER DELETE ON journal_lines BEGIN
  UPDATE ledger_month_totals SET debit = debit - OLD.debit, credit = credit - OLD.credit
    WHERE (account_id, month, sourced) IN (SELECT OLD.account_id, substr(e.date, 1, 7), e.source IS NOT NULL
      FROM journal_entries e WHERE e.id = OLD.entry_id AND e.status = 'posted');
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_line_update AFTER UPDATE OF entry_id, account_id, debit, credit ON journal_lines BEGIN
  UPDATE ledger_month_totals SET debit = debit - OLD.debit, credit = credit - OLD.credit
    WHERE (account_id, month, sourced) IN (SELECT OLD.account_id, substr(e.date, 1, 7), e.source IS NOT NULL
      FROM journal_entries e WHERE e.id = OLD.entry_id AND e.status = 'posted');
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT NEW.account_id, substr(e.date, 1, 7), e.source IS NOT NULL, NEW.debit, NEW.credit
    FROM journal_entries e WHERE e.id = NEW.entry_id AND e.status = 'posted'
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_entry_delete BEFORE DELETE ON journal_entries WHEN OLD.status = 'posted' BEGIN
  UPDATE ledger_month_totals SET debit = ledger_month_totals.debit - t.d, credit = ledger_month_totals.credit - t.c
    FROM (SELECT account_id, SUM(debit) AS d, SUM(credit) AS c FROM journal_lines
          WHERE entry_id = OLD.id GROUP BY account_id) AS t
    WHERE ledger_month_totals.account_id = t.account_id AND ledger_month_totals.month = substr(OLD.date, 1, 7)
      AND ledger_month_totals.sourced = (OLD.source IS NOT NULL);
END;
CREATE TRIGGER IF NOT EXISTS ledger_month_totals_entry_update AFTER UPDATE OF status, date, source ON journal_entries
  WHEN OLD.status = 'posted' OR NEW.status = 'posted' BEGIN
  UPDATE ledger_month_totals SET debit = ledger_month_totals.debit - t.d, credit = ledger_month_totals.credit - t.c
    FROM (SELECT account_id, SUM(debit) AS d, SUM(credit) AS c FROM journal_lines
          WHERE entry_id = OLD.id AND OLD.status = 'posted' GROUP BY account_id) AS t
    WHERE ledger_month_totals.account_id = t.account_id AND ledger_month_totals.month = substr(OLD.date, 1, 7)
      AND ledger_month_totals.sourced = (OLD.source IS NOT NULL);
  INSERT INTO ledger_month_totals (account_id, month, sourced, debit, credit)
    SELECT account_id, substr(NEW.date, 1, 7), NEW.source IS NOT NULL, SUM(debit), SUM(credit)
    FROM journal_lines WHERE entry_id = NEW.id AND NEW.status = 'posted' GROUP BY account_id
    ON CONFLICT DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit;
END;

-- The stock's value at cost as the inventory valuation reads it: what the
-- batches hold less the open deficits, kept by triggers on every write of
-- either, so the incremental ledger sync reads one row instead of every
-- batch. Filled once from the tables when the table is new.
CREATE TABLE IF NOT EXISTS ledger_stock_value (id INTEGER PRIMARY KEY CHECK (id = 1), value INTEGER NOT NULL) STRICT;
INSERT INTO ledger_stock_value (id, value)
  SELECT 1, COALESCE((SELECT SUM(qty_remaining * cost_piasters) FROM batches), 0)
          - COALESCE((SELECT SUM(qty_open * unit_cost_piasters) FROM stock_deficits), 0)
  WHERE NOT EXISTS (SELECT 1 FROM ledger_stock_value);
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_insert AFTER INSERT ON batches BEGIN
  UPDATE ledger_stock_value SET value = value + NEW.qty_remaining * NEW.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_update AFTER UPDATE OF qty_remaining, cost_piasters ON batches BEGIN
  UPDATE ledger_stock_value SET value = value + NEW.qty_remaining * NEW.cost_piasters
    - OLD.qty_remaining * OLD.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_batch_delete AFTER DELETE ON batches BEGIN
  UPDATE ledger_stock_value SET value = value - OLD.qty_remaining * OLD.cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_insert AFTER INSERT ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value - NEW.qty_open * NEW.unit_cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_update AFTER UPDATE OF qty_open, unit_cost_piasters ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value - NEW.qty_open * NEW.unit_cost_piasters
    + OLD.qty_open * OLD.unit_cost_piasters WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS ledger_stock_value_deficit_delete AFTER DELETE ON stock_deficits BEGIN
  UPDATE ledger_stock_value SET value = value + OLD.qty_open * OLD.unit_cost_piasters WHERE id = 1;
END;

-- A journal line takes its entry's date: the writer sets it, a line written
-- without one (by hand, a fixture) gets it here, and a changed entry date
-- reaches its lines.
CREATE TRIGGER IF NOT EXISTS journal_lines_date_insert AFTER INSERT ON journal_lines
  WHEN NEW.date IS NULL BEGIN
  UPDATE journal_lines SET date = (SELECT e.date FROM journal_entries e WHERE e.id = NEW.entry_id)
    WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS journal_lines_date_entry_update AFTER UPDATE OF date ON journal_entries
  WHEN OLD.date IS NOT NEW.date BEGIN
  UPDATE journal_lines SET date = NEW.date WHERE entry_id = NEW.id;
END;

-- The journal's month counts of version 40, kept on every write of an
-- entry's date, status or kind.
CREATE TRIGGER IF NOT EXISTS journal_month_counts_insert AFTER INSERT ON journal_entries BEGIN
  INSERT INTO journal_month_counts (month, status, kind, n) VALUES (substr(NEW.date, 1, 7), NEW.status, NEW.kind, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS journal_month_counts_delete AFTER DELETE ON journal_entries BEGIN
  UPDATE journal_month_counts SET n = n - 1
    WHERE month = substr(OLD.date, 1, 7) AND status = OLD.status AND kind = OLD.kind;
END;
CREATE TRIGGER IF NOT EXISTS journal_month_counts_update AFTER UPDATE OF date, status, kind ON journal_entries
  WHEN substr(OLD.date, 1, 7) IS NOT substr(NEW.date, 1, 7) OR OLD.status IS NOT NEW.status OR OLD.kind IS NOT NEW.kind BEGIN
  UPDATE journal_month_counts SET n = n - 1
    WHERE month = substr(OLD.date, 1, 7) AND status = OLD.status AND kind = OLD.kind;
  INSERT INTO journal_month_counts (month, status, kind, n) VALUES (substr(NEW.date, 1, 7), NEW.status, NEW.kind, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

-- The cash flow's month totals of version 34. A line's trigger finds its
-- entry's cash change after the write (from the entry's lines alone: the
-- cross join keeps the planner off the cash account's lines of every entry)
-- and, less the line's part, before it: an entry counts as moving cash while
-- its change is not nothing. An entry that leaves or joins the classed ones
-- (posted, its date or source changed) takes its whole change along; one
-- deleted gives it back before its lines go, so theirs find no entry.
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_insert AFTER INSERT ON journal_lines
  WHEN NEW.debit <> NEW.credit AND EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT NEW.debit - NEW.credit AS v) AS x) AS d
    WHERE e.id = NEW.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_delete AFTER DELETE ON journal_lines
  WHEN OLD.debit <> OLD.credit AND EXISTS (SELECT 1 FROM accounts WHERE id = OLD.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT OLD.credit - OLD.debit AS v) AS x) AS d
    WHERE e.id = OLD.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_line_update AFTER UPDATE OF entry_id, account_id, debit, credit ON journal_lines BEGIN
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT (CASE WHEN NEW.entry_id = OLD.entry_id THEN CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN NEW.debit - NEW.credit ELSE 0 END ELSE 0 END) - (CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = OLD.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN OLD.debit - OLD.credit ELSE 0 END) AS v) AS x) AS d
    WHERE e.id = OLD.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(e.date, 1, 7), substr(e.source, 1, instr(e.source || ':', ':') - 1), d.v, (d.n <> 0) - (d.n - d.v <> 0)
    FROM journal_entries e, (SELECT x.v AS v, (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.entry_id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n
      FROM (SELECT CASE WHEN NEW.entry_id <> OLD.entry_id THEN CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE id = NEW.account_id AND system_key IN ('treasury', 'drawers', 'bank', 'wallet')) THEN NEW.debit - NEW.credit ELSE 0 END ELSE 0 END AS v) AS x) AS d
    WHERE e.id = NEW.entry_id AND d.v <> 0 AND e.status = 'posted' AND e.source IS NOT NULL AND substr(e.source, 1, instr(e.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_entry_update AFTER UPDATE OF status, date, source ON journal_entries
  WHEN OLD.status = 'posted' OR NEW.status = 'posted' BEGIN
  UPDATE cash_flow_month_totals SET net = net - t.n, moved = moved - (t.n <> 0)
    FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE month = substr(OLD.date, 1, 7) AND prefix = substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) AND OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury';
  INSERT INTO cash_flow_month_totals (month, prefix, net, moved)
    SELECT substr(NEW.date, 1, 7), substr(NEW.source, 1, instr(NEW.source || ':', ':') - 1), t.n, 1 FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = NEW.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE t.n <> 0 AND NEW.status = 'posted' AND NEW.source IS NOT NULL AND substr(NEW.source, 1, instr(NEW.source || ':', ':') - 1) <> 'treasury'
    ON CONFLICT DO UPDATE SET net = net + excluded.net, moved = moved + excluded.moved;
END;
CREATE TRIGGER IF NOT EXISTS cash_flow_totals_entry_delete BEFORE DELETE ON journal_entries
  WHEN OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury' BEGIN
  UPDATE cash_flow_month_totals SET net = net - t.n, moved = moved - (t.n <> 0)
    FROM (SELECT (SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM journal_lines l CROSS JOIN accounts a ON a.id = l.account_id WHERE l.entry_id = OLD.id AND a.system_key IN ('treasury', 'drawers', 'bank', 'wallet')) AS n) AS t
    WHERE month = substr(OLD.date, 1, 7) AND prefix = substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) AND OLD.status = 'posted' AND OLD.source IS NOT NULL AND substr(OLD.source, 1, instr(OLD.source || ':', ':') - 1) <> 'treasury';
END;
