import { describe, expect, it } from 'vitest';
import { discountPrefill, lineEditSteps, lineFormOf } from './edits';
import type { InvoiceLine } from './cart';

const line = (over: Partial<InvoiceLine> = {}): InvoiceLine => ({
  id: 3, description: 'روج', item_code: '622100', qty: 2, unit_price: 8500, list_price: 9000, gross: 17000,
  line_discount: 0, line_discount_bps: null, markdown: 0, net_total: 17000, allow_expired: false, expired_approved_by: null, ...over,
});

describe('discountPrefill', () => {
  it.each([
    ['no discount', 0, null, { kind: 'amount', value: '' }],
    ['an amount in plain form', 150050, null, { kind: 'amount', value: '1500.50' }],
    ['a percentage from basis points', 850, 1250, { kind: 'percent', value: '12.5' }],
    ['a whole percentage', 500, 1000, { kind: 'percent', value: '10' }],
  ] as const)('%s', (_n, amount, bps, out) => expect(discountPrefill(amount, bps)).toEqual(out));
});

describe('lineEditSteps', () => {
  it('sends nothing when nothing changed', () => {
    expect(lineEditSteps(line(), lineFormOf(line()))).toEqual([]);
  });

  it('quantity, price and discount go in that order, each only when changed', () => {
    const steps = lineEditSteps(line(), { qty: ' 3 ', price: '80', kind: 'amount', value: '5' });
    expect(steps).toEqual([
      { path: '/api/sales/lines/3/qty', body: { qty: '3' } },
      { path: '/api/sales/lines/3/price', body: { price: '80' } },
      { path: '/api/sales/lines/3/discount', body: { kind: 'amount', value: '5' } },
    ]);
  });

  it('the same price written differently is no change; an unreadable one is sent', () => {
    expect(lineEditSteps(line(), { ...lineFormOf(line()), price: '85' })).toEqual([]);
    expect(lineEditSteps(line(), { ...lineFormOf(line()), price: '٨٥.٠٠' })).toEqual([]);
    expect(lineEditSteps(line(), { ...lineFormOf(line()), price: '8x' })).toEqual([{ path: '/api/sales/lines/3/price', body: { price: '8x' } }]);
  });

  it('switching amount to percent with an empty value sends nothing; with a value it sends the discount', () => {
    expect(lineEditSteps(line(), { ...lineFormOf(line()), kind: 'percent' })).toEqual([]);
    const discounted = line({ line_discount: 1000 });
    expect(lineEditSteps(discounted, { ...lineFormOf(discounted), kind: 'percent' })).toEqual([
      { path: '/api/sales/lines/3/discount', body: { kind: 'percent', value: '10.00' } },
    ]);
  });

  it('emptying the discount removes it', () => {
    const pct = line({ line_discount: 1700, line_discount_bps: 1000 });
    expect(lineEditSteps(pct, { ...lineFormOf(pct), value: '' })).toEqual([{ path: '/api/sales/lines/3/discount', body: { kind: 'percent', value: '' } }]);
  });
});
