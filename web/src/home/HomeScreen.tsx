// The home screen every user lands on: the welcome card with quick actions,
// the owner's summary (read again every minute) or what needs attention, the
// status line; on the main device the owner also gets the set-up card and
// the home tour, and is sent to the wizard while the server asks for it.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useShop, type Me } from '../api/query';
import { ExpenseDialog } from '../expenses/ExpenseDialog';
import { t, type TextKey } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { isOwner, onMainDevice } from '../settings/tabs';
import { SetupCard, useWizard } from '../setup/Wizard';
import { GuidedTour, type TourStep } from '../ui/GuidedTour';
import { formatClock, formatDate, formatMoneyWithCurrency, formatCount } from '../ui/format';
import { Icon } from '../ui/icons';
import { Badge, Banner, EmptyState, ErrorBanner, Money, Ltr, Num, PageHeader } from '../ui/page';
import { SettingsCard } from '../ui/settings';
import { backupRow, invoiceCountWords, marginText, stockRows, type AttentionRow, type BackupHealth, type StockAlerts } from './homeLogic';
import { tx } from '../ui/isolate';

const HOME_TOUR: TourStep[] = (['today', 'alerts', 'nav', 'help'] as const).map((k) => ({
  target: k,
  title: t(`home.tour.${k}` as TextKey),
  body: t(`home.tour.${k}Text` as TextKey),
}));

type Period = 'today' | 'week' | 'month';

interface Dashboard {
  period_from: string;
  period_to: string;
  period_totals: { net_sales: number; sales_count: number; cost: number; gross_profit: number; margin_bps: number | null };
  period_expenses: number;
  period_net_profit: number;
  today_unconfirmed: { lines: number; qty: number };
  open_invoices: number;
  held_invoices: number;
  new_customers_today: number;
  pending_receipts: number;
  low_stock: number;
  price_reviews: number;
  cost_missing_items: number;
  treasury: number;
  expected_cash: number;
  open_drawers: unknown[];
  stock_value: number;
  customers_owe: number;
  customers_owing: number;
  suppliers_owed: number;
  expiring_days: number;
  expiring_value: number;
  expired_value: number;
  backup: BackupHealth;
}

interface SystemStatus {
  app_version: string;
  schema_version: number;
  latest_schema_version: number;
}

const QUICK: { label: TextKey; tip: TextKey; to?: string; needs?: string; primary?: boolean; expense?: boolean }[] = [
  { label: 'home.q.sale', tip: 'home.q.saleTip', to: '/sell', primary: true },
  { label: 'home.q.receipt', tip: 'home.q.receiptTip', to: '/customers', needs: 'receive_customer_payments' },
  { label: 'home.q.payment', tip: 'home.q.paymentTip', to: '/purchases?tab=suppliers', needs: 'pay_suppliers' },
  { label: 'home.q.purchase', tip: 'home.q.purchaseTip', to: '/purchases/new', needs: 'manage_purchases' },
  { label: 'home.q.product', tip: 'home.q.productTip', to: '/products/new', needs: 'manage_products' },
  { label: 'home.q.customer', tip: 'home.q.customerTip', to: '/customers' },
  { label: 'home.q.expense', tip: 'home.q.expenseTip', expense: true },
  { label: 'home.q.close', tip: 'home.q.closeTip', to: '/sell/day' },
];

export function quickActions(me: Me | undefined) {
  return QUICK.filter((q) => !q.needs || hasPermission(me, q.needs));
}

function AttentionList({ rows, alerts }: { rows: AttentionRow[]; alerts: StockAlerts | undefined }) {
  const all = [...rows, ...(alerts ? stockRows(alerts) : [])];
  return (
    <SettingsCard id="attention" icon="alert" title={t('home.attention')}>
      <ul className="attention" data-tour="alerts">
        {all.map((r, i) => (
          <li key={i} className={`attention--${r.tone}`}>
            <Link to={r.to}>
              <Icon name={r.tone === 'success' ? 'check' : 'alert'} size={18} />
              <span className="attention__text">
                <strong>{r.label}</strong>
                {r.detail && <span className="muted">{r.detail}</span>}
              </span>
              {r.count !== undefined && <Badge tone={r.tone}>{formatCount(r.count)}</Badge>}
            </Link>
          </li>
        ))}
      </ul>
    </SettingsCard>
  );
}

function Counter({ label, value, to, warn }: { label: string; value: number; to: string; warn?: boolean }) {
  return (
    <Link to={to} className={`chain__step${warn && value > 0 ? ' chain__step--warning' : ''}`}>
      <span className="muted">{label}</span>
      <Num>{formatCount(value)}</Num>
    </Link>
  );
}

