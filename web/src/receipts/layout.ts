// Lays receipt blocks out on a strip as wide as the printer's head: 576 dots
// for 80 mm paper, 384 for 58 mm. The layout is plain data (text runs,
// bars, the logo box), so it can be checked without a canvas; render.ts
// paints it.
import { encodeCode128B } from '../ui/barcode';
import type { ReceiptBlock, Size } from './blocks';

export const FONT_FAMILY = 'IBM Plex Sans Arabic';
export const SIZES: Record<Size, number> = { sm: 22, md: 26, lg: 32, xl: 42 };

export function receiptWidth(paperMm: number): number {
  return paperMm <= 58 ? 384 : 576;
}

export function fontSize(size: Size, width: number): number {
  return Math.round(SIZES[size] * (width / 576));
}

export function font(px: number, bold: boolean): string {
  return `${bold ? 700 : 400} ${px}px "${FONT_FAMILY}"`;
}

export type DrawOp =
  | { op: 'text'; text: string; x: number; y: number; align: 'center' | 'right' | 'left'; font: string; dir: 'rtl' | 'ltr' }
  | { op: 'rect'; x: number; y: number; w: number; h: number }
  | { op: 'image'; src: string; x: number; y: number; w: number; h: number };

export interface Layout {
  width: number;
  height: number;
  margin: number;
  ops: DrawOp[];
}

// Width of a text in the given font, in pixels.
export type Measure = (text: string, font: string) => number;

// Greedy wrapping at white space; a word wider than the line stays whole.
export function wrap(text: string, maxWidth: number, measure: (s: string) => number): string[] {
  const words = text.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return [''];
  const lines: string[] = [];
  let line = '';
  for (const w of words) {
    const next = line === '' ? w : `${line} ${w}`;
    if (line !== '' && measure(next) > maxWidth) {
      lines.push(line);
      line = w;
    } else {
      line = next;
    }
  }
  lines.push(line);
  return lines;
}

// logo: the natural size of the logo image, or null when it failed to load
// (the logo block is then skipped without a gap).
export function layoutReceipt(
  blocks: ReceiptBlock[],
  paperMm: number,
  measure: Measure,
  logo: { width: number; height: number } | null = null,
): Layout {
  const w = receiptWidth(paperMm);
  const s = w / 576;
  const m = Math.round(8 * s);
  const c = w - 2 * m;
  const ops: DrawOp[] = [];
  let y = m;
  for (const b of blocks) {
    switch (b.kind) {
      case 'logo': {
        if (!logo || logo.width <= 0 || logo.height <= 0) break;
        const k = Math.min((0.6 * c) / logo.width, (140 * s) / logo.height, 1);
        const dw = logo.width * k;
        const dh = logo.height * k;
        ops.push({ op: 'image', src: b.src, x: (w - dw) / 2, y, w: dw, h: dh });
        y += dh + 8 * s;
        break;
      }
      case 'text': {
        const px = fontSize(b.size, w);
        const f = font(px, b.bold);
        const h = Math.round(SIZES[b.size] * s * 1.45);
        for (const line of wrap(b.text, c, (x) => measure(x, f))) {
          ops.push(
            b.align === 'center'
              ? { op: 'text', text: line, x: w / 2, y: y + 0.75 * h, align: 'center', font: f, dir: 'rtl' }
              : { op: 'text', text: line, x: w - m, y: y + 0.75 * h, align: 'right', font: f, dir: 'rtl' },
          );
          y += h;
        }
        break;
      }
      case 'pair': {
        const px = fontSize(b.size, w);
        const f = font(px, b.bold);
        const h = Math.round(SIZES[b.size] * s * 1.45);
        ops.push({ op: 'text', text: b.label, x: w - m, y: y + 0.75 * h, align: 'right', font: f, dir: 'rtl' });
        ops.push({ op: 'text', text: b.value, x: m, y: y + 0.75 * h, align: 'left', font: f, dir: 'ltr' });
        y += h;
        break;
      }
      case 'rule':
        y += 6 * s;
        ops.push({ op: 'rect', x: m, y, w: c, h: Math.max(1, Math.round(2 * s)) });
        y += 10 * s;
        break;
      case 'space':
        y += b.lines * 26 * s;
        break;
      case 'barcode': {
        let modules: string;
        try {
          modules = encodeCode128B(b.value);
        } catch {
          // A value the symbology cannot carry loses its bars only; the
          // value itself is still printed as text under them.
          break;
        }
        const u = Math.max(1, Math.floor(Math.min(3, c / modules.length)));
        const bh = Math.round(70 * s);
        const x0 = Math.round((w - modules.length * u) / 2);
        for (let i = 0; i < modules.length; i++) {
          if (modules[i] !== '1') continue;
          let j = i;
          while (j < modules.length && modules[j] === '1') j++;
          ops.push({ op: 'rect', x: x0 + i * u, y, w: (j - i) * u, h: bh });
          i = j - 1;
        }
        y += bh + 4 * s;
        break;
      }
    }
  }
  return { width: w, height: Math.ceil(y + m), margin: m, ops };
}
