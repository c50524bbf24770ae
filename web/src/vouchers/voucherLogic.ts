// Words and queries of the vouchers screens.
import { buildQuery } from '../api/client';
import { t, type TextKey } from '../i18n';
import type { Party } from '../ui/balances';

export type VoucherKind = 'receipt' | 'payment';
export type VoucherSource = 'drawer' | 'treasury';

export interface VoucherRow {
  id: number;
  kind: VoucherKind;
  number: number | string;
  created_at: string;
  party: Party;
  party_name: string;
  purchase_number: number | string | null;
  note: string;
  amount: number;
  source: VoucherSource;
  user_name: string;
}

export interface Voucher extends VoucherRow {
  party_phone: string;
  method: string | null;
  balance_now: number;
}

export interface VoucherFilter {
  kind: '' | VoucherKind;
  party: '' | Party;
  q: string;
  page: number;
}

export function vouchersPath(f: VoucherFilter): string {
  return `/api/vouchers${buildQuery({ kind: f.kind, party: f.party, q: f.q.trim(), page: f.page })}`;
}

export const kindWord = (k: VoucherKind) => t(`vouchers.kind.${k}` as TextKey);
export const partyWord = (p: Party) => t(`vouchers.party.${p}` as TextKey);
export const sourceWord = (s: VoucherSource) => t(`vouchers.source.${s}` as TextKey);

const METHODS = ['cash', 'card', 'wallet'];
export function methodWord(m: string): string {
  return METHODS.includes(m) ? t(`vouchers.method.${m}` as TextKey) : m;
}

export function voucherTitle(kind: VoucherKind, number: number | string): string {
  return t(kind === 'receipt' ? 'vouchers.titleReceipt' : 'vouchers.titlePayment', { number });
}

export function purchaseNote(purchaseNumber: number | string | null): string {
  return purchaseNumber === null || purchaseNumber === undefined ? '' : t('vouchers.purchaseNote', { purchase_number: purchaseNumber });
}

// The "لمين" line under the name: the party word, the purchase note, the note.
export function partyLine(v: Pick<VoucherRow, 'party' | 'purchase_number' | 'note'>): string {
  return [partyWord(v.party), purchaseNote(v.purchase_number), v.note].filter((s) => s).join(' · ');
}

export function effectText(kind: VoucherKind, party: Party): string {
  if (party === 'customer') return t(kind === 'receipt' ? 'vouchers.effect.receiptCustomer' : 'vouchers.effect.paymentCustomer');
  return t(kind === 'receipt' ? 'vouchers.effect.receiptSupplier' : 'vouchers.effect.paymentSupplier');
}

export interface VoucherForm {
  kind: VoucherKind;
  party: Party;
  partyId: number | null;
  amount: string;
  method: 'cash' | 'card' | 'wallet';
  source: VoucherSource | null;
  note: string;
}

// A receipt from a customer always goes to the drawer with its method; every
// other voucher names its source and carries no method.
export function voucherBody(f: VoucherForm) {
  const customerReceipt = f.kind === 'receipt' && f.party === 'customer';
  return {
    kind: f.kind,
    party: f.party,
    party_id: f.partyId,
    amount: f.amount,
    method: customerReceipt ? f.method : null,
    source: customerReceipt ? 'drawer' : f.source,
    note: f.note,
  };
}

export const SUPPLIER_PERMISSIONS = ['pay_suppliers', 'manage_purchases', 'view_suppliers'];

// Everything a voucher changes is read again.
export const VOUCHER_STALE = ['vouchers', 'customers', 'customer-statement', 'suppliers', 'supplier-statement', 'treasury', 'shifts', 'home'];
