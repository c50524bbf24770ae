// All customers with their balances, and the overdue debts by age with a
// WhatsApp reminder per customer.
import { memo, useState, type ReactNode } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { FileName, Isolate, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { openLink } from '../receipts/ReceiptPanel';
import { Pager, SearchBox, Tabs } from '../ui/form';
import { Badge, Banner, EmptyState, ErrorBanner, LoadingLine, Money, Num, PageHeader, QueryState, Stat } from '../ui/page';
import { CustomerForm } from './CustomerForm';
import { customerBalanceBadge, type Customer } from './customerLogic';

export interface Aging {
  current: number;
  days_31_60: number;
  over_60: number;
}

interface Overdue {
  rows: { customer: { id: number; name: string; phone: string }; aging: Aging; oldest_days: number }[];
  totals: Aging;
}

export function BalanceBadge({ balance }: { balance: number }) {
  const b = customerBalanceBadge(balance);
  return (
    <Badge tone={b.tone}>
      {b.amount === null ? (
        b.word
      ) : (
        <span>
          {b.word} <Money piasters={b.amount} />
        </span>
      )}
    </Badge>
  );
}

export function AgingStats({ aging }: { aging: Aging }) {
  return (
    <div className="stats">
      <Stat label={t('aging.current')} value={<Money piasters={aging.current} currency />} />
      <Stat label={t('aging.mid')} value={<Money piasters={aging.days_31_60} currency />} tone={aging.days_31_60 > 0 ? 'warning' : undefined} />
      <Stat label={t('aging.old')} value={<Money piasters={aging.over_60} currency />} tone={aging.over_60 > 0 ? 'danger' : undefined} />
    </div>
  );
}

export function ReminderButton({ customerId }: { customerId: number }) {
  const api = useApi();
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState<{ ok: boolean; text: string } | null>(null);
  const send = async () => {
    setBusy(true);
    setSaid(null);
    try {
      const { url } = await api.post<{ url: string }>(`/api/customers/${customerId}/reminder`, {});
      await openLink(api, url);
      setSaid({ ok: true, text: t('customers.waOpened') });
    } catch (e) {
      setSaid({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <span className="row">
      <button type="button" className="btn btn--secondary btn--small" disabled={busy} onClick={() => void send()}>
        {t('customers.remind')}
      </button>
      {said && <small className={said.ok ? 'text-success' : 'field__error'}>{said.text}</small>}
    </span>
  );
}

export function CustomersScreen() {
  const api = useApi();
  const loc = useLocation();
  const me = useMe().data;
  const tab = new URLSearchParams(loc.search).get('tab') === 'overdue' ? 'overdue' : 'all';
  const [adding, setAdding] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: ReactNode } | null>(null);

  const exportAll = async () => {
    setStatus(null);
    try {
      const name = await api.download('/api/customers/export', 'customers.xlsx');
      setStatus({ ok: true, text: tx('customers.exported', { name: <FileName name={name} /> }) });
    } catch (e) {
      setStatus({ ok: false, text: e instanceof Error ? e.message : String(e) });
    }
  };

  return (
    <>
      <PageHeader
        title={t('customers.title')}
        helpId="customers"
        actions={
          <>
            {hasPermission(me, 'export_customers') && (
              <button type="button" className="btn btn--secondary" onClick={() => void exportAll()}>
                {t('customers.export')}
              </button>
            )}
            <button type="button" className="btn btn--primary" onClick={() => setAdding(true)}>
              {t('customers.add')}
            </button>
          </>
        }
      />
      <div className="page-body stack customers">
        {status && <Banner tone={status.ok ? 'success' : 'danger'} icon={status.ok ? 'check' : 'alert'}>{status.text}</Banner>}
        <Tabs
          label={t('customers.title')}
          tabs={[
            { id: 'all', label: t('customers.tab.all') },
            { id: 'overdue', label: t('customers.tab.overdue') },
          ]}
          value={tab}
          onChange={(id) => setQueryParam(loc, 'tab', id === 'all' ? null : id)}
        />
        {tab === 'all' ? <AllCustomers /> : <OverdueTab />}
      </div>
      {adding && (
        <CustomerForm
          customer={null}
          onClose={() => setAdding(false)}
          onSaved={(c) => {
            setAdding(false);
            navigate(`/customers/${c.id}`);
          }}
        />
      )}
    </>
  );
}

// A row renders again only when its customer changed, not at each key typed
// in the search above.
const CustomerRow = memo(function CustomerRow({ c }: { c: Customer }) {
  return (
    <tr className="row--link" onClick={() => navigate(`/customers/${c.id}`)}>
      <td>
        <Link to={`/customers/${c.id}`} onClick={(e) => e.stopPropagation()}>
          {c.name}
        </Link>
      </td>
      <td>
        <Num>{c.phone}</Num>
      </td>
      <td>
        <BalanceBadge balance={c.balance} />
      </td>
      <td className="cell-num">{c.credit_limit === null ? t('customers.noLimit') : <Money piasters={c.credit_limit} />}</td>
    </tr>
  );
});

function AllCustomers() {
  const api = useApi();
  const [q, setQ] = useState('');
  const [owing, setOwing] = useState(false);
  const [page, setPage] = useState(1);
  const list = useQuery({
    queryKey: ['customers', 'list', q.trim(), owing, page],
    queryFn: () =>
      api.get<{ items: Customer[]; page: number; per_page: number; total: number }>(
        `/api/customers${buildQuery({ q: q.trim() || undefined, filter: owing ? 'owing' : 'all', page, per_page: 50 })}`,
      ),
    // The rows shown stay until the next search answers: the list does not
    // leave and come back at every key.
    placeholderData: keepPreviousData,
  });
  const rows = list.data?.items ?? [];
  const filtered = q.trim() !== '' || owing;
  return (
    <>
      <SearchBox id="customers-search" label={t('customers.search')} placeholder={t('customers.search')} value={q} autoFocus onChange={(v) => { setQ(v); setPage(1); }} />
      <div className="chips" role="group" aria-label={t('customers.filter')}>
        <button type="button" className="chip" aria-pressed={!owing} onClick={() => { setOwing(false); setPage(1); }}>
          {t('customers.chip.all')}
        </button>
        <button type="button" className="chip" aria-pressed={owing} onClick={() => { setOwing(true); setPage(1); }}>
          {t('customers.chip.owing')}
        </button>
      </div>
      <QueryState query={list} />
      {list.data && rows.length === 0 && (filtered ? <EmptyState icon="search" title={t('customers.noMatch')} /> : <EmptyState icon="people" title={t('customers.none')} />)}
      {rows.length > 0 && list.data && (
        <>
          <div className="table-wrap table-wrap--apart">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('customers.col.name')}</th>
                  <th>{t('customers.col.phone')}</th>
                  <th>{t('customers.col.balance')}</th>
                  <th className="cell-num">{t('customers.col.limit')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((c) => (
                  <CustomerRow key={c.id} c={c} />
                ))}
              </tbody>
            </table>
          </div>
          <Pager page={list.data.page} perPage={list.data.per_page || 50} total={list.data.total} onPage={setPage} />
        </>
      )}
    </>
  );
}

function OverdueTab() {
  const api = useApi();
  const data = useQuery({ queryKey: ['customers', 'overdue'], queryFn: () => api.get<Overdue>('/api/customers/overdue') });
  if (data.isError) return <ErrorBanner error={data.error} onRetry={() => void data.refetch()} />;
  if (!data.data) return <LoadingLine />;
  const { rows, totals } = data.data;
  if (rows.length === 0) return <EmptyState icon="check" title={t('customers.noOverdue')} />;
  return (
    <>
      <p className="muted">{t('customers.overdueText')}</p>
      <AgingStats aging={totals} />
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('customers.col.name')}</th>
              <th className="cell-num">{t('aging.current')}</th>
              <th className="cell-num">{t('aging.mid')}</th>
              <th className="cell-num">{t('aging.old')}</th>
              <th className="cell-num">{t('customers.col.total')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.customer.id}>
                <td>
                  <Link to={`/customers/${r.customer.id}`}>
                    <Isolate text={r.customer.name} />
                  </Link>
                  <span className="cell-sub">
                    <Num>{r.customer.phone}</Num>
                    {t('customers.oldest', { n: r.oldest_days })}
                  </span>
                </td>
                <td className="cell-num">
                  <Money piasters={r.aging.current} />
                </td>
                <td className="cell-num">{r.aging.days_31_60 > 0 ? <Badge tone="warning"><Money piasters={r.aging.days_31_60} /></Badge> : <Money piasters={0} />}</td>
                <td className="cell-num">{r.aging.over_60 > 0 ? <Badge tone="danger"><Money piasters={r.aging.over_60} /></Badge> : <Money piasters={0} />}</td>
                <td className="cell-num">
                  <Money piasters={r.aging.current + r.aging.days_31_60 + r.aging.over_60} />
                </td>
                <td>
                  <ReminderButton customerId={r.customer.id} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}

registerScreen('/customers', CustomersScreen);
