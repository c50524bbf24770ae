// The record list behind the record pager: the links of the rows of the
// table last clicked, so that one record's page can move to the next.
import { readStorage, writeStorage } from '../api/stores';

export const RECORDS_KEY = 'tarvo.records';

// "#/sell/invoices/12?x" -> "/sell/invoices/12"
export function routeOf(href: string): string {
  let r = href.startsWith('#') ? href.slice(1) : href;
  const q = r.search(/[?#]/);
  if (q >= 0) r = r.slice(0, q);
  return r;
}

export function routePattern(route: string): string {
  return route.replace(/\d+/g, ':n');
}

// rows: for each table row, the hrefs of its links in order. clicked: the
// href of the link that was clicked, if any.
export function recordList(rows: string[][], clicked: string | null): string[] {
  const pattern = clicked && clicked.startsWith('#/') ? routePattern(routeOf(clicked)) : null;
  const byPattern = pattern !== null && !pattern.endsWith('/edit');
  const out: string[] = [];
  for (const links of rows) {
    const own = links.filter((h) => h.startsWith('#/'));
    const pick = byPattern ? own.find((h) => routePattern(routeOf(h)) === pattern) : own[0];
    if (!pick) continue;
    const route = routeOf(pick);
    if (!out.includes(route)) out.push(route);
  }
  return out;
}

export function storeRecords(list: string[]): void {
  if (list.length >= 2) writeStorage('session', RECORDS_KEY, JSON.stringify(list));
}

export function loadRecords(): string[] {
  try {
    const v: unknown = JSON.parse(readStorage('session', RECORDS_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function positionIn(list: string[], pathname: string): { at: number; prev: string | null; next: string | null } | null {
  const i = list.indexOf(pathname);
  if (i < 0) return null;
  return { at: i + 1, prev: i > 0 ? list[i - 1] : null, next: i < list.length - 1 ? list[i + 1] : null };
}
