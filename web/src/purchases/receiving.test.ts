import { describe, expect, it } from 'vitest';
import { addReceiveLine, receiptLineTotal, receiptSubtotal, soldFromReceipt, startingCost } from './receiptLogic';
import { batchUnitCost, lineError, listedBatches, returnLines, returnTotal, type ReturnBatch, type ReturnFilter } from './supplierReturnLogic';
import { editStart, paidChange } from './PurchaseForm';
import { lastsWords, purchaseLineTotal, reorderLinks } from './purchaseLogic';
import type { Purchase } from './PurchasePage';
import type { VariantRow } from '../ui/variant';

const row = (id: number, name = `p${id}`) => ({ variant_id: id, product_name: name, shade: '', size: '', cost: 500 }) as VariantRow;

describe('goods receipts', () => {
  it('gives the same barcode scanned twice two lines of one piece each', () => {
    const lines = addReceiveLine(addReceiveLine([], row(4)), row(4));
    expect(lines.map((l) => [l.key, l.row.variant_id, l.qty, l.expiry, l.batch_no])).toEqual([
      [1, 4, '1', '', ''],
      [2, 4, '1', '', ''],
    ]);
  });

  it.each([
    ['12.50', 3, 3750],
    ['١٢٫٥', 2, 2500],
    ['1,250', 1, 125000],
    ['12,5', 1, 0],
    ['abc', 4, 0],
    ['', 4, 0],
  ])('counts a unit cost %j for %i pieces as %i piasters', (cost, qty, total) => expect(receiptLineTotal(cost, qty)).toBe(total));

  it('starts each cost at the known cost in pounds, empty when none is known', () => {
    expect([startingCost(1250), startingCost(0), startingCost(null), startingCost(5)]).toEqual(['12.50', '', '', '0.05']);
  });

  it('sums the line totals by position and the pieces sold before the invoice', () => {
    const lines = [
      { qty: 2, sold: 1 },
      { qty: 5, sold: 0 },
      { qty: 1, sold: null },
    ];
    expect(receiptSubtotal(lines, ['10', 'x', '٣'])).toBe(2000 + 0 + 300);
    expect(soldFromReceipt(lines)).toBe(1);
  });
});

describe('the purchase edit', () => {
  const purchase = (over: Partial<Purchase>): Purchase =>
    ({
      id: 9,
      number: 12,
      supplier_id: 2,
      lines: [
        { id: 31, variant_id: 4, description: 'a', barcode: null, expiry_date: '2027-12-31', qty: 3, unit_cost: 1250, discount_share: 0, net_total: 0 },
        { id: 32, variant_id: 99, description: 'gone', barcode: null, expiry_date: null, qty: 1, unit_cost: 100, discount_share: 0, net_total: 0 },
        { id: 33, variant_id: 5, description: 'b', barcode: null, expiry_date: null, qty: 2, unit_cost: 800, discount_share: 0, net_total: 0 },
      ],
      discount: 0,
      discount_bps: null,
      paid: 0,
      ...over,
    }) as Purchase;

  it('opens the posted lines whose rows were found, with their ids, costs and dates', () => {
    const s = editStart(purchase({}), [row(5), row(4)]);
    expect(s.lines.map((l) => [l.line_id, l.row.variant_id, l.qty, l.unit_cost, l.expiry])).toEqual([
      [31, 4, '3', '12.50', '31/12/2027'],
      [33, 5, '2', '8.00', ''],
    ]);
  });

  it.each([
    [{ discount: 250, discount_bps: 500, paid: 10000 }, 'percent', '5', '100.00'],
    [{ discount: 75, discount_bps: 1250 }, 'percent', '12.5', '0.00'],
    [{ discount: 1550, discount_bps: null }, 'amount', '15.50', '0.00'],
    [{ discount: 0, discount_bps: null, paid: 4050 }, 'amount', '', '40.50'],
  ] as const)('opens %j with the %s discount %j and paid %j', (over, kind, value, paid) => {
    const s = editStart(purchase(over), []);
    expect([s.discountKind, s.discount, s.paid]).toEqual([kind, value, paid]);
  });

  it.each([
    ['40.00', 4000, null],
    ['140.00', 4000, 'more'],
    ['٥٠', 4000, 'more'],
    ['10', 4000, 'less'],
    ['', 4000, 'less'],
    ['', 0, null],
    ['x', 4000, null],
  ] as const)('asks the source for paid %j against %i: %s', (typed, stored, asked) => expect(paidChange(typed, stored)).toBe(asked));

  it('reads a comma only between groups of three digits: 12,5 is no cost, never 125.00', () => {
    expect(purchaseLineTotal('2', '12,5')).toBe(0);
    expect(purchaseLineTotal('2', '1,250')).toBe(250000);
  });
});

