// Adds or edits one employee; a new one is sent as active.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { CostCenterField } from '../ui/accounting';
import { Field, Switch, useSubmit } from '../ui/form';
import { formatPlainMoney, todayCairo } from '../ui/format';
import { Modal } from '../ui/Modal';
import { FormBanner } from '../ui/page';
import { HR_STALE, contractWord, employeeStatusWord, payMethodWord, type Employee } from './staffLogic';

const CONTRACTS = ['full', 'part', 'daily'];
const PAY_METHODS = ['cash', 'bank'];
const STATUSES = ['active', 'suspended', 'left'];

interface User {
  id: number;
  name: string;
  role: string;
  active: boolean;
}

export function EmployeeDialog({ employee, onClose, onSaved }: { employee: Employee | null; onClose: () => void; onSaved?: (id: number) => void }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const users = useQuery({ queryKey: ['users'], queryFn: () => api.get<User[]>('/api/users') });
  const e = employee;
  const [f, setF] = useState({
    name: e?.name ?? '',
    phone: e?.phone ?? '',
    job_title: e?.job_title ?? '',
    department: e?.department ?? '',
    hire_date: e?.hire_date ?? todayCairo(),
    contract: e?.contract ?? 'full',
    base_salary: e ? formatPlainMoney(e.base_salary) : '',
    allowances: e ? formatPlainMoney(e.allowances) : '',
    pay_method: e?.pay_method ?? 'cash',
    annual_leave_days: e ? String(e.annual_leave_days) : '21',
    status: e?.status ?? 'active',
    end_date: e?.end_date ?? '',
    note: e?.note ?? '',
    insurance_wage: e && e.insurance_wage > 0 ? formatPlainMoney(e.insurance_wage) : '',
  });
  const [userId, setUserId] = useState<number | null>(e?.user_id ?? null);
  const [insured, setInsured] = useState(e?.insured ?? false);
  const [centre, setCentre] = useState<number | null>(e?.cost_center_id ?? null);
  const set = (k: keyof typeof f) => (ev: React.ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) => setF({ ...f, [k]: ev.target.value });
  const cashiers = (users.data ?? []).filter((u) => u.role === 'cashier' && (u.active || u.id === userId));
  const { errorFor } = submit;
  const save = async () => {
    const body = { ...f, user_id: userId, insured, cost_center_id: centre };
    const saved = e ? await api.put<Employee>(`/api/hr/employees/${e.id}`, body) : await api.post<Employee>('/api/hr/employees', body);
    stale();
    onClose();
    onSaved?.(saved.id);
  };
  const text = (k: keyof typeof f, label: string, extra: { hint?: string; ltr?: boolean; mode?: 'decimal' | 'numeric' | 'tel'; type?: string; autofocus?: boolean } = {}) => (
    <Field name={k} label={label} hint={extra.hint} error={errorFor(k)}>
      <input
        className={`input${extra.ltr ? ' input--ltr' : ''}`}
        dir={extra.ltr ? 'ltr' : undefined}
        inputMode={extra.mode}
        type={extra.type}
        data-autofocus={extra.autofocus || undefined}
        value={f[k]}
        onChange={set(k)}
      />
    </Field>
  );
  const select = (k: keyof typeof f, label: string, options: string[], word: (s: string) => string) => (
    <Field name={k} label={label} error={errorFor(k)}>
      <select className="input" value={f[k]} onChange={set(k)}>
        {options.map((o) => (
          <option key={o} value={o}>
            {word(o)}
          </option>
        ))}
      </select>
    </Field>
  );
  return (
    <Modal
      open
      wide
      title={e ? t('employee.edit') : t('employees.new')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="employee-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('employee.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="employee-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <div className="form-grid">
          {text('name', t('employee.name'), { autofocus: true })}
          {text('phone', t('employee.phone'), { ltr: true, mode: 'tel', type: 'tel' })}
          {text('job_title', t('employee.job'), { hint: t('employee.jobHint') })}
          {text('department', t('employee.department'))}
          {text('hire_date', t('employee.hireDate'), { type: 'date' })}
          {select('contract', t('employee.contract'), CONTRACTS, contractWord)}
          {text('base_salary', t('employee.base'), { ltr: true, mode: 'decimal' })}
          {text('allowances', t('employee.allowances'), { ltr: true, mode: 'decimal' })}
          {select('pay_method', t('employee.payMethod'), PAY_METHODS, payMethodWord)}
          {text('annual_leave_days', t('employee.leaveDays'), { ltr: true, mode: 'numeric', hint: t('employee.leaveDaysHint') })}
          <Field name="user_id" label={t('employee.user')} hint={t('employee.userHint')} error={errorFor('user_id')}>
            <select className="input" value={userId ?? ''} onChange={(ev) => setUserId(ev.target.value === '' ? null : Number(ev.target.value))}>
              <option value="">{t('employee.noUser')}</option>
              {cashiers.map((u) => (
                <option key={u.id} value={u.id}>
                  {u.name}
                </option>
              ))}
            </select>
          </Field>
          {e && select('status', t('employee.status'), STATUSES, employeeStatusWord)}
          {e && f.status === 'left' && text('end_date', t('employee.endDate'), { type: 'date' })}
        </div>
        <Switch checked={insured} onChange={setInsured} label={t('employee.insured')} hint={t('employee.insuredHint')} />
        {errorFor('insured') && <small className="field__error">{errorFor('insured')}</small>}
        {insured && text('insurance_wage', t('employee.insuranceWage'), { ltr: true, mode: 'decimal', hint: t('employee.insuranceWageHint') })}
        <CostCenterField value={centre} onChange={setCentre} error={errorFor('cost_center_id')} />
        <Field name="note" label={t('employee.note')} error={errorFor('note')}>
          <textarea className="input" rows={2} value={f.note} onChange={set('note')} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}
