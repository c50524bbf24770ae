// Rules of the statement sheets that the page adds itself.
import { t, type TextKey } from '../i18n';
export interface TrialRow {
  account_id: number;
  code: string;
  name: string;
  opening: number;
  debit: number;
  credit: number;
  closing: number;
}

export interface TrialBalance {
  from: string;
  to: string;
  rows: TrialRow[];
  total_debit: number;
  total_credit: number;
  closing_debit: number;
  closing_credit: number;
}

// A signed amount (debit minus credit) in its column: positive to the debit
// side, negative negated to the credit side, 0 in neither.
export function splitSigned(amount: number): { debit: number; credit: number } {
  if (amount > 0) return { debit: amount, credit: 0 };
  return amount < 0 ? { debit: 0, credit: -amount } : { debit: 0, credit: 0 };
}

export function trialBalanced(t: Pick<TrialBalance, 'total_debit' | 'total_credit' | 'closing_debit' | 'closing_credit'>): boolean {
  return t.total_debit === t.total_credit && t.closing_debit === t.closing_credit;
}

export interface CashFlow {
  from: string;
  to: string;
  opening: number;
  sections: { key: string; lines: { label: string; amount: number }[]; total: number }[];
  net_change: number;
  closing: number;
}

const SECTIONS = ['operating', 'investing', 'financing'];

// The word of a cash-flow section; a key the page does not know shows as sent.
export function cashSectionWord(key: string): string {
  return SECTIONS.includes(key) ? t(`cashflow.section.${key}` as TextKey) : key;
}
