// What needs attention in the stock: expiry with its markdown, items under
// their minimum, items sold beyond their stock, counts and returned goods
// waiting for a decision; and the small stock settings screen.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, type Me } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, setQueryParam, useLocation, type Loc } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Field, IdSelect, Tabs, useSubmit } from '../ui/form';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { expiryTone, expiryWords, formatDate, formatMoney, variantLabel, type Tone, formatCount } from '../ui/format';
import type { VariantRow } from '../ui/variant';
import { CATEGORIES, markProductsStale, type CatalogEntry } from '../products/cache';
import {
  currentMarkdown,
  markdownOptions,
  readScope,
  readTab,
  shortBy,
  suggestedMarkdown,
  windowInputs,
  type Scope,
  type StockTab,
} from './stockLogic';

export interface Alerts {
  expired_batches: number;
  low_stock: number;
  needs_count: number;
  expired_qty: number;
  expired_value?: number;
  expiring: { days: number; qty: number; value?: number; batches: number }[];
}

interface ExpiryRow {
  batch_id: number;
  variant_id: number;
  product_name: string;
  shade: string;
  size: string;
  brand_name: string | null;
  expiry_date: string;
  days_left: number;
  qty: number;
  value?: number;
  price: number;
  cost?: number | null;
  markdown_bps: number;
}

interface ReturnedItem {
  id: number;
  description: string;
  item_code: string;
  qty: number;
  reason: 'expired_batch' | 'no_batch' | string;
  batch_expiry: string | null;
  return_number: string | number;
  unit_cost: number;
}

export interface CountSummary {
  id: number;
  category_name: string | null;
  status: 'open' | 'applied' | 'cancelled';
  lines_counted: number;
  lines_total: number;
  created_by: string;
  created_at: string;
}

export const COUNT_TONE: Record<string, Tone> = { open: 'brand', applied: 'success', cancelled: 'neutral' };

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '');
}

export function StockScreen() {
  const api = useApi();
  const loc = useLocation();
  const me = useMe().data;
  const tab = readTab(loc.search);
  const alerts = useQuery({ queryKey: ['stock-alerts'], queryFn: () => api.get<Alerts>('/api/stock/alerts') });
  const returned = useQuery({ queryKey: ['stock-returned'], queryFn: () => api.get<ReturnedItem[]>('/api/returned-items') });
  const a = alerts.data;
  const mayReceive = hasPermission(me, 'receive_goods') || hasPermission(me, 'manage_purchases');
  const tabs = [
    { id: 'expiry', label: t('stock.tab.expiry'), count: a?.expired_batches },
    { id: 'low', label: t('stock.tab.low'), count: a?.low_stock },
    { id: 'needsCount', label: t('stock.tab.needsCount'), count: a?.needs_count },
    { id: 'counts', label: t('stock.tab.counts') },
    { id: 'returned', label: t('stock.tab.returned'), count: returned.data?.length },
  ];
  return (
    <>
      <PageHeader
        title={t('stock.title')}
        helpId="stock"
        actions={
          mayReceive && (
            <Link className="btn btn--primary" to="/stock/receive">
              {t('stock.receive')}
            </Link>
          )
        }
      />
      <div className="page-body stack">
        {alerts.isError && <ErrorBanner error={alerts.error} onRetry={() => void alerts.refetch()} />}
        <Tabs tabs={tabs} value={tab} label={t('stock.tabs')} onChange={(id) => setQueryParam(loc, 'tab', id)} />
        <TabBody tab={tab} loc={loc} me={me} alerts={a} returned={returned} />
      </div>
    </>
  );
}

function TabBody({ tab, loc, me, alerts, returned }: { tab: StockTab; loc: Loc; me: Me | undefined; alerts: Alerts | undefined; returned: ReturnedQuery }) {
  switch (tab) {
    case 'expiry':
      return <ExpiryTab loc={loc} me={me} alerts={alerts} />;
    case 'low':
      return <ProductsTab filter="low_stock" />;
    case 'needsCount':
      return <ProductsTab filter="needs_count" />;
    case 'counts':
      return <CountsTab />;
    case 'returned':
      return <ReturnedTab me={me} list={returned} />;
  }
}

