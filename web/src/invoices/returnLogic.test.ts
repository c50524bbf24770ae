import { describe, expect, it } from 'vitest';
import { forcedMethod, lineRefund, refundMethods, refundTotal, typedQty, type ReturnableLine } from './returnLogic';

const line = (over: Partial<ReturnableLine> = {}): ReturnableLine => ({
  line_id: 1, description: 'روج', item_code: 'R1', qty: 3, returned_qty: 0, returnable_qty: 3, net_total: 1000, ...over,
});

describe('the return page', () => {
  it.each([
    ['one of three', '1', 1],
    ['Arabic digits', '٢', 2],
    ['spaces around', ' 3 ', 3],
    ['zero', '0', null],
    ['negative', '-1', null],
    ['a fraction', '1.5', null],
    ['text', 'كله', null],
    ['empty', '', null],
    ['more than returnable', '4', null],
  ])('typed %s', (_n, text, out) => expect(typedQty(text, 3)).toBe(out));

  it('each row refunds its prorated share and bad text adds nothing', () => {
    expect(lineRefund(line(), '1')).toBe(333);
    expect(lineRefund(line({ returned_qty: 2, returnable_qty: 1 }), '1')).toBe(334);
    expect(lineRefund(line(), '5')).toBe(0);
    const lines = [line(), line({ line_id: 2, qty: 2, returnable_qty: 2, net_total: 8500 })];
    expect(refundTotal(lines, { 1: '3', 2: '1' })).toBe(1000 + 4250);
    expect(refundTotal(lines, { 1: 'x', 2: '1' })).toBe(4250);
  });

  it('offers the account only with a customer, and forces it while credit is unpaid', () => {
    expect(refundMethods(null, false).map((m) => m.id)).toEqual(['cash', 'card', 'wallet', 'exchange']);
    const withAccount = refundMethods('منى', true);
    expect(withAccount.map((m) => m.id)).toEqual(['cash', 'card', 'wallet', 'exchange', 'credit']);
    expect(withAccount[4].label).toBe('على حساب منى');
    expect(forcedMethod(true, 500)).toBe('credit');
    expect(forcedMethod(true, 0)).toBeNull();
    expect(forcedMethod(false, 500)).toBeNull();
  });
});
