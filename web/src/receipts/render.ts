// Paints a receipt layout on a canvas, black on white, and encodes it as PNG.
// The logo is drawn as the printer prints it (dots.ts), so the preview is the print.
import { buildReceiptBlocks, type Receipt } from './blocks';
import { toPrinterDots } from './dots';
import { SIZES, font, fontSize, layoutReceipt, receiptWidth, type DrawOp, type Layout } from './layout';

const INK = '#000000';
const PAPER = '#ffffff';

async function loadFonts(width: number): Promise<void> {
  const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
  if (!fonts) return;
  const wanted: string[] = [];
  for (const size of Object.keys(SIZES) as (keyof typeof SIZES)[]) {
    for (const bold of [false, true]) wanted.push(font(fontSize(size, width), bold));
  }
  // A font that does not load leaves the fallback face; the receipt still prints.
  await Promise.all(wanted.map((f) => fonts.load(f, 'عربي 0').catch(() => undefined)));
}

function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

export async function layoutOnCanvas(receipt: Receipt, paperMm: number): Promise<{ layout: Layout; images: Map<string, HTMLImageElement> }> {
  const width = receiptWidth(paperMm);
  await loadFonts(width);
  const images = new Map<string, HTMLImageElement>();
  let logoSize: { width: number; height: number } | null = null;
  if (receipt.logo) {
    const img = await loadImage(receipt.logo);
    if (img && img.naturalWidth > 0) {
      images.set(receipt.logo, img);
      logoSize = { width: img.naturalWidth, height: img.naturalHeight };
    }
  }
  const probe = document.createElement('canvas').getContext('2d');
  if (!probe) throw new Error('canvas unavailable');
  const measure = (text: string, f: string) => {
    probe.font = f;
    return probe.measureText(text).width;
  };
  return { layout: layoutReceipt(buildReceiptBlocks(receipt), paperMm, measure, logoSize), images };
}

// The picture at its drawn size, one pixel a printer dot, dithered there.
function drawAsPrinted(ctx: CanvasRenderingContext2D, img: HTMLImageElement, op: Extract<DrawOp, { op: 'image' }>): void {
  const w = Math.max(1, Math.round(op.w));
  const h = Math.max(1, Math.round(op.h));
  const scratch = document.createElement('canvas');
  scratch.width = w;
  scratch.height = h;
  const sctx = scratch.getContext('2d');
  if (!sctx) throw new Error('canvas unavailable');
  sctx.drawImage(img, 0, 0, w, h);
  const pixels = sctx.getImageData(0, 0, w, h);
  toPrinterDots(pixels.data, w, h);
  ctx.putImageData(pixels, Math.round(op.x), Math.round(op.y));
}

export function paint(layout: Layout, images: Map<string, HTMLImageElement>): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = layout.width;
  canvas.height = layout.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas unavailable');
  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = INK;
  ctx.textBaseline = 'alphabetic';
  for (const op of layout.ops) {
    if (op.op === 'rect') ctx.fillRect(op.x, op.y, op.w, op.h);
    else if (op.op === 'image') {
      const img = images.get(op.src);
      if (img) drawAsPrinted(ctx, img, op);
    } else {
      ctx.font = op.font;
      ctx.direction = op.dir;
      ctx.textAlign = op.align;
      ctx.fillText(op.text, op.x, op.y);
    }
  }
  return canvas;
}

export async function renderReceipt(receipt: Receipt, paperMm: number): Promise<HTMLCanvasElement> {
  const { layout, images } = await layoutOnCanvas(receipt, paperMm);
  return paint(layout, images);
}

export function canvasPng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('could not encode the receipt'))), 'image/png');
  });
}
