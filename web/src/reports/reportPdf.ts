// Report tables exported as PDF without help from the server: the page draws
// each A4 landscape page on a canvas (the canvas shapes the Arabic, so the
// file needs no fonts), encodes it as JPEG, and wraps the images in a small
// PDF of one full-page picture per page.
import { t } from '../i18n';
import { formatBps, formatMoney } from '../ui/format';

export type ColumnKind = 'text' | 'date' | 'qty' | 'percent' | 'money';
export type Cell = number | string | null;

export interface ReportColumn {
  label: string;
  kind: ColumnKind;
}

export interface ReportTable {
  title: string;
  subtitle: string;
  columns: ReportColumn[];
  rows: Cell[][];
  total?: Cell[] | null;
  notes?: string[];
}

// Pixels of a page image: A4 landscape at 150 dots per inch.
export const PAGE = { width: 1754, height: 1240, margin: 70, row: 44 } as const;
export const CONTENT_WIDTH = PAGE.width - 2 * PAGE.margin;
export const NUMBER_COLUMN = 190;
export const FIRST_PAGE_ROWS = Math.floor((PAGE.height - PAGE.margin - 190 - 60 - PAGE.row) / PAGE.row);
export const LATER_PAGE_ROWS = Math.floor((PAGE.height - 130 - 60 - PAGE.row) / PAGE.row);
const FONT = '"IBM Plex Sans Arabic"';
const INK = '#000000';
const PAPER = '#ffffff';

// Every column but text is 190 wide; the text columns share what is left,
// none narrower than 190.
export function columnWidths(columns: ReportColumn[]): number[] {
  const texts = columns.filter((c) => c.kind === 'text').length;
  const share = Math.max(NUMBER_COLUMN, (CONTENT_WIDTH - NUMBER_COLUMN * (columns.length - texts)) / Math.max(1, texts));
  return columns.map((c) => (c.kind === 'text' ? share : NUMBER_COLUMN));
}

// Row heights the closing block takes: the total row, then half a row of
// space (counted whole) and one row per note.
export function closingRows(table: Pick<ReportTable, 'total' | 'notes'>): number {
  const notes = table.notes?.length ?? 0;
  return (table.total ? 1 : 0) + notes + (notes > 0 ? 1 : 0);
}

export interface PageSlice {
  start: number;
  end: number;
  last: boolean;
}

// The rows of each page (19 on the first, 22 on the others; one empty page
// for no rows), plus a page of its own for the closing block when it does
// not fit under the last rows.
export function paginate(rowCount: number, closing: number): PageSlice[] {
  const pages: PageSlice[] = [];
  let start = 0;
  do {
    const size = pages.length === 0 ? FIRST_PAGE_ROWS : LATER_PAGE_ROWS;
    const end = Math.min(rowCount, start + size);
    pages.push({ start, end, last: false });
    start = end;
  } while (start < rowCount);
  const tail = pages[pages.length - 1];
  const capacity = pages.length === 1 ? FIRST_PAGE_ROWS : LATER_PAGE_ROWS;
  if (closing > 0 && tail.end - tail.start + closing > capacity) pages.push({ start: rowCount, end: rowCount, last: false });
  pages[pages.length - 1].last = true;
  return pages;
}

export function formatCell(value: Cell, kind: ColumnKind): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (kind === 'money') return formatMoney(value);
  if (kind === 'percent') return formatBps(value);
  return String(value);
}

const ARABIC_LETTER = /[\u0600-\u06ff\u0750-\u077f\u08a0-\u08ff\ufb50-\ufdff\ufe70-\ufeff]/;

export function hasArabic(text: string): boolean {
  return ARABIC_LETTER.test(text);
}

// The text cut to the width, ending with "…" when it had to be cut.
export function fitText(text: string, max: number, measure: (s: string) => number): string {
  if (measure(text) <= max) return text;
  const chars = Array.from(text);
  let lo = 0;
  let hi = chars.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(chars.slice(0, mid).join('').trimEnd() + '…') <= max) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join('').trimEnd() + '…';
}

