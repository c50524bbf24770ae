// Rules of the customer form and the opening-balance card that do not need
// a screen: where a searched text goes, the limit sent, the directions.
import { t, type TextKey } from '../i18n';
import type { Tone } from '../ui/format';
import { formatMoneyWithCurrency, formatPlainMoney, normaliseDigits } from '../ui/format';

export type PriceTier = 'retail' | 'half_wholesale' | 'wholesale';
export const TIERS: PriceTier[] = ['retail', 'half_wholesale', 'wholesale'];

export interface Customer {
  id: number;
  name: string;
  phone: string;
  credit_limit: number | null;
  note: string;
  price_tier: PriceTier;
  balance: number;
}

export interface CustomerInput {
  name: string;
  phone: string;
  credit_limit: string;
  note: string;
  price_tier: PriceTier;
}

// A text typed in a search fills the phone when it looks like one (digits of
// any script with spaces and + ( ) -), else the name.
export function looksLikePhone(text: string): boolean {
  const s = normaliseDigits(text).trim();
  return s !== '' && /[0-9]/.test(s) && /^[0-9 +()\-]+$/.test(s);
}

export function startFromText(text: string | undefined): { name: string; phone: string } {
  const s = (text ?? '').trim();
  if (s === '') return { name: '', phone: '' };
  return looksLikePhone(s) ? { name: '', phone: s } : { name: s, phone: '' };
}

export function limitText(limit: number | null | undefined): string {
  return limit === null || limit === undefined ? '' : formatPlainMoney(limit);
}

// The limit field's first text: the customer's, or for a new customer the
// shop's default limit.
export function initialLimit(customer: Customer | null, defaultLimit: number | null): string {
  return customer ? limitText(customer.credit_limit) : limitText(defaultLimit);
}

// What a user without the right to set limits is told instead of the field.
export function limitLine(customer: Customer | null, defaultLimit: number | null): string {
  if (customer) return t('customerForm.limitByOwner');
  if (defaultLimit === null) return t('customerForm.newNoLimit');
  return t('customerForm.newDefaultLimit', { amount: formatMoneyWithCurrency(defaultLimit) });
}

// The limit sent by a user who may not set one keeps what is there.
export function sentLimit(canSet: boolean, typed: string, customer: Customer | null): string {
  if (canSet) return typed;
  return customer ? limitText(customer.credit_limit) : '';
}

export type Party = 'customer' | 'supplier';
export type Direction = 'owes_us' | 'we_owe';

// The party's usual direction first: a customer owes the shop, the shop owes
// a supplier.
export function directions(party: Party): Direction[] {
  return party === 'customer' ? ['owes_us', 'we_owe'] : ['we_owe', 'owes_us'];
}

export function directionLabel(party: Party, d: Direction): string {
  return t(`opening.${party}.${d}`);
}

export function directionTone(party: Party, d: Direction): 'warning' | 'success' {
  return directions(party)[0] === d ? 'warning' : 'success';
}

// A customer's balance by sign: positive, the customer owes the shop; the
// supplier screens read the opposite sign.
export function customerBalanceBadge(balance: number): { tone: Tone; word: string; amount: number | null } {
  if (balance > 0) return { tone: 'warning', word: t('customers.balance.owes'), amount: balance };
  if (balance < 0) return { tone: 'success', word: t('customers.balance.owed'), amount: -balance };
  return { tone: 'neutral', word: t('customers.balance.settled'), amount: null };
}

// What is left of the credit limit, never below 0; null without a limit.
export function availableCredit(limit: number | null, balance: number): number | null {
  return limit === null ? null : Math.max(0, limit - balance);
}

export function ageTone(days: number): Tone {
  return days > 60 ? 'danger' : days > 30 ? 'warning' : 'neutral';
}

export interface Allocation {
  invoice_id: number | null;
  opening_id: number | null;
  number: number | null;
  amount: number;
}

// The name of an open debt that is no invoice: a dunning late fee is named
// as everywhere else, any other entry is an old balance.
export function balanceEntryWord(kind: string | null | undefined): string {
  return kind === 'late_fee' ? t('statement.lateFee') : t('customerPage.oldBalance');
}

// The banner after a payment: what it paid off, oldest first.
export function paymentDoneText(p: { amount: number; balance_after: number; allocations: Allocation[] }): string {
  let s = t('customerPage.paid', { amount: formatMoneyWithCurrency(p.amount), balance: formatMoneyWithCurrency(p.balance_after) });
  if (p.allocations.length > 0) {
    const list = p.allocations
      .map((a) => `${a.invoice_id != null && a.number != null ? String(a.number) : t('customerPage.oldBalance')} (${formatMoneyWithCurrency(a.amount)})`)
      .join('، ');
    s += ` ${t('customerPage.paidInvoices')}: ${list}`;
  }
  return s;
}

export interface StatementEntry {
  at: string;
  kind: string;
  number: number | null;
  note: string;
  method: string | null;
  invoice_id: number | null;
  debit: number;
  credit: number;
  balance: number;
}

const PAY_WORD: Record<string, string> = { cash: 'statement.method.cash', card: 'statement.method.card', wallet: 'statement.method.wallet' };

export function statementText(e: Pick<StatementEntry, 'kind' | 'number' | 'note' | 'method'>): string {
  const number = e.number ?? 0;
  const note = e.note.trim();
  switch (e.kind) {
    case 'sale':
      return t('statement.sale', { number });
    case 'return':
      return t('statement.return', { number });
    case 'opening':
      return t('statement.opening') + (note ? ` — ${note}` : '');
    case 'opening_credit':
      return t('statement.openingCredit') + (note ? ` — ${note}` : '');
    case 'late_fee':
      return note || t('statement.lateFee');
    case 'payout':
      return [t('statement.payout', { number }), note].filter((x) => x !== '').join(' — ');
    default:
      return t('statement.payment', { method: t((PAY_WORD[e.method ?? 'cash'] ?? PAY_WORD.cash) as TextKey) });
  }
}

// The opening row shows with a from date or a non-zero opening.
export function showsOpening(s: { from: string | null; opening: number }): boolean {
  return s.from !== null || s.opening !== 0;
}

export function closingWords(closing: number): string {
  return closing < 0 ? t('statement.closingOwed') : t('statement.closingOwes');
}
