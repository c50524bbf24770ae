// Rules of the journal screens: the list query, the manual entry's lines and
// its balance indicator.
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { formatMoneyWithCurrency, formatPlainMoney, parseMoney } from '../ui/format';
import type { EntryKind, EntryStatus } from '../ui/accountingLogic';

export type JournalFilter = '' | 'auto' | 'manual' | 'draft';

export interface JournalRow {
  id: number;
  number: number | string;
  date: string;
  memo: string;
  source: string | null;
  kind: EntryKind;
  total: number;
  status: EntryStatus;
  reversed_by: number | null;
}

export interface JournalEntry extends JournalRow {
  reverses_id: number | null;
}

export interface JournalLine {
  id: number;
  account_id: number;
  account_code: string;
  account_name: string;
  memo: string;
  debit: number;
  credit: number;
  cost_center_id: number | null;
}

export interface EntryDetail {
  entry: JournalEntry;
  lines: JournalLine[];
  created_by_name: string;
  created_at: string;
}

export function journalPath(p: { from: string; to: string; filter: JournalFilter; q: string; page: number }): string {
  return `/api/accounting/journal${buildQuery({ from: p.from, to: p.to, filter: p.filter, q: p.q.trim(), page: p.page })}`;
}

export interface ManualLine {
  account_id: number | null;
  debit: string;
  credit: string;
  memo: string;
  cost_center_id: number | null;
}

export const emptyLine = (): ManualLine => ({ account_id: null, debit: '', credit: '', memo: '', cost_center_id: null });

// Typing one side empties the other.
export function typeAmount(line: ManualLine, side: 'debit' | 'credit', text: string): ManualLine {
  const other = side === 'debit' ? 'credit' : 'debit';
  return { ...line, [side]: text, ...(text !== '' ? { [other]: '' } : {}) };
}

export function linesFromEntry(lines: JournalLine[]): ManualLine[] {
  return lines.map((l) => ({
    account_id: l.account_id,
    debit: l.debit > 0 ? formatPlainMoney(l.debit) : '',
    credit: l.credit > 0 ? formatPlainMoney(l.credit) : '',
    memo: l.memo,
    cost_center_id: l.cost_center_id,
  }));
}

// The totals of the typed lines (a text that does not parse counts 0) and
// what the indicator says about them.
export function balanceIndicator(lines: ManualLine[]): { debit: number; credit: number; balanced: boolean; text: string } {
  const sum = (side: 'debit' | 'credit') => lines.reduce((s, l) => s + (parseMoney(l[side]) ?? 0), 0);
  const debit = sum('debit');
  const credit = sum('credit');
  const balanced = debit === credit && debit > 0;
  return { debit, credit, balanced, text: balanced ? t('manual.balanced') : t('manual.difference', { amount: formatMoneyWithCurrency(Math.abs(debit - credit)) }) };
}

// The sums of an entry's lines, added up on the page.
export function lineTotals(lines: JournalLine[]): { debit: number; credit: number } {
  return lines.reduce((s, l) => ({ debit: s.debit + l.debit, credit: s.credit + l.credit }), { debit: 0, credit: 0 });
}
