// Rules of the goods receipt screens: lines added by scan, the unit cost a
// completion starts with, its line totals and the pieces sold before it.
import { formatPlainMoney, parseMoney } from '../ui/format';
import type { VariantRow } from '../ui/variant';

export interface ReceiveLine {
  key: number;
  row: VariantRow;
  qty: string;
  expiry: string;
  batch_no: string;
}

// Each add is its own line (one per batch or expiry), so the same barcode
// scanned twice gives two lines of one piece each.
export function addReceiveLine(lines: ReceiveLine[], row: VariantRow): ReceiveLine[] {
  const key = lines.reduce((m, l) => Math.max(m, l.key), 0) + 1;
  return [...lines, { key, row, qty: '1', expiry: '', batch_no: '' }];
}

export interface ReceiptLine {
  id: number;
  product_name: string;
  shade: string;
  size: string;
  qty: number;
  expiry_date: string | null;
  batch_no: string;
  cost: number | null;
  sold: number;
}

export interface GoodsReceipt {
  id: number;
  number: number | string;
  supplier_id: number | null;
  supplier_name: string;
  user_name: string;
  received_at: string;
  supplier_ref: string;
  note: string;
  purchase_id: number | null;
  lines: ReceiptLine[];
}

// A known unit cost in pounds with two decimals; nothing when unknown.
export function startingCost(cost: number | null | undefined): string {
  return cost === null || cost === undefined || cost <= 0 ? '' : formatPlainMoney(cost);
}

export function receiptLineTotal(unitCost: string, qty: number): number {
  return (parseMoney(unitCost) ?? 0) * qty;
}

export function receiptSubtotal(lines: { qty: number }[], costs: string[]): number {
  return lines.reduce((s, l, i) => s + receiptLineTotal(costs[i] ?? '', l.qty), 0);
}

export function soldFromReceipt(lines: { sold?: number | null }[]): number {
  return lines.reduce((s, l) => s + (l.sold ?? 0), 0);
}
