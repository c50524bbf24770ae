import { describe, expect, it } from 'vitest';
import { clampCopies, labelBars, labelIds, labelName, labelRun, printRules, readLabelSize } from './labels';
import { costRise } from './prices';
import { validRows, type ImportPreview } from './ItemImportScreen';

describe('label input', () => {
  it.each([
    ['?ids=5,abc,-2,7', [5, 7]],
    ['?ids=3,3.5,0,,12', [3, 12]],
    ['?ids=', []],
    ['', []],
  ])('%s prints %j', (search, ids) => expect(labelIds(search)).toEqual(ids));

  it.each([
    ['0', 1],
    ['', 1],
    ['x', 1],
    ['80', 50],
    ['3', 3],
    [' 12 ', 12],
  ])('copies %j give %i', (text, n) => expect(clampCopies(text)).toBe(n));

  it.each([
    [null, '38x25'],
    ['a4_40', 'a4_40'],
    ['A4_40', '38x25'],
    ['60x40', '38x25'],
  ])('stored size %j reads as %s', (stored, size) => expect(readLabelSize(stored)).toBe(size));
});

describe('label sheet', () => {
  const row = (id: number, barcode: string | null) => ({ variant_id: id, product_name: 'كريم', shade: ' ', size: '50 مل', barcode, price: 1000 });

  it('runs all copies of one item before the next and drops items without a barcode', () => {
    const { labels, missing } = labelRun([row(1, '111'), row(2, null), row(3, '333')], 2);
    expect(labels.map((l) => l.variant_id)).toEqual([1, 1, 3, 3]);
    expect(missing).toBe(1);
  });

  it('joins the name parts by spaces, leaving empty ones out', () => {
    expect(labelName(row(1, 'x'))).toBe('كريم 50 مل');
  });

  it.each([
    ['6221234567891', 'ean13', 95 + 20],
    // wrong check digit and twelve digits: Code 128-B
    ['6221234567890', 'code128', 11 * 15 + 13 + 20],
    ['622123456789', 'code128', 11 * 14 + 13 + 20],
  ])('%s is drawn as %s in %i units', (code, kind, width) => {
    const bars = labelBars(code)!;
    expect(bars.kind).toBe(kind);
    expect(bars.width).toBe(width);
    // Ten modules of quiet zone before the first bar and after the last.
    expect(bars.runs[0].x).toBe(10);
    const lastRun = bars.runs[bars.runs.length - 1];
    expect(lastRun.x + lastRun.w).toBe(width - 10);
  });

  it('draws no bars for a barcode outside printable ASCII instead of failing', () => {
    expect(labelBars('صنف١٢')).toBeNull();
  });

  it('prints a roll as one label per page of its size and a sheet on A4 in its columns', () => {
    expect(printRules('50x25')).toContain('size: 50mm 25mm; margin: 0');
    expect(printRules('50x25')).toContain('break-after: page');
    expect(printRules('a4_40')).toContain('size: A4; margin: 0');
    expect(printRules('a4_40')).toContain('width: 210mm');
    expect(printRules('a4_24')).toContain('width: 210mm');
  });
});

describe('price review rise', () => {
  it.each([
    [1000, 1250, 25],
    [3000, 3100, 3],
    [2000, 2010, 1],
    [0, 500, null],
  ])('%i -> %i rises %j%%', (o, n, r) => expect(costRise(o, n)).toBe(r));
});

describe('item import', () => {
  it('offers the rows without errors', () => {
    const p = (total: number, error: number) => ({ counts: { total, error, new: 0, update: 0, unchanged: 0 } }) as ImportPreview;
    expect([validRows(p(10, 3)), validRows(p(4, 4))]).toEqual([7, 0]);
  });
});
