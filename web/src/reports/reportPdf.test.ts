import { describe, expect, it } from 'vitest';
import {
  CONTENT_WIDTH,
  closingRows,
  columnWidths,
  fitText,
  formatCell,
  paginate,
  renderReportPages,
  writeImagePdf,
  type PageCanvas,
  type ReportTable,
} from './reportPdf';

// A reader of the little PDF dialect the writer speaks: it follows startxref
// to the table, checks that every entry points at its object, and reads the
// page tree and the image streams back by their declared lengths.
function readPdf(bytes: Uint8Array) {
  const latin = Array.from(bytes, (b) => String.fromCharCode(b)).join('');
  expect(latin.startsWith('%PDF-1.4\n')).toBe(true);
  const tail = /startxref\n(\d+)\n%%EOF\n$/.exec(latin);
  expect(tail).not.toBeNull();
  const xref = Number(tail![1]);
  const table = /^xref\n0 (\d+)\n([\s\S]*?)trailer\n<< \/Size (\d+) \/Root (\d+) 0 R >>/.exec(latin.slice(xref));
  expect(table).not.toBeNull();
  const count = Number(table![1]);
  expect(Number(table![3])).toBe(count);
  const entries = table![2].match(/.{20}/gs)!;
  expect(entries).toHaveLength(count);
  expect(entries[0]).toBe('0000000000 65535 f \n');
  const objects = new Map<number, string>();
  const streams = new Map<number, Uint8Array>();
  for (let n = 1; n < count; n++) {
    const m = /^(\d{10}) 00000 n \n$/.exec(entries[n]);
    expect(m).not.toBeNull();
    const at = Number(m![1]);
    const head = `${n} 0 obj\n`;
    expect(latin.slice(at, at + head.length)).toBe(head);
    const body = latin.slice(at + head.length);
    const dictEnd = body.indexOf('\nstream\n');
    const len = dictEnd >= 0 && dictEnd < body.indexOf('\nendobj\n') ? /^<<[^\n]*\/Length (\d+) >>\nstream\n/.exec(body) : null;
    if (len) {
      const start = at + head.length + len[0].length;
      const end = start + Number(len[1]);
      expect(latin.slice(end, end + '\nendstream\nendobj\n'.length)).toBe('\nendstream\nendobj\n');
      streams.set(n, bytes.slice(start, end));
      objects.set(n, len[0]);
    } else {
      objects.set(n, body.slice(0, body.indexOf('\nendobj\n')));
    }
  }
  const root = objects.get(Number(table![4]))!;
  const pagesRef = Number(/\/Pages (\d+) 0 R/.exec(root)![1]);
  const tree = objects.get(pagesRef)!;
  const kids = [...tree.matchAll(/(\d+) 0 R/g)].map((k) => Number(k[1]));
  const declared = Number(/\/Count (\d+)/.exec(tree)![1]);
  const pages = kids.map((k) => {
    const page = objects.get(k)!;
    const image = Number(/\/Im0 (\d+) 0 R/.exec(page)![1]);
    const contents = Number(/\/Contents (\d+) 0 R/.exec(page)![1]);
    return {
      mediaBox: /\/MediaBox \[([^\]]+)\]/.exec(page)![1],
      content: new TextDecoder().decode(streams.get(contents)),
      imageDict: objects.get(image)!,
      image: streams.get(image)!,
    };
  });
  return { declared, pages, latin };
}

describe('writeImagePdf', () => {
  it('writes a file whose cross-reference table, page tree and image streams read back', () => {
    const jpegs = [new Uint8Array([0xff, 0xd8, 0x0a, 0x0d, 0x00, 0xff, 0xd9]), new Uint8Array([0xff, 0xd8, 1, 2, 3, 0xff, 0xd9])];
    const pdf = readPdf(writeImagePdf(jpegs.map((jpeg) => ({ jpeg, width: 1754, height: 1240 }))));
    expect(pdf.declared).toBe(2);
    expect(pdf.pages).toHaveLength(2);
    for (const [i, p] of pdf.pages.entries()) {
      expect(p.mediaBox).toBe('0 0 842 595');
      expect(p.content).toBe('q 842 0 0 595 0 0 cm /Im0 Do Q');
      expect(p.imageDict).toContain('/Width 1754 /Height 1240 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode');
      expect(Array.from(p.image)).toEqual(Array.from(jpegs[i]));
    }
    expect(pdf.latin.slice(9, 19)).toBe('%\u00c3\u00a2\u00c3\u00a3\u00c3\u008f\u00c3\u0093\n');
  });

  it('writes an empty page tree for no pages', () => {
    expect(readPdf(writeImagePdf([])).declared).toBe(0);
  });
});

