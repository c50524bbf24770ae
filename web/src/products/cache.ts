// Read-cache keys of the catalogue. Every screen that reads product data
// keys it under one of these roots, so one write marks all of it stale:
// lists, product forms, variant stock pages, alerts, expiry lists, counts
// and variant rows.
import type { QueryClient } from '@tanstack/react-query';

export const PRODUCT_ROOTS = ['products', 'product', 'variant-stock', 'stock-alerts', 'stock-expiry', 'stock-counts', 'variant-rows'] as const;

export function markProductsStale(qc: QueryClient): Promise<void> {
  return Promise.all(PRODUCT_ROOTS.map((root) => qc.invalidateQueries({ queryKey: [root] }))).then(() => undefined);
}

export interface CatalogEntry {
  id: number;
  name: string;
  product_count?: number;
}

export const CATEGORIES = ['catalog', 'categories'] as const;
export const BRANDS = ['catalog', 'brands'] as const;
