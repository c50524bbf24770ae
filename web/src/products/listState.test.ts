import { describe, expect, it } from 'vitest';
import {
  changeListSearch,
  deleteNotice,
  filterChips,
  generateNotice,
  isLookupCode,
  pageAllSelected,
  productsQuery,
  readListState,
  togglePage,
} from './listState';

describe('list address', () => {
  it.each([
    ['?page=3&q=rouge', { q: 'red' }, '?q=red'],
    ['?page=3&q=rouge', { page: 4 }, '?page=4&q=rouge'],
    ['?q=rouge&filter=expired', { filter: 'all' }, '?q=rouge'],
    ['?q=rouge', { q: '' }, ''],
    ['?category=4&page=2', { category: null }, ''],
    ['?brand=2', { page: 1 }, '?brand=2'],
    ['', { filter: 'low_stock' }, '?filter=low_stock'],
  ])('%s + %j -> %s', (search, change, out) => expect(changeListSearch(search, change)).toBe(out));

  it('reads the state back, ignoring what the list cannot use', () => {
    expect(readListState('?q=%D8%B1%D9%88%D8%AC&filter=no_price&category=3&brand=x&page=0')).toEqual({
      q: 'روج',
      filter: 'no_price',
      category: 3,
      brand: null,
      page: 1,
    });
    expect(readListState('?filter=all').filter).toBeNull();
  });

  it('asks the server with its own names, leaving empty ones out', () => {
    expect(productsQuery(readListState('?q=+lip+&category=3&page=2'))).toBe('/api/products?q=lip&category_id=3&page=2&per_page=50');
    expect(productsQuery(readListState(''))).toBe('/api/products?page=1&per_page=50');
  });
});

describe('filter chips', () => {
  it('shows eight chips without the right to see costs and ten with it, never no_price', () => {
    expect(filterChips(false).map((c) => c.id)).toEqual([
      'all', 'no_barcode', 'low_stock', 'out_of_stock', 'expiring', 'expired', 'needs_count', 'inactive',
    ]);
    const withCosts = filterChips(true);
    expect(withCosts).toHaveLength(10);
    expect(withCosts.slice(8).map((c) => c.label)).toEqual(['تكلفته ناقصة', 'تكلفته زادت']);
  });
});

describe('isLookupCode', () => {
  it.each([
    ['622100', true],
    ['٦٢٢١٠٠', true],
    [' 6221001234567 ', true],
    ['62210', false],
    ['٦٢٢١٠', false],
    ['6221a0', false],
    ['روج 622100', false],
  ])('%s -> %s', (text, code) => expect(isLookupCode(text)).toBe(code));
});

describe('bulk sentences', () => {
  it.each([
    [{ deleted: 3, stopped: 0 }, 'اتمسح 3 صنف.'],
    [{ deleted: 0, stopped: 2 }, 'اتوقف 2 صنف (ليهم فواتير أو مخزون).'],
    [{ deleted: 1, stopped: 4 }, 'اتمسح 1 صنف، واتوقف 4 (ليهم فواتير أو مخزون).'],
  ])('%j', (r, text) => expect(deleteNotice(r)).toBe(text));

  it('barcode generation', () => {
    expect(generateNotice(0)).toBe('كل الأصناف المحددة ليها باركود بالفعل.');
    expect(generateNotice(5)).toBe('اتعمل باركود لـ 5 صنف.');
  });
});

describe('selection across pages', () => {
  it('keeps rows of other pages while the header box toggles this page', () => {
    let sel = togglePage(new Set(), [1, 2, 3]);
    expect(pageAllSelected(sel, [1, 2, 3])).toBe(true);
    sel.add(7);
    expect(pageAllSelected(sel, [7, 8])).toBe(false);
    sel = togglePage(sel, [7, 8]);
    expect([...sel].sort()).toEqual([1, 2, 3, 7, 8]);
    sel = togglePage(sel, [1, 2, 3]);
    expect([...sel].sort()).toEqual([7, 8]);
    expect(pageAllSelected(sel, [])).toBe(false);
  });
});
