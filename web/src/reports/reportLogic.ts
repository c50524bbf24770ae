// The reports screen's state that needs no screen: the period with its
// preset and day basis, the request paths, the file names and percentages.
import { buildQuery } from '../api/client';
import { datePreset, formatBps, type DatePreset } from '../ui/format';

export type Basis = 'business_day' | 'calendar';
export type Preset = DatePreset | 'custom';
export const PRESETS: Preset[] = ['today', 'yesterday', 'week', 'month', 'last_month', 'last_30', 'custom'];

export interface ReportPeriod {
  preset: Preset;
  from: string;
  to: string;
  basis: Basis;
}

export function startPeriod(today: string): ReportPeriod {
  return { preset: 'today', from: today, to: today, basis: 'business_day' };
}

// A preset sets both dates; "custom" keeps the dates that were shown.
export function choosePreset(p: ReportPeriod, preset: Preset, today: string): ReportPeriod {
  if (preset === 'custom') return { ...p, preset };
  return { ...p, preset, ...datePreset(preset, today) };
}

// An emptied date field is ignored.
export function chooseDate(p: ReportPeriod, side: 'from' | 'to', value: string): ReportPeriod {
  return value === '' ? p : { ...p, [side]: value };
}

export function periodParams(p: ReportPeriod): { from: string; to: string; basis: Basis } {
  return { from: p.from, to: p.to, basis: p.basis };
}

export type Params = Record<string, string | number | undefined>;

export function reportPath(path: string, params: Params): string {
  return `${path}${buildQuery(params)}`;
}

export function exportPath(kind: string, params: Params): string {
  return reportPath('/api/reports/export', { kind, ...params });
}

export function tablePath(kind: string, params: Params): string {
  return reportPath('/api/reports/table', { kind, ...params });
}

export function excelFallback(kind: string): string {
  return `report-${kind}.xlsx`;
}

export function pdfName(stem: string, today: string): string {
  return `${stem}-${today}.pdf`;
}

export function percent(bps: number | null | undefined): string {
  return bps === null || bps === undefined ? '—' : formatBps(bps);
}

export type Tab = 'sales' | 'groups' | 'items' | 'stock' | 'debts';
export const TABS: Tab[] = ['sales', 'groups', 'items', 'stock', 'debts'];

export function readTab(search: string): Tab {
  const v = new URLSearchParams(search).get('tab') as Tab | null;
  return v && TABS.includes(v) ? v : 'sales';
}

// The tables on screen stop at these many rows; the exports hold them all.
export function firstRows<T>(rows: T[], limit: number): T[] {
  return rows.slice(0, limit);
}
