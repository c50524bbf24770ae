// @vitest-environment jsdom
// Every date a person reads is in the lists' form (day/month/year), the
// plain dates of the journal, the ledger, an employee's hire, a posted
// payroll and the audit log's details included.
import { afterEach, describe, expect, it } from 'vitest';
import type { ReactNode } from 'react';
import { mountScreen, unmountScreens } from '../testing/screen';
import { JournalScreen } from '../accounting/JournalScreen';
import { JournalEntryDialog } from '../accounting/JournalEntryDialog';
import { AccountLedgerScreen } from '../accounting/AccountLedgerScreen';
import { EmployeePage } from '../hr/EmployeePage';
import { PayrollRunScreen } from '../hr/PayrollScreens';
import { AuditLog } from '../users/AuditLog';
import type { EmployeeDetail } from '../hr/staffLogic';

afterEach(unmountScreens);

const employee: EmployeeDetail = {
  employee: {
    id: 3, name: 'كريم عادل', phone: '', job_title: 'كاشير', department: '', hire_date: '2025-03-01', contract: 'full', base_salary: 600000,
    allowances: 0, pay_method: 'cash', annual_leave_days: 21, user_id: null, user_name: null, status: 'left', end_date: '2026-11-30', note: '',
    insured: false, insurance_wage: 0, cost_center_id: null, advance_balance: 0,
  },
  schedule: [],
  leave: { year: 2026, left: 21, annual_used: 0, entitlement: 21, annual_pending: 0, sick: 0, unpaid: 0 },
  payslips: [],
  requests: [],
};

const cases: [string, () => ReactNode, Record<string, unknown>, string[], string[]][] = [
  [
    'the journal',
    () => <JournalScreen />,
    {
      '/api/accounting/settings': { settings: { fiscal_start_month: 1 } },
      '/api/accounting/journal': { items: [{ id: 1, number: 'JV-2026-000001', date: '2026-12-29', memo: 'بيع', source: null, kind: 'auto', total: 10000, status: 'posted', reversed_by: null }], stats: { posted: 1, drafts: 0, manual: 0, total_debit: 10000 }, page: 1, per_page: 50, total: 1 },
    },
    ['29/12/2026'],
    ['2026-12-29'],
  ],
  [
    'a journal entry',
    () => <JournalEntryDialog id={1} canWrite={false} onClose={() => undefined} />,
    { '/api/accounting/journal/1': { entry: { id: 1, number: 'JV-2026-000001', date: '2026-12-29', memo: 'بيع', source: null, kind: 'auto', total: 10000, status: 'posted', reversed_by: null }, lines: [], created_by_name: 'منى', created_at: '2026-12-29T08:00:00Z' } },
    ['29/12/2026'],
    ['2026-12-29'],
  ],
  [
    'the ledger',
    () => <AccountLedgerScreen params={{ id: '7' }} />,
    {
      '/api/accounting/settings': { settings: { fiscal_start_month: 1 } },
      '/api/accounting/accounts/7/ledger': { account: { code: '11100', name: 'الخزنة', kind: 'asset' }, from: '2026-01-01', to: '2026-12-31', opening: 0, lines: [{ entry_id: 1, date: '2026-03-02', number: 'JV-2026-000001', memo: 'قيد', debit: 100, credit: 0, balance: 100 }], debit: 100, credit: 0, closing: 100, next: null },
    },
    ['02/03/2026'],
    ['2026-03-02'],
  ],
  ['an employee', () => <EmployeePage detail={employee} manage={false} />, {}, ['01/03/2025', '30/11/2026'], ['2025-03-01', '2026-11-30']],
  [
    'a posted payroll',
    () => <PayrollRunScreen params={{ id: '4' }} />,
    { '/api/hr/payroll/4': { summary: { id: 4, month: 12, year: 2026, employees: 0, total_net: 0, paid: 0, remaining: 0, total_cost: 0, status: 'approved', posted_on: '2026-12-29' }, lines: [] } },
    ['اتعتمد واتقيّد في الدفاتر بتاريخ 29/12/2026.'],
    ['2026-12-29'],
  ],
  [
    "the audit log's details",
    () => <AuditLog />,
    {
      '/api/audit/facets': { users: [], actions: [], devices: [] },
      '/api/audit': {
        entries: [
          { id: 2, at: '2026-12-29T01:06:26Z', action: 'opening_balance.added', user_name: 'منى', device: 'd', label: 'رصيد قديم', entity: '', entity_id: null, details: {}, details_text: 'المبلغ: 250.00\u00a0ج.م · من تاريخ: 2026-11-30', entity_text: '' },
          { id: 1, at: '2026-12-29T01:06:26Z', action: 'backup.restored', user_name: 'منى', device: 'd', label: 'استرجاع', entity: '', entity_id: null, details: {}, details_text: 'اتعملت في: 2026-12-29 03:06:26', entity_text: '' },
        ],
      },
    },
    ['من تاريخ: 30/11/2026', 'اتعملت في: 29/12/2026 3:06 ص'],
    ['2026-11-30', '2026-12-29'],
  ],
];

describe('dates on the screens', () => {
  it.each(cases)('%s shows its dates day, month, year', async (_, screen, answers, shown, stored) => {
    await mountScreen(screen(), answers);
    const text = document.body.textContent ?? '';
    for (const s of shown) expect(text).toContain(s);
    for (const s of stored) expect(text).not.toContain(s);
  });
});