function OwnerSummary({ me, alerts }: { me: Me | undefined; alerts: StockAlerts | undefined }) {
  const api = useApi();
  const allowed = hasPermission(me, 'view_reports');
  const [period, setPeriod] = useState<Period>('today');
  const dash = useQuery({
    queryKey: ['dashboard', period],
    queryFn: () => api.get<Dashboard>(`/api/reports/dashboard?range=${period}`),
    enabled: allowed,
    refetchInterval: 60_000,
  });
  if (!allowed) return <AttentionList rows={[]} alerts={alerts} />;
  if (dash.isError)
    return (
      <>
        <ErrorBanner error={dash.error} onRetry={() => void dash.refetch()} />
        <AttentionList rows={[]} alerts={alerts} />
      </>
    );
  if (!dash.data) return null;
  const d = dash.data;
  const b = d.backup;
  const rows: AttentionRow[] = [backupRow(b)];
  if (d.pending_receipts > 0)
    rows.push({ tone: 'warning', label: t('home.receiptsWaiting'), detail: t('home.receiptsWaitingText'), count: d.pending_receipts, to: '/purchases?tab=receipts' });
  if (d.cost_missing_items > 0)
    rows.push({ tone: 'warning', label: t('home.costMissing'), detail: t('home.costMissingText'), count: d.cost_missing_items, to: '/products?filter=cost_missing' });
  if (d.price_reviews > 0)
    rows.push({ tone: 'warning', label: t('home.priceReview'), detail: t('home.priceReviewText'), count: d.price_reviews, to: '/products/prices/review' });
  const totals = d.period_totals;
  const margin = marginText(totals.margin_bps);
  const step = (label: string, value: number, to: string, extra?: string, cls = '') => (
    <Link to={to} className={`chain__step${cls}`}>
      <span className="muted">{label}</span>
      <span>
        <Money piasters={value} currency />
      </span>
      {extra && <small className="muted">{extra}</small>}
    </Link>
  );
  return (
    <>
      {b.cloud_delete_in_days !== null && b.cloud_delete_in_days <= 30 && (
        <Banner tone="danger">
          {t('home.cloudDeleting', { days: b.cloud_delete_in_days })} <Link to="/settings?tab=backup#cloud">{t('home.downloadLatest')}</Link>
        </Banner>
      )}
      {b.folder_unavailable && (
        <Banner tone="danger">
          {t('home.folderUnavailable')}
          <Ltr>{b.folder_unavailable}</Ltr> <Link to="/settings?tab=backup">{t('home.folderUnavailableText')}</Link>
        </Banner>
      )}
      <div data-tour="today">
        <SettingsCard
          id="summary"
          icon="chart"
          title={t('home.summary')}
          description={period === 'today' ? t('home.sinceDrawer') : t('home.range', { from: formatDate(d.period_from), to: formatDate(d.period_to) })}
          actions={<Link to="/reports">{t('home.allReports')}</Link>}
        >
          <div className="segmented" role="group" aria-label={t('home.period')}>
            {(['today', 'week', 'month'] as const).map((p) => (
              <button key={p} type="button" aria-pressed={period === p} onClick={() => setPeriod(p)}>
                {t(`home.period.${p}`)}
              </button>
            ))}
          </div>
          <div className="chain">
            {step(t('home.netSales'), totals.net_sales, '/reports?tab=sales', invoiceCountWords(totals.sales_count))}
            <span aria-hidden="true">−</span>
            {step(t('home.cost'), totals.cost, '/reports?tab=sales')}
            <span aria-hidden="true">=</span>
            {step(t('home.gross'), totals.gross_profit, '/reports?tab=sales', margin ?? undefined, ' chain__step--strong')}
            <span aria-hidden="true">−</span>
            {step(t('home.expenses'), d.period_expenses, '/expenses')}
            <span aria-hidden="true">=</span>
            {step(t('home.net'), d.period_net_profit, '/expenses', undefined, d.period_net_profit < 0 ? ' chain__step--danger' : ' chain__step--strong')}
          </div>
          {d.today_unconfirmed.lines > 0 && <p className="text-danger">{t('home.unconfirmed', { qty: d.today_unconfirmed.qty })}</p>}
        </SettingsCard>
      </div>
      <SettingsCard id="today" icon="cart" title={t('home.today')}>
        <div className="counters">
          <Counter label={t('home.openInvoices')} value={d.open_invoices} to="/sell" />
          <Counter label={t('home.heldInvoices')} value={d.held_invoices} to="/sell" />
          <Counter label={t('home.newCustomers')} value={d.new_customers_today} to="/customers" />
          <Counter label={t('home.pendingReceipts')} value={d.pending_receipts} to="/purchases?tab=receipts" warn />
          <Counter label={t('home.lowStock')} value={d.low_stock} to="/stock?tab=low" warn />
          <Counter label={t('home.priceReviews')} value={d.price_reviews} to="/products/prices/review" warn />
        </div>
      </SettingsCard>
      <SettingsCard id="position" icon="wallet" title={t('home.position')}>
        <div className="counters">
          {step(t('home.treasury'), d.treasury, '/treasury', undefined, d.treasury < 0 ? ' chain__step--danger' : '')}
          {step(t('home.expectedCash'), d.expected_cash, '/sell/day', d.open_drawers.length === 0 ? t('home.noDrawer') : t('home.drawers', { n: d.open_drawers.length }))}
          {step(t('home.stockValue'), d.stock_value, '/reports?tab=stock')}
          {step(t('home.customersOwe'), d.customers_owe, '/reports?tab=debts', t('home.customersOwing', { n: d.customers_owing }))}
          {step(t('home.suppliersOwed'), d.suppliers_owed, '/reports?tab=debts')}
          {step(
            t('home.expiringValue', { days: d.expiring_days }),
            d.expiring_value,
            '/reports?tab=stock',
            d.expired_value > 0 ? `${t('home.expiredAlready')} ${formatMoneyWithCurrency(d.expired_value)}` : undefined,
            d.expiring_value > 0 || d.expired_value > 0 ? ' chain__step--warning' : '',
          )}
        </div>
      </SettingsCard>
      <AttentionList rows={rows} alerts={alerts} />
    </>
  );
}

