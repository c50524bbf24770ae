import { describe, expect, it } from 'vitest';
import { addVariant, lineTotal, linesTotal, type ItemLine } from './itemLines';
import type { VariantRow } from './variant';

const v = (id: number, over: Partial<VariantRow> = {}): VariantRow => ({
  variant_id: id,
  product_id: 1,
  product_name: 'روج',
  shade: 'أحمر',
  size: '',
  category_name: null,
  brand_name: null,
  barcode: null,
  barcode_internal: false,
  price: 12550,
  on_hand: 3,
  min_stock: 0,
  needs_count: false,
  expired_qty: 0,
  next_expiry: null,
  ...over,
});
const price = (x: VariantRow) => (x.price / 100).toFixed(2);

describe('item lines', () => {
  it('appends a new variant with the next key and bumps an existing one', () => {
    let lines: ItemLine[] = [];
    lines = addVariant(lines, v(5), price);
    lines = addVariant(lines, v(9, { shade: '', size: '50 مل' }), price);
    lines = addVariant(lines, v(5), price);
    expect(lines).toEqual([
      { key: 1, variant_id: 5, label: 'روج — أحمر', qty: '2', price: '125.50', discount: '' },
      { key: 2, variant_id: 9, label: 'روج — 50 مل', qty: '1', price: '125.50', discount: '' },
    ]);
  });

  it('an unreadable quantity counts as 0 before the bump', () => {
    const lines = addVariant([{ key: 4, variant_id: 5, label: 'x', qty: 'كتير', price: '1', discount: '' }], v(5), price);
    expect(lines[0].qty).toBe('1');
  });

  it.each([
    [{ qty: '3', price: '10.50', discount: '' }, 3150],
    [{ qty: '3', price: '10.50', discount: '1.50' }, 3000],
    [{ qty: '2.5', price: '10', discount: '' }, 0],
    [{ qty: '٢', price: '١٠', discount: '' }, 2000],
    [{ qty: '2', price: 'abc', discount: '5' }, -500],
  ])('line total %j', (over, want) => {
    expect(lineTotal({ key: 1, variant_id: 1, label: '', ...over })).toBe(want);
  });

  it('sums the lines', () => {
    expect(
      linesTotal([
        { key: 1, variant_id: 1, label: '', qty: '1', price: '5', discount: '' },
        { key: 2, variant_id: 2, label: '', qty: '2', price: '2.25', discount: '' },
      ]),
    ).toBe(950);
  });
});
