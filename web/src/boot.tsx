// The page's start: apply the stored look, find the connection, set the
// density and show the one top-level screen the boot rules choose.
import type { Root } from 'react-dom/client';
import './styles/fonts';
import './styles/app.css';
import './styles/admin.css';
// Screens register their routes when imported.
import './sell/SellScreen';
import './shifts/DayScreens';
import './products/ProductsList';
import './products/ProductForm';
import './products/CatalogScreen';
import './products/PricesScreens';
import './products/LabelsScreen';
import './products/ItemImportScreen';
import './stock/StockScreen';
import './stock/VariantStockScreen';
import './stock/CountScreen';
import './purchases/PurchasesScreen';
import './purchases/PurchaseForm';
import './purchases/PurchasePage';
import './purchases/SupplierPage';
import './purchases/OrderScreens';
import './purchases/ReceiptScreens';
import './purchases/SupplierReturnScreen';
import './purchases/ReorderScreen';
import './help/HelpPages';
import './settings/SettingsScreen';
import './users/UsersPanel';
import './devices/DevicesPanel';
import './backup/BackupTab';
import './legacy/LegacyWizard';
import './setup/Wizard';
import './setup/OpeningBalances';
import './home/HomeScreen';
import './invoices/InvoicesList';
import './invoices/InvoicePage';
import './invoices/SalesSettingsScreen';
import './invoices/ReturnScreen';
import './invoices/SaleEditScreen';
import './customers/CustomersScreen';
import './customers/CustomerScreen';
import './customers/StatementScreen';
import './quotes/QuoteScreens';
import './dunning/DunningScreens';
import './expenses/ExpensesScreen';
import './reports/ReportsScreen';
import './treasury/TreasuryScreen';
import './vouchers/VouchersScreen';
import './vouchers/VoucherScreen';
import './accounting/JournalScreen';
import './accounting/ManualEntryScreen';
import './accounting/AccountsScreen';
import './accounting/AccountLedgerScreen';
import './accounting/StatementsScreen';
import './accounting/AccountingSettingsScreen';
import './accounting/CostCentresScreen';
import './accounting/AssetsScreens';
import './accounting/TaxScreen';
import './hr/AttendanceScreen';
import './hr/RequestsScreen';
import './hr/PayrollSettingsScreen';
import './hr/EmployeesScreen';
import './hr/EmployeePage';
import './hr/PayrollScreens';
import './hr/PayslipScreen';
import './hr/SalaryPaymentsScreen';
import { chooseScreen, density, mainTokenInAddress, recoveryTokenInAddress, type BootRecord } from './api/boot';
import { createClient, type ApiClient, type Connection } from './api/client';
import { deviceToken, mainToken, online, recoveryToken, session } from './api/stores';
import { applyStoredLook } from './layout/prefs';
import { NoConnection } from './auth/NoConnection';
import { PairScreen } from './auth/Pair';
import { App, Providers } from './App';
import { queryClient } from './api/query';
import { RecoveryPage } from './recovery/RecoveryPage';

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
      root.render(<PairScreen initialCode={top.code} revoked={top.revoked} />);
      return;
    case 'recovery': {
      const client = makeClient(top.connection);
      root.render(
        <Providers client={client}>
          <RecoveryPage />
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
      root.render(<App client={makeClient(connection)} />);
      return;
    }
    case 'none':
      root.render(<NoConnection />);
  }
}
