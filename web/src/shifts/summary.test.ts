import { describe, expect, it } from 'vitest';
import { closedShifts, drawerRows, methodWord, signalsPath, varianceBadge, type DrawerShift } from './summary';

describe('varianceBadge', () => {
  it.each([
    [-1250, 'danger', 'عجز 12.50'],
    [300, 'warning', 'زيادة 3.00'],
    [0, 'success', 'مظبوط'],
  ])('%d', (v, tone, text) => expect(varianceBadge(v)).toEqual({ tone, text }));
});

describe('drawerRows', () => {
  it('always the float, cash in and cash out, then the expected cash from the server', () => {
    const rows = drawerRows({ opening_float: 50000, cash_received: 120000, cash_refunded: 5000, expected_cash: 999 });
    expect(rows.map((r) => [r.label, r.amount, !!r.total])).toEqual([
      ['summary.openingFloat', 50000, false],
      ['summary.cashReceived', 120000, false],
      ['summary.cashRefunded', -5000, false],
      ['summary.expected', 999, true],
    ]);
  });

  it('optional rows only when not zero, money out of the drawer negated, a missing amount counts 0', () => {
    const rows = drawerRows({ drawer_expenses: 2000, supplier_cash: 0, deposits_cash: -300, cash_rounding: 25, drawer_vouchers: 700, exchange_cash: 1050 });
    expect(rows.map((r) => [r.label, r.amount])).toEqual([
      ['summary.openingFloat', 0],
      ['summary.cashReceived', 0],
      ['summary.cashRefunded', 0],
      ['summary.depositsCash', -300],
      ['summary.drawerExpenses', -2000],
      ['summary.drawerVouchers', 700],
      ['summary.exchangeCash', -1050],
      ['summary.cashRounding', 25],
      ['summary.expected', 0],
    ]);
  });
});

describe('words and links', () => {
  it.each([
    ['cash', 'كاش'],
    ['exchange', 'استبدال'],
    ['gift_card', 'gift_card'],
  ])('method %s', (m, word) => expect(methodWord(m)).toBe(word));

  it('signals of one cashier carry the encoded name', () => {
    expect(signalsPath(7, 'منى & كريم')).toBe(`/sell/day/7/signals?user=${encodeURIComponent('منى & كريم')}`);
    expect(signalsPath(7)).toBe('/sell/day/7/signals');
  });

  it('the history lists closed days only', () => {
    const s = (id: number, closed: string | null) => ({ id, closed_at: closed }) as DrawerShift;
    expect(closedShifts([s(3, null), s(2, '2026-12-14T20:00:00Z'), s(1, '2026-12-13T20:00:00Z')]).map((x) => x.id)).toEqual([2, 1]);
  });
});
