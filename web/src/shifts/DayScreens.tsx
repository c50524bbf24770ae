// The day of the drawer: opening it with the float, its running summary,
// counting and closing it, the past days, one day's report and the
// cancellations and removals behind the cashier warnings.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Field, useSubmit } from '../ui/form';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { formatDateTime, formatMoneyWithCurrency, formatCount } from '../ui/format';
import { ExpenseDialog } from '../expenses/ExpenseDialog';
import '../styles/till.css';
import { DaySummaryView, VarianceBadge, WhatsappSummary } from './DaySummaryView';
import { closedShifts, type DrawerShift, type ShiftAnswer, type ShiftEvent } from './summary';
import { tx } from '../ui/isolate';

function OpenDayForm() {
  const api = useApi();
  const qc = useQueryClient();
  const [float, setFloat] = useState('');
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    await api.post('/api/shifts/open', { opening_float: float });
    setFloat('');
    await qc.invalidateQueries({ queryKey: ['shifts'] });
  });
  return (
    <form ref={formRef} className="card stack" onSubmit={submit} noValidate>
      <h2>{t('day.openTitle')}</h2>
      <p className="muted">{t('day.openHint')}</p>
      <FormBanner message={formMessage} />
      <Field name="opening_float" label={t('day.openFloat')} error={errorFor('opening_float')}>
        <input className="input input--big" inputMode="decimal" dir="ltr" autoComplete="off" value={float} onChange={(e) => setFloat(e.target.value)} />
      </Field>
      <button type="submit" className="btn btn--primary" disabled={busy}>{busy ? t('common.saving') : t('day.openSubmit')}</button>
    </form>
  );
}

function CloseDayForm({ blind, onClosed }: { blind: boolean; onClosed: (a: ShiftAnswer) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const [counted, setCounted] = useState('');
  const [note, setNote] = useState('');
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    const answer = await api.post<ShiftAnswer>('/api/shifts/close', { counted_cash: counted, note });
    setCounted('');
    setNote('');
    onClosed(answer);
    await qc.invalidateQueries({ queryKey: ['shifts'] });
  });
  return (
    <form ref={formRef} className="card stack" onSubmit={submit} noValidate>
      <h2>{blind ? t('day.closeTitleBlind') : t('day.closeTitle')}</h2>
      {blind && <p className="muted">{t('day.closeHintBlind')}</p>}
      <FormBanner message={formMessage} />
      <Field name="counted_cash" label={t('day.counted')} error={errorFor('counted_cash')}>
        <input className="input input--big" inputMode="decimal" dir="ltr" autoComplete="off" value={counted} onChange={(e) => setCounted(e.target.value)} />
      </Field>
      <Field name="note" label={t('day.note')} error={errorFor('note')}>
        <textarea className="input" rows={2} value={note} onChange={(e) => setNote(e.target.value)} />
      </Field>
      <button type="submit" className="btn btn--primary" disabled={busy}>{busy ? t('common.saving') : t('day.closeSubmit')}</button>
    </form>
  );
}

function CloseResult({ answer }: { answer: ShiftAnswer }) {
  const s = answer.shift;
  if (!s) return null;
  if (answer.blind) {
    return (
      <Banner tone="success">
        <div className="row row--between">
          <span>{t('day.closedBlind', { counted: formatMoneyWithCurrency(s.counted_cash ?? 0) })}</span>
          <WhatsappSummary dayId={s.id} />
        </div>
      </Banner>
    );
  }
  return (
    <section className="card stack">
      <div className="row row--between">
        <h2>{t('day.closed')}</h2>
        <WhatsappSummary dayId={s.id} />
      </div>
      <dl className="drawer-sum">
        <dt>{t('day.expected')}</dt>
        <dd><Money piasters={s.expected_cash} currency /></dd>
        <dt>{t('day.counted')}</dt>
        <dd><Money piasters={s.counted_cash} currency /></dd>
        <dt>{t('day.variance')}</dt>
        <dd><VarianceBadge value={s.variance} /></dd>
      </dl>
      {answer.summary && <DaySummaryView summary={answer.summary} dayId={s.id} />}
    </section>
  );
}

