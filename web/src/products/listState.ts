// The products list keeps its search, filter and page in the address so a
// reload or the back button shows the same rows.
import { t, type TextKey } from '../i18n';
import { buildQuery } from '../api/client';

export const PER_PAGE = 50;

export const FILTERS = [
  'no_barcode',
  'low_stock',
  'out_of_stock',
  'expiring',
  'expired',
  'needs_count',
  'inactive',
  'cost_missing',
  'cost_up',
  'no_price',
] as const;
export type ProductFilter = (typeof FILTERS)[number];

const COST_FILTERS: ProductFilter[] = ['cost_missing', 'cost_up'];

export interface ListState {
  q: string;
  filter: ProductFilter | null;
  category: number | null;
  brand: number | null;
  page: number;
}

function idOf(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export function readListState(search: string): ListState {
  const p = new URLSearchParams(search);
  const filter = p.get('filter');
  const page = idOf(p.get('page'));
  return {
    q: p.get('q') ?? '',
    filter: (FILTERS as readonly string[]).includes(filter ?? '') ? (filter as ProductFilter) : null,
    category: idOf(p.get('category')),
    brand: idOf(p.get('brand')),
    page: page ?? 1,
  };
}

export type ListChange = Partial<Record<'q' | 'filter' | 'category' | 'brand' | 'page', string | number | null | undefined>>;

// The query after a change: a change to anything but the page goes back to
// the first page; an empty value (and the "all" filter) drops its key.
export function changeListSearch(search: string, change: ListChange): string {
  const p = new URLSearchParams(search);
  let other = false;
  for (const [key, raw] of Object.entries(change)) {
    if (key !== 'page') other = true;
    const value = raw === null || raw === undefined ? '' : String(raw);
    if (value === '' || (key === 'filter' && value === 'all') || (key === 'page' && value === '1')) p.delete(key);
    else p.set(key, value);
  }
  if (other && !('page' in change)) p.delete('page');
  const qs = p.toString();
  return qs ? `?${qs}` : '';
}

export function productsQuery(s: ListState): string {
  return `/api/products${buildQuery({
    q: s.q.trim(),
    filter: s.filter,
    category_id: s.category,
    brand_id: s.brand,
    page: s.page,
    per_page: PER_PAGE,
  })}`;
}

export function isFiltered(s: ListState): boolean {
  return s.q.trim() !== '' || s.filter !== null || s.category !== null || s.brand !== null;
}

export interface Chip {
  id: 'all' | ProductFilter;
  label: string;
}

// The chips in their order; the cost chips only for those who see costs.
// "no_price" has no chip: the import links to it by address.
export function filterChips(seesCosts: boolean): Chip[] {
  const ids: Chip['id'][] = ['all', ...FILTERS.filter((f) => f !== 'no_price' && (seesCosts || !COST_FILTERS.includes(f)))];
  return ids.map((id) => ({ id, label: t(`products.filter.${id}` as TextKey) }));
}

const DIGITS = /^[0-9\u0660-\u0669]{6,}$/;

// Six or more digits (Latin or Arabic-Indic) read as a scanned code.
export function isLookupCode(text: string): boolean {
  return DIGITS.test(text.trim());
}

export function deleteNotice(r: { deleted: number; stopped: number }): string {
  if (r.stopped === 0) return t('products.deleted', { n: r.deleted });
  if (r.deleted === 0) return t('products.stopped', { n: r.stopped });
  return t('products.deletedStopped', { deleted: r.deleted, stopped: r.stopped });
}

export function generateNotice(generated: number): string {
  return generated === 0 ? t('products.allHaveBarcodes') : t('products.generated', { n: generated });
}

// The page's rows in or out of the selection, as the header box does.
export function togglePage(selection: ReadonlySet<number>, pageIds: number[]): Set<number> {
  const next = new Set(selection);
  const all = pageIds.length > 0 && pageIds.every((id) => next.has(id));
  for (const id of pageIds) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export function pageAllSelected(selection: ReadonlySet<number>, pageIds: number[]): boolean {
  return pageIds.length > 0 && pageIds.every((id) => selection.has(id));
}
