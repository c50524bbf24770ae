// The employee list with its counters and status filter.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t, type TextKey } from '../i18n';
import { navigate } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Badge, ChoiceChips, EmptyState, Money, PageHeader, QueryState, RowOpener, Stat } from '../ui/page';
import { EmployeeDialog } from './EmployeeDialog';
import { contractWord, employeeStatusTone, employeeStatusWord, type Employee } from './staffLogic';

const FILTERS = ['active', 'suspended', 'left', ''] as const;

interface EmployeeList {
  items: Employee[];
  active: number;
  suspended: number;
  left: number;
  monthly_cost: number;
  pending_requests: number;
}

// The first-employee invitation only on the starting filter of an empty shop.
export function employeesEmptyText(status: string, l: Pick<EmployeeList, 'active' | 'suspended' | 'left'>): string {
  return status === 'active' && l.active + l.suspended + l.left === 0 ? t('employees.emptyFirst') : t('employees.emptyFilter');
}

export function EmployeesScreen() {
  const api = useApi();
  const [status, setStatus] = useState<(typeof FILTERS)[number]>('active');
  const [adding, setAdding] = useState(false);
  const list = useQuery({
    queryKey: ['hr', 'employees', 'list', status],
    queryFn: () => api.get<EmployeeList>(`/api/hr/employees?status=${status}`),
    placeholderData: keepPreviousData,
  });
  const d = list.data;
  const open = (id: number) => navigate(`/hr/employees/${id}`);
  return (
    <>
      <PageHeader
        title={t('hr.employees')}
        helpId="hr"
        actions={
          <button type="button" className="btn btn--primary" onClick={() => setAdding(true)}>
            {t('employees.new')}
          </button>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('employees.intro')}</p>
        {d && (
          <div className="stats">
            <div className="stat">
              <span className="muted">{t('employees.stat.active')}</span>
              <span className="stat__value num">{d.active}</span>
            </div>
            <Stat label={t('employees.stat.cost')} value={<Money piasters={d.monthly_cost} currency />} />
            <div className={`stat${d.pending_requests > 0 ? ' stat--warning' : ''}`}>
              <span className="muted">{t('employees.stat.pending')}</span>
              <span className="stat__value num">{d.pending_requests}</span>
            </div>
            <div className="stat">
              <span className="muted">{t('employees.stat.suspended')}</span>
              <span className="stat__value num">{d.suspended}</span>
            </div>
            <div className="stat">
              <span className="muted">{t('employees.stat.left')}</span>
              <span className="stat__value num">{d.left}</span>
            </div>
          </div>
        )}
        <ChoiceChips label={t('employees.filter')} options={FILTERS} value={status} onChange={setStatus} word={(s) => t(`employees.chip.${s || 'all'}` as TextKey)} />
        <QueryState query={list} />
        {d && d.items.length === 0 && <EmptyState title={employeesEmptyText(status, d)} />}
        {d && d.items.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('employees.col.name')}</th>
                  <th>{t('employees.col.department')}</th>
                  <th>{t('employees.col.contract')}</th>
                  <th className="cell-num">{t('employees.col.salary')}</th>
                  <th>{t('employees.col.user')}</th>
                  <th className="cell-num">{t('employees.col.advance')}</th>
                  <th>{t('employees.col.status')}</th>
                </tr>
              </thead>
              <tbody>
                {d.items.map((e) => (
                  <tr key={e.id} className="clickable" onClick={() => open(e.id)}>
                    <td>
                      <RowOpener onOpen={() => open(e.id)}>{e.name}</RowOpener>
                      {e.job_title && <div className="muted">{e.job_title}</div>}
                    </td>
                    <td>{e.department || '—'}</td>
                    <td>{contractWord(e.contract)}</td>
                    <td className="cell-num">
                      <Money piasters={e.base_salary + e.allowances} />
                    </td>
                    <td>{e.user_name ?? <span className="muted">—</span>}</td>
                    <td className="cell-num">{e.advance_balance > 0 ? <Money piasters={e.advance_balance} /> : '—'}</td>
                    <td>
                      <Badge tone={employeeStatusTone(e.status)}>{employeeStatusWord(e.status)}</Badge>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {adding && <EmployeeDialog employee={null} onClose={() => setAdding(false)} onSaved={open} />}
    </>
  );
}

registerScreen('/hr/employees', EmployeesScreen);
