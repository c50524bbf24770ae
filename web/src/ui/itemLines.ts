// Lines of the quotation and purchase-order forms, kept as typed text; the
// totals here are previews, the server reads the texts again.
import { normaliseDigits, parseMoney, variantLabel } from './format';
import type { VariantRow } from './variant';

export interface ItemLine {
  key: number;
  variant_id: number;
  label: string;
  qty: string;
  price: string;
  discount: string;
}

function wholeNumber(text: string): number {
  const s = normaliseDigits(text).trim();
  return /^-?\d+$/.test(s) ? parseInt(s, 10) : 0;
}

export function addVariant(lines: ItemLine[], v: VariantRow, defaultPrice: (v: VariantRow) => string): ItemLine[] {
  const same = lines.findIndex((l) => l.variant_id === v.variant_id);
  if (same >= 0) {
    return lines.map((l, i) => (i === same ? { ...l, qty: String(wholeNumber(l.qty) + 1) } : l));
  }
  const key = lines.reduce((m, l) => Math.max(m, l.key), 0) + 1;
  return [...lines, { key, variant_id: v.variant_id, label: variantLabel(v), qty: '1', price: defaultPrice(v), discount: '' }];
}

export function lineTotal(l: ItemLine): number {
  return (parseMoney(l.price) ?? 0) * wholeNumber(l.qty) - (parseMoney(l.discount) ?? 0);
}

export function linesTotal(lines: ItemLine[]): number {
  return lines.reduce((s, l) => s + lineTotal(l), 0);
}
