// What the invoice screens derive from an invoice: the list's query by chip,
// the words and tones by value, which ways on (edit, return, print) apply.
import { buildQuery } from '../api/client';
import { t, type TextKey } from '../i18n';
import type { Tone } from '../ui/format';

export const PER_PAGE = 50;

export type InvoiceKind = 'sale' | 'return';
export type InvoiceStatus = 'open' | 'held' | 'completed' | 'cancelled';

export interface InvoiceSummary {
  id: number;
  number: number;
  reference_number: number | null;
  completed_at: string | null;
  created_at: string;
  kind: InvoiceKind;
  status: InvoiceStatus;
  customer_name: string;
  customer_phone: string;
  item_count: number;
  total: number;
  has_return: boolean;
}

export interface InvoiceLine {
  id: number;
  description: string;
  item_code: string;
  qty: number;
  unit_price: number;
  gross: number;
  net_total: number;
  returned_qty: number;
}

export interface Invoice {
  id: number;
  kind: InvoiceKind;
  status: InvoiceStatus;
  number: number;
  completed_at: string | null;
  created_at: string;
  completed_by_name: string | null;
  created_by_name: string;
  device: string;
  reference_invoice_id: number | null;
  reference_number: number | null;
  customer_id: number | null;
  customer_name: string;
  customer_phone: string;
  credit_amount: number;
  credit_due: number;
  cancel_reason: string;
  subtotal: number;
  discount_total: number;
  total: number;
  cash_rounding: number;
  cost_total: number;
  paid_total: number;
  payments: { method: string; amount: number }[];
  lines: InvoiceLine[];
}

export type Chip = 'all' | 'sale' | 'return' | 'cancelled' | 'held';
export const CHIPS: Chip[] = ['all', 'sale', 'return', 'cancelled', 'held'];

const CHIP_QUERY: Record<Chip, { kind?: InvoiceKind; status?: InvoiceStatus }> = {
  all: {},
  sale: { kind: 'sale', status: 'completed' },
  return: { kind: 'return' },
  cancelled: { status: 'cancelled' },
  held: { status: 'held' },
};

// A page of the list by its key, the invoice number: the page after one
// is read below its last number, the page before it above its first, so a
// deep page costs what the first does. Page 1 needs no key.
export interface PageKey {
  page: number;
  before: number | null;
  after: number | null;
}

export const FIRST_PAGE: PageKey = { page: 1, before: null, after: null };

// The key of the page next to the one shown (`rows` newest first).
export function movePage(at: number, to: number, rows: { number: number }[]): PageKey {
  if (to <= 1 || rows.length === 0) return FIRST_PAGE;
  if (to > at) return { page: to, before: rows[rows.length - 1].number, after: null };
  return { page: to, before: null, after: rows[0].number };
}

export function pageQuery(k: PageKey) {
  return { page: k.page, before: k.before ?? undefined, after: k.after ?? undefined };
}

export interface ListState extends PageKey {
  q: string;
  chip: Chip;
  from: string;
  to: string;
}

function key(text: string | null): number | null {
  const n = Number(text);
  return text !== null && Number.isInteger(n) && n > 0 ? n : null;
}

export function readListState(search: string): ListState {
  const p = new URLSearchParams(search);
  const chip = p.get('chip') as Chip | null;
  const page = Number(p.get('page'));
  const deep = Number.isInteger(page) && page > 1;
  return {
    q: p.get('q') ?? '',
    chip: chip && CHIPS.includes(chip) ? chip : 'all',
    from: p.get('from') ?? '',
    to: p.get('to') ?? '',
    page: deep ? page : 1,
    before: deep ? key(p.get('before')) : null,
    after: deep ? key(p.get('after')) : null,
  };
}

// The search text and the chip start again at page 1; a date keeps the
// page and its key (the invoices below the same number in the new dates).
export function changeList(state: ListState, change: Partial<ListState>): ListState {
  const next = { ...state, ...change };
  if (change.page === undefined && (change.q !== undefined || change.chip !== undefined)) Object.assign(next, FIRST_PAGE);
  return next;
}

export function listSearch(s: ListState): string {
  const deep = s.page > 1;
  return buildQuery({
    q: s.q || undefined,
    chip: s.chip === 'all' ? undefined : s.chip,
    from: s.from || undefined,
    to: s.to || undefined,
    page: deep ? s.page : undefined,
    before: deep ? (s.before ?? undefined) : undefined,
    after: deep ? (s.after ?? undefined) : undefined,
  });
}

export function invoicesQuery(s: ListState): string {
  const c = CHIP_QUERY[s.chip];
  return `/api/invoices${buildQuery({
    q: s.q.trim() || undefined,
    kind: c.kind,
    status: c.status,
    from: s.from || undefined,
    to: s.to || undefined,
    ...pageQuery(s),
    per_page: PER_PAGE,
  })}`;
}

export function kindWord(kind: string): string {
  return kind === 'return' ? t('invoices.kind.return') : t('invoices.kind.sale');
}
export function kindTone(kind: string): Tone {
  return kind === 'return' ? 'warning' : 'neutral';
}

const STATUS: Record<InvoiceStatus, { key: TextKey; tone: Tone }> = {
  open: { key: 'invoices.status.open', tone: 'neutral' },
  held: { key: 'invoices.status.held', tone: 'warning' },
  completed: { key: 'invoices.status.completed', tone: 'success' },
  cancelled: { key: 'invoices.status.cancelled', tone: 'danger' },
};
export function statusWord(status: string): string {
  const s = STATUS[status as InvoiceStatus];
  return s ? t(s.key) : status;
}
export function statusTone(status: string): Tone {
  return STATUS[status as InvoiceStatus]?.tone ?? 'neutral';
}

const METHODS: Record<string, TextKey> = {
  cash: 'invoices.method.cash',
  card: 'invoices.method.card',
  wallet: 'invoices.method.wallet',
  credit: 'invoices.method.credit',
  exchange: 'invoices.method.exchange',
};
export function methodWord(method: string): string {
  const key = METHODS[method];
  return key ? t(key) : method;
}

// The row actions of the list.
export function rowActions(r: Pick<InvoiceSummary, 'kind' | 'status' | 'has_return'>) {
  const completed = r.status === 'completed';
  const sale = r.kind === 'sale' && completed;
  return { edit: sale && !r.has_return, ret: sale, print: completed };
}

// The buttons of the invoice page: a further return while anything is left
// to return, an edit only while nothing was returned.
export function pageActions(inv: Pick<Invoice, 'kind' | 'status' | 'lines'>) {
  const sale = inv.kind === 'sale' && inv.status === 'completed';
  return {
    ret: sale && inv.lines.some((l) => l.returned_qty < l.qty),
    edit: sale && inv.lines.every((l) => l.returned_qty === 0),
  };
}

export function invoiceTitle(inv: Pick<Invoice, 'kind' | 'number'>): string {
  const word = inv.kind === 'return' ? t('invoices.kind.return') : t('invoices.saleTitle');
  return t('invoices.title', { kind: word, number: inv.number });
}

export function lineDiscount(l: Pick<InvoiceLine, 'gross' | 'net_total'>): number {
  return -(l.gross - l.net_total);
}
