// Rules of the payment dialog kept apart from React: what the cash part of a
// payment will be under the shop's cash rounding, the change, the quick cash
// amounts and the body sent. The server checks every amount again.
import { formatPlainMoney, parseMoney } from '../ui/format';

export type CashRounding = 'none' | 'quarter' | 'half' | 'pound';

export function roundingStep(setting: string | null | undefined): number {
  switch (setting) {
    case 'quarter':
      return 25;
    case 'half':
      return 50;
    case 'pound':
      return 100;
    default:
      return 0;
  }
}

// Half away from zero to a multiple of step.
export function roundCash(amount: number, step: number): number {
  if (step <= 0) return amount;
  const q = Math.trunc(amount / step);
  const r = amount - q * step;
  if (2 * Math.abs(r) >= step) return (q + Math.sign(amount)) * step;
  return q * step;
}

export type PayMode = 'cash' | 'card' | 'wallet' | 'credit' | 'split';

export interface PayInvoice {
  total: number;
  exchange_credit: number;
  deposit: number;
  customer_id: number | null;
}

// What the customer still owes: the deposit and an exchange credit are paid.
export function payDue(inv: PayInvoice): number {
  return Math.max(0, inv.total - inv.exchange_credit - inv.deposit);
}

export interface SplitTexts {
  card: string;
  wallet: string;
  credit: string;
}

export type NonCashMethod = keyof SplitTexts;
export const NON_CASH: NonCashMethod[] = ['card', 'wallet', 'credit'];

// The non-cash texts a mode stands for: "all by card" is the whole due in
// plain form, a split is what was typed; credit needs a customer account.
export function nonCashTexts(mode: PayMode, typed: SplitTexts, inv: PayInvoice): SplitTexts {
  const due = formatPlainMoney(payDue(inv));
  const account = inv.customer_id !== null;
  const pick = (m: NonCashMethod): string => {
    if (m === 'credit' && !account) return '';
    if (mode === m) return due;
    if (mode === 'split') return typed[m];
    return '';
  };
  return { card: pick('card'), wallet: pick('wallet'), credit: pick('credit') };
}

export interface CashView {
  due: number; // what is owed in all
  other: number; // card, wallet and credit together
  exact: number; // the cash part before rounding
  cash: number; // the cash part the drawer takes
  rounding: number; // cash − exact
  tendered: number | null; // null when the typed text is not an amount
  change: number | null; // null when the tendered cash is missing or too little
  overpaid: boolean;
}

export function cashDue(inv: PayInvoice, texts: SplitTexts, step: number, tenderedText: string): CashView {
  const due = payDue(inv);
  const other = NON_CASH.reduce((sum, m) => sum + (parseMoney(texts[m]) ?? 0), 0);
  const exact = Math.max(0, due - other);
  const cash = exact > 0 ? roundCash(exact, step) : 0;
  const tendered = tenderedText.trim() === '' ? cash : parseMoney(tenderedText);
  const change = tendered === null || tendered < cash ? null : tendered - cash;
  return { due, other, exact, cash, rounding: cash - exact, tendered, change, overpaid: other > due };
}

export interface PayBody {
  payments: { method: NonCashMethod; amount: string }[];
  cash_tendered: string;
}

// Cash is never listed: the server takes the rest as cash. sent[i] names the
// dialog field behind "payments.{i}" errors.
export function payBody(texts: SplitTexts, cash: number, tenderedText: string): { body: PayBody; sent: NonCashMethod[] } {
  const sent = NON_CASH.filter((m) => texts[m].trim() !== '');
  return {
    body: {
      payments: sent.map((m) => ({ method: m, amount: texts[m] })),
      cash_tendered: cash > 0 ? tenderedText : '',
    },
    sent,
  };
}

// Maps a server field name to the dialog's own field.
export function payField(field: string, sent: NonCashMethod[]): NonCashMethod | 'cash_tendered' | null {
  if (field === 'cash_tendered') return 'cash_tendered';
  const m = /^payments\.(\d+)\./.exec(field);
  if (m) return sent[Number(m[1])] ?? null;
  return null;
}

const QUICK_STEPS = [5000, 10000, 20000, 50000, 100000];

// The exact cash, then round notes above it, four amounts at most.
export function quickCashAmounts(due: number): number[] {
  if (due <= 0) return [];
  const out = [due];
  for (const step of QUICK_STEPS) {
    if (out.length >= 4) break;
    const up = Math.ceil(due / step) * step;
    if (!out.includes(up)) out.push(up);
  }
  return out;
}
