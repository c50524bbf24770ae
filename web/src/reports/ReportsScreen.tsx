// The shop's reports: sales and profit, groups, best sellers, stock and
// debts. The server computes every figure; the page picks the period, lays
// the answers out and exports each report to Excel or to PDF.
import { useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { FileName, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { hasPermission, useMe, useShop } from '../api/query';
import { t, type TextKey } from '../i18n';
import { Link, setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { methodWord } from '../shifts/summary';
import { Tabs } from '../ui/form';
import { formatDate, formatDateTime, formatMoney, formatMoneyWithCurrency, todayCairo, formatCount } from '../ui/format';
import { Banner, ChoiceChips, EmptyState, ErrorBanner, LoadingLine, Mixed, Money, MoneyCell, Num, NumCell, PageHeader, Stat } from '../ui/page';
import { SettingsCard } from '../ui/settings';
import { exportReportPdf, type ReportTable } from './reportPdf';
import {
  PRESETS,
  chooseDate,
  choosePreset,
  excelFallback,
  exportPath,
  firstRows,
  pdfName,
  percent,
  periodParams,
  readTab,
  reportPath,
  startPeriod,
  tablePath,
  type Basis,
  type Params,
  type ReportPeriod,
  type Tab,
} from './reportLogic';

interface SalesTotals {
  sales_count: number;
  net_sales: number;
  gross_profit: number;
  margin_bps: number | null;
  cost: number;
  returns_total: number;
  returns_count: number;
  discount_total: number;
}
interface SalesReport {
  totals: SalesTotals;
  expenses: number;
  payroll: number;
  fixed_assets: number;
  net_profit: number;
  unconfirmed: CostWarning;
  days: { date: string; totals: { sales_count: number; sales_total: number; returns_total: number; net_sales: number; cost: number; gross_profit: number; margin_bps: number | null } }[];
  by_method: { method: string; received: number; refunded: number }[];
  credit_sales: number;
  by_cashier: { name: string; sales_count: number; net_sales: number; gross_profit: number }[];
}
interface CostWarning {
  lines: number;
  qty: number;
  net_sales: number;
}
interface GroupRow {
  id: number | null;
  name: string | null;
  qty: number;
  net_sales: number;
  cost: number;
  gross_profit: number;
  margin_bps: number | null;
}
interface Valuation {
  value: number;
  qty: number;
  retail_value: number;
  negative_items: number;
  negative_qty: number;
  by_category: { id: number | null; name: string | null; qty: number; value: number; retail_value: number }[];
}
interface DeadStock {
  qty: number;
  value: number;
  rows: { variant_id: number; name: string; sku: string | null; on_hand: number; value: number; last_sold_at: string | null; days_idle: number }[];
}
interface Expiring {
  rows: unknown[];
  expired_qty: number;
  expired_value: number;
  expiring_qty: number;
  expiring_value: number;
}
interface Party {
  id: number;
  name: string;
  phone: string;
  balance: number;
}
interface Debts {
  customers_count: number;
  customers_total: number;
  aging: { current: number; days_31_60: number; over_60: number };
  customers: Party[];
  suppliers_count: number;
  suppliers_total: number;
  suppliers: Party[];
}

const TAB_LABEL: Record<Tab, TextKey> = {
  sales: 'reports.tab.sales',
  groups: 'reports.tab.groups',
  items: 'reports.tab.items',
  stock: 'reports.tab.stock',
  debts: 'reports.tab.debts',
};

export function ReportsScreen() {
  const me = useMe();
  const loc = useLocation();
  const [period, setPeriod] = useState<ReportPeriod>(() => startPeriod(todayCairo()));
  const tab = readTab(loc.search);
  if (me.data && !hasPermission(me.data, 'view_reports')) {
    return (
      <>
        <PageHeader title={t('reports.title')} helpId="reports" />
        <div className="page-body">
          <Banner tone="warning">{t('reports.ownerOnly')}</Banner>
        </div>
      </>
    );
  }
  return (
    <>
      <PageHeader title={t('reports.title')} helpId="reports" />
      <div className="page-body stack reports">
        <Tabs
          label={t('reports.title')}
          tabs={(Object.keys(TAB_LABEL) as Tab[]).map((id) => ({ id, label: t(TAB_LABEL[id]) }))}
          value={tab}
          onChange={(id) => setQueryParam(loc, 'tab', id === 'sales' ? null : id)}
        />
        {(tab === 'sales' || tab === 'groups' || tab === 'items') && <ReportPeriodPicker value={period} onChange={setPeriod} />}
        {tab === 'sales' && <SalesTab period={period} />}
        {tab === 'groups' && <GroupsTab period={period} />}
        {tab === 'items' && <ItemsTab period={period} />}
        {tab === 'stock' && <StockTab />}
        {tab === 'debts' && <DebtsTab />}
      </div>
    </>
  );
}

export function ReportPeriodPicker({ value, onChange }: { value: ReportPeriod; onChange: (p: ReportPeriod) => void }) {
  const today = todayCairo();
  return (
    <section className="card stack report-period" aria-label={t('reports.period')}>
      <ChoiceChips label={t('reports.period')} options={PRESETS} value={value.preset} onChange={(p) => onChange(choosePreset(value, p, today))} word={(p) => t(`reports.preset.${p}`)} />
      {value.preset === 'custom' && (
        <div className="toolbar">
          <div className="field">
            <label htmlFor="report-from">{t('period.from')}</label>
            <input id="report-from" className="input" type="date" value={value.from} onChange={(e) => onChange(chooseDate(value, 'from', e.target.value))} />
          </div>
          <div className="field">
            <label htmlFor="report-to">{t('period.to')}</label>
            <input id="report-to" className="input" type="date" value={value.to} onChange={(e) => onChange(chooseDate(value, 'to', e.target.value))} />
          </div>
        </div>
      )}
      <div className="field">
        <span id="report-basis">{t('reports.basis')}</span>
        <div className="segmented" role="group" aria-labelledby="report-basis">
          {(['business_day', 'calendar'] as Basis[]).map((b) => (
            <button key={b} type="button" aria-pressed={value.basis === b} onClick={() => onChange({ ...value, basis: b })}>
              {t(`reports.basis.${b}`)}
            </button>
          ))}
        </div>
        <small className="field__hint">{t('reports.basisHint')}</small>
      </div>
    </section>
  );
}

export function ReportExportButtons({ kind, params, stem }: { kind: string; params: Params; stem: string }) {
  const api = useApi();
  const shop = useShop().data;
  const [running, setRunning] = useState<'excel' | 'pdf' | null>(null);
  const [said, setSaid] = useState<{ ok: boolean; text: ReactNode } | null>(null);
  const excel = async () => {
    setRunning('excel');
    setSaid(null);
    try {
      const name = await api.download(exportPath(kind, params), excelFallback(kind));
      setSaid({ ok: true, text: tx('reports.saved', { name: <FileName name={name} /> }) });
    } catch (e) {
      setSaid({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setRunning(null);
    }
  };
  const pdf = async () => {
    setRunning('pdf');
    setSaid(null);
    try {
      const table = await api.get<ReportTable>(tablePath(kind, params));
      const name = pdfName(stem, todayCairo());
      await exportReportPdf(table, shop?.name?.trim() || t('app.name'), formatDateTime(new Date().toISOString()), name);
      setSaid({ ok: true, text: tx('reports.saved', { name: <FileName name={name} /> }) });
    } catch {
      setSaid({ ok: false, text: t('reports.pdfFailed') });
    } finally {
      setRunning(null);
    }
  };
  return (
    <div className="row report-export">
      <button type="button" className="btn btn--secondary btn--small" disabled={running !== null} onClick={() => void excel()}>
        {running === 'excel' ? t('reports.preparing') : t('reports.excel')}
      </button>
      <button type="button" className="btn btn--secondary btn--small" disabled={running !== null} onClick={() => void pdf()}>
        {running === 'pdf' ? t('reports.preparing') : t('reports.pdf')}
      </button>
      {said && (
        <small className={said.ok ? 'text-success' : 'field__error'}>
          {typeof said.text === 'string' ? <Mixed text={said.text} /> : said.text}
        </small>
      )}
    </div>
  );
}

function CostWarningBanner({ w }: { w: CostWarning | undefined }) {
  if (!w || w.lines <= 0) return null;
  return (
    <Banner tone="warning">
      {t('reports.costWarning', { qty: w.qty, amount: formatMoneyWithCurrency(w.net_sales) })}{' '}
      <Link to="/products?filter=cost_missing">{t('reports.fixCosts')}</Link>
      {' · '}
      <Link to="/purchases?tab=receipts">{t('reports.completeReceipts')}</Link>
    </Banner>
  );
}

function useCostWarning(period: ReportPeriod) {
  const api = useApi();
  return useQuery({
    queryKey: ['reports', 'cost-warning', period.from, period.to, period.basis],
    queryFn: () => api.get<CostWarning>(reportPath('/api/reports/cost-warning', periodParams(period))),
  });
}

function Loading({ q, children }: { q: { isError: boolean; error: unknown; data: unknown; refetch: () => unknown }; children: ReactNode }) {
  if (q.isError) return <ErrorBanner error={q.error} onRetry={() => void q.refetch()} />;
  if (q.data === undefined) return <LoadingLine />;
  return <>{children}</>;
}

function ReturnsNote() {
  return <p className="muted">{t('reports.returnsNote')}</p>;
}

function SalesTab({ period }: { period: ReportPeriod }) {
  const api = useApi();
  const params = periodParams(period);
  const q = useQuery({ queryKey: ['reports', 'sales', params.from, params.to, params.basis], queryFn: () => api.get<SalesReport>(reportPath('/api/reports/sales', params)) });
  const r = q.data;
  return (
    <Loading q={q}>
      {r && (
        <>
          <ReportExportButtons kind="sales" params={params} stem="sales" />
          <CostWarningBanner w={r.unconfirmed} />
          <div className="stats">
            <Stat label={t('reports.netProfit')} value={<Money piasters={r.net_profit} currency />} sub={t('reports.netProfitSub')} tone={r.net_profit < 0 ? 'danger' : undefined} />
            <Stat label={t('reports.netSales')} value={<Money piasters={r.totals.net_sales} currency />} sub={t('reports.count', { n: r.totals.sales_count })} />
            <Stat
              label={t('reports.grossProfit')}
              value={<Money piasters={r.totals.gross_profit} currency />}
              sub={r.totals.margin_bps !== null ? t('reports.margin', { margin: percent(r.totals.margin_bps) }) : undefined}
              tone={r.totals.gross_profit < 0 ? 'danger' : undefined}
            />
            <Stat label={t('reports.cost')} value={<Money piasters={r.totals.cost} currency />} />
            <Stat label={t('reports.returns')} value={<Money piasters={r.totals.returns_total} currency />} sub={t('reports.returnsCount', { n: r.totals.returns_count })} tone={r.totals.returns_count > 0 ? 'warning' : undefined} />
            <Stat label={t('reports.discounts')} value={<Money piasters={r.totals.discount_total} currency />} />
            <Stat label={t('reports.expenses')} value={<Money piasters={r.expenses} currency />} />
            {r.payroll !== 0 && <Stat label={t('reports.payroll')} value={<Money piasters={r.payroll} currency />} />}
            {r.fixed_assets !== 0 && <Stat label={t('reports.depreciation')} value={<Money piasters={r.fixed_assets} currency />} />}
          </div>
          <p className="muted">
            {t('reports.returnsNote')} {t('reports.costNote')}
          </p>
          {r.days.length === 0 ? (
            <EmptyState icon="chart" title={t('reports.noSales')} />
          ) : (
            <>
              <SettingsCard id="report-days" title={t('reports.byDay')}>
                <div className="table-wrap">
                  <table className="table">
                    <FigureHead first={t('reports.col.day')} figures={[t('reports.col.invoices'), t('reports.col.sales'), t('reports.col.returns'), t('reports.col.net'), t('reports.col.cost'), t('reports.col.profit'), t('reports.col.margin')]} />
                    <tbody>
                      {r.days.map((d) => (
                        <tr key={d.date}>
                          <td>
                            <Num>{formatDate(d.date)}</Num>
                          </td>
                          <NumCell>{formatCount(d.totals.sales_count)}</NumCell>
                          <MoneyCell piasters={d.totals.sales_total} />
                          <MoneyCell piasters={d.totals.returns_total} />
                          <MoneyCell piasters={d.totals.net_sales} />
                          <MoneyCell piasters={d.totals.cost} />
                          <MoneyCell piasters={d.totals.gross_profit} />
                          <NumCell>{percent(d.totals.margin_bps)}</NumCell>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              </SettingsCard>
              <div className="cols">
                <SettingsCard id="report-methods" title={t('reports.methods')}>
                  <div className="table-wrap">
                    <table className="table">
                      <FigureHead first={t('reports.col.method')} figures={[t('reports.col.received'), t('reports.col.refunded')]} />
                      <tbody>
                        {r.by_method.map((m) => (
                          <tr key={m.method}>
                            <td>{methodWord(m.method)}</td>
                            <MoneyCell piasters={m.received} />
                            <MoneyCell piasters={m.refunded} />
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                  {r.credit_sales > 0 && <p>{t('reports.creditSales', { amount: formatMoneyWithCurrency(r.credit_sales) })}</p>}
                </SettingsCard>
                <SettingsCard id="report-cashiers" title={t('reports.cashiers')} actions={<ReportExportButtons kind="cashiers" params={params} stem="cashiers" />}>
                  <div className="table-wrap">
                    <table className="table">
                      <FigureHead first={t('reports.col.name')} figures={[t('reports.col.invoices'), t('reports.col.net'), t('reports.col.profit')]} />
                      <tbody>
                        {r.by_cashier.map((c) => (
                          <tr key={c.name}>
                            <td>{c.name}</td>
                            <NumCell>{formatCount(c.sales_count)}</NumCell>
                            <MoneyCell piasters={c.net_sales} />
                            <MoneyCell piasters={c.gross_profit} />
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                </SettingsCard>
              </div>
            </>
          )}
        </>
      )}
    </Loading>
  );
}

// The head of a report table: the name column, then the figure columns.
function FigureHead({ first, figures }: { first: string; figures: string[] }) {
  return (
    <thead>
      <tr>
        <th>{first}</th>
        {figures.map((f) => (
          <th key={f} className="cell-num">
            {f}
          </th>
        ))}
      </tr>
    </thead>
  );
}

function GroupTable({ rows, first, missing }: { rows: GroupRow[]; first: string; missing: string }) {
  if (rows.length === 0) return <EmptyState icon="chart" title={t('reports.noSales')} />;
  return (
    <div className="table-wrap">
      <table className="table">
        <FigureHead first={first} figures={[t('reports.col.qty'), t('reports.col.net'), t('reports.col.cost'), t('reports.col.profit'), t('reports.col.margin')]} />
        <tbody>
          {rows.map((g, i) => (
            <tr key={`${g.id ?? 'none'}-${i}`}>
              <td>{g.name?.trim() || missing}</td>
              <NumCell>{formatCount(g.qty)}</NumCell>
              <MoneyCell piasters={g.net_sales} />
              <MoneyCell piasters={g.cost} />
              <MoneyCell piasters={g.gross_profit} />
              <NumCell>{percent(g.margin_bps)}</NumCell>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Chips<T extends string>({ label, options, value, onChange }: { label: string; options: [T, string][]; value: T; onChange: (v: T) => void }) {
  const words = new Map(options);
  return (
    <div className="row">
      <span className="muted">{label}</span>
      <ChoiceChips label={label} options={options.map(([v]) => v)} value={value} onChange={onChange} word={(v) => words.get(v) ?? ''} />
    </div>
  );
}

function GroupsTab({ period }: { period: ReportPeriod }) {
  const api = useApi();
  const [by, setBy] = useState<'category' | 'brand'>('category');
  const params = periodParams(period);
  const q = useQuery({
    queryKey: ['reports', 'grouped', by, params.from, params.to, params.basis],
    queryFn: () => api.get<GroupRow[]>(reportPath('/api/reports/grouped', { ...params, by, sort: 'revenue' })),
  });
  const warning = useCostWarning(period);
  return (
    <>
      <Chips label={t('reports.showBy')} options={[['category', t('reports.byCategory')], ['brand', t('reports.byBrand')]]} value={by} onChange={setBy} />
      <ReportExportButtons kind={by === 'category' ? 'categories' : 'brands'} params={params} stem={by} />
      <ReturnsNote />
      <CostWarningBanner w={warning.data} />
      <Loading q={q}>
        {q.data && (
          <GroupTable
            rows={q.data}
            first={by === 'category' ? t('reports.byCategory') : t('reports.byBrand')}
            missing={by === 'category' ? t('reports.noCategory') : t('reports.noBrand')}
          />
        )}
      </Loading>
    </>
  );
}

function ItemsTab({ period }: { period: ReportPeriod }) {
  const api = useApi();
  const [sort, setSort] = useState<'qty' | 'revenue' | 'profit'>('qty');
  const params = periodParams(period);
  const q = useQuery({
    queryKey: ['reports', 'items', sort, params.from, params.to, params.basis],
    queryFn: () => api.get<GroupRow[]>(reportPath('/api/reports/grouped', { ...params, by: 'item', sort, limit: 100 })),
  });
  const warning = useCostWarning(period);
  return (
    <>
      <Chips
        label={t('reports.sortBy')}
        options={[
          ['qty', t('reports.col.qty')],
          ['revenue', t('reports.col.sales')],
          ['profit', t('reports.col.profit')],
        ]}
        value={sort}
        onChange={setSort}
      />
      <ReportExportButtons kind="items" params={{ ...params, sort, limit: 100 }} stem="best-sellers" />
      <CostWarningBanner w={warning.data} />
      <Loading q={q}>{q.data && <GroupTable rows={firstRows(q.data, 100)} first={t('reports.col.item')} missing="—" />}</Loading>
    </>
  );
}

function StockTab() {
  const api = useApi();
  const [deadDays, setDeadDays] = useState<'60' | '90' | '180'>('90');
  const [expDays, setExpDays] = useState<'30' | '60' | '90'>('90');
  const valuation = useQuery({ queryKey: ['reports', 'valuation'], queryFn: () => api.get<Valuation>('/api/reports/valuation') });
  const dead = useQuery({ queryKey: ['reports', 'dead', deadDays], queryFn: () => api.get<DeadStock>(reportPath('/api/reports/dead-stock', { days: deadDays, limit: 200 })) });
  const expiring = useQuery({ queryKey: ['reports', 'expiring', expDays], queryFn: () => api.get<Expiring>(reportPath('/api/reports/expiring', { days: expDays })) });
  const v = valuation.data;
  const d = dead.data;
  const e = expiring.data;
  return (
    <>
      <SettingsCard id="report-valuation" title={t('reports.stockValue')} actions={<ReportExportButtons kind="valuation" params={{}} stem="stock-value" />}>
        <Loading q={valuation}>
          {v && (
            <div className="stack">
              <div className="stats">
                <Stat label={t('reports.stockValue')} value={<Money piasters={v.value} currency />} sub={t('reports.pieces', { n: v.qty })} />
                <Stat label={t('reports.retailValue')} value={<Money piasters={v.retail_value} currency />} />
              </div>
              {v.negative_items > 0 && <Banner tone="warning">{t('reports.negative', { n: v.negative_items, qty: v.negative_qty })}</Banner>}
              <div className="table-wrap">
                <table className="table">
                  <FigureHead first={t('reports.byCategory')} figures={[t('reports.col.qty'), t('reports.col.atCost'), t('reports.col.atPrice')]} />
                  <tbody>
                    {v.by_category.map((c, i) => (
                      <tr key={`${c.id ?? 'none'}-${i}`}>
                        <td>{c.name?.trim() || t('reports.noCategory')}</td>
                        <NumCell>{formatCount(c.qty)}</NumCell>
                        <MoneyCell piasters={c.value} />
                        <MoneyCell piasters={c.retail_value} />
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </div>
          )}
        </Loading>
      </SettingsCard>
      <SettingsCard id="report-dead" title={t('reports.dead')} description={t('reports.deadText')} actions={<ReportExportButtons kind="dead_stock" params={{ days: deadDays }} stem="dead-stock" />}>
        <div className="stack">
          <Chips label={t('reports.dead')} options={(['60', '90', '180'] as const).map((n) => [n, t('reports.deadDays', { n })])} value={deadDays} onChange={setDeadDays} />
          <Loading q={dead}>
            {d &&
              (d.rows.length === 0 ? (
                <p className="muted">{t('reports.noDead')}</p>
              ) : (
                <>
                  <p>
                    <strong>{t('reports.deadSum', { qty: d.qty, value: formatMoney(d.value) })}</strong>
                  </p>
                  <div className="table-wrap">
                    <table className="table">
                      <thead>
                        <tr>
                          <th>{t('reports.col.item')}</th>
                          <th>{t('reports.col.sku')}</th>
                          <th className="cell-num">{t('reports.col.qty')}</th>
                          <th className="cell-num">{t('reports.col.atCost')}</th>
                          <th>{t('reports.col.lastSold')}</th>
                          <th className="cell-num">{t('reports.col.idle')}</th>
                        </tr>
                      </thead>
                      <tbody>
                        {firstRows(d.rows, 200).map((r) => (
                          <tr key={r.variant_id}>
                            <td>{r.name}</td>
                            <td>
                              <Num>{r.sku ?? ''}</Num>
                            </td>
                            <NumCell>{formatCount(r.on_hand)}</NumCell>
                            <MoneyCell piasters={r.value} />
                            <td>{r.last_sold_at ? <Num>{formatDate(r.last_sold_at)}</Num> : t('reports.neverSold')}</td>
                            <NumCell>{formatCount(r.days_idle)}</NumCell>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                </>
              ))}
          </Loading>
        </div>
      </SettingsCard>
      <SettingsCard id="report-expiry" title={t('reports.expiry')} actions={<ReportExportButtons kind="expiring" params={{ days: expDays }} stem="expiring" />}>
        <div className="stack">
          <Chips label={t('reports.expiry')} options={(['30', '60', '90'] as const).map((n) => [n, t('reports.within', { n })])} value={expDays} onChange={setExpDays} />
          <Loading q={expiring}>
            {e &&
              (e.rows.length === 0 ? (
                <p className="muted">{t('reports.noExpiry')}</p>
              ) : (
                <div className="stats">
                  <Stat label={t('reports.expired')} value={<Money piasters={e.expired_value} currency />} sub={t('reports.qty', { n: e.expired_qty })} tone="danger" />
                  <Stat label={t('reports.expiringSoon')} value={<Money piasters={e.expiring_value} currency />} sub={t('reports.qty', { n: e.expiring_qty })} tone="warning" />
                </div>
              ))}
          </Loading>
        </div>
      </SettingsCard>
    </>
  );
}

function PartyTable({ rows }: { rows: Party[] }) {
  if (rows.length === 0) return <p className="muted">{t('reports.noDebts')}</p>;
  return (
    <div className="table-wrap">
      <table className="table">
        <thead>
          <tr>
            <th>{t('reports.col.name')}</th>
            <th>{t('reports.col.phone')}</th>
            <th className="cell-num">{t('reports.col.amount')}</th>
          </tr>
        </thead>
        <tbody>
          {firstRows(rows, 100).map((p) => (
            <tr key={p.id}>
              <td>{p.name}</td>
              <td>
                <Num>{p.phone}</Num>
              </td>
              <MoneyCell piasters={p.balance} />
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function DebtsTab() {
  const api = useApi();
  const q = useQuery({ queryKey: ['reports', 'debts'], queryFn: () => api.get<Debts>('/api/reports/debts') });
  const d = q.data;
  return (
    <Loading q={q}>
      {d && (
        <div className="cols">
          <SettingsCard id="report-customer-debts" title={t('reports.customerDebts')} actions={<ReportExportButtons kind="customer_debts" params={{}} stem="customer-debts" />}>
            <div className="stack">
              <div className="stats">
                <Stat label={t('reports.customerDebts')} value={<Money piasters={d.customers_total} currency />} sub={t('reports.customersCount', { n: d.customers_count })} />
                <Stat label={t('aging.old')} value={<Money piasters={d.aging.over_60} currency />} tone={d.aging.over_60 > 0 ? 'danger' : undefined} />
                <Stat label={t('reports.mid')} value={<Money piasters={d.aging.days_31_60} currency />} />
                <Stat label={t('reports.recent')} value={<Money piasters={d.aging.current} currency />} />
              </div>
              <PartyTable rows={d.customers} />
            </div>
          </SettingsCard>
          <SettingsCard id="report-supplier-debts" title={t('reports.supplierDebts')} actions={<ReportExportButtons kind="supplier_debts" params={{}} stem="supplier-debts" />}>
            <div className="stack">
              <div className="stats">
                <Stat label={t('reports.supplierDebts')} value={<Money piasters={d.suppliers_total} currency />} sub={t('reports.suppliersCount', { n: d.suppliers_count })} />
              </div>
              <PartyTable rows={d.suppliers} />
            </div>
          </SettingsCard>
        </div>
      )}
    </Loading>
  );
}

registerScreen('/reports', ReportsScreen);
