import { describe, expect, it } from 'vitest';
import { buildReceiptBlocks, type Receipt, type ReceiptBlock } from './blocks';
import { fontSize, layoutReceipt, receiptWidth, wrap, type DrawOp } from './layout';
import { printWay, sheetBox } from './print';
import { encodeCode128B } from '../ui/barcode';

const receipt = (over: Partial<Receipt> = {}): Receipt => ({
  kind: 'sale', title: 'فاتورة بيع', number: 1041, reference_number: null, date_text: '15/12/2026 - 9:30 م', cashier: 'كريم',
  shop_name: 'محل أم هاشم', shop_address: 'شارع النيل', shop_phone: '0223456789', tax_registration_number: '',
  logo: null, customer_name: '', customer_phone: '',
  lines: [
    { description: 'روج مات — أحمر', qty: 2, unit_price: 8500, gross: 17000, line_discount: 1000 },
    { description: 'كريم مرطب', qty: 1, unit_price: 12000, gross: 12000, line_discount: 0 },
  ],
  item_count: 3, subtotal: 29000, line_discounts: 1000, invoice_discount: 0, total: 28000,
  payments: [{ label: 'كارت', amount: 10000 }, { label: 'كاش', amount: 18000 }],
  cash_rounding: 0, cash_tendered: 20000, change_due: 2000, footer: '', barcode: 'INV1041', paper_mm: 80, ...over,
});

const texts = (blocks: ReceiptBlock[]) =>
  blocks.map((b) => (b.kind === 'text' ? b.text : b.kind === 'pair' ? `${b.label}|${b.value}` : `[${b.kind}]`));

describe('buildReceiptBlocks', () => {
  it('lays a paid sale out in order: shop, title, people, lines, totals, payments, change, barcode', () => {
    expect(texts(buildReceiptBlocks(receipt()))).toEqual([
      'محل أم هاشم',
      'شارع النيل',
      'تليفون 0223456789',
      '[rule]',
      'فاتورة بيع رقم 1041',
      '15/12/2026 - 9:30 م',
      'الكاشير: كريم',
      '[rule]',
      'روج مات — أحمر',
      '2 × 85.00|170.00',
      'خصم|-10.00',
      'كريم مرطب',
      '1 × 120.00|120.00',
      '[rule]',
      'عدد القطع|3',
      'قبل الخصم|290.00',
      'خصم الأصناف|-10.00',
      'الإجمالي|280.00 ج.م',
      'كارت|100.00',
      'كاش|180.00',
      'المدفوع كاش|200.00',
      'الباقي|20.00',
      '[space]',
      '[barcode]',
      'INV1041',
    ]);
  });

  it('a return shows the refunded amount, its rounding negated, and no tendered or change lines', () => {
    const t = texts(buildReceiptBlocks(receipt({ kind: 'return', title: 'مرتجع', reference_number: 1030, cash_rounding: 25, change_due: 500 })));
    expect(t).toContain('على فاتورة رقم 1030');
    expect(t).toContain('المبلغ المرتجع|280.00 ج.م');
    expect(t).toContain('تقريب الكاش|-0.25');
    expect(t.some((x) => x.startsWith('المدفوع كاش') || x.startsWith('الباقي'))).toBe(false);
  });

  it('card only: no tendered and change lines; number 0 prints the title alone', () => {
    const t = texts(buildReceiptBlocks(receipt({ change_due: 0, number: 0 })));
    expect(t).toContain('فاتورة بيع');
    expect(t.some((x) => x.startsWith('الباقي'))).toBe(false);
  });

  it('customer line joins name and phone; invoice discount shows under the line discounts', () => {
    const t = texts(buildReceiptBlocks(receipt({ customer_phone: '01012345678', invoice_discount: 500, line_discounts: 0 })));
    expect(t).toContain('العميل: 01012345678');
    expect(t).toContain('خصم الفاتورة|-5.00');
    expect(t.some((x) => x.startsWith('خصم الأصناف'))).toBe(false);
    expect(texts(buildReceiptBlocks(receipt({ customer_name: 'سها', customer_phone: '010' })))).toContain('العميل: سها — 010');
  });

  it('a footer of several lines prints one line each after a rule; spaces only print nothing', () => {
    const many = texts(buildReceiptBlocks(receipt({ footer: '  شكرًا لزيارتكم\nالاستبدال خلال 14 يوم  ' })));
    const at = many.indexOf('شكرًا لزيارتكم');
    expect(many[at - 1]).toBe('[rule]');
    expect(many[at + 1]).toBe('الاستبدال خلال 14 يوم');
    const blank = buildReceiptBlocks(receipt({ footer: '   \n  ' }));
    expect(blank.filter((b) => b.kind === 'rule')).toHaveLength(3);
  });

  it('logo first when there is one; no barcode block for a blank code', () => {
    const b = buildReceiptBlocks(receipt({ logo: 'data:image/png;base64,AAA', barcode: '  ' }));
    expect(b[0]).toEqual({ kind: 'logo', src: 'data:image/png;base64,AAA' });
    expect(b.some((x) => x.kind === 'barcode')).toBe(false);
  });
});

// A measure of 10 px per character stands in for the canvas.
const measure = (s: string) => s.length * 10;
const fontsOf = (ops: DrawOp[]) => new Set(ops.filter((o) => o.op === 'text').map((o) => (o as { font: string }).font));

