// Words, tones and small rules shared by the staff screens.
import { t, type TextKey } from '../i18n';
import { formatDate, formatMoneyWithCurrency, type Tone } from '../ui/format';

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
      return t('requests.leaveRange', { type: leaveTypeWord(r.leave_type ?? 'annual'), from: formatDate(r.from_date), to: formatDate(r.to_date), days: dayCountWords(r.days) });
    case 'advance':
      return formatMoneyWithCurrency(r.amount) + (r.installments > 1 ? t('requests.over', { n: r.installments }) : '');
    case 'expense':
      return `${r.category}: ${formatMoneyWithCurrency(r.amount)}`;
    case 'overtime':
      return `${formatDate(r.from_date)}: ${t('requests.hoursWord', { n: overtimeHours(r.minutes) })}`;
  }
  return '';
}

// Every HR write changes what these screens read.
export const HR_STALE = ['hr', 'hr-me', 'shifts', 'treasury', 'expenses'];

export const monthName = (m: number) => t(`hr.month.${m}` as TextKey);
export const monthLabel = (month: number, year: number) => `${monthName(month)} ${year}`;
export const weekdayName = (i: number) => t(`hr.weekday.${i}` as TextKey);
export const contractWord = (c: string) => word('hr.contract', c);
export const payMethodWord = (p: string) => word('hr.pay', p);
export const employeeStatusWord = (s: string) => word('hr.status', s);
const EMPLOYEE_TONES: Record<string, Tone> = { active: 'success', suspended: 'warning', left: 'neutral' };
export const employeeStatusTone = (s: string): Tone => EMPLOYEE_TONES[s] ?? 'neutral';
export const runStatusWord = (s: string) => word('payroll.status', s);
const RUN_TONES: Record<string, Tone> = { draft: 'warning', approved: 'brand', paid: 'success' };
export const runStatusTone = (s: string): Tone => RUN_TONES[s] ?? 'neutral';
export const moneySourceWord = (s: string) => (s === 'drawer' ? t('moneySource.drawer') : s === 'treasury' ? t('moneySource.treasury') : s);

export const hoursWords = (minutes: number) => t('requests.hoursWord', { n: overtimeHours(minutes) });

export function halfDayWords(halfDays: number): string {
  return t('hr.halfDays', { n: halfDays % 2 === 0 ? String(halfDays / 2) : (halfDays / 2).toFixed(1) });
}

// One month earlier or later, across years.
export function stepMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const i = year * 12 + (month - 1) + delta;
  return { year: Math.floor(i / 12), month: (i % 12) + 1 };
}

export interface PayrollLine {
  id: number;
  employee_id: number;
  employee_name: string;
  job_title: string;
  days_employed: number;
  days_in_month: number;
  base: number;
  allowances: number;
  overtime_minutes: number;
  overtime_pay: number;
  bonus: number;
  absent_halfdays: number;
  absence_deduction: number;
  other_deduction: number;
  advance_deduction: number;
  insurance_employee: number;
  net: number;
  paid: number;
  note: string;
}

export interface PayrollRunSummary {
  id: number;
  month: number;
  year: number;
  employees: number;
  total_net: number;
  paid: number;
  remaining: number;
  total_cost: number;
  status: 'draft' | 'approved' | 'paid';
  posted_on: string | null;
}

// The footer of the run sheet: column sums over the lines, deductions negated
// as the columns show them. Net and paid come from the run's summary.
export function payrollFooter(lines: PayrollLine[]) {
  const sum = (f: (l: PayrollLine) => number) => lines.reduce((s, l) => s + f(l), 0);
  return {
    pay: sum((l) => l.base + l.allowances),
    overtime: sum((l) => l.overtime_pay),
    bonus: sum((l) => l.bonus),
    absence: -sum((l) => l.absence_deduction),
    deduction: -sum((l) => l.other_deduction),
    advance: -sum((l) => l.advance_deduction),
    insurance: -sum((l) => l.insurance_employee),
  };
}

// A line's pay and its deductions as the payslip groups them: the narrow
// sheet shows these two in place of the six columns they sum.
export const lineEarnings = (l: PayrollLine) => l.base + l.allowances + l.overtime_pay + l.bonus;
export const lineDeductions = (l: PayrollLine) => l.absence_deduction + l.other_deduction + l.advance_deduction + l.insurance_employee;

// The lines whose absences take more than half of what the month pays them
// (pay, allowances, overtime and bonus): approving asks about them by name.
export const heavyAbsenceLines = (lines: PayrollLine[]) =>
  lines.filter((l) => 2 * l.absence_deduction > l.base + l.allowances + l.overtime_pay + l.bonus);

// The line worked only part of the month.
export const partMonth = (l: Pick<PayrollLine, 'days_employed' | 'days_in_month'>) => l.days_employed < l.days_in_month;

export interface Employee {
  id: number;
  name: string;
  phone: string;
  job_title: string;
  department: string;
  hire_date: string;
  contract: string;
  base_salary: number;
  allowances: number;
  pay_method: string;
  annual_leave_days: number;
  user_id: number | null;
  user_name: string | null;
  status: 'active' | 'suspended' | 'left';
  end_date: string | null;
  note: string;
  insured: boolean;
  insurance_wage: number;
  cost_center_id: number | null;
  advance_balance: number;
}

export interface EmployeeDetail {
  employee: Employee;
  schedule: string[];
  leave: { year: number; left: number; annual_used: number; entitlement: number; annual_pending: number; sick: number; unpaid: number };
  payslips: { run_id: number; month: number; year: number; net: number; paid: number }[];
  requests: RequestRow[];
}