// ---- the PDF file ----

export interface PdfImage {
  jpeg: Uint8Array;
  width: number;
  height: number;
}

class Bytes {
  private parts: Uint8Array[] = [];
  length = 0;
  private enc = new TextEncoder();
  text(s: string): void {
    this.raw(this.enc.encode(s));
  }
  raw(b: Uint8Array): void {
    this.parts.push(b);
    this.length += b.length;
  }
  join(): Uint8Array {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
}

export const PDF_PAGE = { width: 842, height: 595 } as const;

export function writeImagePdf(pages: PdfImage[]): Uint8Array {
  const out = new Bytes();
  const offsets: number[] = [];
  out.text('%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n');
  const object = (n: number, body: () => void) => {
    offsets[n] = out.length;
    out.text(`${n} 0 obj\n`);
    body();
    out.text('\nendobj\n');
  };
  const stream = (dict: string, bytes: Uint8Array) => {
    out.text(`<< ${dict} /Length ${bytes.length} >>\nstream\n`);
    out.raw(bytes);
    out.text('\nendstream');
  };
  const { width: W, height: H } = PDF_PAGE;
  object(1, () => out.text('<< /Type /Catalog /Pages 2 0 R >>'));
  const kids = pages.map((_, i) => `${3 + 3 * i} 0 R`).join(' ');
  object(2, () => out.text(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`));
  pages.forEach((p, i) => {
    const page = 3 + 3 * i;
    object(page, () =>
      out.text(
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /XObject << /Im0 ${page + 2} 0 R >> >> /Contents ${page + 1} 0 R >>`,
      ),
    );
    object(page + 1, () => stream('', new TextEncoder().encode(`q ${W} 0 0 ${H} 0 0 cm /Im0 Do Q`)));
    object(page + 2, () =>
      stream(`/Type /XObject /Subtype /Image /Width ${p.width} /Height ${p.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode`, p.jpeg),
    );
  });
  const count = 3 + 3 * pages.length;
  const xref = out.length;
  out.text(`xref\n0 ${count}\n0000000000 65535 f \n`);
  for (let n = 1; n < count; n++) out.text(`${String(offsets[n]).padStart(10, '0')} 00000 n \n`);
  out.text(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return out.join();
}

// ---- drawing ----

export interface PageCanvas {
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
  toBlob(cb: (b: Blob | null) => void, type: string, quality: number): void;
  width: number;
  height: number;
}

function newCanvas(): PageCanvas {
  const c = document.createElement('canvas');
  c.width = PAGE.width;
  c.height = PAGE.height;
  return c;
}

async function loadFonts(): Promise<void> {
  try {
    await Promise.all([`22px ${FONT}`, `bold 22px ${FONT}`, `bold 34px ${FONT}`].map((f) => document.fonts.load(f, 'ا')));
  } catch {
    // drawn with whatever face the canvas has
  }
}

function encode(canvas: PageCanvas): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) return reject(new Error('could not draw the page'));
        blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), () => reject(new Error('could not draw the page')));
      },
      'image/jpeg',
      0.9,
    );
  });
}

export interface ReportFrame {
  shop: string;
  printedAt: string;
}

