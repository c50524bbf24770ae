// Rules of the purchasing screens worth a table of cases: which tabs a user
// gets, the items= prefill, line totals, balance badges, statement texts.
import { t } from '../i18n';
import { formatMoney, normaliseDigits, parseMoney, type Tone } from '../ui/format';

export type PurchasesTab = 'purchases' | 'receipts' | 'suppliers' | 'returns';

export interface Rights {
  owner: boolean;
  permissions: string[];
}

function has(r: Rights, p: string): boolean {
  return r.owner || r.permissions.includes(p);
}

// The tabs a user may see, in order; the first is the default.
export function purchasesTabs(r: Rights): PurchasesTab[] {
  if (has(r, 'manage_purchases')) return ['purchases', 'receipts', 'suppliers', 'returns'];
  if (has(r, 'view_suppliers')) return ['suppliers'];
  if (has(r, 'receive_goods')) return ['receipts'];
  return [];
}

// The tab in the address wins when the user has it.
export function currentTab(tabs: PurchasesTab[], search: string): PurchasesTab | null {
  const asked = new URLSearchParams(search).get('tab');
  const hit = tabs.find((x) => x === asked);
  return hit ?? tabs[0] ?? null;
}

export interface PrefillItem {
  variant_id: number;
  qty: number;
  // piasters, when the address names one
  cost: number | null;
}

// items=id:qty[:cost in piasters], comma-separated; entries whose id or
// quantity is not above 0 are dropped.
export function parseItemsPrefill(text: string | null): PrefillItem[] {
  if (!text) return [];
  const out: PrefillItem[] = [];
  for (const entry of text.split(',')) {
    const [id, qty, cost] = entry.split(':').map((p) => p.trim());
    const v = Number(id);
    const q = Number(qty);
    if (!Number.isSafeInteger(v) || v <= 0 || !Number.isSafeInteger(q) || q <= 0) continue;
    const c = cost === undefined || cost === '' ? null : Number(cost);
    out.push({ variant_id: v, qty: q, cost: c !== null && Number.isSafeInteger(c) && c >= 0 ? c : null });
  }
  return out;
}

// The leading digits of a typed quantity; 0 when none.
export function leadingWhole(text: string): number {
  const m = /^\s*(\d+)/.exec(normaliseDigits(text));
  return m ? Number(m[1]) : 0;
}

export function purchaseLineTotal(qty: string, unitCost: string): number {
  return (parseMoney(unitCost) ?? 0) * leadingWhole(qty);
}

export function balanceBadge(balance: number): { tone: Tone; text: string } {
  if (balance > 0) return { tone: 'warning', text: t('purchases.suppliers.weOwe', { amount: formatMoney(balance) }) };
  if (balance < 0) return { tone: 'success', text: t('purchases.suppliers.owesUs', { amount: formatMoney(-balance) }) };
  return { tone: 'neutral', text: t('purchases.settled') };
}

export interface StatementEntry {
  at: string;
  kind: string;
  number: number | string | null;
  supplier_ref: string | null;
  ref_id: number | null;
  source: string | null;
  debit: number;
  credit: number;
  balance: number;
}

export function statementText(e: StatementEntry): string {
  const number = e.number ?? 0;
  const ref = (e.supplier_ref ?? '').trim();
  switch (e.kind) {
    case 'purchase':
      return t('supplierPage.kind.purchase', { number }) + (ref ? ` (${ref})` : '');
    case 'return':
      return t('supplierPage.kind.return', { number });
    case 'opening':
      return t('supplierPage.kind.opening') + (ref ? ` — ${ref}` : '');
    case 'opening_credit':
      return t('supplierPage.kind.opening_credit') + (ref ? ` — ${ref}` : '');
    case 'refund':
      return [t('supplierPage.kind.refund', { number }), ref].filter(Boolean).join(' — ');
    default:
      return t('supplierPage.kind.payment', { source: e.source === 'drawer' ? t('moneySource.choiceDrawer') : t('moneySource.choiceTreasury') });
  }
}

// A reorder group's lines for an address: "{variant_id}:{suggested}",
// comma-joined; the group with no supplier leaves the supplier out.
export function reorderItems(rows: { variant_id: number; suggested: number }[]): string {
  return rows.map((r) => `${r.variant_id}:${r.suggested}`).join(',');
}

export function reorderLinks(group: { supplier_id: number | null; rows: { variant_id: number; suggested: number }[] }): { order: string | null; invoice: string } {
  const items = reorderItems(group.rows);
  if (group.supplier_id === null) return { order: null, invoice: `/purchases/new?items=${items}` };
  return {
    order: `/purchases/orders/new?supplier=${group.supplier_id}&items=${items}`,
    invoice: `/purchases/new?supplier=${group.supplier_id}&items=${items}`,
  };
}

// How long a row's stock lasts, in words.
export function lastsWords(daysLeft: number | null): { text: string; muted: boolean } {
  if (daysLeft === null) return { text: t('reorder.neverSold'), muted: true };
  if (daysLeft <= 0) return { text: t('reorder.out'), muted: false };
  return { text: t('reorder.lasts', { n: daysLeft }), muted: false };
}
