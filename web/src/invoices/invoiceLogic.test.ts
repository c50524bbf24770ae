import { describe, expect, it } from 'vitest';
import {
  changeList,
  invoicesQuery,
  listSearch,
  methodWord,
  movePage,
  pageActions,
  readListState,
  rowActions,
  statusTone,
  statusWord,
  type ListState,
} from './invoiceLogic';

const base: ListState = { q: '', chip: 'all', from: '', to: '', page: 1, before: null, after: null };

describe('the invoices query', () => {
  it.each([
    ['all adds nothing', { ...base }, '/api/invoices?page=1&per_page=50'],
    ['sale is completed sales', { ...base, chip: 'sale' as const }, '/api/invoices?kind=sale&status=completed&page=1&per_page=50'],
    ['return is every return', { ...base, chip: 'return' as const }, '/api/invoices?kind=return&page=1&per_page=50'],
    ['cancelled', { ...base, chip: 'cancelled' as const }, '/api/invoices?status=cancelled&page=1&per_page=50'],
    ['held', { ...base, chip: 'held' as const }, '/api/invoices?status=held&page=1&per_page=50'],
    ['text and dates, empty ones left out', { ...base, q: ' 0101 ', from: '2026-03-01', page: 3 }, '/api/invoices?q=0101&from=2026-03-01&page=3&per_page=50'],
    ['a page after by its key', { ...base, page: 3, before: 901 }, '/api/invoices?page=3&before=901&per_page=50'],
    ['a page before by its key', { ...base, page: 2, after: 850 }, '/api/invoices?page=2&after=850&per_page=50'],
  ])('%s', (_n, state, path) => expect(invoicesQuery(state)).toBe(path));

  it('the address round-trips the list state and ignores an unknown chip or key', () => {
    const s: ListState = { q: 'منى', chip: 'return', from: '2026-01-01', to: '2026-01-31', page: 2, before: 77, after: null };
    expect(readListState(listSearch(s))).toEqual(s);
    expect(readListState('?chip=nope&page=-4')).toEqual(base);
    expect(readListState('?page=1&before=12')).toEqual(base);
    expect(readListState('?page=2&after=x')).toEqual({ ...base, page: 2 });
  });

  it.each([
    ['the search text goes back to page 1', { q: 'x' }, { page: 1, before: null }],
    ['the chip goes back to page 1', { chip: 'held' as const }, { page: 1, before: null }],
    ['a date keeps the page and its key', { from: '2026-02-01' }, { page: 4, before: 300 }],
    ['the pager moves', { page: 5, before: 250 }, { page: 5, before: 250 }],
  ])('%s', (_n, change, want) => {
    const next = changeList({ ...base, page: 4, before: 300 }, change);
    expect({ page: next.page, before: next.before }).toEqual(want);
  });

  it.each([
    ['next: below the last number shown', 2, 3, { page: 3, before: 101, after: null }],
    ['back: above the first number shown', 3, 2, { page: 2, before: null, after: 150 }],
    ['back to the first page: no key', 2, 1, { page: 1, before: null, after: null }],
  ])('%s', (_n, at, to, want) => expect(movePage(at, to, [{ number: 150 }, { number: 120 }, { number: 101 }])).toEqual(want));
});

describe('words and actions', () => {
  it.each([
    ['completed', 'مدفوعة', 'success'],
    ['held', 'متعلّقة', 'warning'],
    ['cancelled', 'اتلغت', 'danger'],
    ['open', 'مفتوحة', 'neutral'],
  ])('status %s', (status, word, tone) => {
    expect(statusWord(status)).toBe(word);
    expect(statusTone(status)).toBe(tone);
  });

  it('payment methods', () => {
    expect(['cash', 'card', 'wallet', 'credit', 'exchange'].map(methodWord)).toEqual(['كاش', 'كارت', 'محفظة', 'آجل', 'استبدال']);
  });

  it.each([
    ['a completed sale', 'sale', 'completed', false, { edit: true, ret: true, print: true }],
    ['a sale with a return', 'sale', 'completed', true, { edit: false, ret: true, print: true }],
    ['a return', 'return', 'completed', false, { edit: false, ret: false, print: true }],
    ['a held sale', 'sale', 'held', false, { edit: false, ret: false, print: false }],
    ['a cancelled sale', 'sale', 'cancelled', false, { edit: false, ret: false, print: false }],
  ] as const)('row actions of %s', (_n, kind, status, has_return, out) => expect(rowActions({ kind, status, has_return })).toEqual(out));

  const line = (qty: number, returned_qty: number) => ({ id: 1, description: 'x', item_code: 'X', qty, unit_price: 1, gross: 1, net_total: 1, returned_qty });
  it.each([
    ['nothing returned', [line(2, 0)], { ret: true, edit: true }],
    ['one item partly returned', [line(2, 1), line(1, 0)], { ret: true, edit: false }],
    ['everything returned', [line(2, 2), line(1, 1)], { ret: false, edit: false }],
  ])('page actions: %s', (_n, lines, out) => {
    expect(pageActions({ kind: 'sale', status: 'completed', lines })).toEqual(out);
    expect(pageActions({ kind: 'return', status: 'completed', lines })).toEqual({ ret: false, edit: false });
  });
});
