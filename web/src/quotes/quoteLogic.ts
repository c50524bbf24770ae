// What the quotation screens derive from a quote: the status shown (expired
// wins), what may still change, the totals of the form and of the sheet.
import { createElement, type ReactNode } from 'react';
import { t, type TextKey } from '../i18n';
import { Joined, tx } from '../ui/isolate';
import { parseMoney, type Tone } from '../ui/format';
import type { ItemLine } from '../ui/itemLines';
import { normaliseDigits } from '../ui/format';

export type QuoteStatus = 'draft' | 'sent' | 'converted' | 'cancelled';
export type ShownStatus = QuoteStatus | 'expired';

export interface Quote {
  id: number;
  number: number;
  status: QuoteStatus;
  expired: boolean;
  customer_id: number | null;
  customer_name: string;
  customer_phone: string;
  valid_until: string | null;
  discount: number;
  note: string;
  subtotal: number;
  total: number;
  created_at: string;
  invoice_id: number | null;
  invoice_number: number | null;
  lines: { variant_id: number; description: string; qty: number; unit_price: number; total: number }[];
}

export const QUOTE_CHIPS: ('' | QuoteStatus)[] = ['', 'draft', 'sent', 'converted', 'cancelled'];

const SHOWN: Record<ShownStatus, { key: TextKey; tone: Tone }> = {
  draft: { key: 'quotes.status.draft', tone: 'neutral' },
  sent: { key: 'quotes.status.sent', tone: 'brand' },
  converted: { key: 'quotes.status.converted', tone: 'success' },
  cancelled: { key: 'quotes.status.cancelled', tone: 'neutral' },
  expired: { key: 'quotes.status.expired', tone: 'warning' },
};

export function shownStatus(q: Pick<Quote, 'status' | 'expired'>): ShownStatus {
  return q.expired ? 'expired' : q.status;
}

export function statusBadge(q: Pick<Quote, 'status' | 'expired'>): { text: string; tone: Tone } {
  const s = SHOWN[shownStatus(q)] ?? SHOWN.draft;
  return { text: t(s.key), tone: s.tone };
}

// New, draft or sent quotes change; an expired one still does, but is not
// converted.
export function editable(q: Pick<Quote, 'status'> | null): boolean {
  return q === null || q.status === 'draft' || q.status === 'sent';
}

export function convertible(q: Pick<Quote, 'status' | 'expired'>): boolean {
  return editable(q) && !q.expired;
}

function whole(text: string): number {
  const s = normaliseDigits(text).trim();
  return /^-?\d+$/.test(s) ? parseInt(s, 10) : 0;
}

// The form's summary: Σ price × qty, then less the parsed discount.
export function formTotals(lines: ItemLine[], discount: string): { subtotal: number; total: number } {
  const subtotal = lines.reduce((s, l) => s + (parseMoney(l.price) ?? 0) * whole(l.qty), 0);
  return { subtotal, total: subtotal - (parseMoney(discount) ?? 0) };
}

export interface QuoteForm {
  account: { id: number; name: string; phone: string } | null;
  name: string;
  phone: string;
  validUntil: string;
  discount: string;
  note: string;
  lines: ItemLine[];
}

export function quoteBody(f: QuoteForm) {
  return {
    customer_id: f.account ? f.account.id : null,
    customer_name: f.name,
    customer_phone: f.phone,
    valid_until: f.validUntil,
    discount: f.discount,
    note: f.note,
    lines: f.lines.map((l) => ({ variant_id: l.variant_id, qty: l.qty, unit_price: l.price })),
  };
}

// The printed sheet's party line, none without a name; the name and the
// phone each an isolate.
export function partyLine(q: Pick<Quote, 'customer_name' | 'customer_phone'>): ReactNode | undefined {
  const name = q.customer_name.trim();
  if (!name) return undefined;
  return tx('quotes.party', { name: createElement(Joined, { parts: [name, q.customer_phone], sep: ' · ' }) });
}

export function printTotals(q: Pick<Quote, 'subtotal' | 'discount' | 'total'>): { label: string; amount: number; bold?: boolean }[] {
  const out: { label: string; amount: number; bold?: boolean }[] = [];
  if (q.discount > 0) {
    out.push({ label: t('quotes.subtotal'), amount: q.subtotal });
    out.push({ label: t('quotes.discount'), amount: -q.discount });
  }
  out.push({ label: t('quotes.total'), amount: q.total, bold: true });
  return out;
}
