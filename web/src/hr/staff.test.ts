import { describe, expect, it } from 'vitest';
import { calendarOffset, dayCountWords, halfDayWords, heavyAbsenceLines, hoursWords, lineDeductions, lineEarnings, monthLabel, partMonth, payrollFooter, requestDetails, stepMonth, type PayrollLine, type RequestRow } from './staffLogic';
import { employeesEmptyText } from './EmployeesScreen';
import { payslipRows } from './PayslipScreen';
import { datePreset } from '../ui/format';

describe('calendar offset', () => {
  // The same week as datePreset('week'): Saturday is the first day.
  it.each([
    [6, 0, '2025-11-01'],
    [0, 1, '2025-06-01'],
    [5, 6, '2025-08-01'],
    [3, 4, '2025-10-01'],
  ])('weekday %d gives %d empty cells (%s)', (d, cells, first) => {
    expect(new Date(`${first}T12:00:00Z`).getUTCDay()).toBe(d);
    expect(calendarOffset(d)).toBe(cells);
    const week = datePreset('week', first);
    expect(calendarOffset(new Date(`${week.from}T12:00:00Z`).getUTCDay())).toBe(0);
  });
});

describe('day counts', () => {
  it.each([
    [1, 'يوم'],
    [2, 'يومين'],
    [3, '3 أيام'],
    [0, '0 أيام'],
  ])('%d', (n, w) => expect(dayCountWords(n)).toBe(w));
});

const row = (over: Partial<RequestRow>) =>
  ({ kind: 'leave', leave_type: null, from_date: null, to_date: null, days: 0, amount: 0, installments: 1, category: '', minutes: 0, ...over }) as RequestRow;

describe('requestDetails', () => {
  it.each([
    ['leave without a type is annual', row({ from_date: '2025-05-01', to_date: '2025-05-02', days: 2 }), 'سنوية: من 01/05/2025 لحد 02/05/2025 (يومين)'],
    ['sick leave of one day', row({ leave_type: 'sick', from_date: '2025-05-01', to_date: '2025-05-01', days: 1 }), 'مرضي: من 01/05/2025 لحد 01/05/2025 (يوم)'],
    ['one-instalment advance', row({ kind: 'advance', amount: 150000 }), '1,500.00\u00a0ج.م'],
    ['advance over three months', row({ kind: 'advance', amount: 150000, installments: 3 }), '1,500.00\u00a0ج.م على 3 شهور'],
    ['expense claim', row({ kind: 'expense', amount: 4550, category: 'شحن وتوصيل' }), 'شحن وتوصيل: 45.50\u00a0ج.م'],
    ['whole hours', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 120 }), '03/05/2025: 2 ساعة'],
    ['half hours', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 90 }), '03/05/2025: 1.5 ساعة'],
    ['100 minutes round to one decimal', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 100 }), '03/05/2025: 1.7 ساعة'],
  ])('%s', (_, r, text) => expect(requestDetails(r)).toBe(text));
});

describe('payroll words', () => {
  it.each([
    [90, '1.5 ساعة'],
    [120, '2 ساعة'],
    [100, '1.7 ساعة'],
  ])('hoursWords(%d)', (m, w) => expect(hoursWords(m)).toBe(w));
  it.each([
    [3, '1.5 يوم'],
    [4, '2 يوم'],
    [1, '0.5 يوم'],
  ])('halfDayWords(%d)', (n, w) => expect(halfDayWords(n)).toBe(w));
  it('names a run by its month and year', () => expect(monthLabel(2, 2026)).toBe('فبراير 2026'));
});

describe('stepMonth', () => {
  it.each([
    [2026, 1, -1, 2025, 12],
    [2025, 12, 1, 2026, 1],
    [2026, 5, 1, 2026, 6],
  ])('%d-%d by %d', (y, m, d, ey, em) => expect(stepMonth(y, m, d)).toEqual({ year: ey, month: em }));
});

