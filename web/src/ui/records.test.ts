import { describe, expect, it } from 'vitest';
import { positionIn, recordList, routeOf, routePattern } from './records';
import { pagerRange } from './form';

describe('record list', () => {
  const rows = [
    ['#/customers/4', '#/sell/invoices/10', '#/sell/invoices/10/edit'],
    ['#/customers/5', '#/sell/invoices/11'],
    ['#/customers/4', '#/sell/invoices/12?tab=lines'],
    ['https://wa.me/2010', '#/sell/invoices/13'],
    [],
  ];

  it('a click on a link takes every row link of the same pattern', () => {
    expect(recordList(rows, '#/sell/invoices/11')).toEqual(['/sell/invoices/10', '/sell/invoices/11', '/sell/invoices/12', '/sell/invoices/13']);
  });

  it('a click elsewhere or on an edit link takes each row first own link, without duplicates', () => {
    expect(recordList(rows, null)).toEqual(['/customers/4', '/customers/5', '/sell/invoices/13']);
    expect(recordList(rows, '#/sell/invoices/10/edit')).toEqual(['/customers/4', '/customers/5', '/sell/invoices/13']);
  });

  it('finds the position and neighbours', () => {
    const list = ['/a/1', '/a/2', '/a/3', '/a/4', '/a/5'];
    expect(positionIn(list, '/a/3')).toEqual({ at: 3, prev: '/a/2', next: '/a/4' });
    expect(positionIn(list, '/a/1')?.prev).toBeNull();
    expect(positionIn(list, '/a/5')?.next).toBeNull();
    expect(positionIn(list, '/b')).toBeNull();
  });

  it('routes and patterns', () => {
    expect(routeOf('#/purchases/7?tab=x#y')).toBe('/purchases/7');
    expect(routePattern('/hr/payroll/3/slip/12')).toBe('/hr/payroll/:n/slip/:n');
  });
});

describe('pager range', () => {
  it.each([
    [1, 50, 0, { from: 0, to: 0, pages: 1 }],
    [1, 50, 120, { from: 1, to: 50, pages: 3 }],
    [3, 50, 120, { from: 101, to: 120, pages: 3 }],
    [2, 25, 50, { from: 26, to: 50, pages: 2 }],
  ])('page %d of %d per page, %d in all', (page, per, total, want) => expect(pagerRange(page, per, total)).toEqual(want));
});
