import { describe, expect, it } from 'vitest';
import { displayBalance } from '../ui/balances';
import { treeRows, type ChartAccount } from './accountsLogic';
import { cashSectionWord, splitSigned, trialBalanced } from './statementsLogic';

describe('displayBalance', () => {
  it.each([
    ['revenue', -150000, 150000],
    ['asset', -500, -500],
    ['expense', 2500, 2500],
    ['liability', -7000, 7000],
    ['equity', 300, -300],
  ] as const)('%s %d', (kind, balance, shown) => expect(displayBalance(kind, balance)).toBe(shown));
});

const acc = (id: number, parent_id: number | null, is_group = false): ChartAccount => ({
  id,
  parent_id,
  is_group,
  code: String(id),
  name: `a${id}`,
  kind: 'asset',
  active: true,
  system_key: null,
  balance: 0,
});

describe('tree rows', () => {
  // The list order is not the tree order: a child may come before its parent.
  const list = [acc(1, null, true), acc(4, 2), acc(2, 1, true), acc(3, 1), acc(5, null, true), acc(6, 5)];
  it('walks depth first in the order of the list', () => {
    expect(treeRows(list, new Set()).map((r) => [r.account.id, r.depth])).toEqual([
      [1, 0],
      [2, 1],
      [4, 2],
      [3, 1],
      [5, 0],
      [6, 1],
    ]);
  });
  it('a collapsed root hides all its descendants', () => {
    expect(treeRows(list, new Set([1])).map((r) => r.account.id)).toEqual([1, 5, 6]);
    expect(treeRows(list, new Set([2])).map((r) => r.account.id)).toEqual([1, 2, 3, 5, 6]);
  });
});

describe('trial balance', () => {
  it.each([
    [15000, { debit: 15000, credit: 0 }],
    [-500, { debit: 0, credit: 500 }],
    [0, { debit: 0, credit: 0 }],
  ])('splits %d', (amount, cols) => expect(splitSigned(amount)).toEqual(cols));
  it.each([
    ['all agree', { total_debit: 10, total_credit: 10, closing_debit: 7, closing_credit: 7 }, true],
    ['period agrees, closing differs', { total_debit: 10, total_credit: 10, closing_debit: 7, closing_credit: 8 }, false],
    ['period differs', { total_debit: 10, total_credit: 9, closing_debit: 7, closing_credit: 7 }, false],
  ])('badge: %s', (_, totals, balanced) => expect(trialBalanced(totals)).toBe(balanced));
});

describe('cash-flow sections', () => {
  it.each([
    ['operating', 'من النشاط'],
    ['investing', 'من الاستثمار'],
    ['financing', 'من التمويل'],
    ['loans', 'loans'],
  ])('%s', (key, word) => expect(cashSectionWord(key)).toBe(word));
});
