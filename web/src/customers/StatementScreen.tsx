// One customer's account statement as an A4 document with the shop's heading
// and stamp, printed through the print dialog or sent by WhatsApp. The server
// builds the rows and the running balance; the page labels them.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { openLink } from '../receipts/ReceiptPanel';
import { formatDate, formatDateTime } from '../ui/format';
import { Banner, ErrorBanner, LoadingLine, Money, Num, PageHeader, When } from '../ui/page';
import { closingWords, showsOpening, statementText, type StatementEntry } from './customerLogic';
import { Joined } from '../ui/isolate';

export interface Statement {
  customer: { name: string; phone: string };
  shop: { name: string; phone: string; address: string };
  from: string | null;
  to: string | null;
  opening: number;
  entries: StatementEntry[];
  total_debit: number;
  total_credit: number;
  closing: number;
  stamp: string | null;
  generated_at: string;
}

export function StatementScreen({ params }: RouteProps) {
  const api = useApi();
  const id = Number(params.id);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [said, setSaid] = useState<{ ok: boolean; text: string } | null>(null);
  const [sending, setSending] = useState(false);
  const st = useQuery({
    queryKey: ['customer-statement', id, from, to],
    queryFn: () => api.get<Statement>(`/api/customers/${id}/statement${buildQuery({ from: from || undefined, to: to || undefined })}`),
  });
  const s = st.data;
  const send = async () => {
    setSending(true);
    setSaid(null);
    try {
      const { url } = await api.post<{ url: string }>(`/api/customers/${id}/statement/whatsapp`, { from: from || null, to: to || null });
      await openLink(api, url);
      setSaid({ ok: true, text: t('customers.waOpened') });
    } catch (e) {
      setSaid({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setSending(false);
    }
  };
  return (
    <>
      <PageHeader title={t('statement.title')} helpId="customers" />
      <div className="page-body stack statement-page">
        <div className="toolbar no-print">
          <Link className="btn btn--ghost" to={`/customers/${id}`}>
            {s ? s.customer.name : t('customerPage.all')}
          </Link>
          <div className="field">
            <label htmlFor="statement-from">{t('statement.from')}</label>
            <input id="statement-from" type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="statement-to">{t('statement.to')}</label>
            <input id="statement-to" type="date" value={to} onChange={(e) => setTo(e.target.value)} />
          </div>
          <button type="button" className="btn btn--secondary" disabled={!s} onClick={() => window.print()}>
            {t('statement.print')}
          </button>
          <button type="button" className="btn btn--primary" disabled={sending} onClick={() => void send()}>
            {t('statement.whatsapp')}
          </button>
        </div>
        {said && (
          <div className="no-print">
            <Banner tone={said.ok ? 'success' : 'danger'} icon={said.ok ? 'check' : 'alert'}>{said.text}</Banner>
          </div>
        )}
        {st.isError && (
          <div className="no-print">
            <ErrorBanner error={st.error} onRetry={() => void st.refetch()} />
          </div>
        )}
        {st.isPending && <LoadingLine />}
        {s && <StatementSheet s={s} />}
      </div>
    </>
  );
}

function StatementSheet({ s }: { s: Statement }) {
  const shopName = s.shop.name.trim() || t('app.name');
  const range = s.from || s.to;
  return (
    <article className="doc-sheet statement-doc">
      <header className="doc-sheet__head row row--between align-start">
        <div className="stack">
          <strong>{shopName}</strong>
          {s.shop.phone && <Num>{s.shop.phone}</Num>}
          {s.shop.address && <span>{s.shop.address}</span>}
        </div>
        <div className="stack">
          <h2 className="doc-sheet__title">{t('statement.title')}</h2>
          <span>
            <Joined parts={[s.customer.name, s.customer.phone]} />
          </span>
          {range && <span>{t('statement.range', { from: s.from ? formatDate(s.from) : '—', to: s.to ? formatDate(s.to) : '—' })}</span>}
        </div>
      </header>
      <table className="table">
        <thead>
          <tr>
            <th>{t('statement.col.date')}</th>
            <th>{t('statement.col.what')}</th>
            <th className="cell-num">{t('statement.col.debit')}</th>
            <th className="cell-num">{t('statement.col.credit')}</th>
            <th className="cell-num">{t('statement.col.balance')}</th>
          </tr>
        </thead>
        <tbody>
          {showsOpening(s) && (
            <tr>
              <td />
              <td>{t('statement.openingRow')}</td>
              <td />
              <td />
              <td className="cell-num">
                <Money piasters={s.opening} />
              </td>
            </tr>
          )}
          {s.entries.length === 0 && (
            <tr>
              <td colSpan={5} className="muted">
                {t('statement.empty')}
              </td>
            </tr>
          )}
          {s.entries.map((e, i) => (
            <tr key={i}>
              <td>
                <When time={e.at} short />
              </td>
              <td>{e.invoice_id != null ? <Link to={`/sell/invoices/${e.invoice_id}`}>{statementText(e)}</Link> : statementText(e)}</td>
              <td className="cell-num">{e.debit !== 0 && <Money piasters={e.debit} />}</td>
              <td className="cell-num">{e.credit !== 0 && <Money piasters={e.credit} />}</td>
              <td className="cell-num">
                <Money piasters={e.balance} />
              </td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <td colSpan={2}>
              <strong>{t('statement.total')}</strong>
            </td>
            <td className="cell-num">
              <Money piasters={s.total_debit} />
            </td>
            <td className="cell-num">
              <Money piasters={s.total_credit} />
            </td>
            <td className="cell-num">
              <Money piasters={s.closing} />
            </td>
          </tr>
        </tfoot>
      </table>
      <p className="statement-doc__closing">
        {closingWords(s.closing)}: <Money piasters={Math.abs(s.closing)} currency />
      </p>
      <p className="muted">{t('statement.printed', { at: formatDateTime(s.generated_at) })}</p>
      {s.stamp && <img className="statement-doc__stamp" src={s.stamp} alt="" />}
    </article>
  );
}

registerScreen('/customers/:id/statement', StatementScreen);
