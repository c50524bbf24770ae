// The product form's model: the loaded product as editable text rows, new
// rows copied from the last one, the many-shades box, and the body sent on
// save. The server validates everything; the form only carries the text.
import { formatPlainMoney } from '../ui/format';

export interface Variant {
  id: number;
  shade: string;
  size: string;
  sku: string;
  barcode: string | null;
  barcode_internal: boolean;
  cost?: number | null;
  cost_missing: boolean;
  price: number;
  wholesale: number;
  half_wholesale: number;
  min_stock: number;
  on_hand: number;
  active: boolean;
}

export interface ProductDetail {
  id: number;
  name: string;
  category_id: number | null;
  brand_id: number | null;
  notes: string;
  has_expiry: boolean;
  variants: Variant[];
}

export interface VariantInput {
  id: number | null;
  shade: string;
  size: string;
  sku: string;
  barcode: string;
  generate_barcode: boolean;
  cost: string;
  price: string;
  wholesale: string;
  half_wholesale: string;
  min_stock: string;
  remove: boolean;
}

// A row of the form: what is sent, plus what the grid shows beside it.
export interface VariantDraft extends VariantInput {
  key: string;
  on_hand: number;
  internal: boolean;
}

export interface ProductDraft {
  name: string;
  category_id: number | null;
  brand_id: number | null;
  notes: string;
  has_expiry: boolean;
  variants: VariantDraft[];
}

export type VariantText = 'shade' | 'size' | 'sku' | 'barcode' | 'cost' | 'price' | 'wholesale' | 'half_wholesale' | 'min_stock';

export function emptyRow(key: string): VariantDraft {
  return {
    key,
    id: null,
    shade: '',
    size: '',
    sku: '',
    barcode: '',
    generate_barcode: false,
    cost: '',
    price: '',
    wholesale: '',
    half_wholesale: '',
    min_stock: '',
    remove: false,
    on_hand: 0,
    internal: false,
  };
}

// A new row takes the size, prices and minimum of the row above it; shade,
// code and barcode are its own.
export function newRow(last: VariantDraft | undefined, key: string): VariantDraft {
  const row = emptyRow(key);
  if (!last) return row;
  return {
    ...row,
    size: last.size,
    cost: last.cost,
    price: last.price,
    wholesale: last.wholesale,
    half_wholesale: last.half_wholesale,
    min_stock: last.min_stock,
  };
}

export function emptyDraft(key: string): ProductDraft {
  return { name: '', category_id: null, brand_id: null, notes: '', has_expiry: true, variants: [emptyRow(key)] };
}

const positive = (p: number) => (p > 0 ? formatPlainMoney(p) : '');

// Stopped variants are not edited here; a cost the caller may not see, or
// one marked missing, stays empty. The rows come in the order they were
// entered (by id): the answer sorts them by shade and size, which reads
// sizes such as S, M, L backwards.
export function draftFromProduct(p: ProductDetail): ProductDraft {
  return {
    name: p.name,
    category_id: p.category_id,
    brand_id: p.brand_id,
    notes: p.notes,
    has_expiry: p.has_expiry,
    variants: p.variants
      .filter((v) => v.active)
      .sort((a, b) => a.id - b.id)
      .map((v) => ({
        key: `v-${v.id}`,
        id: v.id,
        shade: v.shade,
        size: v.size,
        sku: v.sku,
        barcode: v.barcode ?? '',
        generate_barcode: false,
        cost: typeof v.cost === 'number' && !v.cost_missing ? formatPlainMoney(v.cost) : '',
        price: formatPlainMoney(v.price),
        wholesale: positive(v.wholesale),
        half_wholesale: positive(v.half_wholesale),
        min_stock: String(v.min_stock),
        remove: false,
        on_hand: v.on_hand,
        internal: v.barcode_internal,
      })),
  };
}

// A product is stopped when it has variants and none of them sells.
export function isStopped(p: ProductDetail | undefined): boolean {
  return !!p && p.variants.length > 0 && p.variants.every((v) => !v.active);
}

export function shadeLines(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// One new row per line, copied from the last row before the addition. A
// grid holding only an untouched first row (unsaved, no shade, no cost) is
// replaced rather than kept as an empty extra variant.
export function addShades(rows: VariantDraft[], text: string, nextKey: () => string): VariantDraft[] {
  const lines = shadeLines(text);
  if (lines.length === 0) return rows;
  const last = rows[rows.length - 1];
  const added = lines.map((shade) => ({ ...newRow(last, nextKey()), shade }));
  const only = rows.length === 1 ? rows[0] : null;
  if (only && only.id === null && only.shade.trim() === '' && only.cost.trim() === '') return added;
  return [...rows, ...added];
}

// A row never saved goes at once; a saved row is marked, and sent with
// remove set, so the server decides what may go.
export function toggleRemove(rows: VariantDraft[], key: string): VariantDraft[] {
  const row = rows.find((r) => r.key === key);
  if (!row) return rows;
  if (row.id === null) return rows.filter((r) => r.key !== key);
  return rows.map((r) => (r.key === key ? { ...r, remove: !r.remove } : r));
}


export interface ProductInput {
  name: string;
  category_id: number | null;
  brand_id: number | null;
  notes: string;
  has_expiry: boolean;
  variants: VariantInput[];
}

// Every row is sent in grid order, so "variants.{n}" of an error is the
// grid's row n; the row key, stock and internal flag stay on the page.
export function productPayload(d: ProductDraft): ProductInput {
  return {
    name: d.name,
    category_id: d.category_id,
    brand_id: d.brand_id,
    notes: d.notes,
    has_expiry: d.has_expiry,
    variants: d.variants.map((v) => ({
      id: v.id,
      shade: v.shade,
      size: v.size,
      sku: v.sku,
      barcode: v.generate_barcode ? '' : v.barcode,
      generate_barcode: v.generate_barcode,
      cost: v.cost,
      price: v.price,
      wholesale: v.wholesale,
      half_wholesale: v.half_wholesale,
      min_stock: v.min_stock,
      remove: v.remove,
    })),
  };
}