describe('page layout', () => {
  it.each([
    ['18 rows and a total fit on one page', 18, { total: [] }, [[0, 18]]],
    ['19 rows and a total put the total on a page of its own', 19, { total: [] }, [[0, 19], [19, 19]]],
    ['18 rows, a total and two notes move the closing block', 18, { total: [], notes: ['a', 'b'] }, [[0, 18], [18, 18]]],
    ['41 rows give 19 and 22', 41, {}, [[0, 19], [19, 41]]],
    ['no rows give one empty page', 0, {}, [[0, 0]]],
    ['a later page holds 22 rows and the closing block when it fits', 36, { total: [] }, [[0, 19], [19, 36]]],
  ])('%s', (_, rows, closing, pages) => {
    const slices = paginate(rows, closingRows(closing as ReportTable));
    expect(slices.map((s) => [s.start, s.end])).toEqual(pages);
    expect(slices.map((s) => s.last)).toEqual(pages.map((_, i) => i === pages.length - 1));
  });

  it('gives non-text columns 190 and shares the rest among text columns, never below 190', () => {
    expect(columnWidths([{ label: 'a', kind: 'text' }, { label: 'b', kind: 'money' }, { label: 'c', kind: 'qty' }])).toEqual([CONTENT_WIDTH - 380, 190, 190]);
    const many = Array.from({ length: 9 }, () => ({ label: 'x', kind: 'money' as const }));
    expect(columnWidths([{ label: 'a', kind: 'text' }, ...many])[0]).toBe(190);
  });

  it.each([
    [123456, 'money', '1,234.56'],
    [-5, 'money', '-0.05'],
    [1234, 'percent', '12.34%'],
    [17, 'qty', '17'],
    ['روج', 'text', 'روج'],
    [null, 'money', ''],
  ] as const)('cell %j as %s', (v, kind, out) => expect(formatCell(v, kind)).toBe(out));

  it('cuts a text to the width with an ellipsis', () => {
    const measure = (s: string) => Array.from(s).length * 10;
    expect(fitText('قصير', 100, measure)).toBe('قصير');
    expect(fitText('روج مات طويل جدًا', 80, measure)).toBe('روج مات…');
    expect(measure(fitText('x'.repeat(50), 95, measure))).toBeLessThanOrEqual(95);
  });
});

interface Drawn {
  text: string;
  x: number;
  y: number;
  align: string;
  direction: string;
  font: string;
}

function fakeCanvas(drawn: Drawn[][]): () => PageCanvas {
  return () => {
    const page: Drawn[] = [];
    drawn.push(page);
    const ctx = {
      font: '',
      textAlign: 'start',
      direction: 'inherit',
      fillStyle: '',
      strokeStyle: '',
      textBaseline: '',
      globalAlpha: 1,
      fillRect() {},
      save() {},
      restore() {},
      measureText: (s: string) => ({ width: Array.from(s).length * 11 }),
      fillText(text: string, x: number, y: number) {
        page.push({ text, x, y, align: ctx.textAlign, direction: ctx.direction, font: ctx.font });
      },
    };
    return {
      width: 1754,
      height: 1240,
      getContext: () => ctx as unknown as CanvasRenderingContext2D,
      toBlob: (cb) => cb(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])])),
    };
  };
}

describe('renderReportPages', () => {
  const table: ReportTable = {
    title: 'المبيعات',
    subtitle: 'من 01/12/2026 لحد 15/12/2026',
    columns: [
      { label: 'الصنف', kind: 'text' },
      { label: 'الكمية', kind: 'qty' },
      { label: 'المبيعات', kind: 'money' },
    ],
    rows: Array.from({ length: 20 }, (_, i) => [i === 0 ? 'ا'.repeat(200) : `صنف ${i}`, i, 150000 + i]),
    total: ['الإجمالي', 190, 3000190],
    notes: ['التكلفة ناقصة لصنفين.'],
  };

  it('draws the first page with title, shop and period, numbers left to right, and a footer on every page', async () => {
    (globalThis as { document?: unknown }).document ??= { fonts: { load: async () => [] } };
    const drawn: Drawn[][] = [];
    const pages = await renderReportPages(table, { shop: 'محل أم هاشم', printedAt: '15/12/2026 10:30' }, fakeCanvas(drawn));
    expect(pages).toHaveLength(2);
    const first = drawn[0];
    expect(first.slice(0, 3).map((d) => [d.text, d.y, d.font])).toEqual([
      ['المبيعات', 104, 'bold 34px "IBM Plex Sans Arabic"'],
      ['محل أم هاشم', 150, '22px "IBM Plex Sans Arabic"'],
      ['من 01/12/2026 لحد 15/12/2026', 186, '22px "IBM Plex Sans Arabic"'],
    ]);
    const money = first.find((d) => d.text === '1,500.00')!;
    expect([money.align, money.direction, money.x]).toEqual(['left', 'ltr', 70 + 8]);
    const long = first.find((d) => d.text.startsWith('اااا'))!;
    expect(long.text.endsWith('…')).toBe(true);
    expect(long.text.length * 11).toBeLessThanOrEqual(CONTENT_WIDTH - 380 - 16);
    expect(first.filter((d) => d.text.startsWith('صنف')).length).toBe(18);
    for (const [i, page] of drawn.entries()) {
      expect(page.find((d) => d.text === `صفحة ${i + 1} من 2`)).toMatchObject({ y: 1205, x: 1684, align: 'right' });
      expect(page.find((d) => d.text === '15/12/2026 10:30')).toMatchObject({ x: 70, align: 'left' });
    }
    const second = drawn[1];
    expect(second[0]).toMatchObject({ text: 'المبيعات', y: 96, font: 'bold 22px "IBM Plex Sans Arabic"' });
    expect(second.some((d) => d.text === '30,001.90' && d.font.startsWith('bold'))).toBe(true);
    expect(second.some((d) => d.text === 'التكلفة ناقصة لصنفين.')).toBe(true);
  });

  it('fails plainly without a canvas context', async () => {
    const broken = () => ({ width: 1, height: 1, getContext: () => null, toBlob: () => undefined });
    await expect(renderReportPages(table, { shop: '', printedAt: '' }, broken)).rejects.toThrow('canvas unavailable');
  });
});
