// The label sheet: which variants, how many copies, which size, the bars and
// the print rules of each size.
import { readStorage, writeStorage } from '../api/stores';
import { barRuns, encodeBarcode } from '../ui/barcode';

export const LABEL_SIZES = ['38x25', '40x30', '50x25', '58x40', 'a4_24', 'a4_40'] as const;
export type LabelSize = (typeof LABEL_SIZES)[number];

export interface SizeSpec {
  width: number;
  height: number;
  // Columns of an A4 sheet; absent for a roll (one label per page).
  columns?: number;
}

export const SIZE_SPECS: Record<LabelSize, SizeSpec> = {
  '38x25': { width: 38, height: 25 },
  '40x30': { width: 40, height: 30 },
  '50x25': { width: 50, height: 25 },
  '58x40': { width: 58, height: 40 },
  a4_24: { width: 70, height: 37, columns: 3 },
  a4_40: { width: 52.5, height: 29.7, columns: 4 },
};

export const LABEL_SIZE_KEY = 'tarvo.labelSize';

export function readLabelSize(stored: string | null = readStorage('local', LABEL_SIZE_KEY)): LabelSize {
  return (LABEL_SIZES as readonly string[]).includes(stored ?? '') ? (stored as LabelSize) : '38x25';
}

export function storeLabelSize(size: LabelSize): void {
  writeStorage('local', LABEL_SIZE_KEY, size);
}

// The ids of the query: each comma-separated piece read as a number, only
// positive whole numbers kept.
export function labelIds(search: string): number[] {
  const raw = new URLSearchParams(search).get('ids');
  if (raw === null) return [];
  return raw
    .split(',')
    .map((p) => (p.trim() === '' ? NaN : Number(p.trim())))
    .filter((n) => Number.isSafeInteger(n) && n > 0);
}

export function clampCopies(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(n)) return 1;
  return Math.min(50, Math.max(1, n));
}

export interface LabelItem {
  variant_id: number;
  product_name: string;
  shade: string;
  size: string;
  barcode: string | null;
  price: number;
}

// Rows without a barcode are dropped and counted; each remaining row gives
// its copies in a run, in the answer's order.
export function labelRun(rows: LabelItem[], copies: number): { labels: LabelItem[]; missing: number } {
  const labels: LabelItem[] = [];
  let missing = 0;
  for (const r of rows) {
    if (!r.barcode) {
      missing++;
      continue;
    }
    for (let i = 0; i < copies; i++) labels.push(r);
  }
  return { labels, missing };
}

export function labelName(r: { product_name: string; shade: string; size: string }): string {
  return [r.product_name, r.shade, r.size]
    .map((s) => (s ?? '').trim())
    .filter((s) => s !== '')
    .join(' ');
}

export interface Bars {
  kind: 'ean13' | 'code128';
  width: number;
  runs: { x: number; w: number }[];
}

// The bars in a drawing area of (modules + 20) units, a quiet zone of ten
// modules each side; null for a barcode the encoders cannot draw, whose
// label then shows only the text.
export function labelBars(barcode: string): Bars | null {
  try {
    const { kind, modules } = encodeBarcode(barcode);
    return { kind, width: modules.length + 20, runs: barRuns(modules).map((r) => ({ x: r.x + 10, w: r.w })) };
  } catch {
    return null;
  }
}

// The print rules of a size: a roll prints one label per page of exactly the
// label's size; a sheet is an A4 page whose block wraps after its columns.
export function printRules(size: LabelSize): string {
  const s = SIZE_SPECS[size];
  if (!s.columns) {
    return `@page { size: ${s.width}mm ${s.height}mm; margin: 0; }
@media print { .label { break-after: page; page-break-after: always; } .label:last-child { break-after: auto; page-break-after: auto; } }`;
  }
  return `@page { size: A4; margin: 0; }
@media print { .labels { width: ${s.width * s.columns}mm; gap: 0; } .label { break-inside: avoid; page-break-inside: avoid; } }`;
}

export function barsHeight(size: LabelSize): number {
  return Math.max(8, 0.42 * SIZE_SPECS[size].height);
}
