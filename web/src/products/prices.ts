// The sums the price screens show beside the server's figures.

// The rise of a cost in whole percent, halves upward; null when there was no
// earlier cost to compare with.
export function costRise(oldCost: number, newCost: number): number | null {
  if (oldCost === 0) return null;
  return Math.floor(((newCost - oldCost) * 100) / oldCost + 0.5);
}

export interface BulkPriceInput {
  category_id: number | null;
  brand_id: number | null;
  supplier_id: number | null;
  mode: 'percent' | 'fixed';
  amount: string;
  rounding: 'none' | 'pound' | 'five_pounds';
}

export const EMPTY_BULK: BulkPriceInput = { category_id: null, brand_id: null, supplier_id: null, mode: 'percent', amount: '', rounding: 'none' };

// A supplier filter exists only for a user who may read suppliers.
export function bulkBody(input: BulkPriceInput, suppliersShown: boolean): BulkPriceInput {
  return { ...input, supplier_id: suppliersShown ? input.supplier_id : null };
}
