// Rules of the sell screen's dialogs kept apart from React: what a line edit
// sends and how a discount is shown back for editing.
import { formatPlainMoney, parseMoney } from '../ui/format';
import type { InvoiceLine } from './cart';

export type DiscountKind = 'amount' | 'percent';

// The discount as it is typed back: a percentage from its basis points, an
// amount in plain form, nothing when there is none.
export function discountPrefill(amount: number, bps: number | null): { kind: DiscountKind; value: string } {
  if (bps !== null) return { kind: 'percent', value: String(bps / 100) };
  return { kind: 'amount', value: amount > 0 ? formatPlainMoney(amount) : '' };
}

export interface LineForm {
  qty: string;
  price: string;
  kind: DiscountKind;
  value: string;
}

export function lineFormOf(l: InvoiceLine): LineForm {
  const d = discountPrefill(l.line_discount, l.line_discount_bps);
  return { qty: String(l.qty), price: formatPlainMoney(l.unit_price), kind: d.kind, value: d.value };
}

export interface Step {
  path: string;
  body: Record<string, string>;
}

// Only what changed is sent, quantity first, then price, then discount. An
// unreadable price is sent too, so the server names the fault.
export function lineEditSteps(l: InvoiceLine, form: LineForm): Step[] {
  const before = lineFormOf(l);
  const steps: Step[] = [];
  const qty = form.qty.trim();
  if (qty !== String(l.qty)) steps.push({ path: `/api/sales/lines/${l.id}/qty`, body: { qty } });
  if (parseMoney(form.price) !== l.unit_price) steps.push({ path: `/api/sales/lines/${l.id}/price`, body: { price: form.price } });
  const value = form.value.trim();
  if (value !== before.value || (form.kind !== before.kind && value !== '')) {
    steps.push({ path: `/api/sales/lines/${l.id}/discount`, body: { kind: form.kind, value } });
  }
  return steps;
}

// The owner-approval guard of the screen: runs the request, asks for the
// owner's PIN on "override_required" and resolves undefined when abandoned.
export type Guard = <T>(action: (pin?: string) => Promise<T>) => Promise<T | undefined>;
