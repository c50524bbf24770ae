// Every salary paid in a period, and the social insurance the shop owes
// until it is paid over to the insurance office.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { FiscalPeriodPicker, type Period } from '../ui/accounting';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { datePreset, formatPlainMoney, todayCairo } from '../ui/format';
import { Modal } from '../ui/Modal';
import { MoneySourceSwitch, type MoneySource } from '../ui/MoneySource';
import { FormBanner, Money, PageHeader, QueryState, When } from '../ui/page';
import { monthLabel, moneySourceWord } from './staffLogic';
import '../styles/staff.css';

interface SalaryPayment {
  id: number;
  at: string;
  run_id: number;
  employee_id: number;
  employee_name: string;
  month: number;
  year: number;
  amount: number;
  source: string;
  user_name: string;
}

interface Insurance {
  owed: number;
  payments: { id: number; at: string; amount: number; source: string; note: string }[];
}

export function SalaryPaymentsScreen() {
  const api = useApi();
  const [period, setPeriod] = useState<Period>(() => datePreset('month', todayCairo()));
  const [paying, setPaying] = useState(false);
  const path = `/api/hr/payroll/payments${buildQuery({ from: period.from, to: period.to })}`;
  const payments = useQuery({ queryKey: ['hr', 'salary-payments', path], queryFn: () => api.get<SalaryPayment[]>(path), placeholderData: keepPreviousData });
  const insurance = useQuery({ queryKey: ['hr', 'insurance'], queryFn: () => api.get<Insurance>('/api/hr/payroll/insurance') });
  const rows = payments.data ?? [];
  const total = rows.reduce((s, p) => s + p.amount, 0);
  const ins = insurance.data;
  return (
    <>
      <PageHeader title={t('salaryPayments.title')} helpId="payroll" />
      <div className="page-body stack">
        <p className="muted">{t('salaryPayments.intro')}</p>
        <div className="cols cols--narrow-side">
          <section className="card stack" aria-labelledby="salary-payments">
            <h2 id="salary-payments">{t('salaryPayments.title')}</h2>
            <FiscalPeriodPicker value={period} onChange={setPeriod} startMonth={1} />
            <QueryState query={payments} />
            {payments.data && rows.length === 0 && <p className="muted">{t('salaryPayments.empty')}</p>}
            {rows.length > 0 && (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('salaryPayments.col.date')}</th>
                      <th>{t('salaryPayments.col.employee')}</th>
                      <th>{t('salaryPayments.col.month')}</th>
                      <th className="cell-num">{t('salaryPayments.col.amount')}</th>
                      <th>{t('salaryPayments.col.source')}</th>
                      <th>{t('salaryPayments.col.user')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {rows.map((p) => (
                      <tr key={p.id}>
                        <td>
                          <When time={p.at} short />
                        </td>
                        <td>
                          <Link to={`/hr/payroll/${p.run_id}/slip/${p.employee_id}`}>
                            <strong>{p.employee_name}</strong>
                          </Link>
                        </td>
                        <td>
                          <Link to={`/hr/payroll/${p.run_id}`}>{monthLabel(p.month, p.year)}</Link>
                        </td>
                        <td className="cell-num">
                          <Money piasters={p.amount} />
                        </td>
                        <td>{moneySourceWord(p.source)}</td>
                        <td>{p.user_name}</td>
                      </tr>
                    ))}
                  </tbody>
                  <tfoot>
                    <tr>
                      <td colSpan={3}>
                        <strong>{t('payroll.total')}</strong>
                      </td>
                      <td className="cell-num">
                        <strong>
                          <Money piasters={total} />
                        </strong>
                      </td>
                      <td colSpan={2} />
                    </tr>
                  </tfoot>
                </table>
              </div>
            )}
          </section>
          <section className="card stack" aria-labelledby="insurance-card">
            <div className="row row--between">
              <h2 id="insurance-card">{t('insurance.title')}</h2>
              {ins && ins.owed > 0 && (
                <button type="button" className="btn btn--secondary btn--small" onClick={() => setPaying(true)}>
                  {t('insurance.pay')}
                </button>
              )}
            </div>
            <p className="muted">{t('insurance.intro')}</p>
            <QueryState query={insurance} />
            {ins && (
              <>
                <div className={`stat${ins.owed > 0 ? ' stat--warning' : ''}`}>
                  <span className="muted">{t('insurance.owed')}</span>
                  <span className="stat__value">
                    <Money piasters={ins.owed} currency />
                  </span>
                </div>
                {ins.owed === 0 && ins.payments.length === 0 && <p className="muted">{t('insurance.none')}</p>}
                {ins.payments.length > 0 && (
                  <ul className="payslip-list">
                    {ins.payments.map((p) => (
                      <li key={p.id}>
                        <When time={p.at} /> · <Money piasters={p.amount} currency /> · {moneySourceWord(p.source)}
                        {p.note && ` · ${p.note}`}
                      </li>
                    ))}
                  </ul>
                )}
              </>
            )}
          </section>
        </div>
      </div>
      {paying && ins && <InsurancePayDialog owed={ins.owed} onClose={() => setPaying(false)} />}
    </>
  );
}

function InsurancePayDialog({ owed, onClose }: { owed: number; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(['hr', 'shifts', 'treasury']);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const [amount, setAmount] = useState(formatPlainMoney(owed));
  const [source, setSource] = useState<MoneySource>('treasury');
  const [note, setNote] = useState('');
  const send = async () => {
    await api.post('/api/hr/payroll/insurance', { amount, source, note }, { key });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('insurance.payTitle')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="insurance-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('insurance.pay')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="insurance-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <Field name="amount" label={t('payroll.payAmount')} error={submit.errorFor('amount')}>
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        <MoneySourceSwitch label={t('requests.payFrom')} value={source} onChange={setSource} />
        <Field name="note" label={t('payroll.note')} error={submit.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={submit.errorFor('source') || submit.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/hr/salary-payments', SalaryPaymentsScreen);
