// Rules of the customer form and the opening-balance card that do not need
// a screen: where a searched text goes, the limit sent, the directions.
import { t } from '../i18n';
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
