import { describe, expect, it } from 'vitest';
import { balanceWords } from '../ui/balances';
import { ageTone, availableCredit, balanceEntryWord, closingWords, customerBalanceBadge, paymentDoneText, showsOpening, statementText } from './customerLogic';

describe('a customer balance by sign', () => {
  it.each([
    ['positive: the customer owes the shop', 2500, { tone: 'warning', word: 'عليه', amount: 2500 }],
    ['negative: the shop owes the customer', -700, { tone: 'success', word: 'ليه', amount: 700 }],
    ['zero: settled', 0, { tone: 'neutral', word: 'خالص', amount: null }],
  ])('%s', (_n, balance, badge) => expect(customerBalanceBadge(balance)).toEqual(badge));

  it('a supplier reads the opposite sign', () => {
    expect(balanceWords('customer', 2500)).toBe('عليه 25.00\u00a0ج.م');
    expect(balanceWords('supplier', 2500)).toBe('ليه عندك 25.00\u00a0ج.م');
  });

  it.each([
    ['no limit', null, 500, null],
    ['room left', 10000, 2500, 7500],
    ['above the limit never below 0', 10000, 12500, 0],
    ['a negative balance widens the room', 10000, -500, 10500],
  ])('credit available: %s', (_n, limit, balance, left) => expect(availableCredit(limit, balance)).toBe(left));

  it.each([
    [30, 'neutral'],
    [31, 'warning'],
    [60, 'warning'],
    [61, 'danger'],
  ])('a debt of %i days is %s', (days, tone) => expect(ageTone(days)).toBe(tone));
});

describe('the payment banner', () => {
  it('lists the paid invoices, an old balance by its name', () => {
    const text = paymentDoneText({
      amount: 15000,
      balance_after: 2500,
      allocations: [
        { invoice_id: null, opening_id: 3, number: null, amount: 5000 },
        { invoice_id: 9, opening_id: null, number: 41, amount: 10000 },
      ],
    });
    expect(text).toBe('اتسجلت دفعة 150.00\u00a0ج.م. الباقي على العميل 25.00\u00a0ج.م. الفواتير اللي اتدفعت: رصيد قديم (50.00\u00a0ج.م)، 41 (100.00\u00a0ج.م)');
    expect(paymentDoneText({ amount: 100, balance_after: 0, allocations: [] })).toBe('اتسجلت دفعة 1.00\u00a0ج.م. الباقي على العميل 0.00\u00a0ج.م.');
  });
});

describe('the statement', () => {
  const e = (kind: string, x: { number?: number | null; note?: string; method?: string | null } = {}) => ({
    kind,
    number: x.number ?? null,
    note: x.note ?? '',
    method: x.method ?? null,
  });
  it.each([
    [e('sale', { number: 12 }), 'فاتورة رقم 12 (آجل)'],
    [e('return', { number: 13 }), 'مرتجع رقم 13'],
    [e('return'), 'مرتجع رقم 0'],
    [e('opening'), 'رصيد قديم (من قبل البرنامج)'],
    [e('opening', { note: 'الكشكول' }), 'رصيد قديم (من قبل البرنامج) — الكشكول'],
    [e('opening_credit', { note: 'عربون' }), 'رصيد قديم ليه (من قبل البرنامج) — عربون'],
    [e('late_fee'), 'رسوم تأخير'],
    [e('late_fee', { note: 'رسوم تأخير مطالبة' }), 'رسوم تأخير مطالبة'],
    [e('payout', { number: 5 }), 'سند صرف رقم 5'],
    [e('payout', { number: 5, note: 'رد عربون' }), 'سند صرف رقم 5 — رد عربون'],
    [e('payment', { method: 'card' }), 'دفعة كارت'],
    [e('payment', { method: 'wallet' }), 'دفعة محفظة'],
    [e('payment'), 'دفعة كاش'],
  ])('%o reads %s', (entry, text) => expect(statementText(entry)).toBe(text));

  // The customer page's open debts name a late fee as the statement does.
  it.each([
    ['late_fee', 'رسوم تأخير'],
    ['opening', 'رصيد قديم'],
    ['payout', 'رصيد قديم'],
    [undefined, 'رصيد قديم'],
  ])('an open %s reads %s', (kind, word) => {
    expect(balanceEntryWord(kind)).toBe(word);
    if (kind === 'late_fee') expect(statementText(e('late_fee'))).toBe(word);
  });

  it.each([
    ['no dates and a zero opening', { from: null, opening: 0 }, false],
    ['a from date with a zero opening', { from: '2026-01-01', opening: 0 }, true],
    ['a non-zero opening', { from: null, opening: -300 }, true],
  ])('the opening row: %s', (_n, s, shown) => expect(showsOpening(s)).toBe(shown));

  it('a customer whom the shop owes reads as the customer\'s balance', () => {
    expect(closingWords(-5000)).toBe('رصيد للعميل');
    expect(closingWords(0)).toBe('المتبقي على العميل');
    expect(closingWords(5000)).toBe('المتبقي على العميل');
  });
});
