import { describe, expect, it } from 'vitest';
import {
  addShades,
  draftFromProduct,
  emptyDraft,
  isStopped,
  newRow,
  productPayload,
  toggleRemove,
  type ProductDetail,
  type Variant,
  type VariantDraft,
} from './productForm';

const variant = (over: Partial<Variant> = {}): Variant => ({
  id: 5, shade: 'أحمر', size: 'M', sku: 'TZ-000005', barcode: '6221000000017', barcode_internal: false, cost: 1250,
  cost_missing: false, price: 5000, wholesale: 0, half_wholesale: 4500, min_stock: 3, on_hand: 12, active: true, ...over,
});
const product = (variants: Variant[]): ProductDetail => ({
  id: 9, name: 'روج مات', category_id: 2, brand_id: null, notes: '', has_expiry: false, variants,
});
let n = 0;
const key = () => `new-${++n}`;

describe('draftFromProduct', () => {
  it('writes money as plain pounds and leaves out stopped variants', () => {
    const d = draftFromProduct(product([variant(), variant({ id: 6, active: false })]));
    expect(d.variants).toHaveLength(1);
    expect(d.variants[0]).toMatchObject({
      key: 'v-5', id: 5, cost: '12.50', price: '50.00', wholesale: '', half_wholesale: '45.00', min_stock: '3', on_hand: 12, barcode: '6221000000017',
    });
  });

  it.each([
    ['no cost in the answer', { cost: undefined }, ''],
    ['cost marked missing', { cost: 800, cost_missing: true }, ''],
    ['zero cost known', { cost: 0 }, '0.00'],
  ])('cost: %s', (_, over, cost) => {
    expect(draftFromProduct(product([variant(over as Partial<Variant>)])).variants[0].cost).toBe(cost);
  });

  it('lists the rows in the order they were entered, not in the order the answer sorts them', () => {
    // The answer sorts by shade then size: L, M, S for sizes entered S, M, L.
    const d = draftFromProduct(product([variant({ id: 7, size: 'L' }), variant({ id: 6, size: 'M' }), variant({ id: 5, size: 'S' })]));
    expect(d.variants.map((v) => v.size)).toEqual(['S', 'M', 'L']);
  });

  it('writes a zero price as 0.00 and a missing barcode as empty', () => {
    const row = draftFromProduct(product([variant({ price: 0, barcode: null, wholesale: 123456 })])).variants[0];
    expect([row.price, row.barcode, row.wholesale]).toEqual(['0.00', '', '1234.56']);
  });
});

describe('isStopped', () => {
  it.each([
    [[variant({ active: false }), variant({ id: 6, active: false })], true],
    [[variant({ active: false }), variant({ id: 6 })], false],
    [[], false],
  ])('%#', (vs, stopped) => expect(isStopped(product(vs as Variant[]))).toBe(stopped));
});

describe('new rows', () => {
  it('copy size, prices and minimum of the last row, not its shade, code or barcode', () => {
    const last: VariantDraft = { ...emptyDraft('k').variants[0], shade: 'أحمر', size: 'M', price: '50.00', cost: '30', sku: 'A1', barcode: '123456', min_stock: '2', id: 4 };
    expect(newRow(last, 'new-x')).toMatchObject({ key: 'new-x', id: null, shade: '', size: 'M', price: '50.00', cost: '30', sku: '', barcode: '', min_stock: '2', remove: false, on_hand: 0 });
  });
});

describe('addShades', () => {
  it('replaces the untouched first row of a fresh form', () => {
    const rows = addShades(emptyDraft(key()).variants, '101 أحمر\n\n  102 وردي  \r\n103 نبيتي\n', key);
    expect(rows.map((r) => r.shade)).toEqual(['101 أحمر', '102 وردي', '103 نبيتي']);
  });

  it('appends when the only row already has a shade, copying that row', () => {
    const first = { ...emptyDraft(key()).variants[0], shade: 'أسود', price: '70.00', size: 'L' };
    const rows = addShades([first], 'أ\nب\nج', key);
    expect(rows).toHaveLength(4);
    expect(rows[3]).toMatchObject({ shade: 'ج', price: '70.00', size: 'L' });
  });

  it('keeps a typed cost and does nothing for blank text', () => {
    const first = { ...emptyDraft(key()).variants[0], cost: '10' };
    expect(addShades([first], 'أ', key)).toHaveLength(2);
    expect(addShades([first], ' \n \n', key)).toEqual([first]);
  });
});

describe('removing rows and the body sent', () => {
  it('drops an unsaved row at once and sends a saved one with remove set', () => {
    const d = draftFromProduct(product([variant(), variant({ id: 6, shade: 'وردي' })]));
    const extra = newRow(d.variants[1], 'new-z');
    let rows = toggleRemove([...d.variants, extra], 'new-z');
    expect(rows).toHaveLength(2);
    rows = toggleRemove(rows, 'v-6');
    const body = productPayload({ ...d, variants: rows });
    expect(body.variants.map((v) => [v.id, v.remove])).toEqual([[5, false], [6, true]]);
    expect(Object.keys(body.variants[0])).toEqual([
      'id', 'shade', 'size', 'sku', 'barcode', 'generate_barcode', 'cost', 'price', 'wholesale', 'half_wholesale', 'min_stock', 'remove',
    ]);
    expect(toggleRemove(toggleRemove(rows, 'v-6'), 'v-6').find((r) => r.key === 'v-6')?.remove).toBe(true);
  });

  it('sends the typed texts unchanged, as strings', () => {
    const d = emptyDraft(key());
    d.name = ' روج ';
    d.variants[0] = { ...d.variants[0], price: '٥٠', min_stock: '' };
    const body = productPayload(d);
    expect(body).toMatchObject({ name: ' روج ', has_expiry: true, category_id: null });
    expect(body.variants[0]).toMatchObject({ id: null, price: '٥٠', min_stock: '', cost: '' });
  });
});
