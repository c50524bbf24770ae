// The audit log's filters, paging and the short text of an entry's details.
import { buildQuery } from '../api/client';
import { t, type TextKey } from '../i18n';
import { formatMoneyWithCurrency } from '../ui/format';

export interface AuditFilters {
  user_id?: number;
  action?: string;
  device?: string;
  from?: string;
  to?: string;
}

export interface AuditEntry {
  id: number;
  at: string;
  action: string;
  user_name: string;
  device: string;
  label: string;
  entity: string;
  entity_id: number | string | null;
  details: unknown;
}

export const PAGE_SIZE = 100;

export function auditQuery(f: AuditFilters, beforeId?: number): string {
  return buildQuery({ user_id: f.user_id, action: f.action, device: f.device, from: f.from, to: f.to, before_id: beforeId, limit: PAGE_SIZE });
}

export function exportQuery(f: AuditFilters): string {
  return buildQuery({ user_id: f.user_id, action: f.action, device: f.device, from: f.from, to: f.to });
}

export function anyFilter(f: AuditFilters): boolean {
  return Object.values(f).some((v) => v !== undefined && v !== '');
}

// A page of exactly PAGE_SIZE entries may have more behind it.
export function mayHaveMore(lastPageSize: number): boolean {
  return lastPageSize === PAGE_SIZE;
}

const GROUPS = [
  'auth', 'sale', 'return', 'override', 'stock', 'product', 'price', 'customer', 'supplier', 'purchase', 'opening_balance',
  'drawer', 'owner_pin', 'returned_item', 'audit', 'shift', 'user', 'device', 'settings',
];

export function groupOf(code: string): string {
  const dot = code.indexOf('.');
  return dot >= 0 ? code.slice(0, dot + 1) : code;
}

export function groupLabel(prefix: string): string {
  const bare = prefix.endsWith('.') ? prefix.slice(0, -1) : prefix;
  return GROUPS.includes(bare) ? t(`audit.group.${bare}` as TextKey) : prefix;
}

export interface ActionGroup {
  prefix: string;
  label: string;
  actions: { code: string; label: string }[];
}

const collator = new Intl.Collator('ar');

// One group per prefix, by its label; inside, the actions by their labels.
export function actionGroups(actions: [string, string][]): ActionGroup[] {
  const byPrefix = new Map<string, ActionGroup>();
  for (const [code, label] of actions) {
    const prefix = groupOf(code);
    let g = byPrefix.get(prefix);
    if (!g) {
      g = { prefix, label: groupLabel(prefix), actions: [] };
      byPrefix.set(prefix, g);
    }
    g.actions.push({ code, label });
  }
  const groups = [...byPrefix.values()].sort((a, b) => collator.compare(a.label, b.label));
  for (const g of groups) g.actions.sort((a, b) => collator.compare(a.label, b.label));
  return groups;
}

const DETAIL_KEYS = [
  'name', 'qty', 'before', 'after', 'item', 'to', 'from', 'note', 'discount', 'amount', 'variant', 'total', 'n', 'lines', 'what',
  'reason', 'direction', 'batch', 'attempt', 'as_of', 'via_pin', 'variance', 'unit_price', 'unit_cost', 'source', 'role', 'result',
  'removed', 'opening_float', 'number', 'minutes', 'method', 'message', 'ip', 'expiry', 'expected_cash', 'counted_cash',
  'credit_limit', 'credit', 'count', 'cost', 'code', 'barcode', 'approved_by', 'rate_bps',
];
const MONEY_KEYS = new Set([
  'amount', 'total', 'discount', 'unit_price', 'unit_cost', 'cost', 'opening_float', 'expected_cash', 'counted_cash', 'variance',
  'credit_limit', 'before', 'after',
]);
const VALUE_WORDS = ['pin', 'password', 'recovery', 'true', 'false'];

// Actions whose "before" and "after" are plain numbers, not amounts.
const PLAIN_BEFORE_AFTER = new Set(['settings.lock']);

function valueText(key: string, value: unknown, action?: string): string {
  const plain = (key === 'before' || key === 'after') && action !== undefined && PLAIN_BEFORE_AFTER.has(action);
  if (!plain && MONEY_KEYS.has(key) && typeof value === 'number' && Number.isInteger(value)) return formatMoneyWithCurrency(value);
  const text = String(value);
  return VALUE_WORDS.includes(text) ? t(`audit.value.${text}` as TextKey) : text;
}

export function detailsText(details: unknown, action?: string): string {
  if (details === null || details === undefined) return '';
  if (typeof details !== 'object' || Array.isArray(details)) return String(details);
  const parts: string[] = [];
  for (const [key, value] of Object.entries(details as Record<string, unknown>)) {
    if (value === null || value === undefined || value === '') continue;
    if (typeof value === 'object') continue;
    if (key === 'id' || key.endsWith('_id')) continue;
    const label = DETAIL_KEYS.includes(key) ? t(`audit.key.${key}` as TextKey) : key;
    parts.push(`${label}: ${valueText(key, value, action)}`);
    if (parts.length === 4) break;
  }
  return parts.join(' · ');
}

const NO_ID_ENTITIES = new Set(['user', 'device', 'settings', 'shop', 'shop_profile']);

export function entityRef(e: Pick<AuditEntry, 'entity' | 'entity_id'>): string {
  if (e.entity_id === null || e.entity_id === undefined || e.entity_id === '' || NO_ID_ENTITIES.has(e.entity)) return '';
  return `#${e.entity_id}`;
}