export function drawReportPage(ctx: CanvasRenderingContext2D, table: ReportTable, frame: ReportFrame, slice: PageSlice, index: number, count: number): void {
  const { width: W, height: H, margin: M, row: R } = PAGE;
  const right = W - M;
  const widths = columnWidths(table.columns);
  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = INK;
  ctx.strokeStyle = INK;
  ctx.textBaseline = 'alphabetic';
  const text = (s: string, x: number, y: number, font: string, align: 'right' | 'left', rtl: boolean) => {
    ctx.font = font;
    ctx.direction = rtl ? 'rtl' : 'ltr';
    ctx.textAlign = align;
    ctx.fillText(s, x, y);
  };
  const regular = `22px ${FONT}`;
  const bold = `bold 22px ${FONT}`;
  let top: number;
  if (index === 0) {
    text(table.title, right, M + 34, `bold 34px ${FONT}`, 'right', true);
    text(frame.shop, right, M + 80, regular, 'right', true);
    text(table.subtitle, right, M + 116, regular, 'right', true);
    top = M + 170;
  } else {
    text(table.title, right, M + 26, bold, 'right', true);
    top = 130;
  }
  const band = (y: number, alpha: number) => {
    ctx.save();
    ctx.globalAlpha = alpha;
    ctx.fillRect(M, y, CONTENT_WIDTH, R);
    ctx.restore();
  };
  const cells = (values: string[], y: number, font: string, header: boolean) => {
    let edge = right;
    values.forEach((value, c) => {
      const w = widths[c];
      const kind = table.columns[c].kind;
      ctx.font = font;
      const fitted = fitText(value, w - 16, (s) => ctx.measureText(s).width);
      // Numbers and codes read left to right from the cell's left edge; a
      // heading of such a column sits there too, still in Arabic order.
      const leftAligned = kind !== 'text' && (header || !hasArabic(fitted));
      const rtl = header || kind === 'text' || hasArabic(fitted);
      if (leftAligned) text(fitted, edge - w + 8, y + R * 0.68, font, 'left', rtl);
      else text(fitted, edge - 8, y + R * 0.68, font, 'right', true);
      edge -= w;
    });
  };
  band(top, 0.16);
  cells(
    table.columns.map((c) => c.label),
    top,
    bold,
    true,
  );
  let y = top + R;
  for (let r = slice.start; r < slice.end; r++) {
    if ((r - slice.start) % 2 === 1) band(y, 0.08);
    cells(
      table.columns.map((c, i) => formatCell(table.rows[r][i] ?? null, c.kind)),
      y,
      regular,
      false,
    );
    y += R;
  }
  if (slice.last) {
    if (table.total) {
      ctx.fillRect(M, y, CONTENT_WIDTH, 2);
      cells(
        table.columns.map((c, i) => formatCell(table.total![i] ?? null, c.kind)),
        y,
        bold,
        false,
      );
      y += R;
    }
    if (table.notes && table.notes.length > 0) {
      y += R / 2;
      for (const note of table.notes) {
        ctx.font = `20px ${FONT}`;
        text(fitText(note, CONTENT_WIDTH, (s) => ctx.measureText(s).width), right, y + R * 0.68, `20px ${FONT}`, 'right', true);
        y += R;
      }
    }
  }
  text(t('report.page', { i: index + 1, n: count }), right, H - 35, `18px ${FONT}`, 'right', true);
  // A worded date: drawn right to left so its words keep their order.
  text(frame.printedAt, M, H - 35, `18px ${FONT}`, 'left', true);
}

export async function renderReportPages(table: ReportTable, frame: ReportFrame, makeCanvas: () => PageCanvas = newCanvas): Promise<PdfImage[]> {
  await loadFonts();
  const slices = paginate(table.rows.length, closingRows(table));
  const images: PdfImage[] = [];
  for (let i = 0; i < slices.length; i++) {
    const canvas = makeCanvas();
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('canvas unavailable');
    drawReportPage(ctx, table, frame, slices[i], i, slices.length);
    images.push({ jpeg: await encode(canvas), width: canvas.width, height: canvas.height });
  }
  return images;
}

export async function reportPdf(table: ReportTable, frame: ReportFrame): Promise<Uint8Array> {
  return writeImagePdf(await renderReportPages(table, frame));
}

export async function exportReportPdf(table: ReportTable, shop: string, printedAt: string, fileName: string): Promise<void> {
  const bytes = await reportPdf(table, { shop, printedAt });
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'application/pdf' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
