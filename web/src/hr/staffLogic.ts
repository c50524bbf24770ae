// Words, tones and small rules shared by the staff screens.
import { t, type TextKey } from '../i18n';
import { formatMoneyWithCurrency, type Tone } from '../ui/format';

const word = (prefix: string, key: string | null | undefined) => {
  if (!key) return '';
  const k = `${prefix}.${key}` as TextKey;
  try {
    return t(k);
  } catch {
    return key;
  }
};

export const shiftWord = (s: string) => word('hr.shift', s);
export const dayStatusWord = (s: string) => word('hr.day', s);
export const sourceWord = (s: string | null | undefined) => (s === 'none' ? '' : word('hr.source', s));
export const leaveTypeWord = (s: string | null | undefined) => word('hr.leave', s);

const DAY_TONES: Record<string, Tone> = { present: 'success', half: 'warning', absent: 'danger', leave: 'brand', off: 'neutral', pending: 'neutral' };
export const dayStatusTone = (s: string): Tone => DAY_TONES[s] ?? 'neutral';

export function dayCountWords(n: number): string {
  if (n === 1) return t('hr.days.one');
  if (n === 2) return t('hr.days.two');
  return t('hr.days.many', { n });
}

// Empty cells before the 1st of a month when Saturday is the first column:
// d is the weekday of the 1st counted from Sunday = 0.
export function calendarOffset(weekdayFromSunday: number): number {
  return (weekdayFromSunday + 1) % 7;
}

export interface RequestRow {
  id: number;
  employee_id: number;
  employee_name: string;
  created_at: string;
  kind: 'leave' | 'advance' | 'expense' | 'overtime';
  leave_type: string | null;
  from_date: string | null;
  to_date: string | null;
  days: number;
  amount: number;
  installments: number;
  category: string;
  minutes: number;
  reason: string;
  status: 'pending' | 'approved' | 'paid' | 'rejected' | 'cancelled';
  decided_by: string | null;
  decision_note: string;
}

export const requestKindWord = (k: string) => word('requests.kind', k);
const STATUS_TONES: Record<string, Tone> = { pending: 'warning', approved: 'brand', paid: 'success', rejected: 'danger', cancelled: 'neutral' };
export const requestStatusTone = (s: string): Tone => STATUS_TONES[s] ?? 'neutral';
export const requestStatusWord = (s: string) => word('requests.status', s);

export function overtimeHours(minutes: number): string {
  const h = minutes / 60;
  return Number.isInteger(h) ? String(h) : (Math.round(h * 10) / 10).toFixed(1);
}

export function requestDetails(r: Pick<RequestRow, 'kind' | 'leave_type' | 'from_date' | 'to_date' | 'days' | 'amount' | 'installments' | 'category' | 'minutes'>): string {
  switch (r.kind) {
    case 'leave':
      return `${leaveTypeWord(r.leave_type ?? 'annual')}: ${r.from_date ?? ''} ← ${r.to_date ?? ''} (${dayCountWords(r.days)})`;
    case 'advance':
      return formatMoneyWithCurrency(r.amount) + (r.installments > 1 ? t('requests.over', { n: r.installments }) : '');
    case 'expense':
      return `${r.category}: ${formatMoneyWithCurrency(r.amount)}`;
    case 'overtime':
      return `${r.from_date ?? ''}: ${t('requests.hoursWord', { n: overtimeHours(r.minutes) })}`;
  }
  return '';
}

// Every HR write changes what these screens read.
export const HR_STALE = ['hr', 'hr-me', 'shifts', 'treasury', 'expenses'];
