import { describe, expect, it } from 'vitest';
import { cashDifference, editBody, editLine, newTotal, paidSum, restInCash, startEdit, type EditableInvoice } from './saleEdit';

// Two of 50.00 and one of 30.00 less 5.00 on that line, 10.00 off the whole.
const inv: EditableInvoice = {
  id: 7,
  number: 12,
  total: 11500,
  customer_id: null,
  customer_name: 'منى',
  customer_phone: '01011112222',
  invoice_discount: 1000,
  exchange_credit: 0,
  deposit: 0,
  payments: [
    { method: 'cash', amount: 8000 },
    { method: 'cash', amount: 1500 },
    { method: 'card', amount: 2000 },
  ],
  lines: [
    { variant_id: 1, description: 'كريم', qty: 2, unit_price: 5000, line_discount: 0 },
    { variant_id: 2, description: 'صابون', qty: 1, unit_price: 3000, line_discount: 500 },
  ],
};

describe('the sale edit form', () => {
  it('starts from the invoice in plain texts, payments summed by method', () => {
    const f = startEdit(inv);
    expect(f.lines.map((l) => [l.qty, l.price, l.discount])).toEqual([
      ['2', '50.00', ''],
      ['1', '30.00', '5.00'],
    ]);
    expect(f.invoiceDiscount).toBe('10.00');
    expect(f.payments).toEqual({ cash: '95.00', card: '20.00', wallet: '', credit: '' });
    expect(f.account).toBeNull();
    expect(newTotal(f)).toBe(11500);
    expect(paidSum(f, inv)).toBe(11500);
  });

  it('one item fewer on a cash sale: the rest in cash gives that net value back', () => {
    const f = startEdit(inv);
    f.lines[0].qty = '1';
    f.payments.cash = restInCash(f, inv);
    expect(newTotal(f)).toBe(6500);
    expect(f.payments.cash).toBe('45.00');
    expect(cashDifference(f, inv)).toBe(-5000);
  });

  it('what an exchange already paid counts in the sum and is left out of the rest in cash', () => {
    const half = { ...inv, exchange_credit: 6000, payments: [{ method: 'exchange', amount: 6000 }, { method: 'cash', amount: 5500 }] };
    const f = startEdit(half);
    f.payments.cash = '';
    f.payments.cash = restInCash(f, half);
    expect(f.payments.cash).toBe('55.00');
    expect(paidSum(f, half)).toBe(11500);
    // Card, wallet and credit above the total never ask for negative cash.
    f.payments.card = '500';
    expect(restInCash(f, half)).toBe('0.00');
  });

  it.each([
    ['empty and bad texts count 0', { cash: 'abc', card: '', wallet: '-3', credit: '1.234' }, 0],
    ['grouped and Arabic-Indic digits', { cash: '١٠', card: '1,000', wallet: '', credit: '' }, 101000],
  ])('%s', (_n, payments, sum) => {
    expect(paidSum({ payments }, inv)).toBe(sum);
  });

  it('picking an account sends its id and empty walk-in fields', () => {
    const f = { ...startEdit(inv), account: { id: 4, name: 'سلمى' } };
    const body = editBody(f);
    expect(body).toMatchObject({ customer_id: 4, customer_name: '', customer_phone: '', invoice_discount: '10.00' });
    expect(body.lines[0]).toEqual({ variant_id: 1, qty: '2', unit_price: '50.00', discount: '' });
    expect(editBody(startEdit(inv))).toMatchObject({ customer_id: null, customer_name: 'منى', customer_phone: '01011112222' });
  });

  it.each([
    ['no cash, no reason', { cash: 0, reason: '' }, /^.+ — كريم: من 100\.00\u00a0ج\.م لـ 80\.00\u00a0ج\.م$/],
    ['with both', { cash: -2000, reason: ' مقاس ' }, /: من 100\.00\u00a0ج\.م لـ 80\.00\u00a0ج\.م · فرق كاش -20\.00\u00a0ج\.م · مقاس$/],
  ])('the history line: %s', (_n, x, re) => {
    expect(editLine({ id: 1, at: '2026-03-01T10:00:00Z', user_name: 'كريم', total_before: 10000, total_after: 8000, ...x })).toMatch(re);
  });
});
