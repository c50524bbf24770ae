// The rules of the stock screens that are worth a table of cases: markdown
// suggestions and options, tabs, count filters and the adjust reasons.

// The deepest whole-five discount that still recovers the cost, at most 50;
// 0 when there is no margin. Integer piasters keep the floor exact.
export function suggestedMarkdown(price: number, cost: number | null | undefined): number {
  if (cost === null || cost === undefined || price <= 0 || cost >= price) return 0;
  const margin = Math.floor(((price - cost) * 100) / price);
  return Math.min(50, margin - (margin % 5));
}

export function currentMarkdown(bps: number): number {
  return Math.floor(bps / 100 + 0.5);
}

const FIXED = [0, 10, 20, 25, 30, 40, 50, 60, 70];

// suggested is null when the cost is unknown to the user: the fixed options
// and the current one stay, no entry is marked as the suggestion.
export function markdownOptions(suggested: number | null, current: number): number[] {
  const all = new Set([...FIXED, current]);
  if (suggested !== null) all.add(suggested);
  return [...all].sort((a, b) => a - b);
}

export const STOCK_TABS = ['expiry', 'low', 'needsCount', 'counts', 'returned'] as const;
export type StockTab = (typeof STOCK_TABS)[number];

export function readTab(search: string): StockTab {
  const v = new URLSearchParams(search).get('tab');
  return (STOCK_TABS as readonly string[]).includes(v ?? '') ? (v as StockTab) : 'expiry';
}

export const SCOPES = ['all', 'expired', 'expiring'] as const;
export type Scope = (typeof SCOPES)[number];

export function readScope(search: string): Scope {
  const v = new URLSearchParams(search).get('scope');
  return (SCOPES as readonly string[]).includes(v ?? '') ? (v as Scope) : 'all';
}

export function shortBy(onHand: number, minimum: number): number {
  return Math.max(0, minimum - onHand);
}

export type CountFilter = 'all' | 'uncounted' | 'diff';

export interface CountLineLike {
  counted_qty: number | null;
  diff: number | null;
}

export function filterCountLines<T extends CountLineLike>(lines: T[], filter: CountFilter): T[] {
  if (filter === 'uncounted') return lines.filter((l) => l.counted_qty === null);
  if (filter === 'diff') return lines.filter((l) => l.diff !== null && l.diff !== 0);
  return lines;
}

export type Direction = 'remove' | 'add';

export const REASONS: Record<Direction, string[]> = {
  remove: ['damaged', 'expired', 'lost', 'sample', 'correction', 'other'],
  add: ['found', 'correction', 'other'],
};

export const ALL_REASONS = new Set([...REASONS.remove, ...REASONS.add]);

// The stored expiry windows as inputs, padded with empty ones to three.
export function windowInputs(days: number[]): string[] {
  const out = days.map(String);
  while (out.length < 3) out.push('');
  return out;
}
