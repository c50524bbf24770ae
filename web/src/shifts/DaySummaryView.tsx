// One day's figures: sales, payment methods, the drawer's account and, for
// the owner, the cashiers' cancellations and removals with the drawer counts.
import { useState, type ReactNode } from 'react';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { useApi } from '../api/context';
import { useMe } from '../api/query';
import { Badge, Money, Num, Stat as KitStat, When } from '../ui/page';
import { openLink } from '../receipts/ReceiptPanel';
import { drawerRows, methodWord, signalsPath, varianceBadge, type DaySummary } from './summary';
import { formatCount } from '../ui/format';

export function VarianceBadge({ value }: { value: number | null | undefined }) {
  if (value === null || value === undefined) return <>—</>;
  const b = varianceBadge(value);
  return <Badge tone={b.tone}>{b.text}</Badge>;
}

function Stat({ warn, ...rest }: { label: string; value: ReactNode; sub?: string; warn?: boolean }) {
  return <KitStat {...rest} tone={warn ? 'warning' : undefined} />;
}

export function WhatsappSummary({ dayId }: { dayId: number }) {
  const api = useApi();
  const [done, setDone] = useState('');
  const [busy, setBusy] = useState(false);
  const send = async () => {
    setBusy(true);
    setDone('');
    try {
      const { url } = await api.post<{ url: string }>(`/api/shifts/${dayId}/whatsapp`, {});
      await openLink(api, url);
      setDone(t('day.whatsappDone'));
    } catch (e) {
      setDone(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <span className="row">
      <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => void send()}>{t('day.whatsapp')}</button>
      {done && <span role="status">{done}</span>}
    </span>
  );
}

function CashierCard({ summary, dayId }: { summary: DaySummary; dayId: number }) {
  const rows = summary.by_cashier ?? [];
  const counts = summary.drawer_counts ?? [];
  const cell = (n: number, user: string, body: ReactNode) => (n > 0 ? <Link to={signalsPath(dayId, user)}>{body}</Link> : body);
  return (
    <section className="card stack">
      <h2>{t('summary.cashierTitle')}</h2>
      <p className="muted">{t('summary.cashierHint')}</p>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('summary.col.cashier')}</th>
              <th>{t('summary.col.sales')}</th>
              <th>{t('summary.col.cancelled')}</th>
              <th>{t('summary.col.removed')}</th>
              <th>{t('summary.col.removedValue')}</th>
              {counts.length > 0 && <th>{t('summary.col.drawerVariance')}</th>}
            </tr>
          </thead>
          <tbody>
            {rows.map((c) => (
              <tr key={c.user_name}>
                <td>{c.user_name}</td>
                <td><Num>{formatCount(c.sales_count)}</Num> — <Money piasters={c.sales_total} /></td>
                <td>
                  {cell(c.cancelled_count, c.user_name, <>
                    <Badge tone={c.cancelled_count > 0 ? 'warning' : 'neutral'}>{formatCount(c.cancelled_count)}</Badge>
                    {c.cancelled_count > 0 && <> — <Money piasters={c.cancelled_total} /></>}
                  </>)}
                </td>
                <td>{cell(c.removed_lines, c.user_name, <Badge tone={c.removed_lines > 0 ? 'warning' : 'neutral'}>{c.removed_lines}</Badge>)}</td>
                <td>{cell(c.removed_lines, c.user_name, <Money piasters={c.removed_value} />)}</td>
                {counts.length > 0 && <td><VarianceBadge value={c.drawer_variance} /></td>}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {counts.length > 0 && (
        <>
          <h3>{t('summary.counts')}</h3>
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('summary.col.time')}</th>
                  <th>{t('summary.col.holder')}</th>
                  <th>{t('summary.col.countedBy')}</th>
                  <th>{t('summary.col.expected')}</th>
                  <th>{t('summary.col.counted')}</th>
                  <th>{t('summary.col.variance')}</th>
                </tr>
              </thead>
              <tbody>
                {counts.map((d) => (
                  <tr key={d.id}>
                    <td><When time={d.at} short />{d.kind === 'close' && <> <Badge tone="brand">{t('summary.closeCount')}</Badge></>}</td>
                    <td>{d.holder_name}</td>
                    <td>{d.counted_by_name}</td>
                    <td><Money piasters={d.expected_cash} /></td>
                    <td><Money piasters={d.counted_cash} /></td>
                    <td><VarianceBadge value={d.variance} /></td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
      <Link to={signalsPath(dayId)}>{t('summary.allCashiers')}</Link>
    </section>
  );
}

export function DaySummaryView({ summary, dayId }: { summary: DaySummary; dayId?: number }) {
  const me = useMe();
  const owner = me.data?.user.role === 'owner';
  const n = (v: number | null | undefined) => v ?? 0;
  const methods = summary.by_method ?? [];
  return (
    <div className="stack">
      {dayId !== undefined && owner && (summary.by_cashier ?? []).length > 0 && <CashierCard summary={summary} dayId={dayId} />}
      <div className="stats">
        <Stat label={t('summary.sales')} value={<Money piasters={n(summary.sales_total)} />} sub={t('summary.invoices', { n: n(summary.sales_count) })} />
        <Stat label={t('summary.returns')} value={<Money piasters={n(summary.returns_total)} />} sub={t('summary.invoices', { n: n(summary.returns_count) })} />
        <Stat label={t('summary.net')} value={<Money piasters={n(summary.net_sales)} />} />
        <Stat label={t('summary.discounts')} value={<Money piasters={n(summary.discount_total)} />} />
        {typeof summary.gross_profit === 'number' && <Stat label={t('summary.profit')} value={<Money piasters={summary.gross_profit} />} />}
        <Stat label={t('summary.cancelled')} value={<Num>{formatCount(n(summary.cancelled_count))}</Num>} warn={n(summary.cancelled_count) > 0} />
      </div>
      <section className="card stack">
        <h2>{t('summary.byMethod')}</h2>
        <table className="table">
          <thead>
            <tr>
              <th>{t('summary.method')}</th>
              <th>{t('summary.received')}</th>
              <th>{t('summary.refunded')}</th>
            </tr>
          </thead>
          <tbody>
            {methods.length === 0 ? (
              <tr><td colSpan={3}>—</td></tr>
            ) : (
              methods.map((m) => (
                <tr key={m.method}>
                  <td>{methodWord(m.method)}</td>
                  <td><Money piasters={m.received} /></td>
                  <td><Money piasters={m.refunded} /></td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </section>
      <section className="card stack">
        <h2>{t('summary.drawer')}</h2>
        <dl className="drawer-sum">
          {drawerRows(summary).map((r) => (
            <div key={r.label} className="contents">
              <dt className={r.total ? 'drawer-sum__total' : undefined}>{t(r.label)}</dt>
              <dd className={r.total ? 'drawer-sum__total' : undefined}><Money piasters={r.amount} /></dd>
            </div>
          ))}
        </dl>
        {(n(summary.credit_sales) > 0 || n(summary.customer_payments) > 0) && (
          <dl className="drawer-sum">
            <dt>{t('summary.creditSales')}</dt>
            <dd><Money piasters={n(summary.credit_sales)} /></dd>
            <dt>{t('summary.customerPayments')}</dt>
            <dd><Money piasters={n(summary.customer_payments)} /></dd>
          </dl>
        )}
      </section>
    </div>
  );
}
