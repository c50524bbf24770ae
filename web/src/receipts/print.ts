// Printing a receipt on the device's print target: a thermal printer gets
// the PNG through the server (which turns it into ESC/POS), a printer with
// a system driver gets the same image through the browser's print dialog,
// on a roll or on an A4/A5 sheet.
import type { ApiClient } from '../api/client';
import type { Receipt } from './blocks';
import { canvasPng, renderReceipt } from './render';

export interface PrintTarget {
  kind: 'none' | 'system' | 'network' | 'driver';
  paper_mm: number;
  paper?: 'roll' | 'a4' | 'a5';
  area?: 'full' | 'half' | 'quarter';
  auto_print: boolean;
}

export type PrintOutcome = 'no-printer' | 'driver' | 'printed';

export type PrintWay = { way: 'none' } | { way: 'roll'; paperMm: number } | { way: 'sheet'; paper: 'a4' | 'a5'; area: 'full' | 'half' | 'quarter' } | { way: 'server' };

export function printWay(target: PrintTarget | null | undefined): PrintWay {
  if (!target || target.kind === 'none') return { way: 'none' };
  if (target.kind === 'driver') {
    const paper = target.paper ?? 'roll';
    if (paper === 'a4' || paper === 'a5') return { way: 'sheet', paper, area: target.area ?? 'full' };
    return { way: 'roll', paperMm: target.paper_mm };
  }
  return { way: 'server' };
}

export interface SheetBox {
  sheetW: number;
  sheetH: number;
  boxW: number;
  boxH: number;
  pad: number;
  imageW: number;
  imageMaxH: number;
}

// Millimetres of the area box on a portrait sheet and of the image in it.
export function sheetBox(paper: 'a4' | 'a5', area: 'full' | 'half' | 'quarter'): SheetBox {
  const [sheetW, sheetH] = paper === 'a4' ? [210, 297] : [148, 210];
  const boxW = area === 'quarter' ? sheetW / 2 : sheetW;
  const boxH = area === 'full' ? sheetH : sheetH / 2;
  const pad = area === 'full' ? 10 : area === 'half' ? 6 : 4;
  return { sheetW, sheetH, boxW, boxH, pad, imageW: Math.min(90, boxW - 2 * pad), imageMaxH: boxH - 2 * pad };
}

function printInFrame(html: string): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;inset-inline-start:0;bottom:0;';
  document.body.appendChild(frame);
  const doc = frame.contentDocument;
  if (!doc) {
    frame.remove();
    return;
  }
  doc.open();
  doc.write(html);
  doc.close();
  const img = doc.querySelector('img');
  const go = () => {
    frame.contentWindow?.focus();
    frame.contentWindow?.print();
  };
  if (img && !img.complete) img.addEventListener('load', go, { once: true });
  else go();
  window.setTimeout(() => frame.remove(), 60_000);
}

export function rollDocument(imageUrl: string, paperMm: number): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>@page{size:${paperMm}mm auto;margin:0}html,body{margin:0;padding:0}img{display:block;width:${paperMm - 6}mm;margin:0 auto}</style></head><body><img src="${imageUrl}" alt=""></body></html>`;
}

export function sheetDocument(imageUrl: string, paper: 'a4' | 'a5', area: 'full' | 'half' | 'quarter', styles: string): string {
  const b = sheetBox(paper, area);
  const border =
    area === 'full' ? '' : `border-bottom:1px dashed var(--border-strong, #888);${area === 'quarter' ? 'border-left:1px dashed var(--border-strong, #888);' : ''}`;
  return `<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8">${styles}<style>@page{size:${b.sheetW}mm ${b.sheetH}mm;margin:0}html,body{margin:0;padding:0;background:#fff}.receipt-area{box-sizing:border-box;width:${b.boxW}mm;height:${b.boxH}mm;padding:${b.pad}mm;${border}display:flex;justify-content:center;align-items:flex-start}.receipt-area img{width:${b.imageW}mm;max-height:${b.imageMaxH}mm;object-fit:contain;object-position:top}</style></head><body><div class="receipt-area"><img src="${imageUrl}" alt=""></div></body></html>`;
}

function pageStyles(): string {
  return Array.from(document.querySelectorAll('link[rel="stylesheet"], style'))
    .map((el) => el.outerHTML)
    .join('');
}

export async function printReceipt(api: ApiClient, receipt: Receipt, openDrawer: boolean): Promise<PrintOutcome> {
  const target = await api.get<PrintTarget | null>('/api/print/target');
  const way = printWay(target);
  if (way.way === 'none') return 'no-printer';
  const canvas = await renderReceipt(receipt, target!.paper_mm);
  if (way.way === 'server') {
    const png = await canvasPng(canvas);
    await api.upload(`/api/print/receipt${openDrawer ? '?open_drawer=true' : ''}`, png);
    return 'printed';
  }
  const url = canvas.toDataURL('image/png');
  if (way.way === 'sheet') printInFrame(sheetDocument(url, way.paper, way.area, pageStyles()));
  else printInFrame(rollDocument(url, way.paperMm));
  return 'driver';
}
