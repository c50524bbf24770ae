import { describe, expect, it } from 'vitest';
import { formatMoney } from '../ui/format';
import { amountDue, figureWidth, isNameSearch, sameJson, keyAllowed, lineProfit, scanStep, scannedDescription, searchesFor, touchedLine, isMarkdown, type Invoice, type InvoiceLine } from './cart';

const line = (over: Partial<InvoiceLine> = {}): InvoiceLine => ({
  id: 1, description: 'روج أحمر', item_code: '622100', qty: 2, unit_price: 5000, list_price: 5000, gross: 10000,
  line_discount: 0, line_discount_bps: null, markdown: 0, net_total: 10000, allow_expired: false, expired_approved_by: null, ...over,
});
const invoice = (over: Partial<Invoice> = {}): Invoice => ({
  id: 7, uuid: 'u-7', number: 15, price_tier: 'retail', item_count: 2, subtotal: 10000, discount_total: 0, invoice_discount: 0,
  invoice_discount_bps: null, deposit: 0, exchange_credit: 0, total: 10000, customer_id: null, customer_name: '', customer_phone: '',
  note: '', lines: [line()], ...over,
});

describe('isNameSearch', () => {
  it.each([
    ['INV123', false],
    ['AB-77', false],
    ['622123', false],
    ['12-40', false],
    ['inv15', false],
    ['روج', true],
    ['Rouge', true],
    ['ABCD12', true],
    ['كريم 50', true],
    ['  ', false],
  ])('%s -> %s', (text, name) => expect(isNameSearch(text)).toBe(name));
});

describe('searchesFor', () => {
  it.each([
    ['ر', false],
    [' رو ', true],
    ['INV1', false],
  ])('%s -> %s', (text, shown) => expect(searchesFor(text)).toBe(shown));
});

describe('scanStep', () => {
  const one = [{ variant_id: 9, product_name: 'روج', on_hand: 3, price: 5000 }];
  const two = [...one, { variant_id: 10, product_name: 'روج مات', on_hand: 1, price: 6000 }];
  it.each([
    ['empty does nothing', '   ', undefined, { kind: 'nothing' }],
    ['code is scanned trimmed', ' INV15 ', undefined, { kind: 'scan', code: 'INV15' }],
    ['dashed code is scanned', '12-40', [], { kind: 'scan', code: '12-40' }],
    ['name with several results waits', 'روج', two, { kind: 'nothing' }],
    ['name without results waits', 'روج', [], { kind: 'nothing' }],
    ['exactly one result is added', 'روج', one, { kind: 'add', variantId: 9 }],
  ] as const)('%s', (_n, text, results, step) => expect(scanStep(text, results as never)).toEqual(step));
});

describe('scannedDescription', () => {
  it('names the line with the code, else the code itself', () => {
    const inv = invoice();
    expect(scannedDescription(inv, '622100')).toBe('روج أحمر');
    expect(scannedDescription(inv, '2000150012345')).toBe('2000150012345');
  });
});

describe('amountDue', () => {
  it.each([
    ['no invoice', null, 0],
    ['plain total', invoice(), 10000],
    ['a paid deposit is taken off', invoice({ deposit: 3000 }), 7000],
    ['deposit and exchange together never below zero', invoice({ deposit: 3000, exchange_credit: 8000 }), 0],
    ['exchange credit is taken off', invoice({ exchange_credit: 4000 }), 6000],
    ['never below zero', invoice({ exchange_credit: 12000 }), 0],
  ])('%s', (_n, inv, due) => expect(amountDue(inv)).toBe(due));
});

describe('lineProfit and markdown', () => {
  it.each([
    ['unknown buying price', null, null],
    ['profit over quantity', 3000, 4000],
    ['loss is negative', 6000, -2000],
  ])('%s', (_n, buying, profit) => expect(lineProfit(line(), buying)).toBe(profit));
  it('marks a markdown only when it is the whole discount', () => {
    expect(isMarkdown(line({ markdown: 500, line_discount: 500 }))).toBe(true);
    expect(isMarkdown(line({ markdown: 500, line_discount: 800 }))).toBe(false);
    expect(isMarkdown(line())).toBe(false);
  });
});

describe('keyAllowed', () => {
  it.each([
    ['F9', null, false],
    ['F9', invoice({ lines: [] }), false],
    ['F9', invoice(), true],
    ['F8', null, false],
    ['F8', invoice({ lines: [] }), true],
    ['F2', null, true],
  ] as const)('%s', (key, inv, ok) => expect(keyAllowed(key, inv)).toBe(ok));
});

describe('figureWidth', () => {
  // Digits count whole, the comma, the point and the minus half: the width
  // formatMoney's text takes in a money column.
  it.each([0, 5, 100, 99999, 123456, -5, -123456, 100000000000])('%d', (p) => {
    const text = formatMoney(p);
    const digits = text.replace(/\D/g, '').length;
    expect(figureWidth(p)).toBe(digits + (text.length - digits) / 2);
  });
});

describe('sameJson', () => {
  it.each([
    [{ a: 1, b: { c: [1, 2] } }, { a: 1, b: { c: [1, 2] } }, true],
    [{ a: 1, b: { c: [1, 2] } }, { a: 1, b: { c: [1, 3] } }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: 0 }, false],
    [[1], { 0: 1 }, false],
    [{ shortfall: 0 }, null, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
  });
});

// The line the cart brings into view after an answer.
describe('touchedLine', () => {
  const two = invoice({ lines: [line(), line({ id: 2, qty: 1 })] });
  it.each([
    ['a new line', two, invoice({ lines: [...two.lines, line({ id: 3, qty: 1 })] }), 3],
    ['one more of a line', two, invoice({ lines: [line(), line({ id: 2, qty: 2 })] }), 2],
    ['the first line of an invoice', null, invoice(), 1],
    ['a price changed, no quantity', two, invoice({ lines: [line({ unit_price: 4000 }), line({ id: 2, qty: 1 })] }), null],
    ['a line removed', two, invoice({ lines: [line()] }), null],
    ['no invoice after', two, null, null],
  ])('%s', (_what, before, after, want) => expect(touchedLine(before, after)).toBe(want));
});
