import { describe, expect, it } from 'vitest';
import { currentMarkdown, filterCountLines, markdownOptions, readScope, readTab, shortBy, suggestedMarkdown, windowInputs } from './stockLogic';
import { adjustFromBatch } from './VariantStockScreen';
import { applyText } from './CountScreen';

describe('expiry markdown', () => {
  it.each([
    [10000, 6200, 35],
    [10000, 3000, 50],
    [10000, 10000, 0],
    [10000, 12000, 0],
    [0, 0, 0],
    [10000, 0, 50],
    // margin 4.99%: no multiple of five above 0 still recovers the cost
    [10001, 9502, 0],
    // 33.33% margin rounds down to 30
    [1500, 1000, 30],
  ])('price %i, cost %i suggests %i', (price, cost, out) => expect(suggestedMarkdown(price, cost)).toBe(out));

  it('lists the fixed options with the suggestion and the current one, once each, ascending', () => {
    expect(markdownOptions(35, 0)).toEqual([0, 10, 20, 25, 30, 35, 40, 50, 60, 70]);
    expect(markdownOptions(35, 15)).toEqual([0, 10, 15, 20, 25, 30, 35, 40, 50, 60, 70]);
    expect(markdownOptions(50, 50)).toEqual([0, 10, 20, 25, 30, 40, 50, 60, 70]);
    // A user without costs gets no suggestion; the batch's own markdown stays.
    expect(markdownOptions(null, 45)).toEqual([0, 10, 20, 25, 30, 40, 45, 50, 60, 70]);
  });

  it.each([
    [1500, 15],
    [1450, 15],
    [1449, 14],
    [0, 0],
  ])('%i bps is %i%%', (bps, p) => expect(currentMarkdown(bps)).toBe(p));
});

describe('stock addresses and figures', () => {
  it.each([
    ['', 'expiry'],
    ['?tab=counts', 'counts'],
    ['?tab=needsCount', 'needsCount'],
    ['?tab=nope', 'expiry'],
  ])('%s opens the %s tab', (search, tab) => expect(readTab(search)).toBe(tab));

  it('reads the expiry scope with all as the default', () => {
    expect([readScope(''), readScope('?scope=expired'), readScope('?scope=x')]).toEqual(['all', 'expired', 'all']);
  });

  it('never shows a negative shortfall', () => {
    expect([shortBy(3, 10), shortBy(-2, 5), shortBy(12, 10)]).toEqual([7, 7, 0]);
  });

  it('pads the expiry windows to three inputs', () => {
    expect(windowInputs([30])).toEqual(['30', '', '']);
    expect(windowInputs([7, 30, 60, 90])).toEqual(['7', '30', '60', '90']);
  });
});

describe('count lines', () => {
  const lines = [
    { id: 'uncounted', counted_qty: null, diff: null },
    { id: 'exact', counted_qty: 4, diff: 0 },
    { id: 'short', counted_qty: 1, diff: -2 },
    { id: 'over', counted_qty: 9, diff: 3 },
  ];
  it.each([
    ['all', ['uncounted', 'exact', 'short', 'over']],
    ['uncounted', ['uncounted']],
    ['diff', ['short', 'over']],
  ] as const)('the %s filter keeps %j', (filter, ids) => expect(filterCountLines(lines, filter).map((l) => l.id)).toEqual(ids));

  it('names the counted lines and, when some are not counted, those that stay', () => {
    expect(applyText(4, 6)).toBe('الرصيد هيتغير لـ 4 صنف حسب العدد الفعلي. 6 صنف ما اتعدّوش وهيفضلوا زي ما هم.');
    expect(applyText(10, 0)).toBe('الرصيد هيتغير لـ 10 صنف حسب العدد الفعلي.');
  });
});

describe('adjusting from a batch', () => {
  it('presets the expired reason only for an expired batch', () => {
    expect(adjustFromBatch({ id: 7, expired: true })).toMatchObject({ direction: 'remove', batch_id: 7, reason: 'expired' });
    expect(adjustFromBatch({ id: 8, expired: false })).toMatchObject({ direction: 'remove', batch_id: 8, reason: null });
  });
});
