// Rules of the supplier return screen: which batches are listed and in what
// order, the total as typed, and the lines sent.
import { searchKey, searchWords, variantLabel } from '../ui/format';
import { leadingWhole } from './purchaseLogic';

export interface ReturnBatch {
  batch_id: number;
  product_name: string;
  shade: string;
  size: string;
  expiry_date: string;
  days_left: number;
  qty: number;
  value?: number;
  supplier_id: number | null;
}

export interface ReturnFilter {
  preselected: number | null;
  typed: Record<number, string>;
  supplierId: number | null;
  otherSuppliers: boolean;
  search: string;
}

export const RETURN_WINDOW_DAYS = 90;
export const RETURN_ROWS = 40;

// The listed rows (the pre-selected batch first, then the nearest expiry)
// and how many more match beyond the shown ones.
export function listedBatches(rows: ReturnBatch[], f: ReturnFilter): { shown: ReturnBatch[]; more: number } {
  const words = searchWords(f.search);
  const matches = rows.filter((r) => {
    if (r.batch_id === f.preselected) return true;
    if ((f.typed[r.batch_id] ?? '') !== '') return true;
    if (r.days_left > RETURN_WINDOW_DAYS) return false;
    if (f.supplierId !== null && !f.otherSuppliers && r.supplier_id !== f.supplierId) return false;
    const key = searchKey(variantLabel(r));
    return words.every((w) => key.includes(w));
  });
  matches.sort((a, b) => {
    if (a.batch_id === f.preselected) return -1;
    if (b.batch_id === f.preselected) return 1;
    return a.days_left - b.days_left;
  });
  return { shown: matches.slice(0, RETURN_ROWS), more: Math.max(0, matches.length - RETURN_ROWS) };
}

// The purchase cost of one piece of a batch.
export function batchUnitCost(r: { qty: number; value?: number }): number {
  return r.qty === 0 ? 0 : (r.value ?? 0) / r.qty;
}

export interface PendingItem {
  id: number;
  description: string;
  qty: number;
  unit_cost: number;
}

export function returnTotal(shown: ReturnBatch[], typed: Record<number, string>, items: PendingItem[], chosen: Set<number>): number {
  let total = 0;
  for (const r of shown) total += leadingWhole(typed[r.batch_id] ?? '') * batchUnitCost(r);
  for (const it of items) if (chosen.has(it.id)) total += it.qty * it.unit_cost;
  return Math.round(total);
}

export type ReturnLine = { batch_id: number; qty: string } | { returned_item_id: number; qty: '' };

// Batches with a typed quantity first, then each chosen returned item whole.
export function returnLines(rows: ReturnBatch[], typed: Record<number, string>, chosenItems: number[]): ReturnLine[] {
  const lines: ReturnLine[] = [];
  const known = new Set(rows.map((r) => r.batch_id));
  for (const [id, qty] of Object.entries(typed)) {
    if (qty.trim() !== '' && known.has(Number(id))) lines.push({ batch_id: Number(id), qty });
  }
  for (const id of chosenItems) lines.push({ returned_item_id: id, qty: '' });
  return lines;
}

// The error of sent line i, looked up in the order the server names them.
export function lineError(errorFor: (f: string) => string | undefined, i: number): string | undefined {
  return errorFor(`lines.${i}.qty`) ?? errorFor(`lines.${i}.batch_id`) ?? errorFor(`lines.${i}.returned_item_id`);
}
