// Rules of the sell screen kept apart from React so they can be tested.
export type Tier = 'retail' | 'half_wholesale' | 'wholesale';

export interface InvoiceLine {
  id: number;
  description: string;
  item_code: string;
  qty: number;
  unit_price: number;
  list_price: number;
  gross: number;
  line_discount: number;
  line_discount_bps: number | null;
  markdown: number;
  net_total: number;
  allow_expired: boolean;
  expired_approved_by: string | null;
  stock?: { shortfall?: number } | null;
}

export interface Invoice {
  id: number;
  uuid: string;
  number: number | string;
  price_tier: Tier;
  item_count: number;
  subtotal: number;
  discount_total: number;
  invoice_discount: number;
  invoice_discount_bps: number | null;
  deposit: number;
  exchange_credit: number;
  total: number;
  customer_id: number | null;
  customer_name: string;
  customer_phone: string;
  note: string;
  lines: InvoiceLine[];
}

export interface Profit {
  profit: number | null;
  lines: { line_id: number; buying_price: number | null }[];
}

export interface SearchItem {
  variant_id: number;
  product_name: string;
  shade?: string | null;
  size?: string | null;
  on_hand: number;
  price: number;
}

// A name has a letter and is not a short letter prefix with digits and
// dashes only (INV123, AB-77 and 622123 are codes).
export function isNameSearch(text: string): boolean {
  const s = text.trim();
  if (!/\p{L}/u.test(s)) return false;
  return !/^[A-Za-z]{0,3}[0-9-]*$/.test(s);
}

// Whether the search list is shown for the typed text.
export function searchesFor(text: string): boolean {
  return isNameSearch(text) && text.trim().length >= 2;
}

export type ScanStep = { kind: 'nothing' } | { kind: 'add'; variantId: number } | { kind: 'scan'; code: string };

// Enter in the scan box: one listed variant is added, a name with several
// waits for a pick, anything else is scanned as a code.
export function scanStep(text: string, results: SearchItem[] | undefined): ScanStep {
  const code = text.trim();
  if (code === '') return { kind: 'nothing' };
  if (results && results.length === 1) return { kind: 'add', variantId: results[0].variant_id };
  if (isNameSearch(code)) return { kind: 'nothing' };
  return { kind: 'scan', code };
}

// The description reported after a scan: the line with that code, or the
// code itself (weighed and internal codes match no line).
// The line an answer added, or changed the quantity of (the cart shows it
// in view); null when it did neither.
export function touchedLine(before: Invoice | null, after: Invoice | null): number | null {
  if (!after) return null;
  const was = new Map(before?.lines.map((l) => [l.id, l.qty]));
  return after.lines.find((l) => was.get(l.id) !== l.qty)?.id ?? null;
}

export function scannedDescription(inv: Invoice, code: string): string {
  return inv.lines.find((l) => l.item_code === code)?.description ?? code;
}

// What the customer still owes: a reservation's deposit is already paid,
// so the big figure never asks for it twice.
export function amountDue(inv: Invoice | null | undefined): number {
  if (!inv) return 0;
  return Math.max(0, inv.total - inv.exchange_credit - inv.deposit);
}

export function lineTotal(l: InvoiceLine): number {
  return l.gross - l.line_discount;
}

// Profit of a line at its buying price; null when the buying price is unknown.
export function lineProfit(l: InvoiceLine, buyingPrice: number | null | undefined): number | null {
  if (buyingPrice === null || buyingPrice === undefined) return null;
  return l.net_total - l.qty * buyingPrice;
}

export function buyingPrices(p: Profit | null | undefined): Map<number, number | null> {
  return new Map((p?.lines ?? []).map((x) => [x.line_id, x.buying_price]));
}

// The width of an amount as formatMoney writes it, in digit widths (a
// comma, the point and a minus count half a digit each): what a money
// column of the cart must hold.
export function figureWidth(p: number): number {
  const pounds = Math.max(1, String(Math.abs(p)).length - 2);
  const marks = Math.floor((pounds - 1) / 3) + 1 + (p < 0 ? 1 : 0);
  return pounds + 2 + marks / 2;
}

// Whether two answers hold the same value (JSON off the wire): a cart row
// renders again only when its line changed, whatever became of the others.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(y, k) && sameJson(x[k], y[k]));
}

// Whether a markdown badge belongs to the line's discount.
export function isMarkdown(l: InvoiceLine): boolean {
  return l.markdown > 0 && l.markdown === l.line_discount;
}

// Which of the screen's F-keys act on the invoice as it stands.
export type SellKey = 'F2' | 'F6' | 'F7' | 'F8' | 'F9' | 'F10';
export function keyAllowed(key: SellKey, inv: Invoice | null | undefined): boolean {
  switch (key) {
    case 'F6':
    case 'F8':
      return !!inv;
    case 'F9':
      return !!inv && inv.lines.length > 0;
    default:
      return true;
  }
}