export function HomeScreen() {
  const api = useApi();
  const me = useMe().data;
  const shop = useShop();
  const ownerMain = isOwner(me) && onMainDevice(me);
  const wizard = useWizard(ownerMain);
  const status = useQuery({ queryKey: ['system', 'status'], queryFn: () => api.get<SystemStatus>('/api/system/status') });
  const alerts = useQuery({ queryKey: ['stock-alerts'], queryFn: () => api.get<StockAlerts>('/api/stock/alerts') });
  const [expense, setExpense] = useState(false);
  const [saved, setSaved] = useState<number | null>(null);
  useEffect(() => {
    if (ownerMain && wizard.data?.show_wizard) navigate('/setup', { replace: true });
  }, [ownerMain, wizard.data?.show_wizard]);
  const name = shop.data?.name ?? '';
  const { date } = formatClock(new Date());
  return (
    <>
      <PageHeader title={t('home.title')} helpId="dashboard" />
      <div className="page-body stack home">
        {shop.isError && <ErrorBanner error={shop.error} onRetry={() => void shop.refetch()} />}
        {ownerMain ? <SetupCard /> : shop.data && !name && <EmptyState icon="box" title={t('home.emptyTitle')} text={t('home.emptyText')} />}
        {ownerMain && <GuidedTour id="home" steps={HOME_TOUR} />}
        {saved !== null && (
          <Banner tone="success" icon="check">
            {t('home.expenseSaved', { amount: formatMoneyWithCurrency(saved) })}
          </Banner>
        )}
        <SettingsCard id="welcome" icon="home" title={name ? t('home.welcome', { name }) : t('home.welcomeDefault')} description={date}>
          <div className="row" role="group" aria-label={t('home.quick')}>
            {quickActions(me).map((q) =>
              q.expense ? (
                <button key={q.label} type="button" className="btn btn--secondary" title={t(q.tip)} onClick={() => setExpense(true)}>
                  {t(q.label)}
                </button>
              ) : (
                <Link key={q.label} to={q.to!} className={`btn ${q.primary ? 'btn--primary' : 'btn--secondary'}`} title={t(q.tip)}>
                  {t(q.label)}
                </Link>
              ),
            )}
          </div>
        </SettingsCard>
        {name && isOwner(me) ? <OwnerSummary me={me} alerts={alerts.data} /> : <AttentionList rows={[]} alerts={alerts.data} />}
        {status.isError ? (
          <ErrorBanner error={status.error} onRetry={() => void status.refetch()} />
        ) : (
          status.data &&
          me && (
            <p className="muted status-line">
              {t('home.status', { version: status.data.app_version })}
              {status.data.schema_version === status.data.latest_schema_version ? t('home.dbOk') : t('home.dbOld')}
              {tx('home.signedIn', { name: me.user.name, device: me.device })}
            </p>
          )
        )}
      </div>
      {expense && (
        <ExpenseDialog
          onClose={() => setExpense(false)}
          onSaved={(e) => {
            setExpense(false);
            setSaved(e.amount);
          }}
        />
      )}
    </>
  );
}

registerScreen('/', HomeScreen);