function ExpiryTab({ loc, me, alerts }: { loc: Loc; me: Me | undefined; alerts: Alerts | undefined }) {
  const api = useApi();
  const scope = readScope(loc.search);
  const seesValues = hasPermission(me, 'view_reports');
  const mayMarkdown = hasPermission(me, 'edit_prices');
  const mayReturn = hasPermission(me, 'manage_purchases');
  const list = useQuery({ queryKey: ['stock-expiry', scope], queryFn: () => api.get<ExpiryRow[]>(`/api/stock/expiry?scope=${scope}`) });
  const win = alerts?.expiring[0];
  const setScope = (s: Scope) => {
    const params = new URLSearchParams(loc.search);
    params.set('tab', 'expiry');
    params.set('scope', s);
    navigate(`${loc.pathname}?${params.toString()}`, { replace: true });
  };
  const valueText = (v: number | undefined) => (seesValues && v !== undefined ? ` (${formatMoney(v)} ${t('common.currency')})` : '');
  const rows = list.data ?? [];
  return (
    <section className="stack">
      <div className="chips" role="group" aria-label={t('stock.scopes')}>
        <button type="button" className="chip" aria-pressed={scope === 'all'} onClick={() => setScope('all')}>
          {t('stock.scope.all')}
        </button>
        <button type="button" className="chip" aria-pressed={scope === 'expired'} onClick={() => setScope('expired')}>
          {t('stock.scope.expired')}
          {(alerts?.expired_batches ?? 0) > 0 && <Badge tone="danger">{alerts?.expired_batches}</Badge>}
        </button>
        <button type="button" className="chip" aria-pressed={scope === 'expiring'} onClick={() => setScope('expiring')}>
          {t('stock.scope.expiring')}
          {(win?.batches ?? 0) > 0 && <Badge tone="warning">{win?.batches}</Badge>}
        </button>
      </div>
      {alerts && (
        <p>
          {t('stock.expiredLine', { qty: alerts.expired_qty })}
          {valueText(alerts.expired_value)}
          {win && (
            <>
              {' · '}
              {t('stock.expiringLine', { days: win.days, qty: win.qty })}
              {valueText(win.value)}
            </>
          )}
        </p>
      )}
      <QueryState query={list} />
      {list.data && rows.length === 0 && <EmptyState icon="check" text={t('stock.expiryEmpty')} />}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('stock.col.item')}</th>
                <th>{t('stock.col.expiry')}</th>
                <th>{t('stock.col.status')}</th>
                <th className="cell-num">{t('stock.col.qty')}</th>
                {seesValues && <th className="cell-num">{t('stock.col.value')}</th>}
                {mayMarkdown && <th>{t('stock.col.markdown')}</th>}
                {mayReturn && <th>{t('stock.col.actions')}</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.batch_id}>
                  <td>
                    <Link to={`/stock/variant/${r.variant_id}`}>{variantLabel(r)}</Link>
                    {r.brand_name && <div className="cell-sub muted">{r.brand_name}</div>}
                  </td>
                  <td>
                    <Num>{formatDate(r.expiry_date)}</Num>
                  </td>
                  <td>
                    <Badge tone={expiryTone(r.days_left)}>{expiryWords(r.days_left)}</Badge>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(r.qty)}</Num>
                  </td>
                  {seesValues && (
                    <td className="cell-num">
                      <Money piasters={r.value} />
                    </td>
                  )}
                  {mayMarkdown && (
                    <td>
                      <MarkdownSelect row={r} />
                    </td>
                  )}
                  {mayReturn && (
                    <td>
                      <Link to={`/purchases/returns/new?batch=${r.batch_id}`}>{t('stock.toSupplier')}</Link>
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function MarkdownSelect({ row }: { row: ExpiryRow }) {
  const api = useApi();
  const qc = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // Without a cost the suggestion cannot be worked out: no entry is marked.
  const suggested = row.cost === undefined || row.cost === null ? null : suggestedMarkdown(row.price, row.cost);
  const current = currentMarkdown(row.markdown_bps);
  const options = markdownOptions(suggested, current);
  const item = variantLabel(row);
  const choose = async (p: number) => {
    setBusy(true);
    setError('');
    try {
      await api.put(`/api/batches/${row.batch_id}/markdown`, { bps: p * 100 });
      await markProductsStale(qc);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="row row--nowrap">
      <select
        className="input input--medium"
        aria-label={t('stock.markdownFor', { item })}
        value={current}
        disabled={busy || row.days_left < 0}
        onChange={(e) => void choose(Number(e.target.value))}
      >
        {options.map((p) => (
          <option key={p} value={p}>
            {p === 0 ? t('stock.noMarkdown') : `${p}%${p === suggested ? ' ' + t('stock.suggested') : ''}`}
          </option>
        ))}
      </select>
      {current > 0 && <Badge tone="brand">{t('stock.clearance')}</Badge>}
      {error && <small className="field__error">{error}</small>}
    </div>
  );
}

function ProductsTab({ filter }: { filter: 'low_stock' | 'needs_count' }) {
  const api = useApi();
  const list = useQuery({
    queryKey: ['products', 'stock-tab', filter],
    queryFn: () => api.get<{ items: VariantRow[] }>(`/api/products?filter=${filter}&per_page=500`),
  });
  const rows = list.data?.items ?? [];
  const low = filter === 'low_stock';
  return (
    <section className="stack">
      {low ? (
        <div>
          <Link className="btn btn--primary" to="/purchases/reorder">
            {t('stock.reorder')}
          </Link>
        </div>
      ) : (
        <p className="muted">{t('stock.needsHint')}</p>
      )}
      <QueryState query={list} />
      {list.data && rows.length === 0 && <EmptyState icon="check" text={low ? t('stock.lowEmpty') : t('stock.needsEmpty')} />}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('stock.col.item')}</th>
                <th className="cell-num">{t('stock.col.onHand')}</th>
                <th className="cell-num">{t('stock.col.min')}</th>
                <th className="cell-num">{t('stock.col.short')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.variant_id}>
                  <td>
                    <Link to={`/stock/variant/${r.variant_id}`}>{variantLabel(r)}</Link>
                    {r.brand_name && <div className="cell-sub muted">{r.brand_name}</div>}
                  </td>
                  <td className="cell-num">
                    <Badge tone={r.on_hand <= 0 ? 'danger' : 'warning'}>
                      <Num>{formatCount(r.on_hand)}</Num>
                    </Badge>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(r.min_stock)}</Num>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(shortBy(r.on_hand, r.min_stock))}</Num>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function CountsTab() {
  const api = useApi();
  const qc = useQueryClient();
  const counts = useQuery({ queryKey: ['stock-counts', 'list'], queryFn: () => api.get<CountSummary[]>('/api/stock-counts') });
  const categories = useQuery({ queryKey: CATEGORIES, queryFn: () => api.get<CatalogEntry[]>('/api/categories') });
  const [category, setCategory] = useState<number | null>(null);
  const start = useSubmit();
  const list = counts.data ?? [];
  const open = list.find((c) => c.status === 'open');
  return (
    <section className="stack">
      <p className="muted">{t('stock.countsIntro')}</p>
      <QueryState query={counts} />
      {counts.data && open && (
        <Banner tone="warning">
          <div className="row row--between">
            <span>{t('stock.openCount', { id: open.id })}</span>
            <Link className="btn btn--primary btn--small" to={`/stock/counts/${open.id}`}>
              {t('stock.continueCount')}
            </Link>
          </div>
        </Banner>
      )}
      {counts.data && !open && (
        <form
          ref={start.formRef}
          className="toolbar"
          onSubmit={start.onSubmit(async () => {
            const made = await api.post<{ id: number }>('/api/stock-counts', { category_id: category });
            await markProductsStale(qc);
            navigate(`/stock/counts/${made.id}`);
          })}
        >
          <Field name="category_id" label={t('stock.countCategory')}>
            <IdSelect entries={categories.data ?? []} value={category} emptyLabel={t('stock.allItems')} onChange={setCategory} />
          </Field>
          <button type="submit" className="btn btn--primary" disabled={start.busy}>
            {t('stock.startCount')}
          </button>
        </form>
      )}
      {start.error !== null && <FormBanner message={message(start.error)} />}
      <h2>{t('stock.pastCounts')}</h2>
      {counts.data && list.length === 0 && <EmptyState text={t('stock.countsEmpty')} />}
      {list.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('stock.col.number')}</th>
                <th>{t('stock.col.category')}</th>
                <th>{t('stock.col.status')}</th>
                <th className="cell-num">{t('stock.col.counted')}</th>
                <th>{t('stock.col.who')}</th>
                <th>{t('stock.col.when')}</th>
              </tr>
            </thead>
            <tbody>
              {list.map((c) => (
                <tr key={c.id}>
                  <td>
                    <Link to={`/stock/counts/${c.id}`}>
                      <Num>#{c.id}</Num>
                    </Link>
                  </td>
                  <td>{c.category_name ?? t('stock.allItems')}</td>
                  <td>
                    <Badge tone={COUNT_TONE[c.status] ?? 'neutral'}>{t(`stock.count.${c.status}`)}</Badge>
                  </td>
                  <td className="cell-num">
                    <Num>
                      {c.lines_counted} / {c.lines_total}
                    </Num>
                  </td>
                  <td>{c.created_by}</td>
                  <td>
                    <When time={c.created_at} short />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

interface ReturnedQuery {
  data: ReturnedItem[] | undefined;
  isError: boolean;
  isPending: boolean;
  error: unknown;
  refetch: () => unknown;
}

function ReturnedTab({ me, list }: { me: Me | undefined; list: ReturnedQuery }) {
  const api = useApi();
  const qc = useQueryClient();
  const seesCosts = hasPermission(me, 'view_reports');
  const mayDecide = hasPermission(me, 'adjust_stock');
  const mayReturn = hasPermission(me, 'manage_purchases');
  const [busy, setBusy] = useState<number | null>(null);
  const [error, setError] = useState('');
  const decide = async (id: number, decision: 'restock' | 'dispose') => {
    setBusy(id);
    setError('');
    try {
      await api.post(`/api/returned-items/${id}/decide`, { decision, note: '' });
      await markProductsStale(qc);
      await qc.invalidateQueries({ queryKey: ['stock-returned'] });
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(null);
    }
  };
  const rows = list.data ?? [];
  return (
    <section className="stack">
      <p className="muted">{t('stock.returnedHint')}</p>
      <FormBanner message={error} />
      <QueryState query={list} />
      {list.data && rows.length === 0 && <EmptyState icon="check" text={t('stock.returnedEmpty')} />}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('stock.col.item')}</th>
                <th className="cell-num">{t('stock.col.qty')}</th>
                <th>{t('stock.col.reason')}</th>
                <th>{t('stock.col.fromReturn')}</th>
                {seesCosts && <th className="cell-num">{t('stock.col.cost')}</th>}
                {(mayDecide || mayReturn) && <th>{t('stock.col.actions')}</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id}>
                  <td>
                    {r.description}
                    <div className="cell-sub muted">
                      <Num>{r.item_code}</Num>
                    </div>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(r.qty)}</Num>
                  </td>
                  <td>
                    <Badge tone="warning">{r.reason === 'expired_batch' || r.reason === 'no_batch' ? t(`stock.reason.${r.reason}`) : r.reason}</Badge>
                    {r.batch_expiry && (
                      <>
                        {' '}
                        <Num>{formatDate(r.batch_expiry)}</Num>
                      </>
                    )}
                  </td>
                  <td>
                    <Num>{r.return_number}</Num>
                  </td>
                  {seesCosts && (
                    <td className="cell-num">
                      <Money piasters={r.unit_cost * r.qty} />
                    </td>
                  )}
                  {(mayDecide || mayReturn) && (
                    <td>
                      <div className="row">
                        {mayDecide && (
                          <>
                            <button type="button" className="btn btn--secondary btn--small" disabled={busy !== null} onClick={() => void decide(r.id, 'restock')}>
                              {t('stock.restock')}
                            </button>
                            <button type="button" className="btn btn--danger btn--small" disabled={busy !== null} onClick={() => void decide(r.id, 'dispose')}>
                              {t('stock.dispose')}
                            </button>
                          </>
                        )}
                        {mayReturn && <Link to={`/purchases/returns/new?item=${r.id}`}>{t('stock.toSupplier')}</Link>}
                      </div>
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function StockSettingsScreen() {
  const api = useApi();
  const me = useMe().data;
  const mayEdit = hasPermission(me, 'manage_settings');
  const stored = useQuery({ queryKey: ['settings', 'stock'], queryFn: () => api.get<{ expiry_alert_days: number[] }>('/api/settings/stock') });
  const [inputs, setInputs] = useState<string[] | null>(null);
  const [saved, setSaved] = useState(false);
  const save = useSubmit();
  useEffect(() => {
    if (stored.data && inputs === null) setInputs(windowInputs(stored.data.expiry_alert_days));
  }, [stored.data, inputs]);
  return (
    <>
      <PageHeader title={t('stockSettings.title')} helpId="settings" />
      <div className="page-body stack">
        <QueryState query={stored} />
        {inputs && (
          <form
            ref={save.formRef}
            className="card form stack"
            onSubmit={save.onSubmit(async () => {
              setSaved(false);
              const r = await api.put<{ expiry_alert_days: number[] }>('/api/settings/stock', { expiry_alert_days: inputs });
              setInputs(windowInputs(r.expiry_alert_days));
              setSaved(true);
            })}
          >
            <h2>{t('stockSettings.card')}</h2>
            <p className="muted">{t('stockSettings.hint')}</p>
            {saved && <Banner tone="success" icon="check">{t('stockSettings.saved')}</Banner>}
            <FormBanner message={save.errorFor('expiry_alert_days') ?? save.formMessage} />
            <div className="form-grid">
              {inputs.map((v, i) => (
                <Field key={i} name={`expiry_alert_days.${i}`} label={t('stockSettings.window', { i: i + 1 })} error={save.errorFor(`expiry_alert_days.${i}`)}>
                  <input
                    className="input input--ltr"
                    dir="ltr"
                    inputMode="numeric"
                    value={v}
                    disabled={!mayEdit}
                    onChange={(e) => {
                      setSaved(false);
                      setInputs(inputs.map((x, j) => (j === i ? e.target.value : x)));
                    }}
                  />
                </Field>
              ))}
            </div>
            {mayEdit && (
              <div className="form__actions">
                <button type="submit" className="btn btn--primary" disabled={save.busy}>
                  {save.busy ? t('common.saving') : t('stockSettings.save')}
                </button>
              </div>
            )}
          </form>
        )}
      </div>
    </>
  );
}

registerScreen('/stock', StockScreen);
registerScreen('/stock/settings', StockSettingsScreen);
