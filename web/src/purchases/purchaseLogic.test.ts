import { describe, expect, it } from 'vitest';
import { balanceBadge, currentTab, leadingWhole, parseItemsPrefill, purchaseLineTotal, purchasesTabs, statementText, type StatementEntry } from './purchaseLogic';
import { prefillLines } from './PurchaseForm';
import { reviewBanner } from './PurchasePage';
import { editable, receiveLink } from './OrderScreens';
import type { VariantRow } from '../ui/variant';

describe('purchases tabs by permission', () => {
  it.each([
    [{ owner: true, permissions: [] }, ['purchases', 'receipts', 'suppliers', 'returns']],
    [{ owner: false, permissions: ['manage_purchases'] }, ['purchases', 'receipts', 'suppliers', 'returns']],
    [{ owner: false, permissions: ['view_suppliers', 'receive_goods'] }, ['suppliers']],
    [{ owner: false, permissions: ['receive_goods'] }, ['receipts']],
    [{ owner: false, permissions: ['view_reports'] }, []],
  ])('%j sees %j', (rights, tabs) => expect(purchasesTabs(rights)).toEqual(tabs));

  it('takes the tab of the address only when the user has it', () => {
    const all = purchasesTabs({ owner: true, permissions: [] });
    expect(currentTab(all, '?tab=returns')).toBe('returns');
    expect(currentTab(['receipts'], '?tab=purchases')).toBe('receipts');
    expect(currentTab(['receipts'], '')).toBe('receipts');
    expect(currentTab([], '?tab=purchases')).toBeNull();
  });
});

describe('the items= prefill', () => {
  it('reads id:qty[:cost] and drops entries whose id or quantity is not above 0', () => {
    expect(parseItemsPrefill('5:3,7:2:1250,0:4,9:0,x:1,11:-1,12:1.5,13:6:')).toEqual([
      { variant_id: 5, qty: 3, cost: null },
      { variant_id: 7, qty: 2, cost: 1250 },
      { variant_id: 13, qty: 6, cost: null },
    ]);
    expect(parseItemsPrefill(null)).toEqual([]);
    expect(parseItemsPrefill('')).toEqual([]);
  });

  it('fills the given cost, else the last cost, for the rows the server found', () => {
    const row = (id: number, cost: number | null) => ({ variant_id: id, product_name: `p${id}`, shade: '', size: '', cost }) as VariantRow;
    const lines = prefillLines(parseItemsPrefill('5:3,7:2:1250,8:1'), [row(7, 900), row(5, 1099)]);
    expect(lines.map((l) => [l.row.variant_id, l.qty, l.unit_cost])).toEqual([
      [5, '3', '10.99'],
      [7, '2', '12.50'],
    ]);
  });
});

describe('line totals', () => {
  it.each([
    ['3', '12.50', 3750],
    ['٣', '١٢٫٥٠', 3750],
    ['2 علب', '10', 2000],
    ['', '10', 0],
    ['4', 'abc', 0],
    // A comma separates thousands only between groups of three digits.
    ['1', '1,250', 125000],
    ['1', '12,5', 0],
  ])('%j × %j = %i piasters', (qty, cost, total) => expect(purchaseLineTotal(qty, cost)).toBe(total));

  it('reads the leading digits of a quantity', () => {
    expect([leadingWhole('12x'), leadingWhole('x12'), leadingWhole(' 7 ')]).toEqual([12, 0, 7]);
  });
});

describe('supplier figures', () => {
  it.each([
    [15000, 'warning', 'علينا 150.00'],
    [-2000, 'success', 'عليه لينا 20.00'],
    [0, 'neutral', 'خالص'],
  ])('balance %i reads %s %s', (balance, tone, text) => expect(balanceBadge(balance)).toEqual({ tone, text }));

  const entry = (e: Partial<StatementEntry>): StatementEntry => ({ at: '', kind: 'payment', number: null, supplier_ref: null, ref_id: null, source: null, debit: 0, credit: 0, balance: 0, ...e });
  it.each([
    [{ kind: 'purchase', number: 12, supplier_ref: 'F-9' }, 'فاتورة شراء 12 (F-9)'],
    [{ kind: 'purchase', number: null }, 'فاتورة شراء 0'],
    [{ kind: 'return', number: 3 }, 'مرتجع رقم 3'],
    [{ kind: 'opening', supplier_ref: 'دفتر' }, 'رصيد قديم (من قبل البرنامج) — دفتر'],
    [{ kind: 'opening_credit' }, 'رصيد قديم عليه لينا (من قبل البرنامج)'],
    [{ kind: 'refund', number: 4, supplier_ref: 'R1' }, 'سند قبض رقم 4 — R1'],
    [{ kind: 'payment', source: 'drawer' }, 'دفعة من درج الكاشير'],
    [{ kind: 'payment', source: null }, 'دفعة من الخزنة (فلوس المحل بره الدرج)'],
  ] as const)('%j reads %s', (e, text) => expect(statementText(entry(e))).toBe(text));

  it('words the price-review banner by count', () => {
    expect(reviewBanner(1)).toBe('صنف واحد في الفاتورة دي تكلفته زادت عن آخر مرة.');
    expect(reviewBanner(3)).toBe('3 أصناف في الفاتورة دي تكلفتها زادت عن آخر مرة.');
  });
});

describe('purchase orders', () => {
  it('receives an order by an invoice address with every line and its cost in piasters', () => {
    const o = { id: 9, supplier_id: 4, lines: [{ variant_id: 5, qty: 3, unit_cost: 1250, description: '', total: 0 }, { variant_id: 7, qty: 1, unit_cost: 0, description: '', total: 0 }] };
    expect(receiveLink(o)).toBe('/purchases/new?supplier=4&order=9&items=5:3:1250,7:1:0');
    const back = parseItemsPrefill(new URLSearchParams(receiveLink(o).split('?')[1]).get('items'));
    expect(back).toEqual([{ variant_id: 5, qty: 3, cost: 1250 }, { variant_id: 7, qty: 1, cost: 0 }]);
    expect(['draft', 'sent', 'received', 'cancelled'].map((s) => editable(s as 'draft'))).toEqual([true, true, false, false]);
  });
});
