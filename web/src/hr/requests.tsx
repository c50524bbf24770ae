// Staff requests: the table with its actions, and the new, reject and pay
// dialogs; the requests screen, the employee page and the own page share them.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { EXPENSE_PRESETS } from '../expenses/ExpenseDialog';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatMoneyWithCurrency, todayCairo } from '../ui/format';
import { Modal } from '../ui/Modal';
import { MoneySourceSwitch, type MoneySource } from '../ui/MoneySource';
import { Badge, EmptyState, FormBanner, Figures, When } from '../ui/page';
import { HR_STALE, requestDetails, requestKindWord, requestStatusTone, requestStatusWord, type RequestRow } from './staffLogic';
import { tx } from '../ui/isolate';

export function RequestsTable({ items, manage, showEmployee }: { items: RequestRow[]; manage: boolean; showEmployee: boolean }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const [rejecting, setRejecting] = useState<RequestRow | null>(null);
  const [paying, setPaying] = useState<RequestRow | null>(null);
  if (items.length === 0) return <EmptyState title={t('requests.empty')} />;
  const now = async (path: string, body: unknown) => {
    if (busy) return;
    setBusy(true);
    setFailure('');
    try {
      await api.post(path, body);
      stale();
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              {showEmployee && <th>{t('requests.col.employee')}</th>}
              <th>{t('requests.col.kind')}</th>
              <th>{t('requests.col.details')}</th>
              <th>{t('requests.col.reason')}</th>
              <th>{t('requests.col.status')}</th>
              <th>{t('requests.col.actions')}</th>
            </tr>
          </thead>
          <tbody>
            {items.map((r) => (
              <tr key={r.id}>
                {showEmployee && (
                  <td>
                    <Link to={`/hr/employees/${r.employee_id}`}>
                      <strong>{r.employee_name}</strong>
                    </Link>
                    <div className="muted">
                      <When time={r.created_at} short />
                    </div>
                  </td>
                )}
                <td>{requestKindWord(r.kind)}</td>
                <td>
                  <Figures text={requestDetails(r)} />
                </td>
                <td>{r.reason || '—'}</td>
                <td>
                  <Badge tone={requestStatusTone(r.status)}>{requestStatusWord(r.status)}</Badge>
                  {r.decided_by && <div className="muted">{tx('requests.decidedBy', { name: r.decided_by })}</div>}
                  {r.decision_note && <div className="muted">{r.decision_note}</div>}
                </td>
                <td>
                  <span className="row row--nowrap">
                    {manage && r.status === 'pending' && (
                      <>
                        <button type="button" className="btn btn--secondary btn--small" disabled={busy} onClick={() => void now(`/api/hr/requests/${r.id}/decide`, { approve: true, note: '' })}>
                          {t('requests.approve')}
                        </button>
                        <button type="button" className="btn btn--ghost btn--small" onClick={() => setRejecting(r)}>
                          {t('requests.reject')}
                        </button>
                      </>
                    )}
                    {manage && r.status === 'approved' && (r.kind === 'advance' || r.kind === 'expense') && (
                      <button type="button" className="btn btn--primary btn--small" onClick={() => setPaying(r)}>
                        {t('requests.pay')}
                      </button>
                    )}
                    {!manage && r.status === 'pending' && (
                      <button type="button" className="btn btn--ghost btn--small" disabled={busy} onClick={() => void now(`/api/hr/requests/${r.id}/cancel`, {})}>
                        {t('requests.cancel')}
                      </button>
                    )}
                  </span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {!rejecting && <FormBanner message={failure} />}
      {rejecting && <RejectRequestDialog request={rejecting} onClose={() => setRejecting(null)} />}
      {paying && <PayRequestDialog request={paying} onClose={() => setPaying(null)} />}
    </>
  );
}

function RejectRequestDialog({ request, onClose }: { request: RequestRow; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const [note, setNote] = useState('');
  const send = async () => {
    await api.post(`/api/hr/requests/${request.id}/decide`, { approve: false, note });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('requests.rejectTitle', { name: request.employee_name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="reject-form" className="btn btn--danger" disabled={submit.busy}>
            {t('requests.reject')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="reject-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <p>
          {requestKindWord(request.kind)} · <Figures text={requestDetails(request)} />
        </p>
        <Field name="note" label={t('requests.rejectNote')} hint={t('requests.rejectHint')} error={submit.errorFor('note')}>
          <input className="input" data-autofocus value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

function PayRequestDialog({ request, onClose }: { request: RequestRow; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const [source, setSource] = useState<MoneySource>('treasury');
  const send = async () => {
    await api.post(`/api/hr/requests/${request.id}/pay`, { source }, { key });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('requests.payTitle', { name: request.employee_name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="pay-request-form" className="btn btn--primary" disabled={submit.busy}>
            {t('requests.payButton', { amount: formatMoneyWithCurrency(request.amount) })}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="pay-request-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <p>
          {requestKindWord(request.kind)} · <Figures text={requestDetails(request)} />
        </p>
        <MoneySourceSwitch label={t('requests.payFrom')} value={source} onChange={setSource} />
        {source === 'drawer' && <small className="field__hint">{t('requests.drawerHint')}</small>}
        <FormBanner message={submit.errorFor('source') || submit.formMessage} />
      </form>
    </Modal>
  );
}

const KINDS = ['leave', 'advance', 'expense', 'overtime'] as const;
const LEAVE_TYPES = ['annual', 'sick', 'unpaid'] as const;

export function RequestDialog({ manage, employeeId, onClose }: { manage: boolean; employeeId: number | null; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const pickEmployee = manage && employeeId === null;
  const employees = useQuery({
    queryKey: ['hr', 'employees', 'active'],
    enabled: pickEmployee,
    queryFn: () => api.get<{ items: { id: number; name: string }[] }>('/api/hr/employees?status=active'),
  });
  const today = todayCairo();
  const [employee, setEmployee] = useState<number | null>(employeeId);
  const [kind, setKind] = useState<(typeof KINDS)[number]>('leave');
  const [leaveType, setLeaveType] = useState<(typeof LEAVE_TYPES)[number]>('annual');
  const [from, setFrom] = useState(today);
  const [to, setTo] = useState(today);
  const [amount, setAmount] = useState('');
  const [installments, setInstallments] = useState('1');
  const [hours, setHours] = useState('');
  const [category, setCategory] = useState('');
  const [reason, setReason] = useState('');
  const { errorFor } = submit;
  const send = async () => {
    await api.post('/api/hr/requests', {
      employee_id: employee,
      kind,
      leave_type: leaveType,
      from_date: from,
      to_date: to,
      amount,
      installments,
      hours,
      category,
      reason,
    });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('requests.new')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="request-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('vouchers.saving') : t('requests.send')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="request-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        {pickEmployee && (
          <Field name="employee_id" label={t('requests.employee')} error={errorFor('employee_id')}>
            <select className="input" data-autofocus value={employee ?? ''} onChange={(e) => setEmployee(e.target.value === '' ? null : Number(e.target.value))}>
              <option value="">—</option>
              {(employees.data?.items ?? []).map((e) => (
                <option key={e.id} value={e.id}>
                  {e.name}
                </option>
              ))}
            </select>
          </Field>
        )}
        <div className="field">
          <span id="request-kind">{t('requests.kindFilter')}</span>
          <div className="chips" role="group" aria-labelledby="request-kind">
            {KINDS.map((k) => (
              <button key={k} type="button" className="chip" aria-pressed={kind === k} onClick={() => setKind(k)}>
                {requestKindWord(k)}
              </button>
            ))}
          </div>
        </div>
        {kind === 'leave' && (
          <>
            <div className="field">
              <span id="request-leave-type">{t('requests.leaveType')}</span>
              <div className="segmented" role="group" aria-labelledby="request-leave-type">
                {LEAVE_TYPES.map((l) => (
                  <button key={l} type="button" aria-pressed={leaveType === l} onClick={() => setLeaveType(l)}>
                    {t(`hr.leave.${l}`)}
                  </button>
                ))}
              </div>
            </div>
            <div className="form-grid">
              <Field name="from_date" label={t('requests.from')} error={errorFor('from_date')}>
                <input className="input" type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
              </Field>
              <Field name="to_date" label={t('requests.to')} error={errorFor('to_date')}>
                <input className="input" type="date" value={to} onChange={(e) => setTo(e.target.value)} />
              </Field>
            </div>
          </>
        )}
        {(kind === 'advance' || kind === 'expense') && (
          <Field name="amount" label={t('requests.amount')} error={errorFor('amount')}>
            <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" value={amount} onChange={(e) => setAmount(e.target.value)} />
          </Field>
        )}
        {kind === 'advance' && (
          <Field name="installments" label={t('requests.installments')} hint={t('requests.installmentsHint')} error={errorFor('installments')}>
            <input className="input input--ltr" dir="ltr" inputMode="numeric" value={installments} onChange={(e) => setInstallments(e.target.value)} />
          </Field>
        )}
        {kind === 'expense' && (
          <div className="field">
            <span id="request-category">{t('requests.category')}</span>
            <div className="chips" role="group" aria-labelledby="request-category">
              {EXPENSE_PRESETS.map((p) => (
                <button key={p} type="button" className="chip" aria-pressed={category === t(p)} onClick={() => setCategory(t(p))}>
                  {t(p)}
                </button>
              ))}
            </div>
            {errorFor('category') && <small className="field__error">{errorFor('category')}</small>}
          </div>
        )}
        {kind === 'overtime' && (
          <div className="form-grid">
            <Field name="from_date" label={t('requests.overtimeDay')} error={errorFor('from_date')}>
              <input className="input" type="date" max={today} value={from} onChange={(e) => setFrom(e.target.value)} />
            </Field>
            <Field name="hours" label={t('requests.hours')} hint={t('requests.hoursHint')} error={errorFor('hours')}>
              <input className="input input--ltr" dir="ltr" inputMode="decimal" value={hours} onChange={(e) => setHours(e.target.value)} />
            </Field>
          </div>
        )}
        <Field name="reason" label={t('requests.reason')} error={errorFor('reason')}>
          <input className="input" value={reason} onChange={(e) => setReason(e.target.value)} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}
