import { describe, expect, it } from 'vitest';
import { balanceWords } from '../ui/balances';
import { methodWord, partyLine, voucherBody, vouchersPath, type VoucherForm } from './voucherLogic';

describe('balanceWords', () => {
  it.each([
    ['customer', 2500, 'عليه 25.00\u00a0ج.م'],
    ['customer', 0, 'عليه 0.00\u00a0ج.م'],
    ['customer', -2500, 'ليه عندك 25.00\u00a0ج.م'],
    ['supplier', 2500, 'ليه عندك 25.00\u00a0ج.م'],
    ['supplier', -120050, 'عليه ليك 1,200.50\u00a0ج.م'],
  ] as const)('%s %d', (party, balance, words) => {
    expect(balanceWords(party, balance)).toBe(words);
  });
});

describe('voucherBody', () => {
  const base: VoucherForm = { kind: 'receipt', party: 'customer', partyId: 7, amount: '150', method: 'card', source: 'treasury', note: '' };
  it.each([
    ['receipt from a customer: drawer and its method', base, { method: 'card', source: 'drawer' }],
    ['payment to a customer: the chosen source, no method', { ...base, kind: 'payment' as const }, { method: null, source: 'treasury' }],
    ['receipt from a supplier: no source chosen stays null', { ...base, party: 'supplier' as const, source: null }, { method: null, source: null }],
  ])('%s', (_, form, want) => {
    const body = voucherBody(form);
    expect({ method: body.method, source: body.source }).toEqual(want);
    expect(body.amount).toBe(form.amount);
    expect(body.party_id).toBe(7);
  });
});

describe('voucher words', () => {
  it('leaves empty filters out of the query', () => {
    expect(vouchersPath({ kind: '', party: 'supplier', q: '  ', page: 1 })).toBe('/api/vouchers?party=supplier&page=1');
  });
  it('joins the party word, purchase note and note', () => {
    expect(partyLine({ party: 'supplier', purchase_number: 12, note: 'باقي' })).toBe('مورد · فرق تعديل فاتورة الشراء رقم 12 · باقي');
    expect(partyLine({ party: 'customer', purchase_number: null, note: '' })).toBe('عميل');
  });
  it('shows a method it does not know as its raw text', () => {
    expect(methodWord('wallet')).toBe('محفظة');
    expect(methodWord('cheque')).toBe('cheque');
  });
});