function History({ blind }: { blind: boolean }) {
  const api = useApi();
  const list = useQuery({ queryKey: ['shifts', 'list'], queryFn: () => api.get<DrawerShift[]>('/api/shifts') });
  const rows = closedShifts(list.data ?? []);
  return (
    <section className="card stack">
      <h2>{t('day.history')}</h2>
      {blind && <p className="muted">{t('day.blindNote')}</p>}
      {list.isPending ? (
        <LoadingLine />
      ) : list.isError ? (
        <ErrorBanner error={list.error} onRetry={() => void list.refetch()} />
      ) : rows.length === 0 ? (
        <p className="muted">{t('day.noHistory')}</p>
      ) : (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('day.col.opened')}</th>
                <th>{t('day.col.closed')}</th>
                <th>{t('day.col.who')}</th>
                {!blind && <th>{t('day.col.expected')}</th>}
                <th>{t('day.col.counted')}</th>
                {!blind && <th>{t('day.col.variance')}</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((s) => (
                <tr key={s.id}>
                  <td>{blind ? <When time={s.opened_at} short /> : <Link to={`/sell/day/${s.id}`}><When time={s.opened_at} short /></Link>}</td>
                  <td><When time={s.closed_at} short /></td>
                  <td>{s.closed_by || s.opened_by}</td>
                  {!blind && <td><Money piasters={s.expected_cash} /></td>}
                  <td><Money piasters={s.counted_cash} /></td>
                  {!blind && <td><VarianceBadge value={s.variance} /></td>}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function DayCloseScreen() {
  const api = useApi();
  const current = useQuery({ queryKey: ['shifts', 'current'], queryFn: () => api.get<ShiftAnswer>('/api/shifts/current') });
  const [result, setResult] = useState<ShiftAnswer | null>(null);
  const [expense, setExpense] = useState(false);
  const a = current.data;
  const shift = a?.shift ?? null;
  const blind = a?.blind ?? result?.blind ?? false;
  const held = a?.summary?.held_count ?? 0;
  return (
    <>
      <PageHeader title={t('day.title')} helpId="day-close" actions={<Link className="btn btn--ghost" to="/sell">{t('day.backToSell')}</Link>} />
      <div className="page-body">
        <QueryState query={current} />
        <div className="day">
          <aside className="stack">
            {a && !shift && <OpenDayForm />}
            {shift && <CloseDayForm blind={blind} onClosed={setResult} />}
            {shift && (
              <button type="button" className="btn btn--secondary" onClick={() => setExpense(true)}>{t('day.expense')}</button>
            )}
          </aside>
          <section className="stack">
            {result && <CloseResult answer={result} />}
            {shift && (
              <>
                <p>{tx('day.openSince', { opened_at: <When time={shift.opened_at} />, opened_by: shift.opened_by })}</p>
                {held > 0 && <Banner tone="warning">{t('day.heldWarning', { held_count: held })}</Banner>}
                {a?.summary && <DaySummaryView summary={a.summary} />}
              </>
            )}
            <History blind={blind} />
          </section>
        </div>
        {expense && <ExpenseDialog defaultSource="drawer" onClose={() => setExpense(false)} onSaved={() => setExpense(false)} />}
      </div>
    </>
  );
}

export function DayReportScreen({ params }: RouteProps) {
  const api = useApi();
  const id = Number(params.id);
  const day = useQuery({ queryKey: ['shifts', 'day', id], queryFn: () => api.get<ShiftAnswer>(`/api/shifts/${id}`) });
  const s = day.data?.shift;
  return (
    <>
      <PageHeader
        title={t('day.reportTitle', { id })}
        helpId="day-close"
        actions={
          <>
            {s?.closed_at && <WhatsappSummary dayId={id} />}
            <Link className="btn btn--ghost" to="/sell/day">{t('day.title')}</Link>
          </>
        }
      />
      <div className="page-body">
        {day.isPending ? (
          <LoadingLine />
        ) : day.isError ? (
          <ErrorBanner error={day.error} onRetry={() => void day.refetch()} />
        ) : s ? (
          <>
            <p>
              {tx('day.openSince', { opened_at: <When time={s.opened_at} />, opened_by: s.opened_by })}
              {s.closed_at && t('day.closedAt', { closed_at: formatDateTime(s.closed_at) })}
            </p>
            {day.data.blind ? (
              <p className="muted">{t('day.blindNote')}</p>
            ) : (
              <dl className="drawer-sum card">
                <dt>{t('day.expected')}</dt>
                <dd><Money piasters={s.expected_cash} currency /></dd>
                <dt>{t('day.counted')}</dt>
                <dd><Money piasters={s.counted_cash} currency /></dd>
                <dt>{t('day.variance')}</dt>
                <dd><VarianceBadge value={s.variance} /></dd>
              </dl>
            )}
            {s.note && <p className="pre-line">{s.note}</p>}
            {day.data.summary && <DaySummaryView summary={day.data.summary} dayId={id} />}
          </>
        ) : null}
      </div>
    </>
  );
}

const KIND_TONE: Record<string, 'danger' | 'warning'> = { cancelled: 'danger', line_removed: 'warning', qty_reduced: 'warning' };

export function CashierSignalsScreen({ params }: RouteProps) {
  const api = useApi();
  const loc = useLocation();
  const id = Number(params.id);
  const user = new URLSearchParams(loc.search).get('user') ?? '';
  const events = useQuery({
    queryKey: ['shifts', 'signals', id, user],
    queryFn: () => api.get<ShiftEvent[]>(`/api/shifts/${id}/signals${buildQuery({ user })}`),
  });
  const kindText = (k: string) => (k === 'cancelled' || k === 'line_removed' || k === 'qty_reduced' ? t(`signals.kind.${k}`) : k);
  return (
    <>
      <PageHeader title={t('signals.title', { id })} helpId="day-close" />
      <div className="page-body">
        <div className="row">
          <Link to={`/sell/day/${id}`}>{t('signals.back', { id })}</Link>
          {user && <Link to={`/sell/day/${id}/signals`}>{t('signals.all')}</Link>}
        </div>
        {user && <h2>{user}</h2>}
        {events.isPending ? (
          <LoadingLine />
        ) : events.isError ? (
          <ErrorBanner error={events.error} onRetry={() => void events.refetch()} />
        ) : events.data.length === 0 ? (
          <EmptyState text={t('signals.empty')} />
        ) : (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('signals.col.at')}</th>
                  <th>{t('signals.col.user')}</th>
                  <th>{t('signals.col.kind')}</th>
                  <th>{t('signals.col.invoice')}</th>
                  <th>{t('signals.col.detail')}</th>
                  <th>{t('signals.col.qty')}</th>
                  <th>{t('signals.col.value')}</th>
                  <th>{t('signals.col.approved')}</th>
                </tr>
              </thead>
              <tbody>
                {events.data.map((e, i) => (
                  <tr key={`${e.at}-${i}`}>
                    <td><When time={e.at} short /></td>
                    <td>{e.user_name}</td>
                    <td><Badge tone={KIND_TONE[e.kind] ?? 'neutral'}>{kindText(e.kind)}</Badge></td>
                    <td><Link to={`/sell/invoices/${e.invoice_id}`}><Num>{e.invoice_number}</Num></Link></td>
                    <td>{e.detail || '—'}</td>
                    <td><Num>{formatCount(e.qty)}</Num></td>
                    <td><Money piasters={e.value} /></td>
                    <td>{e.approved_by || '—'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </>
  );
}

registerScreen('/sell/day', DayCloseScreen);
registerScreen('/sell/day/:id', DayReportScreen);
registerScreen('/sell/day/:id/signals', CashierSignalsScreen);
