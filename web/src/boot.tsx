// The page's start: apply the stored look, find the connection, set the
// density and show the one top-level screen the boot rules choose.
import { lazy, Suspense } from 'react';
import type { Root } from 'react-dom/client';
import './styles/fonts';
import './styles/app.css';
import './styles/admin.css';
// Every stylesheet comes with the page (they are small), so a screen fetched
// later never shows before its styles or in another cascade order.
import './styles/till.css';
import './styles/staff.css';
// The till comes with the page; every other screen is fetched when it is
// first opened (its module registers its routes as it arrives).
import './sell/SellScreen';
import { chooseScreen, density, mainTokenInAddress, recoveryTokenInAddress, type BootRecord } from './api/boot';
import { createClient, type ApiClient, type Connection } from './api/client';
import { deviceToken, mainToken, online, recoveryToken, session } from './api/stores';
import { applyStoredLook } from './layout/prefs';
import { NoConnection } from './auth/NoConnection';
import { PairScreen } from './auth/Pair';
import { App, Providers } from './App';
import { queryClient } from './api/query';
import { FetchBoundary, FetchFailed, LoadingLine } from './ui/page';
import { lazyScreens } from './layout/routes';

// The back office's screens, by the module that registers them.
lazyScreens(() => import('./shifts/DayScreens'), ['/sell/day', '/sell/day/:id', '/sell/day/:id/signals']);
lazyScreens(() => import('./products/ProductsList'), ['/products']);
lazyScreens(() => import('./products/ProductForm'), ['/products/new', '/products/:id']);
lazyScreens(() => import('./products/CatalogScreen'), ['/products/catalog']);
lazyScreens(() => import('./products/PricesScreens'), ['/products/prices', '/products/prices/review']);
lazyScreens(() => import('./products/LabelsScreen'), ['/products/labels']);
lazyScreens(() => import('./products/ItemImportScreen'), ['/products/import']);
lazyScreens(() => import('./stock/StockScreen'), ['/stock', '/stock/settings']);
lazyScreens(() => import('./stock/VariantStockScreen'), ['/stock/variant/:id']);
lazyScreens(() => import('./stock/CountScreen'), ['/stock/counts/:id']);
lazyScreens(() => import('./purchases/PurchasesScreen'), ['/purchases']);
lazyScreens(() => import('./purchases/PurchaseForm'), ['/purchases/new', '/purchases/:id/edit']);
lazyScreens(() => import('./purchases/PurchasePage'), ['/purchases/:id']);
lazyScreens(() => import('./purchases/SupplierPage'), ['/purchases/suppliers/:id']);
lazyScreens(() => import('./purchases/OrderScreens'), ['/purchases/orders', '/purchases/orders/new', '/purchases/orders/:id', '/purchases/orders/:id/print']);
lazyScreens(() => import('./purchases/ReceiptScreens'), ['/stock/receive', '/purchases/receipts/:id']);
lazyScreens(() => import('./purchases/SupplierReturnScreen'), ['/purchases/returns/new']);
lazyScreens(() => import('./purchases/ReorderScreen'), ['/purchases/reorder']);
lazyScreens(() => import('./help/HelpPages'), ['/help', '/help/faq', '/help/:id']);
// The settings screen's tabs come from the modules of their areas.
lazyScreens(
  () =>
    Promise.all([
      import('./settings/SettingsScreen'),
      import('./users/UsersPanel'),
      import('./devices/DevicesPanel'),
      import('./backup/BackupTab'),
      import('./legacy/LegacyWizard'),
    ]),
  ['/settings'],
);
lazyScreens(() => import('./users/UsersPanel'), ['/users']);
lazyScreens(() => import('./devices/DevicesPanel'), ['/settings/devices']);
lazyScreens(() => import('./setup/Wizard'), ['/setup']);
lazyScreens(() => import('./setup/OpeningBalances'), ['/setup/opening']);
lazyScreens(() => import('./home/HomeScreen'), ['/']);
lazyScreens(() => import('./invoices/InvoicesList'), ['/sell/invoices']);
lazyScreens(() => import('./invoices/InvoicePage'), ['/sell/invoices/:id']);
lazyScreens(() => import('./invoices/SalesSettingsScreen'), ['/sell/settings']);
lazyScreens(() => import('./invoices/ReturnScreen'), ['/sell/return/:saleId']);
lazyScreens(() => import('./invoices/SaleEditScreen'), ['/sell/invoices/:id/edit']);
lazyScreens(() => import('./customers/CustomersScreen'), ['/customers']);
lazyScreens(() => import('./customers/CustomerScreen'), ['/customers/:id']);
lazyScreens(() => import('./customers/StatementScreen'), ['/customers/:id/statement']);
lazyScreens(() => import('./quotes/QuoteScreens'), ['/quotes', '/quotes/new', '/quotes/:id', '/quotes/:id/print']);
lazyScreens(() => import('./dunning/DunningScreens'), ['/accounting/dunning', '/accounting/dunning/letters/:id']);
lazyScreens(() => import('./expenses/ExpensesScreen'), ['/expenses']);
lazyScreens(() => import('./reports/ReportsScreen'), ['/reports']);
lazyScreens(() => import('./treasury/TreasuryScreen'), ['/treasury']);
lazyScreens(() => import('./vouchers/VouchersScreen'), ['/vouchers']);
lazyScreens(() => import('./vouchers/VoucherScreen'), ['/vouchers/:id']);
lazyScreens(() => import('./accounting/JournalScreen'), ['/accounting/journal']);
lazyScreens(() => import('./accounting/ManualEntryScreen'), ['/accounting/journal/new', '/accounting/journal/:id/edit']);
lazyScreens(() => import('./accounting/AccountsScreen'), ['/accounting/accounts']);
lazyScreens(() => import('./accounting/AccountLedgerScreen'), ['/accounting/accounts/:id']);
lazyScreens(() => import('./accounting/StatementsScreen'), ['/accounting/statements']);
lazyScreens(() => import('./accounting/AccountingSettingsScreen'), ['/accounting/settings']);
lazyScreens(() => import('./accounting/CostCentresScreen'), ['/accounting/cost-centers']);
lazyScreens(() => import('./accounting/AssetsScreens'), ['/accounting/assets', '/accounting/assets/:id']);
lazyScreens(() => import('./accounting/TaxScreen'), ['/accounting/tax']);
lazyScreens(() => import('./hr/AttendanceScreen'), ['/hr/attendance']);
lazyScreens(() => import('./hr/RequestsScreen'), ['/hr/requests']);
lazyScreens(() => import('./hr/PayrollSettingsScreen'), ['/hr/settings']);
lazyScreens(() => import('./hr/EmployeesScreen'), ['/hr/employees']);
lazyScreens(() => import('./hr/EmployeePage'), ['/hr/employees/:id', '/hr/me']);
lazyScreens(() => import('./hr/PayrollScreens'), ['/hr/payroll', '/hr/payroll/:id']);
lazyScreens(() => import('./hr/PayslipScreen'), ['/hr/payroll/:id/slip/:employee']);
lazyScreens(() => import('./hr/SalaryPaymentsScreen'), ['/hr/salary-payments']);

