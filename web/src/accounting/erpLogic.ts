// Small rules of the accounting settings, cost-centre, asset and tax screens.
import { t, type TextKey } from '../i18n';
import { formatRate, type Tone } from '../ui/format';

const word = (prefix: string, key: string) => {
  try {
    return t(`${prefix}.${key}` as TextKey);
  } catch {
    return key;
  }
};

export const assetCategoryWord = (c: string) => word('assets.category', c);
export const assetStatusWord = (s: string) => word('assets.status', s);
export const assetSourceWord = (s: string) => word('assets.source', s);
export const assetStatusTone = (s: string): Tone => (s === 'active' ? 'success' : 'neutral');
export const reportKindWord = (k: string) => word('centres.kind', k);

export interface CentreReport {
  rows: { center: { id: number; name: string }; items: { kind: string; label: string; amount: number }[]; total: number }[];
  total: number;
}

// The report shows only the centres that have items in the period.
export function reportRows(r: CentreReport): CentreReport['rows'] {
  return r.rows.filter((row) => row.items.length > 0);
}

export interface TaxSetup {
  default_rate_bps: number;
  categories: { id: number; name: string; rate_bps: number | null }[];
  registration_number: string;
}

export interface TaxForm {
  default_rate: string;
  rates: string[];
}

// The inputs filled once from the setup: a category following the default
// rate shows empty.
export function taxForm(s: TaxSetup): TaxForm {
  return { default_rate: formatRate(s.default_rate_bps), rates: s.categories.map((c) => (c.rate_bps === null ? '' : formatRate(c.rate_bps))) };
}

// Every category of the setup is sent, in its order; "" means the default.
export function taxBody(s: TaxSetup, f: TaxForm) {
  return { default_rate: f.default_rate, categories: s.categories.map((c, i) => ({ id: c.id, rate: f.rates[i] ?? '' })) };
}

export interface ExpenseMapping {
  category: string;
  account_id: number;
}

// Choosing the empty option never clears a mapping.
export function setMapping(map: ExpenseMapping[], i: number, account: number | null): ExpenseMapping[] {
  if (account === null) return map;
  return map.map((m, j) => (j === i ? { ...m, account_id: account } : m));
}
