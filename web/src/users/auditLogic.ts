// The audit log's filters, paging and the reference of an entry.
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { isPath } from '../ui/format';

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
  // The thing the entry is about, in Arabic with its number.
  entity_text: string;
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

export function groupOf(code: string): string {
  const dot = code.indexOf('.');
  return dot >= 0 ? code.slice(0, dot + 1) : code;
}

export interface ActionGroup {
  prefix: string;
  label: string;
  actions: { code: string; label: string }[];
}

const collator = new Intl.Collator('ar');

// One group per prefix, headed as the server words it (a general heading
// for an action that comes without one), groups by their headings; inside,
// the actions by their labels.
export function actionGroups(actions: [string, string, string?][]): ActionGroup[] {
  const byPrefix = new Map<string, ActionGroup>();
  for (const [code, label, heading] of actions) {
    const prefix = groupOf(code);
    let g = byPrefix.get(prefix);
    if (!g) {
      g = { prefix, label: heading || t('audit.group.other'), actions: [] };
      byPrefix.set(prefix, g);
    }
    g.actions.push({ code, label });
  }
  const groups = [...byPrefix.values()].sort((a, b) => collator.compare(a.label, b.label));
  for (const g of groups) g.actions.sort((a, b) => collator.compare(a.label, b.label));
  return groups;
}

// Users, devices and settings are named in the details; their numbers mean
// nothing to the owner.
const NO_ID_ENTITIES = new Set(['user', 'device', 'settings', 'shop', 'shop_profile']);

// What the entry is about, as the server words it ("حركة خزنة 5").
export function entityRef(e: Pick<AuditEntry, 'entity' | 'entity_id' | 'entity_text'>): string {
  if (e.entity_id === null || e.entity_id === undefined || e.entity_id === '' || NO_ID_ENTITIES.has(e.entity)) return '';
  return e.entity_text ?? '';
}

export interface DetailPart {
  // The part's name as the server words it, empty for a part without one.
  label: string;
  value: string;
  path: boolean;
}

// The details line as the server writes it, "name: value" parts joined by
// " · ", cut into its parts so a value that is a path can be shown left to
// right whole.
export function detailParts(text: string): DetailPart[] {
  if (text === '') return [];
  return text.split(' · ').map((part) => {
    const colon = part.indexOf(': ');
    const label = colon > 0 ? part.slice(0, colon) : '';
    const value = colon > 0 ? part.slice(colon + 2) : part;
    return { label, value, path: isPath(value) };
  });
}
