// The audit log's filters, paging and the reference of an entry.
import { buildQuery } from '../api/client';
import { t, type TextKey } from '../i18n';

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
  // The details as the server words them: Arabic keys, amounts in pounds.
  details_text: string;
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

const NO_ID_ENTITIES = new Set(['user', 'device', 'settings', 'shop', 'shop_profile']);

export function entityRef(e: Pick<AuditEntry, 'entity' | 'entity_id'>): string {
  if (e.entity_id === null || e.entity_id === undefined || e.entity_id === '' || NO_ID_ENTITIES.has(e.entity)) return '';
  return `#${e.entity_id}`;
}