describe('layoutReceipt', () => {
  it.each([
    [80, 576, 8, [22, 26, 32, 42]],
    [58, 384, 5, [15, 17, 21, 28]],
    [57, 384, 5, [15, 17, 21, 28]],
  ])('%d mm paper is %d px wide, margin %d, fonts %j', (mm, width, margin, px) => {
    expect(receiptWidth(mm)).toBe(width);
    expect((['sm', 'md', 'lg', 'xl'] as const).map((s) => fontSize(s, width))).toEqual(px);
    const l = layoutReceipt(buildReceiptBlocks(receipt()), mm, measure);
    expect(l.width).toBe(width);
    expect(l.margin).toBe(margin);
    const used = fontsOf(l.ops);
    expect(used.has(`700 ${px[3]}px "IBM Plex Sans Arabic"`)).toBe(true);
    expect(used.has(`400 ${px[0]}px "IBM Plex Sans Arabic"`)).toBe(true);
    // Nothing is drawn outside the strip.
    for (const o of l.ops) {
      if (o.op === 'rect') {
        expect(o.x).toBeGreaterThanOrEqual(0);
        expect(o.x + o.w).toBeLessThanOrEqual(width);
        expect(o.y + o.h).toBeLessThanOrEqual(l.height);
      }
    }
  });

  it('pairs put the label at the right edge and the value at the left margin', () => {
    const l = layoutReceipt([{ kind: 'pair', label: 'الإجمالي', value: '280.00', size: 'xl', bold: true }], 80, measure);
    expect(l.ops).toEqual([
      { op: 'text', text: 'الإجمالي', x: 568, y: 8 + 0.75 * 61, align: 'right', font: '700 42px "IBM Plex Sans Arabic"', dir: 'rtl' },
      { op: 'text', text: '280.00', x: 8, y: 8 + 0.75 * 61, align: 'left', font: '700 42px "IBM Plex Sans Arabic"', dir: 'ltr' },
    ]);
    expect(l.height).toBe(Math.ceil(8 + 61 + 8));
  });

  it('the barcode is centred, one module 3 px at most, with the bars of Code 128-B', () => {
    const l = layoutReceipt([{ kind: 'barcode', value: 'INV1041' }], 80, measure);
    const modules = encodeCode128B('INV1041');
    const u = Math.max(1, Math.floor(Math.min(3, 560 / modules.length)));
    const bars = l.ops.filter((o) => o.op === 'rect') as { x: number; w: number; h: number }[];
    const x0 = Math.round((576 - modules.length * u) / 2);
    expect(bars[0].x).toBe(x0);
    const dark = bars.reduce((a, b) => a + b.w, 0);
    expect(dark).toBe(modules.split('').filter((m) => m === '1').length * u);
    expect(bars.every((b) => b.h === 70)).toBe(true);
  });

  it('a barcode value outside printable ASCII drops only its bars', () => {
    const l = layoutReceipt([{ kind: 'barcode', value: 'فاتورة' }, { kind: 'text', text: 'فاتورة', align: 'center', size: 'sm', bold: false }], 80, measure);
    expect(l.ops.filter((o) => o.op === 'rect')).toHaveLength(0);
    expect(l.ops.filter((o) => o.op === 'text')).toHaveLength(1);
  });

  it('a logo that failed to load leaves no gap', () => {
    const blocks: ReceiptBlock[] = [{ kind: 'logo', src: 'x' }, { kind: 'rule' }];
    const without = layoutReceipt(blocks, 80, measure, null);
    const bare = layoutReceipt([{ kind: 'rule' }], 80, measure);
    expect(without).toEqual(bare);
    const withLogo = layoutReceipt(blocks, 80, measure, { width: 600, height: 300 });
    // k = min(0.6 × 560 / 600, 140 / 300, 1) = 0.466…
    const img = withLogo.ops[0] as { op: string; w: number; h: number; x: number };
    expect(img.op).toBe('image');
    expect(img.h).toBeCloseTo(140);
    expect(img.x).toBeCloseTo((576 - img.w) / 2);
  });
});

describe('wrap', () => {
  it.each([
    ['fits on one line', 'روج مات أحمر', 200, ['روج مات أحمر']],
    ['breaks at spaces', 'aaaa bbbb cccc', 95, ['aaaa bbbb', 'cccc']],
    ['a long word stays whole', 'a verylongwordhere b', 50, ['a', 'verylongwordhere', 'b']],
    ['empty text gives one empty line', '   ', 100, ['']],
  ])('%s', (_n, text, width, lines) => expect(wrap(text, width, measure)).toEqual(lines));
});

describe('printing', () => {
  it.each([
    ['no target', null, 'none'],
    ['kind none', { kind: 'none', paper_mm: 80, auto_print: true }, 'none'],
    ['system printer', { kind: 'system', paper_mm: 80, auto_print: true }, 'server'],
    ['network printer', { kind: 'network', paper_mm: 58, auto_print: false }, 'server'],
    ['driver without paper is a roll', { kind: 'driver', paper_mm: 58, auto_print: false }, 'roll'],
    ['driver on A5', { kind: 'driver', paper_mm: 80, paper: 'a5', area: 'quarter', auto_print: false }, 'sheet'],
  ] as const)('%s', (_n, target, way) => expect(printWay(target).way).toBe(way));

  it('A5 quarter is a 74 × 105 mm box with a 66 mm image at most 97 mm high; A4 full gives 90 mm', () => {
    expect(sheetBox('a5', 'quarter')).toMatchObject({ boxW: 74, boxH: 105, pad: 4, imageW: 66, imageMaxH: 97 });
    expect(sheetBox('a4', 'full')).toMatchObject({ boxW: 210, boxH: 297, pad: 10, imageW: 90, imageMaxH: 277 });
    expect(sheetBox('a4', 'half')).toMatchObject({ boxW: 210, boxH: 148.5, pad: 6, imageW: 90 });
  });
});
