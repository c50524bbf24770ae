import { describe, expect, it } from 'vitest';
import { cashDue, nonCashTexts, payBody, payDue, payField, quickCashAmounts, roundCash, roundingStep, type PayInvoice } from './pay';

const inv = (over: Partial<PayInvoice> = {}): PayInvoice => ({ total: 20000, exchange_credit: 0, deposit: 0, customer_id: null, ...over });
const none = { card: '', wallet: '', credit: '' };

describe('roundCash', () => {
  it.each([
    ['half, 1225 up', 1225, 'half', 1250],
    ['half, 1224 down', 1224, 'half', 1200],
    ['pound, 1250 up', 1250, 'pound', 1300],
    ['pound, 1249 down', 1249, 'pound', 1200],
    ['quarter, 1213 up', 1213, 'quarter', 1225],
    ['quarter, exact', 1225, 'quarter', 1225],
    ['none keeps the piasters', 1234, 'none', 1234],
    ['unknown setting keeps them', 1234, 'tenth', 1234],
    ['negative half away from zero', -1225, 'half', -1250],
    ['negative below half', -1224, 'half', -1200],
  ])('%s', (_n, amount, setting, out) => expect(roundCash(amount, roundingStep(setting))).toBe(out));
});

describe('cashDue', () => {
  it('half rounding: 12.25 becomes 12.50, 12.24 becomes 12.00', () => {
    expect(cashDue(inv({ total: 1225 }), none, 50, '')).toMatchObject({ exact: 1225, cash: 1250, rounding: 25 });
    expect(cashDue(inv({ total: 1224 }), none, 50, '')).toMatchObject({ exact: 1224, cash: 1200, rounding: -24 });
  });

  it('a deposit of 100 on 300 asks for 200', () => {
    expect(payDue(inv({ total: 30000, deposit: 10000 }))).toBe(20000);
    expect(cashDue(inv({ total: 30000, deposit: 10000 }), none, 0, '').cash).toBe(20000);
  });

  it('exchange credit and deposit together never make the due negative', () => {
    expect(cashDue(inv({ total: 10000, exchange_credit: 8000, deposit: 5000 }), none, 0, '')).toMatchObject({ due: 0, cash: 0, change: 0 });
  });

  it('card 100 and wallet 50 on 200 leave 50 cash; an empty tendered field is exact, change 0', () => {
    const v = cashDue(inv(), { card: '100', wallet: '50', credit: '' }, 0, '');
    expect(v).toMatchObject({ other: 15000, exact: 5000, cash: 5000, tendered: 5000, change: 0, overpaid: false });
  });

  it('change from a typed note, Arabic digits too', () => {
    expect(cashDue(inv(), none, 0, '٢٥٠').change).toBe(5000);
    expect(cashDue(inv(), none, 0, '250.5').change).toBe(5050);
  });

  it.each([
    ['too little', '150', 15000, null],
    ['not an amount', 'abc', null, null],
  ])('tendered %s gives no change', (_n, text, tendered, change) => {
    expect(cashDue(inv(), none, 0, text)).toMatchObject({ tendered, change });
  });

  it('non-cash above the due is overpaid and leaves no cash; a bad text counts 0', () => {
    expect(cashDue(inv(), { card: '150', wallet: '60', credit: '' }, 0, '')).toMatchObject({ overpaid: true, exact: 0, cash: 0 });
    expect(cashDue(inv(), { card: 'x', wallet: '', credit: '' }, 0, '')).toMatchObject({ other: 0, cash: 20000 });
  });
});

describe('nonCashTexts and payBody', () => {
  it('all by card sends one row of the whole due and an empty cash_tendered', () => {
    const texts = nonCashTexts('card', { card: '5', wallet: '7', credit: '' }, inv({ total: 30000, deposit: 10000 }));
    expect(texts).toEqual({ card: '200.00', wallet: '', credit: '' });
    const v = cashDue(inv({ total: 30000, deposit: 10000 }), texts, 0, '');
    expect(payBody(texts, v.cash, '').body).toEqual({ payments: [{ method: 'card', amount: '200.00' }], cash_tendered: '' });
  });

  it('credit needs an account, in its own mode and in a split', () => {
    expect(nonCashTexts('credit', none, inv())).toEqual(none);
    expect(nonCashTexts('split', { card: '', wallet: '', credit: '80' }, inv()).credit).toBe('');
    expect(nonCashTexts('credit', none, inv({ customer_id: 4 })).credit).toBe('200.00');
    expect(nonCashTexts('split', { card: '', wallet: '', credit: '80' }, inv({ customer_id: 4 })).credit).toBe('80');
  });

  it('cash mode ignores split texts typed before switching', () => {
    expect(nonCashTexts('cash', { card: '100', wallet: '50', credit: '10' }, inv({ customer_id: 1 }))).toEqual(none);
  });

  it('a split lists the typed parts in the order card, wallet, credit and maps their errors back', () => {
    const texts = nonCashTexts('split', { card: '', wallet: '50', credit: '30' }, inv({ customer_id: 2 }));
    const { body, sent } = payBody(texts, 12000, '150');
    expect(body).toEqual({ payments: [{ method: 'wallet', amount: '50' }, { method: 'credit', amount: '30' }], cash_tendered: '150' });
    expect(payField('payments.0.amount', sent)).toBe('wallet');
    expect(payField('payments.1.method', sent)).toBe('credit');
    expect(payField('payments.2.amount', sent)).toBeNull();
    expect(payField('cash_tendered', sent)).toBe('cash_tendered');
    expect(payField('payments', sent)).toBeNull();
  });
});

describe('quickCashAmounts', () => {
  it.each([
    [37550, [37550, 40000, 50000, 100000]],
    [50000, [50000, 60000, 100000]],
    [99900, [99900, 100000]],
    [1250, [1250, 5000, 10000, 20000]],
    [0, []],
    [-100, []],
  ])('due %d', (due, amounts) => expect(quickCashAmounts(due)).toEqual(amounts));
});
