import { describe, expect, it } from 'vitest';
import { calendarOffset, dayCountWords, requestDetails, type RequestRow } from './staffLogic';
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
    ['leave without a type is annual', row({ from_date: '2025-05-01', to_date: '2025-05-02', days: 2 }), 'سنوية: 2025-05-01 ← 2025-05-02 (يومين)'],
    ['sick leave of one day', row({ leave_type: 'sick', from_date: '2025-05-01', to_date: '2025-05-01', days: 1 }), 'مرضي: 2025-05-01 ← 2025-05-01 (يوم)'],
    ['one-instalment advance', row({ kind: 'advance', amount: 150000 }), '1,500.00 ج.م'],
    ['advance over three months', row({ kind: 'advance', amount: 150000, installments: 3 }), '1,500.00 ج.م على 3 شهور'],
    ['expense claim', row({ kind: 'expense', amount: 4550, category: 'شحن وتوصيل' }), 'شحن وتوصيل: 45.50 ج.م'],
    ['whole hours', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 120 }), '2025-05-03: 2 ساعة'],
    ['half hours', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 90 }), '2025-05-03: 1.5 ساعة'],
    ['100 minutes round to one decimal', row({ kind: 'overtime', from_date: '2025-05-03', minutes: 100 }), '2025-05-03: 1.7 ساعة'],
  ])('%s', (_, r, text) => expect(requestDetails(r)).toBe(text));
});
