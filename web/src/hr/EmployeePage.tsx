// One employee's page: profile, leave, advances, week, month attendance,
// payslips and requests. The manager's page and the employee's own page are
// the same page with or without the management rights.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatDate, formatMoneyWithCurrency, todayCairo, formatCount } from '../ui/format';
import { Icon } from '../ui/icons';
import { Modal } from '../ui/Modal';
import { MoneySourceSwitch, type MoneySource } from '../ui/MoneySource';
import { Badge, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, Stat } from '../ui/page';
import { InfoList } from '../ui/settings';
import { EmployeeDialog } from './EmployeeDialog';
import { RequestDialog, RequestsTable } from './requests';
import {
  HR_STALE,
  calendarOffset,
  contractWord,
  dayCountWords,
  dayStatusTone,
  dayStatusWord,
  employeeStatusTone,
  employeeStatusWord,
  leaveTypeWord,
  monthLabel,
  monthName,
  payMethodWord,
  shiftWord,
  sourceWord,
  stepMonth,
  weekdayName,
  type EmployeeDetail,
} from './staffLogic';
import '../styles/staff.css';

export function EmployeePage({ detail, manage }: { detail: EmployeeDetail; manage: boolean }) {
  const e = detail.employee;
  const [editing, setEditing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [repaying, setRepaying] = useState(false);
  const l = detail.leave;
  const leaveExtra = l.annual_pending > 0 || l.sick > 0 || l.unpaid > 0;
  const profile = [
    {
      label: t('employee.status'),
      value: (
        <>
          <Badge tone={employeeStatusTone(e.status)}>{employeeStatusWord(e.status)}</Badge>
          {e.end_date && (
            <>
              {' · '}
              <Num>{formatDate(e.end_date)}</Num>
            </>
          )}
        </>
      ),
    },
    ...(e.job_title ? [{ label: t('employee.job'), value: e.department ? `${e.job_title} · ${e.department}` : e.job_title }] : []),
    {
      label: t('employee.hired'),
      value: (
        <>
          <Num>{formatDate(e.hire_date)}</Num> · {contractWord(e.contract)}
        </>
      ),
    },
    {
      label: t('employee.salary'),
      value: (
        <div>
          <Money piasters={e.base_salary + e.allowances} currency />
          {e.allowances > 0 && (
            <div className="muted">
              <Money piasters={e.base_salary} /> + <Money piasters={e.allowances} /> {t('employee.allowances')}
            </div>
          )}
          <div className="muted">{payMethodWord(e.pay_method)}</div>
        </div>
      ),
    },
    ...(e.phone ? [{ label: t('employee.phone'), value: <Num>{e.phone}</Num> }] : []),
    ...(manage ? [{ label: t('employee.user'), value: e.user_name ?? t('employee.noUser') }] : []),
    ...(manage && e.note ? [{ label: t('employee.note'), value: e.note }] : []),
  ];
  return (
    <>
      <PageHeader
        title={manage ? e.name : t('employee.mine')}
        helpId="hr"
        actions={
          <>
            {manage && (
              <button type="button" className="btn btn--secondary" onClick={() => setEditing(true)}>
                {t('employee.edit')}
              </button>
            )}
            <button type="button" className="btn btn--primary" onClick={() => setAsking(true)}>
              {t('requests.new')}
            </button>
          </>
        }
      />
      <div className="page-body stack">
        {manage ? (
          <Link to="/hr/employees" className="link-button back-link">
            {t('employee.back')}
          </Link>
        ) : (
          <p className="muted">{t('employee.mineIntro')}</p>
        )}
        <div className="emp-page">
          <div className="stack">
            <ScheduleCard employeeId={e.id} week={detail.schedule} manage={manage} />
            <MonthAttendanceCard employeeId={e.id} />
            <section className="card stack" aria-labelledby="emp-slips">
              <h2 id="emp-slips">{t('employee.payslips')}</h2>
              {detail.payslips.length === 0 ? (
                <p className="muted">{t('employee.noPayslips')}</p>
              ) : (
                <ul className="payslip-list">
                  {detail.payslips.map((p) => (
                    <li key={p.run_id}>
                      <Link to={`/hr/payroll/${p.run_id}/slip/${e.id}`}>
                        <strong>{monthLabel(p.month, p.year)}</strong>
                      </Link>
                      {' · '}
                      <Money piasters={p.net} currency />
                      {p.paid < p.net && (
                        <>
                          {' '}
                          <Badge tone="warning">{t('employee.left', { amount: formatMoneyWithCurrency(p.net - p.paid) })}</Badge>
                        </>
                      )}
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <section className="card stack" aria-labelledby="emp-requests">
              <h2 id="emp-requests">{manage ? t('employee.requests') : t('employee.myRequests')}</h2>
              <RequestsTable items={detail.requests} manage={manage} showEmployee={false} />
            </section>
          </div>
          <aside className="emp-page__side">
            <section className="card stack" aria-labelledby="emp-profile">
              <h2 id="emp-profile">{t('employee.profile')}</h2>
              <InfoList items={profile} />
            </section>
            <section className="card stack" aria-labelledby="emp-leave">
              <h2 id="emp-leave">{t('employee.leave')}</h2>
              <span className="muted">{t('employee.leaveYear', { year: l.year })}</span>
              <div className="stats">
                <Stat label={t('employee.leaveLeft')} value={dayCountWords(l.left)} />
                <div className="stat">
                  <span className="muted">{t('employee.leaveTaken')}</span>
                  <span className="stat__value">
                    <Num>{formatCount(l.annual_used)}</Num> {t('employee.leaveOf')} <Num>{formatCount(l.entitlement)}</Num>
                  </span>
                </div>
              </div>
              {leaveExtra && (
                <p className="muted">
                  {l.annual_pending > 0 && `${t('employee.leavePending')}: ${l.annual_pending} · `}
                  {`${t('employee.leaveSick')}: ${l.sick} · ${t('employee.leaveUnpaid')}: ${l.unpaid}`}
                </p>
              )}
            </section>
            <section className="card stack" aria-labelledby="emp-advances">
              <h2 id="emp-advances">{t('employee.advances')}</h2>
              {e.advance_balance > 0 ? (
                <p>
                  {t('employee.owes')}:{' '}
                  <strong>
                    <Money piasters={e.advance_balance} currency />
                  </strong>
                </p>
              ) : (
                <p className="muted">{t('employee.noAdvance')}</p>
              )}
              {manage && e.advance_balance > 0 && (
                <button type="button" className="btn btn--secondary" onClick={() => setRepaying(true)}>
                  {t('employee.repay')}
                </button>
              )}
            </section>
          </aside>
        </div>
      </div>
      {editing && <EmployeeDialog employee={e} onClose={() => setEditing(false)} />}
      {asking && <RequestDialog manage={manage} employeeId={manage ? e.id : null} onClose={() => setAsking(false)} />}
      {repaying && <RepayAdvanceDialog employeeId={e.id} owed={e.advance_balance} onClose={() => setRepaying(false)} />}
    </>
  );
}

export function ScheduleCard({ employeeId, week, manage }: { employeeId: number; week: string[]; manage: boolean }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const [saved, setSaved] = useState(week);
  const [draft, setDraft] = useState(week);
  const [done, setDone] = useState(false);
  useEffect(() => {
    setSaved(week);
    setDraft(week);
  }, [week]);
  const differs = draft.some((d, i) => d !== saved[i]);
  const save = async () => {
    await api.put(`/api/hr/employees/${employeeId}/schedule`, { week: draft });
    setSaved(draft);
    setDone(true);
    stale();
  };
  return (
    <section className="card stack" aria-labelledby="emp-week">
      <h2 id="emp-week">{t('schedule.title')}</h2>
      <p className="muted">{t('schedule.intro')}</p>
      <div className="week-grid">
        {draft.map((shift, i) => (
          <div key={i} className="week-grid__day">
            <span>{weekdayName(i)}</span>
            {manage ? (
              <select
                className="input"
                aria-label={weekdayName(i)}
                value={shift}
                onChange={(ev) => {
                  setDone(false);
                  setDraft(draft.map((d, j) => (j === i ? ev.target.value : d)));
                }}
              >
                {['full', 'morning', 'evening', 'off'].map((s) => (
                  <option key={s} value={s}>
                    {shiftWord(s)}
                  </option>
                ))}
              </select>
            ) : (
              <Badge tone={shift === 'off' ? 'neutral' : 'brand'}>{shiftWord(shift)}</Badge>
            )}
          </div>
        ))}
      </div>
      {manage && (
        <div className="row">
          <button type="button" className="btn btn--secondary" disabled={!differs || submit.busy} onClick={() => void submit.run(save)}>
            {t('schedule.save')}
          </button>
          {done && !differs && (
            <span className="text-success" role="status">
              {t('schedule.saved')}
            </span>
          )}
        </div>
      )}
      <FormBanner message={submit.formMessage} />
    </section>
  );
}

interface MonthAttendance {
  present: number;
  half: number;
  absent: number;
  leave: number;
  days: { date: string; status: string; leave_type: string | null; source: string; note: string }[];
}

export function MonthAttendanceCard({ employeeId }: { employeeId: number }) {
  const api = useApi();
  const today = todayCairo();
  const now = { year: Number(today.slice(0, 4)), month: Number(today.slice(5, 7)) };
  const [at, setAt] = useState(now);
  const path = `/api/hr/employees/${employeeId}/attendance?year=${at.year}&month=${at.month}`;
  const month = useQuery({ queryKey: ['hr', 'month', path], queryFn: () => api.get<MonthAttendance>(path) });
  const atNow = at.year === now.year && at.month === now.month;
  const d = month.data;
  const first = new Date(Date.UTC(at.year, at.month - 1, 1)).getUTCDay();
  const length = new Date(Date.UTC(at.year, at.month, 0)).getUTCDate();
  const byDate = new Map((d?.days ?? []).map((x) => [x.date, x]));
  const mm = String(at.month).padStart(2, '0');
  return (
    <section className="card stack" aria-labelledby="emp-month">
      <div className="row row--between">
        <h2 id="emp-month">{t('month.title', { month: monthLabel(at.month, at.year) })}</h2>
        <div className="row row--nowrap">
          <button type="button" className="icon-btn" aria-label={t('month.prev')} title={t('month.prev')} onClick={() => setAt(stepMonth(at.year, at.month, -1))}>
            <Icon name="chevron" style={{ transform: 'scaleX(-1)' }} />
          </button>
          <button type="button" className="icon-btn" aria-label={t('month.next')} title={t('month.next')} disabled={atNow} onClick={() => setAt(stepMonth(at.year, at.month, 1))}>
            <Icon name="chevron" />
          </button>
        </div>
      </div>
      {month.isError && <ErrorBanner error={month.error} onRetry={() => void month.refetch()} />}
      {!d && month.isPending && <LoadingLine />}
      {d && (
        <>
          <p>{t('attendance.counts', { a: d.present, b: d.half, c: d.absent, d: d.leave })}</p>
          <div className="month-grid" role="grid" aria-label={monthName(at.month)}>
            {Array.from({ length: 7 }, (_, i) => (
              <div key={`h${i}`} className="month-grid__head" role="columnheader">
                {weekdayName(i)}
              </div>
            ))}
            {Array.from({ length: calendarOffset(first) }, (_, i) => (
              <div key={`e${i}`} />
            ))}
            {Array.from({ length }, (_, i) => {
              const date = `${at.year}-${mm}-${String(i + 1).padStart(2, '0')}`;
              const day = byDate.get(date);
              const shown = day && date <= today;
              const label = day ? (day.status === 'leave' && day.leave_type ? leaveTypeWord(day.leave_type) : dayStatusWord(day.status)) : '';
              return (
                <div key={date} className="month-grid__day" role="gridcell" title={day ? day.note || sourceWord(day.source) : undefined}>
                  <span className="num">{i + 1}</span>
                  {shown && <Badge tone={dayStatusTone(day.status)}>{label}</Badge>}
                </div>
              );
            })}
          </div>
        </>
      )}
    </section>
  );
}

function RepayAdvanceDialog({ employeeId, owed, onClose }: { employeeId: number; owed: number; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(HR_STALE);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const [amount, setAmount] = useState('');
  const [source, setSource] = useState<MoneySource>('treasury');
  const [note, setNote] = useState('');
  const send = async () => {
    await api.post(`/api/hr/employees/${employeeId}/repay`, { amount, source, note }, { key });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('repay.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="repay-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('employee.repay')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="repay-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <p>
          {t('employee.owes')}: <Money piasters={owed} currency />
        </p>
        <Field name="amount" label={t('repay.amount')} error={submit.errorFor('amount')}>
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(ev) => setAmount(ev.target.value)} />
        </Field>
        <MoneySourceSwitch label={t('repay.into')} value={source} onChange={setSource} />
        <Field name="note" label={t('repay.note')} error={submit.errorFor('note')}>
          <input className="input" value={note} onChange={(ev) => setNote(ev.target.value)} />
        </Field>
        <FormBanner message={submit.errorFor('source') || submit.formMessage} />
      </form>
    </Modal>
  );
}

export function EmployeeScreen({ params }: RouteProps) {
  const api = useApi();
  const q = useQuery({ queryKey: ['hr', 'employee', params.id], queryFn: () => api.get<EmployeeDetail>(`/api/hr/employees/${params.id}`) });
  if (q.isError) return <ErrorBanner error={q.error} onRetry={() => void q.refetch()} />;
  if (!q.data) return <LoadingLine />;
  return <EmployeePage detail={q.data} manage />;
}

export function MyHrScreen() {
  const api = useApi();
  const q = useQuery({ queryKey: ['hr-me'], queryFn: () => api.get<EmployeeDetail | null>('/api/hr/me') });
  if (q.isError) return <ErrorBanner error={q.error} onRetry={() => void q.refetch()} />;
  if (q.isPending) return <LoadingLine />;
  // The server answers null for a user linked to no employee (an owner who
  // is not on the payroll): nothing is loading any more.
  if (q.data === null)
    return (
      <>
        <PageHeader title={t('employee.mine')} helpId="hr" />
        <div className="page-body">
          <EmptyState icon="user" title={t('employee.mineNoneTitle')} text={t('employee.mineNone')} />
        </div>
      </>
    );
  return <EmployeePage detail={q.data} manage={false} />;
}

registerScreen('/hr/employees/:id', EmployeeScreen);
registerScreen('/hr/me', MyHrScreen);