describe('the supplier return listing', () => {
  const batch = (id: number, days: number, over: Partial<ReturnBatch> = {}): ReturnBatch => ({
    batch_id: id,
    product_name: `كريم ${id}`,
    shade: '',
    size: '',
    expiry_date: '2027-01-01',
    days_left: days,
    qty: 10,
    value: 25000,
    supplier_id: 1,
    ...over,
  });
  const filter = (over: Partial<ReturnFilter> = {}): ReturnFilter => ({ preselected: null, typed: {}, supplierId: null, otherSuppliers: false, search: '', ...over });
  const ids = (r: { shown: ReturnBatch[] }) => r.shown.map((b) => b.batch_id);

  it('lists batches within 90 days, nearest first, and the pre-selected one first whatever its days', () => {
    const rows = [batch(1, 40), batch(2, 91), batch(3, -5), batch(4, 90), batch(5, 120)];
    expect(ids(listedBatches(rows, filter()))).toEqual([3, 1, 4]);
    expect(ids(listedBatches(rows, filter({ preselected: 5 })))).toEqual([5, 3, 1, 4]);
  });

  it('keeps to the chosen supplier unless asked, and keeps batches with a typed quantity', () => {
    const rows = [batch(1, 10, { supplier_id: 1 }), batch(2, 20, { supplier_id: 2 }), batch(3, 30, { supplier_id: null }), batch(4, 200, { supplier_id: 2 })];
    expect(ids(listedBatches(rows, filter({ supplierId: 1 })))).toEqual([1]);
    expect(ids(listedBatches(rows, filter({ supplierId: 1, otherSuppliers: true })))).toEqual([1, 2, 3]);
    expect(ids(listedBatches(rows, filter({ supplierId: 1, typed: { 2: '1', 4: '3', 3: '' } })))).toEqual([1, 2, 4]);
  });

  it('matches every search word in the name, letters folded', () => {
    const rows = [batch(1, 5, { product_name: 'كريم أساس', shade: 'فاتح' }), batch(2, 6, { product_name: 'كريم مرطب' })];
    expect(ids(listedBatches(rows, filter({ search: 'اساس كريم' })))).toEqual([1]);
    expect(ids(listedBatches(rows, filter({ search: 'كريم' })))).toEqual([1, 2]);
  });

  it('shows 40 rows and counts the rest', () => {
    const rows = Array.from({ length: 45 }, (_, i) => batch(i + 1, i));
    const r = listedBatches(rows, filter());
    expect([r.shown.length, r.shown[39].batch_id, r.more]).toEqual([40, 40, 5]);
    expect(listedBatches(rows.slice(0, 40), filter()).more).toBe(0);
  });

  it('adds 3 of a 10-piece batch worth 250.00 as 75.00, and chosen returned items whole', () => {
    const b = batch(1, 10);
    expect(batchUnitCost(b)).toBe(2500);
    expect(batchUnitCost({ qty: 0, value: 100 })).toBe(0);
    const items = [
      { id: 7, description: 'x', qty: 2, unit_cost: 300 },
      { id: 8, description: 'y', qty: 1, unit_cost: 999 },
    ];
    expect(returnTotal([b], { 1: '3' }, items, new Set([7]))).toBe(7500 + 600);
    expect(returnTotal([b], { 1: 'abc' }, [], new Set())).toBe(0);
  });

  it('sends the typed batches first, then each chosen returned item with an empty quantity', () => {
    const rows = [batch(1, 10), batch(2, 20)];
    expect(returnLines(rows, { 2: '3', 1: '', 77: '4' }, [7, 8])).toEqual([
      { batch_id: 2, qty: '3' },
      { returned_item_id: 7, qty: '' },
      { returned_item_id: 8, qty: '' },
    ]);
    const errors: Record<string, string> = { 'lines.1.returned_item_id': 'r', 'lines.0.batch_id': 'b', 'lines.0.qty': 'q' };
    expect([lineError((f) => errors[f], 0), lineError((f) => errors[f], 1), lineError((f) => errors[f], 2)]).toEqual(['q', 'r', undefined]);
  });
});

describe('the reorder list', () => {
  it('links a group to an order and an invoice, the supplier-less one to an invoice of its items only', () => {
    const rows = [
      { variant_id: 4, suggested: 6 },
      { variant_id: 9, suggested: 1 },
    ];
    expect(reorderLinks({ supplier_id: 3, rows })).toEqual({ order: '/purchases/orders/new?supplier=3&items=4:6,9:1', invoice: '/purchases/new?supplier=3&items=4:6,9:1' });
    expect(reorderLinks({ supplier_id: null, rows })).toEqual({ order: null, invoice: '/purchases/new?items=4:6,9:1' });
  });

  it.each([
    [null, 'ما اتباعش', true],
    [0, 'خلصان', false],
    [12, 'يكفي 12 يوم', false],
  ])('reads days left %j as %s', (days, text, muted) => expect(lastsWords(days)).toEqual({ text, muted }));
});