// Recovery mode is rare: its page comes with its own fetch.
const RecoveryPage = lazy(() => import('./recovery/RecoveryPage').then((m) => ({ default: m.RecoveryPage })));

declare global {
  interface Window {
    __TARVO_BOOT__?: BootRecord;
  }
}

function makeClient(connection: Connection): ApiClient {
  return createClient(connection, {
    fetch: (input, init) => fetch(input, init),
    session,
    online,
    onWrite: () => void queryClient.invalidateQueries({ queryKey: ['wizard'] }),
  });
}

// Keeps the main device's token (or recovery mode's) of the address for
// this tab and clears it from the address bar (and so from the history). A
// tab holds one of the two: the newer address replaces the other.
function takeMainTokenFromAddress(): void {
  const main = mainTokenInAddress(location.hash, location.protocol, location.hostname);
  const recovery = recoveryTokenInAddress(location.hash, location.protocol, location.hostname);
  if (main.token) {
    mainToken.set(main.token);
    recoveryToken.set(null);
  }
  if (recovery.token) {
    recoveryToken.set(recovery.token);
    mainToken.set(null);
  }
  if (main.strip || recovery.strip) history.replaceState(history.state, '', `${location.pathname}${location.search}#/`);
}

export function start(root: Root): void {
  applyStoredLook();
  show(root);
  // The boot line's address pasted into an open tab changes its fragment
  // alone, which the browser does not load again: the tab takes the token
  // and shows what it opens to now.
  window.addEventListener('hashchange', () => {
    if (!location.hash.startsWith('#main=') && !location.hash.startsWith('#recovery=')) return;
    const held = [mainToken.get(), recoveryToken.get()];
    takeMainTokenFromAddress();
    if (mainToken.get() === held[0] && recoveryToken.get() === held[1]) return;
    // Another run's token: the session and every read were of the run before.
    queryClient.clear();
    session.set(null);
    show(root);
  });
}

// Each showing is a tree of its own (`shown` its key): nothing of the
// screen before it, nor its client, is kept.
let shown = 0;

function show(root: Root): void {
  takeMainTokenFromAddress();
  const env = {
    boot: window.__TARVO_BOOT__,
    protocol: location.protocol,
    origin: location.origin,
    hostname: location.hostname,
    hash: location.hash,
    storedDeviceToken: deviceToken.get(),
    tabMainToken: mainToken.get(),
    tabRecoveryToken: recoveryToken.get(),
  };
  const top = chooseScreen(env);
  const coarse = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  const kind = top.screen === 'app' || top.screen === 'recovery' ? top.connection.kind : undefined;
  document.documentElement.dataset.density = density(kind, coarse);

  switch (top.screen) {
    case 'pair':
      root.render(<PairScreen key={++shown} initialCode={top.code} revoked={top.revoked} />);
      return;
    case 'recovery': {
      const client = makeClient(top.connection);
      root.render(
        <Providers key={++shown} client={client}>
          <FetchBoundary failed={<FetchFailed />}>
            <Suspense
              fallback={
                <div className="full-screen-state">
                  <LoadingLine />
                </div>
              }
            >
              <RecoveryPage />
            </Suspense>
          </FetchBoundary>
        </Providers>,
      );
      return;
    }
    case 'app': {
      const fromTab = !env.boot && top.connection.kind === 'desktop';
      const connection: Connection = {
        ...top.connection,
        onDeviceRejected:
          top.connection.kind === 'device'
            ? () => {
                deviceToken.set(null);
                location.replace(`${location.origin}/#/pair?revoked`);
                location.reload();
              }
            : fromTab
              ? () => {
                  // A token of an earlier run of the program.
                  mainToken.set(null);
                  location.replace(`${location.origin}/#/`);
                  location.reload();
                }
              : undefined,
      };
      root.render(<App key={++shown} client={makeClient(connection)} />);
      return;
    }
    case 'none':
      root.render(<NoConnection key={++shown} />);
  }
}