describe('payroll footer', () => {
  const line = (over: Partial<PayrollLine>): PayrollLine => ({
    id: 1, employee_id: 1, employee_name: '', job_title: '', days_employed: 30, days_in_month: 30, base: 0, allowances: 0,
    overtime_minutes: 0, overtime_pay: 0, bonus: 0, absent_halfdays: 0, absence_deduction: 0, other_deduction: 0,
    advance_deduction: 0, insurance_employee: 0, net: 0, paid: 0, note: '', ...over,
  });
  it('sums the columns and shows deductions negated', () => {
    const f = payrollFooter([
      line({ base: 600000, allowances: 50000, overtime_pay: 4500, absence_deduction: 20000, insurance_employee: 6600 }),
      line({ base: 400000, bonus: 10000, other_deduction: 5000, advance_deduction: 50000 }),
    ]);
    expect(f).toEqual({ pay: 1050000, overtime: 4500, bonus: 10000, absence: -20000, deduction: -5000, advance: -50000, insurance: -6600 });
  });
  it('is all zero without lines', () => expect(Object.values(payrollFooter([])).every((v) => v === 0)).toBe(true));
  // The narrow sheet's two sums stand for the six columns: pay less
  // deductions is the line's net, and the footer's columns add up to them.
  it.each([
    ['everything', { base: 600000, allowances: 50000, overtime_pay: 4500, bonus: 25000, absence_deduction: 20000, other_deduction: 5000, advance_deduction: 50000, insurance_employee: 6600 }, 597900],
    ['pay only', { base: 400000 }, 400000],
    ['deductions only of an advance', { base: 300000, advance_deduction: 300000 }, 0],
  ])('folded sums: %s', (_, over, net) => {
    const l = line({ ...over, net });
    expect(lineEarnings(l) - lineDeductions(l)).toBe(l.net);
    const f = payrollFooter([l, l]);
    expect(f.pay + f.overtime + f.bonus).toBe(2 * lineEarnings(l));
    expect(f.absence + f.deduction + f.advance + f.insurance).toBe(-2 * lineDeductions(l));
  });
  it.each([
    ['half exactly is not more than half', { base: 300000, allowances: 100000, absence_deduction: 200000 }, false],
    ['a piaster past half', { base: 300000, allowances: 100000, absence_deduction: 200001 }, true],
    ['overtime and bonus count as pay', { base: 300000, overtime_pay: 50000, bonus: 50000, absence_deduction: 200000 }, false],
    ['no absences', { base: 300000 }, false],
    ['nothing to pay, nothing lost', {}, false],
  ])('absences: %s', (_, over, heavy) => {
    const l = line({ employee_name: 'دينا', ...over });
    expect(heavyAbsenceLines([line({ base: 500000 }), l])).toEqual(heavy ? [l] : []);
  });
  it('knows a part month', () => {
    expect(partMonth(line({ days_employed: 12 }))).toBe(true);
    expect(partMonth(line({}))).toBe(false);
  });
});

describe('the empty employee list', () => {
  it.each([
    ['active', 0, 'مفيش موظفين لسه. دوس «موظف جديد» وضيف أول واحد.'],
    ['', 0, 'مفيش موظفين بالحالة دي.'],
    ['active', 2, 'مفيش موظفين بالحالة دي.'],
  ])('filter %s with %d who left', (status, left, text) => expect(employeesEmptyText(status, { active: 0, suspended: 0, left })).toBe(text));
});

describe('payslip rows', () => {
  const base: PayrollLine = {
    id: 1, employee_id: 1, employee_name: 'سارة', job_title: '', days_employed: 30, days_in_month: 30, base: 500000, allowances: 0,
    overtime_minutes: 0, overtime_pay: 0, bonus: 0, absent_halfdays: 0, absence_deduction: 0, other_deduction: 0,
    advance_deduction: 0, insurance_employee: 0, net: 500000, paid: 0, note: '',
  };
  it('leaves out zero rows and the deductions heading when nothing is deducted', () => {
    expect(payslipRows(base)).toEqual([{ group: 'المستحقات' }, { label: 'المرتب الأساسي', amount: 500000 }]);
  });
  it('labels overtime and absence with their hours and days, deductions negated', () => {
    const rows = payslipRows({ ...base, overtime_minutes: 90, overtime_pay: 4688, absent_halfdays: 3, absence_deduction: 25000, advance_deduction: 50000 });
    expect(rows).toEqual([
      { group: 'المستحقات' },
      { label: 'المرتب الأساسي', amount: 500000 },
      { label: 'إضافي · 1.5 ساعة', amount: 4688 },
      { group: 'الخصومات' },
      { label: 'غياب · 1.5 يوم', amount: -25000 },
      { label: 'قسط السلفة', amount: -50000 },
    ]);
  });
});
