// Rules of the accounting pieces that several screens share.
import { t, type TextKey } from '../i18n';

export function fiscalYearToDate(startMonth: number, today: string): { from: string; to: string } {
  const y = Number(today.slice(0, 4));
  const m = Number(today.slice(5, 7));
  const startYear = m >= startMonth ? y : y - 1;
  return { from: `${startYear}-${String(startMonth).padStart(2, '0')}-01`, to: today };
}

const SOURCE_WORDS: Record<string, { word: TextKey; link?: (id: string) => string | null }> = {
  invoice: { word: 'source.invoice', link: (id) => (id ? `/sell/invoices/${id}` : null) },
  purchase: { word: 'source.purchase', link: (id) => (id ? `/purchases/${id}` : null) },
  receipt: { word: 'source.receipt', link: (id) => (id ? `/purchases/receipts/${id}` : null) },
  shift: { word: 'source.shift', link: (id) => (id ? `/sell/day/${id}` : null) },
  expense: { word: 'source.expense', link: () => '/expenses' },
  treasury: { word: 'source.treasury', link: () => '/treasury' },
  customer_payment: { word: 'source.customerPayment' },
  supplier_payment: { word: 'source.supplierPayment' },
  supplier_return: { word: 'source.supplierReturn' },
  deposit: { word: 'source.deposit' },
  exchange_cash: { word: 'source.exchangeCash' },
  opening: { word: 'source.opening' },
  cost_change: { word: 'source.costChange' },
  movement: { word: 'source.movement' },
  inventory: { word: 'source.inventory' },
  voucher: { word: 'source.voucher', link: (id) => (id ? `/vouchers/${id}` : null) },
  opening_credit: { word: 'source.openingCredit' },
  supplier_opening_credit: { word: 'source.supplierOpeningCredit' },
  advance: { word: 'source.advance' },
  advance_repay: { word: 'source.advanceRepay' },
  payroll: { word: 'source.payroll', link: (id) => (id ? `/hr/payroll/${id}` : null) },
  salary_pay: { word: 'source.salaryPay', link: () => '/hr/salary-payments' },
  insurance_pay: { word: 'source.insurancePay' },
  fixed_asset: { word: 'source.fixedAsset', link: (id) => (id ? `/accounting/assets/${id}` : null) },
  depreciation: { word: 'source.depreciation', link: (id) => (id ? `/accounting/assets/${id}` : null) },
  asset_disposal: { word: 'source.assetDisposal', link: (id) => (id ? `/accounting/assets/${id}` : null) },
};

// "{kind}:{rest}" -> the word of the operation and, where one exists, its route.
export function sourceLink(source: string): { text: string; link: string | null } {
  const colon = source.indexOf(':');
  const kind = colon >= 0 ? source.slice(0, colon) : source;
  const rest = colon >= 0 ? source.slice(colon + 1) : '';
  const id = rest.split(':')[0];
  if (kind === 'stock') {
    const count = /^count:(\d+)/.exec(rest);
    return count
      ? { text: t('source.count'), link: `/stock/counts/${count[1]}` }
      : { text: t('source.movement'), link: null };
  }
  const known = SOURCE_WORDS[kind];
  if (!known) return { text: kind, link: null };
  return { text: t(known.word), link: known.link ? known.link(id) : null };
}

export interface CostCenter {
  id: number;
  name: string;
  is_default: boolean;
  active: boolean;
}

// The centres a field offers: active ones and the current value, in order;
// the default centre stands for null. Fewer than two means no field at all.
export function costCenterOptions(centres: CostCenter[], value: number | null): { value: string; label: string }[] {
  const offered = centres.filter((c) => c.active || c.id === value || (value === null && c.is_default));
  if (offered.length < 2) return [];
  return offered.map((c) => ({ value: c.is_default ? '' : String(c.id), label: c.name }));
}

export function costCenterValue(centres: CostCenter[], value: number | null): string {
  if (value === null) return '';
  const c = centres.find((x) => x.id === value);
  return !c || c.is_default ? '' : String(value);
}

export type AccountKind = 'asset' | 'liability' | 'equity' | 'revenue' | 'expense';

export interface Account {
  id: number;
  code: string;
  name: string;
  kind: AccountKind;
  is_group: boolean;
  active: boolean;
}

export const KIND_ORDER: AccountKind[] = ['asset', 'liability', 'equity', 'revenue', 'expense'];

export function accountGroups(
  accounts: Account[],
  value: number | null,
  groups: boolean,
  kind?: AccountKind,
): { kind: AccountKind; accounts: Account[] }[] {
  const offered = accounts.filter((a) => a.is_group === groups && (a.active || a.id === value) && (!kind || a.kind === kind));
  return KIND_ORDER.map((k) => ({ kind: k, accounts: offered.filter((a) => a.kind === k) })).filter((g) => g.accounts.length > 0);
}

export type EntryKind = 'auto' | 'adjustment' | 'manual' | 'reversal';
export type EntryStatus = 'draft' | 'posted';

export function entryKindWord(kind: EntryKind): string {
  return t(`entry.kind.${kind}` as TextKey);
}

// The badges of an entry: its status, its kind unless automatic, and the
// reversal mark.
export function entryBadges(kind: EntryKind, status: EntryStatus, reversed: boolean): { tone: 'success' | 'warning' | 'neutral' | 'danger'; text: string }[] {
  const out: { tone: 'success' | 'warning' | 'neutral' | 'danger'; text: string }[] = [
    { tone: status === 'draft' ? 'warning' : 'success', text: t(`entry.status.${status}` as TextKey) },
  ];
  if (kind !== 'auto') out.push({ tone: 'neutral', text: entryKindWord(kind) });
  if (reversed) out.push({ tone: 'danger', text: t('entry.reversed') });
  return out;
}
