// Payroll runs: the list with the new-run dialog, one run's sheet with its
// actions, the line edit and the salary payment. Every amount of a line is
// the server's; the page adds up columns only.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatDate, formatMoneyWithCurrency, formatPlainMoney, todayCairo } from '../ui/format';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { MoneySourceSwitch, type MoneySource } from '../ui/MoneySource';
import { Badge, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, PageHeader, QueryState, RowOpener, Stat } from '../ui/page';
import {
  halfDayWords,
  heavyAbsenceLines,
  hoursWords,
  lineDeductions,
  lineEarnings,
  monthLabel,
  partMonth,
  payrollFooter,
  runStatusTone,
  runStatusWord,
  type PayrollLine,
  type PayrollRunSummary,
} from './staffLogic';
import { Joined, tx } from '../ui/isolate';
import '../styles/staff.css';

const PAYROLL_STALE = ['hr', 'hr-me', 'shifts', 'treasury'];

export function PayrollRunsScreen() {
  const api = useApi();
  const [creating, setCreating] = useState(false);
  const list = useQuery({ queryKey: ['hr', 'payroll'], queryFn: () => api.get<{ items: PayrollRunSummary[]; suggested: string }>('/api/hr/payroll') });
  const d = list.data;
  const open = (id: number) => navigate(`/hr/payroll/${id}`);
  return (
    <>
      <PageHeader
        title={t('payroll.title')}
        helpId="payroll"
        actions={
          <button type="button" className="btn btn--primary" disabled={!d} onClick={() => setCreating(true)}>
            {t('payroll.new')}
          </button>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('payroll.intro')}</p>
        <QueryState query={list} />
        {d && d.items.length === 0 && <EmptyState title={t('payroll.empty')} />}
        {d && d.items.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('payroll.col.month')}</th>
                  <th className="cell-num">{t('payroll.col.employees')}</th>
                  <th className="cell-num">{t('payroll.col.net')}</th>
                  <th className="cell-num">{t('payroll.col.paid')}</th>
                  <th className="cell-num">{t('payroll.col.remaining')}</th>
                  <th className="cell-num">{t('payroll.col.cost')}</th>
                  <th>{t('payroll.col.status')}</th>
                </tr>
              </thead>
              <tbody>
                {d.items.map((r) => (
                  <tr key={r.id} className="clickable" onClick={() => open(r.id)}>
                    <td>
                      <RowOpener onOpen={() => open(r.id)}>{monthLabel(r.month, r.year)}</RowOpener>
                    </td>
                    <td className="cell-num num">{r.employees}</td>
                    <td className="cell-num">
                      <Money piasters={r.total_net} />
                    </td>
                    <td className="cell-num">
                      <Money piasters={r.paid} />
                    </td>
                    <td className="cell-num">
                      {r.remaining > 0 && r.status !== 'draft' ? (
                        <strong>
                          <Money piasters={r.remaining} />
                        </strong>
                      ) : (
                        '—'
                      )}
                    </td>
                    <td className="cell-num">
                      <Money piasters={r.total_cost} />
                    </td>
                    <td>
                      <Badge tone={runStatusTone(r.status)}>{runStatusWord(r.status)}</Badge>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {creating && d && <NewPayrollRunDialog suggested={d.suggested} onClose={() => setCreating(false)} />}
    </>
  );
}

function NewPayrollRunDialog({ suggested, onClose }: { suggested: string; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(PAYROLL_STALE);
  const submit = useSubmit();
  const [month, setMonth] = useState(suggested);
  const send = async () => {
    const r = await api.post<{ summary: { id: number } }>('/api/hr/payroll', { month });
    stale();
    onClose();
    navigate(`/hr/payroll/${r.summary.id}`);
  };
  return (
    <Modal
      open
      title={t('payroll.newTitle')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="new-run-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('payroll.create')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="new-run-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <Field name="month" label={t('payroll.month')} error={submit.errorFor('month')}>
          <input className="input" type="month" data-autofocus max={todayCairo().slice(0, 7)} value={month} onChange={(e) => setMonth(e.target.value)} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

interface RunDetail {
  summary: PayrollRunSummary;
  lines: PayrollLine[];
}

type Action = 'approve' | 'reopen' | 'recalculate' | 'delete';

const minus = (v: number) => (v > 0 ? <Money piasters={-v} /> : '—');

export function PayrollRunScreen({ params }: RouteProps) {
  const api = useApi();
  const stale = useInvalidate(PAYROLL_STALE);
  const id = params.id;
  const run = useQuery({ queryKey: ['hr', 'payroll', 'run', id], queryFn: () => api.get<RunDetail>(`/api/hr/payroll/${id}`) });
  const [busy, setBusy] = useState<Action | null>(null);
  const [errors, setErrors] = useState<Partial<Record<Action, string>>>({});
  const [confirm, setConfirm] = useState<'approve' | 'delete' | null>(null);
  const [editing, setEditing] = useState<PayrollLine | null>(null);
  const [paying, setPaying] = useState<PayrollLine | 'all' | null>(null);
  if (run.isError) return <ErrorBanner error={run.error} onRetry={() => void run.refetch()} />;
  if (!run.data) return <LoadingLine />;
  const { summary: s, lines } = run.data;
  const draft = s.status === 'draft';
  const act = async (a: Action) => {
    if (busy) return;
    setBusy(a);
    setErrors((e) => ({ ...e, [a]: '' }));
    try {
      if (a === 'delete') await api.del(`/api/hr/payroll/${id}`);
      else await api.post(`/api/hr/payroll/${id}/${a}`, {});
      stale();
      if (a === 'delete') navigate('/hr/payroll');
    } catch (e) {
      setErrors((old) => ({ ...old, [a]: e instanceof Error ? e.message : String(e) }));
    } finally {
      setBusy(null);
      setConfirm(null);
    }
  };
  const foot = payrollFooter(lines);
  const heavy = heavyAbsenceLines(lines);
  const failure = (['approve', 'reopen', 'recalculate', 'delete'] as const).map((a) => errors[a]).find((m) => m);
  return (
    <>
      <PageHeader
        title={t('payroll.runTitle', { month: monthLabel(s.month, s.year) })}
        helpId="payroll"
        actions={
          draft ? (
            <>
              <button type="button" className="btn btn--ghost" onClick={() => setConfirm('delete')}>
                {t('payroll.delete')}
              </button>
              <button type="button" className="btn btn--secondary" disabled={busy !== null} onClick={() => void act('recalculate')}>
                {t('payroll.recalculate')}
              </button>
              <button type="button" className="btn btn--primary" disabled={lines.length === 0} onClick={() => setConfirm('approve')}>
                {t('payroll.approve')}
              </button>
            </>
          ) : (
            <>
              {s.paid === 0 && (
                <button type="button" className="btn btn--ghost" disabled={busy !== null} onClick={() => void act('reopen')}>
                  {t('payroll.reopen')}
                </button>
              )}
              {s.remaining > 0 && (
                <button type="button" className="btn btn--primary" onClick={() => setPaying('all')}>
                  {t('payroll.payAll')}
                </button>
              )}
            </>
          )
        }
      />
      <div className="page-body stack">
        <Link to="/hr/payroll" className="link-button back-link">
          {t('payroll.back')}
        </Link>
        <p>
          <Badge tone={runStatusTone(s.status)}>{runStatusWord(s.status)}</Badge>{' '}
          <span className="muted">{draft ? t('payroll.draftNote') : t('payroll.postedNote', { date: formatDate(s.posted_on) })}</span>
        </p>
        <FormBanner message={failure} />
        <div className="stats">
          <Stat label={t('payroll.stat.net')} value={<Money piasters={s.total_net} currency />} />
          {!draft && (
            <>
              <Stat label={t('payroll.stat.paid')} value={<Money piasters={s.paid} currency />} />
              <div className={`stat${s.remaining > 0 ? ' stat--warning' : ''}`}>
                <span className="muted">{t('payroll.stat.remaining')}</span>
                <span className="stat__value">
                  <Money piasters={s.remaining} currency />
                </span>
              </div>
            </>
          )}
          <Stat label={t('payroll.stat.cost')} value={<Money piasters={s.total_cost} currency />} />
        </div>
        {lines.length === 0 ? (
          <EmptyState title={t('payroll.noLines')} />
        ) : (
          <>
            {/* In a narrow window the pay and the four deductions fold into
                the payslip's two groups, so the paid status and the payslip
                link stay in view without a sideways scroll. */}
            <div className="table-wrap">
              <table className="table payroll-sheet">
                <thead>
                  <tr>
                    <th>{t('payroll.line.employee')}</th>
                    <th className="cell-num col-full">{t('payroll.line.base')}</th>
                    <th className="cell-num col-full">{t('payroll.line.overtime')}</th>
                    <th className="cell-num col-full">{t('payroll.line.bonus')}</th>
                    <th className="cell-num col-full">{t('payroll.line.absence')}</th>
                    <th className="cell-num col-full">{t('payroll.line.deduction')}</th>
                    <th className="cell-num col-full">{t('payroll.line.advance')}</th>
                    <th className="cell-num col-full">{t('payroll.line.insurance')}</th>
                    <th className="cell-num col-brief">{t('slip.earnings')}</th>
                    <th className="cell-num col-brief">{t('slip.deductions')}</th>
                    <th className="cell-num">{t('payroll.line.net')}</th>
                    {!draft && <th className="cell-num">{t('payroll.line.paid')}</th>}
                    <th>{t('payroll.line.actions')}</th>
                  </tr>
                </thead>
                <tbody>
                  {lines.map((l) => (
                    <tr key={l.id}>
                      <td>
                        <Link to={`/hr/employees/${l.employee_id}`}>
                          <strong>{l.employee_name}</strong>
                        </Link>
                        <div className="muted">
                          {partMonth(l) ? t('payroll.worked', { days: l.days_employed, month: l.days_in_month }) : l.job_title}
                          {l.note && ` · ${l.note}`}
                        </div>
                      </td>
                      <td className="cell-num col-full">
                        <Money piasters={l.base + l.allowances} />
                      </td>
                      <td className="cell-num col-full">
                        {l.overtime_pay !== 0 ? <Money piasters={l.overtime_pay} /> : '—'}
                        {l.overtime_minutes > 0 && <div className="muted">{hoursWords(l.overtime_minutes)}</div>}
                      </td>
                      <td className="cell-num col-full">{l.bonus !== 0 ? <Money piasters={l.bonus} /> : '—'}</td>
                      <td className="cell-num col-full">
                        {minus(l.absence_deduction)}
                        {l.absent_halfdays > 0 && <div className="muted">{halfDayWords(l.absent_halfdays)}</div>}
                      </td>
                      <td className="cell-num col-full">{minus(l.other_deduction)}</td>
                      <td className="cell-num col-full">{minus(l.advance_deduction)}</td>
                      <td className="cell-num col-full">{minus(l.insurance_employee)}</td>
                      <td className="cell-num col-brief">
                        <Money piasters={lineEarnings(l)} />
                      </td>
                      <td className="cell-num col-brief">{minus(lineDeductions(l))}</td>
                      <td className="cell-num">
                        <strong>
                          <Money piasters={l.net} />
                        </strong>
                      </td>
                      {!draft && <td className="cell-num">{l.paid >= l.net ? <Badge tone="success">{t('payroll.line.paid')}</Badge> : <Money piasters={l.paid} />}</td>}
                      <td className="payroll-sheet__actions">
                        <span className="row">
                          {draft ? (
                            <button type="button" className="btn btn--secondary btn--small" onClick={() => setEditing(l)}>
                              {t('payroll.line.edit')}
                            </button>
                          ) : (
                            <>
                              {l.paid < l.net && (
                                <button type="button" className="btn btn--primary btn--small" onClick={() => setPaying(l)}>
                                  {t('payroll.line.pay')}
                                </button>
                              )}
                              <Link to={`/hr/payroll/${id}/slip/${l.employee_id}`}>{t('payroll.line.slip')}</Link>
                            </>
                          )}
                        </span>
                      </td>
                    </tr>
                  ))}
                </tbody>
                <tfoot>
                  <tr className="row--total">
                    <td>
                      <strong>{t('payroll.total')}</strong>
                    </td>
                    {[foot.pay, foot.overtime, foot.bonus, foot.absence, foot.deduction, foot.advance, foot.insurance].map((v, i) => (
                      <td key={i} className="cell-num col-full">
                        <Money piasters={v} />
                      </td>
                    ))}
                    <td className="cell-num col-brief">
                      <Money piasters={foot.pay + foot.overtime + foot.bonus} />
                    </td>
                    <td className="cell-num col-brief">
                      <Money piasters={foot.absence + foot.deduction + foot.advance + foot.insurance} />
                    </td>
                    <td className="cell-num">
                      <strong>
                        <Money piasters={s.total_net} />
                      </strong>
                    </td>
                    {!draft && (
                      <td className="cell-num">
                        <Money piasters={s.paid} />
                      </td>
                    )}
                    <td />
                  </tr>
                </tfoot>
              </table>
            </div>
            <p className="muted">{t('payroll.costNote')}</p>
          </>
        )}
      </div>
      <ConfirmDialog
        open={confirm === 'approve'}
        title={t('payroll.approve')}
        text={
          <>
            {heavy.length > 0 && <strong className="text-danger">{tx('payroll.approveHeavyAbsence', { names: <Joined parts={heavy.map((l) => l.employee_name)} sep="، " /> })} </strong>}
            {t('payroll.approveText')}
          </>
        }
        confirmLabel={t('payroll.approve')}
        busy={busy === 'approve'}
        onConfirm={() => void act('approve')}
        onCancel={() => setConfirm(null)}
      />
      <ConfirmDialog
        open={confirm === 'delete'}
        title={t('payroll.delete')}
        text={t('payroll.deleteText')}
        confirmLabel={t('payroll.delete')}
        danger
        busy={busy === 'delete'}
        onConfirm={() => void act('delete')}
        onCancel={() => setConfirm(null)}
      />
      {editing && <PayrollLineDialog line={editing} onClose={() => setEditing(null)} />}
      {paying && <SalaryPayDialog run={run.data} line={paying === 'all' ? null : paying} onClose={() => setPaying(null)} />}
    </>
  );
}

const plainOrEmpty = (v: number) => (v === 0 ? '' : formatPlainMoney(v));

function PayrollLineDialog({ line, onClose }: { line: PayrollLine; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(PAYROLL_STALE);
  const submit = useSubmit();
  const [f, setF] = useState({
    bonus: plainOrEmpty(line.bonus),
    other_deduction: plainOrEmpty(line.other_deduction),
    advance_deduction: plainOrEmpty(line.advance_deduction),
    note: line.note,
  });
  const send = async () => {
    await api.put(`/api/hr/payroll/lines/${line.id}`, f);
    stale();
    onClose();
  };
  const money = (k: 'bonus' | 'other_deduction' | 'advance_deduction', label: string, hint?: string, autofocus?: boolean) => (
    <Field name={k} label={label} hint={hint} error={submit.errorFor(k)}>
      <input className="input input--ltr" dir="ltr" inputMode="decimal" data-autofocus={autofocus || undefined} value={f[k]} onChange={(e) => setF({ ...f, [k]: e.target.value })} />
    </Field>
  );
  return (
    <Modal
      open
      title={t('payroll.editTitle', { name: line.employee_name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="line-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('common.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="line-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <div className="form-grid">
          {money('bonus', t('payroll.line.bonus'), undefined, true)}
          {money('other_deduction', t('payroll.line.deduction'), t('payroll.deductionHint'))}
          {money('advance_deduction', t('payroll.advanceField'))}
          <Field name="note" label={t('payroll.note')} error={submit.errorFor('note')}>
            <input className="input" value={f.note} onChange={(e) => setF({ ...f, note: e.target.value })} />
          </Field>
        </div>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

function SalaryPayDialog({ run, line, onClose }: { run: RunDetail; line: PayrollLine | null; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(PAYROLL_STALE);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const [amount, setAmount] = useState(line ? formatPlainMoney(line.net - line.paid) : '');
  const [source, setSource] = useState<MoneySource>('treasury');
  const unpaid = run.lines.filter((l) => l.paid < l.net).length;
  const send = async () => {
    await api.post(`/api/hr/payroll/${run.summary.id}/pay`, { employee_id: line ? line.employee_id : null, amount: line ? amount : '', source }, { key });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={line ? t('payroll.payTitle', { name: line.employee_name }) : t('payroll.payAllTitle')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="salary-pay-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('payroll.pay')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="salary-pay-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        {line ? (
          <Field name="amount" label={t('payroll.payAmount')} hint={t('payroll.payHint', { amount: formatMoneyWithCurrency(line.net - line.paid) })} error={submit.errorFor('amount')}>
            <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
          </Field>
        ) : (
          <p>{t('payroll.payAllText', { amount: formatMoneyWithCurrency(run.summary.remaining), count: unpaid })}</p>
        )}
        <MoneySourceSwitch label={t('requests.payFrom')} value={source} onChange={setSource} />
        {source === 'drawer' && <small className="field__hint">{t('requests.drawerHint')}</small>}
        <FormBanner message={submit.errorFor('source') || submit.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/hr/payroll', PayrollRunsScreen);
registerScreen('/hr/payroll/:id', PayrollRunScreen);
