// The statements drawn from the books: trial balance, income statement,
// financial position and cash flow, each a printable sheet linking to the
// ledgers. Every total comes from the server.
import { Fragment, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { FiscalPeriodPicker, useFiscalStartMonth, type Period } from '../ui/accounting';
import { Tabs } from '../ui/form';
import { formatDate } from '../ui/format';
import { Badge, Figures, Money, Num, PageHeader, Waiting } from '../ui/page';
import { usePeriod } from './JournalScreen';
import { cashSectionWord, splitSigned, trialBalanced, type CashFlow, type TrialBalance } from './statementsLogic';

type Tab = 'trial' | 'income' | 'position' | 'cashflow';
const TABS: Tab[] = ['trial', 'income', 'position', 'cashflow'];

interface Row {
  account_id: number;
  code: string;
  name: string;
  amount: number;
}

function useSheet<T>(path: string) {
  const api = useApi();
  return useQuery({ queryKey: ['accounting', 'statement', path], queryFn: () => api.get<T>(path) });
}

function Cell({ amount }: { amount: number }) {
  return <td className="cell-num">{amount !== 0 && <Money piasters={amount} />}</td>;
}

function TrialSheet({ period }: { period: Period }) {
  const q = useSheet<TrialBalance>(`/api/accounting/trial-balance${buildQuery({ from: period.from, to: period.to })}`);
  const d = q.data;
  if (!d) return <Waiting query={q} />;
  const balanced = trialBalanced(d);
  return (
    <section className="statement-sheet stack">
      <div className="statement-sheet__head row row--between">
        <h2>
          {t('statements.tab.trial')}{' '}
          <small className="muted">
            <Figures text={t('period.range', { from: formatDate(d.from), to: formatDate(d.to) })} />
          </small>
        </h2>
        <Badge tone={balanced ? 'success' : 'danger'}>{t(balanced ? 'trial.balanced' : 'trial.unbalanced')}</Badge>
      </div>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th rowSpan={2}>{t('accounts.col.code')}</th>
              <th rowSpan={2}>{t('accounts.col.name')}</th>
              <th colSpan={2}>{t('trial.opening')}</th>
              <th colSpan={2}>{t('trial.movements')}</th>
              <th colSpan={2}>{t('trial.closing')}</th>
            </tr>
            <tr>
              {[0, 1, 2].flatMap((i) => [<th key={`d${i}`} className="cell-num">{t('journal.col.debit')}</th>, <th key={`c${i}`} className="cell-num">{t('journal.col.credit')}</th>])}
            </tr>
          </thead>
          <tbody>
            {d.rows.map((r) => {
              const o = splitSigned(r.opening);
              const c = splitSigned(r.closing);
              return (
                <tr key={r.account_id}>
                  <td>
                    <Num>{r.code}</Num>
                  </td>
                  <td>
                    <Link to={`/accounting/accounts/${r.account_id}`}>{r.name}</Link>
                  </td>
                  <Cell amount={o.debit} />
                  <Cell amount={o.credit} />
                  <Cell amount={r.debit} />
                  <Cell amount={r.credit} />
                  <Cell amount={c.debit} />
                  <Cell amount={c.credit} />
                </tr>
              );
            })}
          </tbody>
          <tfoot>
            <tr>
              <td colSpan={4}>
                <strong>{t('journal.total')}</strong>
              </td>
              {[d.total_debit, d.total_credit, d.closing_debit, d.closing_credit].map((v, i) => (
                <td key={i} className="cell-num">
                  <strong>
                    <Money piasters={v} />
                  </strong>
                </td>
              ))}
            </tr>
          </tfoot>
        </table>
      </div>
    </section>
  );
}

function Rows({ rows }: { rows: Row[] }) {
  return (
    <>
      {rows.map((r) => (
        <tr key={r.account_id}>
          <td className="statement-sheet__indent">
            <Num>{r.code}</Num> <Link to={`/accounting/accounts/${r.account_id}`}>{r.name}</Link>
          </td>
          <td className="cell-num">
            <Money piasters={r.amount} />
          </td>
        </tr>
      ))}
    </>
  );
}

function Total({ label, amount, strong, tone, currency }: { label: string; amount: number; strong?: boolean; tone?: string; currency?: boolean }) {
  return (
    <tr className={strong ? 'statement-sheet__strong' : 'statement-sheet__total'}>
      <td>
        <strong>{label}</strong>
      </td>
      <td className={`cell-num${tone ? ` ${tone}` : ''}`}>
        <strong>
          <Money piasters={amount} currency={currency} />
        </strong>
      </td>
    </tr>
  );
}

function Heading({ children }: { children: ReactNode }) {
  return (
    <tr className="statement-sheet__section">
      <td colSpan={2}>{children}</td>
    </tr>
  );
}

interface Income {
  from: string;
  to: string;
  revenue: Row[];
  net_sales: number;
  cogs: number;
  gross_profit: number;
  other_income: Row[];
  expenses: Row[];
  total_expenses: number;
  net_profit: number;
}

function IncomeSheet({ period }: { period: Period }) {
  const q = useSheet<Income>(`/api/accounting/income-statement${buildQuery({ from: period.from, to: period.to })}`);
  const d = q.data;
  if (!d) return <Waiting query={q} />;
  return (
    <section className="statement-sheet stack">
      <h2>
        {t('statements.tab.income')}{' '}
        <small className="muted">
          <Figures text={t('period.range', { from: formatDate(d.from), to: formatDate(d.to) })} />
        </small>
      </h2>
      <table className="table">
        <tbody>
          <Rows rows={d.revenue} />
          <Total label={t('income.netSales')} amount={d.net_sales} />
          <tr>
            <td className="statement-sheet__indent">{t('income.cogs')}</td>
            <td className="cell-num">
              <Money piasters={-d.cogs} />
            </td>
          </tr>
          <Total label={t('income.gross')} amount={d.gross_profit} />
          {d.other_income.length > 0 && (
            <>
              <Heading>{t('income.other')}</Heading>
              <Rows rows={d.other_income} />
            </>
          )}
          <Heading>{t('income.expenses')}</Heading>
          <Rows rows={d.expenses} />
          <Total label={t('income.totalExpenses')} amount={-d.total_expenses} />
          <Total strong label={t(d.net_profit >= 0 ? 'income.profit' : 'income.loss')} amount={d.net_profit} tone={d.net_profit < 0 ? 'text-danger' : undefined} currency />
        </tbody>
      </table>
    </section>
  );
}

interface Position {
  as_of: string;
  assets: Row[];
  total_assets: number;
  liabilities: Row[];
  total_liabilities: number;
  equity: Row[];
  prior_profit: number;
  current_profit: number;
  total_equity: number;
}

function PositionSheet({ period }: { period: Period }) {
  const q = useSheet<Position>(`/api/accounting/balance-sheet${buildQuery({ to: period.to })}`);
  const d = q.data;
  if (!d) return <Waiting query={q} />;
  return (
    <div className="statement-sheet statement-position">
      <section className="stack">
        <h2>
          {t('position.assets')}{' '}
          <small className="muted">
            <Num>{formatDate(d.as_of)}</Num>
          </small>
        </h2>
        <table className="table">
          <tbody>
            <Rows rows={d.assets} />
            <Total strong label={t('position.totalAssets')} amount={d.total_assets} />
          </tbody>
        </table>
      </section>
      <section className="stack">
        <h2>{t('position.otherSide')}</h2>
        <table className="table">
          <tbody>
            <Heading>{t('position.liabilities')}</Heading>
            <Rows rows={d.liabilities} />
            <Total label={t('position.totalLiabilities')} amount={d.total_liabilities} />
            <Heading>{t('position.equity')}</Heading>
            <Rows rows={d.equity} />
            {d.prior_profit !== 0 && (
              <tr>
                <td className="statement-sheet__indent">{t('position.prior')}</td>
                <td className="cell-num">
                  <Money piasters={d.prior_profit} />
                </td>
              </tr>
            )}
            <tr>
              <td className="statement-sheet__indent">{t('position.current')}</td>
              <td className="cell-num">
                <Money piasters={d.current_profit} />
              </td>
            </tr>
            <Total label={t('position.totalEquity')} amount={d.total_equity} />
            <Total strong label={t('position.otherSide')} amount={d.total_liabilities + d.total_equity} />
          </tbody>
        </table>
      </section>
    </div>
  );
}

function CashFlowSheet({ period }: { period: Period }) {
  const q = useSheet<CashFlow>(`/api/accounting/cash-flow${buildQuery({ from: period.from, to: period.to })}`);
  const d = q.data;
  if (!d) return <Waiting query={q} />;
  return (
    <section className="statement-sheet stack">
      <h2>
        {t('statements.tab.cashflow')}{' '}
        <small className="muted">
          <Figures text={t('period.range', { from: formatDate(d.from), to: formatDate(d.to) })} />
        </small>
      </h2>
      <p className="muted no-print">{t('cashflow.hint')}</p>
      <table className="table">
        <tbody>
          <Total label={t('cashflow.opening')} amount={d.opening} />
          {d.sections.map((sec) => (
            <Fragment key={sec.key}>
              <Heading>{cashSectionWord(sec.key)}</Heading>
              {sec.lines.length === 0 ? (
                <tr>
                  <td className="statement-sheet__indent muted" colSpan={2}>
                    {t('cashflow.none')}
                  </td>
                </tr>
              ) : (
                sec.lines.map((l, i) => (
                  <tr key={i}>
                    <td className="statement-sheet__indent">{l.label}</td>
                    <td className="cell-num">
                      <Money piasters={l.amount} />
                    </td>
                  </tr>
                ))
              )}
              <Total label={t('cashflow.total', { section: cashSectionWord(sec.key) })} amount={sec.total} />
            </Fragment>
          ))}
          <Total label={t('cashflow.net')} amount={d.net_change} tone={d.net_change < 0 ? 'text-danger' : undefined} />
          <Total strong label={t('cashflow.closing')} amount={d.closing} />
        </tbody>
      </table>
    </section>
  );
}

export function StatementsScreen() {
  const loc = useLocation();
  const asked = new URLSearchParams(loc.search).get('tab') as Tab | null;
  const tab: Tab = asked && TABS.includes(asked) ? asked : 'trial';
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  return (
    <>
      <PageHeader
        title={t('statements.title')}
        helpId="accounting"
        actions={
          <button type="button" className="btn btn--secondary no-print" onClick={() => window.print()}>
            {t('statements.print')}
          </button>
        }
      />
      <div className="page-body stack">
        <p className="muted no-print">{t('statements.intro')}</p>
        <div className="no-print stack">
          <Tabs
            label={t('statements.title')}
            tabs={TABS.map((id) => ({ id, label: t(`statements.tab.${id}`) }))}
            value={tab}
            onChange={(id) => navigate(`/accounting/statements?tab=${id}`, { replace: true })}
          />
          <FiscalPeriodPicker value={period} startMonth={startMonth} onChange={setPeriod} single={tab === 'position'} />
        </div>
        {tab === 'trial' && <TrialSheet period={period} />}
        {tab === 'income' && <IncomeSheet period={period} />}
        {tab === 'position' && <PositionSheet period={period} />}
        {tab === 'cashflow' && <CashFlowSheet period={period} />}
      </div>
    </>
  );
}

registerScreen('/accounting/statements', StatementsScreen);
