// One account's ledger for a period: opening balance, the lines with their
// running balance a page at a time (the next page on asking), closing
// balance; all shown by the account's kind.
import { useInfiniteQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { FiscalPeriodPicker, useFiscalStartMonth } from '../ui/accounting';
import type { AccountKind } from '../ui/accountingLogic';
import { displayBalance } from '../ui/balances';
import { formatDate } from '../ui/format';
import { ErrorBanner, Money, Num, PageHeader, QueryState, Stat } from '../ui/page';
import { usePeriod } from './JournalScreen';

// A page of the ledger: the period's sums come with the first one only,
// `next` is the key to ask after while lines follow.
interface LedgerPage {
  account: { code: string; name: string; kind: AccountKind };
  opening: number;
  lines: { entry_id: number; date: string; number: number | string; memo: string; debit: number; credit: number; balance: number }[];
  debit: number | null;
  credit: number | null;
  closing: number | null;
  next: string | null;
}

export function AccountLedgerScreen({ params }: RouteProps) {
  const api = useApi();
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  const base = `/api/accounting/accounts/${params.id}/ledger`;
  const ledger = useInfiniteQuery({
    queryKey: ['accounting', 'ledger', base, period.from, period.to],
    queryFn: ({ pageParam }) => api.get<LedgerPage>(`${base}${buildQuery({ from: period.from, to: period.to, after: pageParam })}`),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => last.next,
  });
  const pages = ledger.data?.pages ?? [];
  const d = pages[0];
  const show = (b: number) => (d ? displayBalance(d.account.kind, b) : b);
  return (
    <>
      <PageHeader title={d ? t('ledger.titleOf', { code: d.account.code, name: d.account.name }) : t('ledger.title')} helpId="accounting" />
      <div className="page-body stack">
        <Link to="/accounting/accounts" className="btn btn--ghost">
          {t('accounts.title')}
        </Link>
        <FiscalPeriodPicker value={period} startMonth={startMonth} onChange={setPeriod} />
        {!d && <QueryState query={ledger} />}
        {d && (
          <>
            <div className="stats">
              {(
                [
                  [t('ledger.opening'), show(d.opening)],
                  [t('ledger.col.debit'), d.debit ?? 0],
                  [t('ledger.col.credit'), d.credit ?? 0],
                  [t('ledger.closing'), show(d.closing ?? d.opening)],
                ] as const
              ).map(([label, value]) => (
                <Stat key={label} label={label} value={<Money piasters={value} currency />} />
              ))}
            </div>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('ledger.col.date')}</th>
                    <th>{t('ledger.col.number')}</th>
                    <th>{t('ledger.col.memo')}</th>
                    <th className="cell-num">{t('ledger.col.debit')}</th>
                    <th className="cell-num">{t('ledger.col.credit')}</th>
                    <th className="cell-num">{t('ledger.col.balance')}</th>
                  </tr>
                </thead>
                <tbody>
                  <tr className="row--total">
                    <td colSpan={5}>
                      <strong>{t('ledger.opening')}</strong>
                    </td>
                    <td className="cell-num">
                      <strong>
                        <Money piasters={show(d.opening)} />
                      </strong>
                    </td>
                  </tr>
                  {pages.map((p, n) =>
                    p.lines.map((l, i) => (
                      <tr key={`${n}-${i}`}>
                        <td>
                          <Num>{formatDate(l.date)}</Num>
                        </td>
                        <td>
                          <Num>{l.number}</Num>
                        </td>
                        <td>{l.memo}</td>
                        <td className="cell-num">{l.debit > 0 && <Money piasters={l.debit} />}</td>
                        <td className="cell-num">{l.credit > 0 && <Money piasters={l.credit} />}</td>
                        <td className="cell-num">
                          <Money piasters={show(l.balance)} />
                        </td>
                      </tr>
                    )),
                  )}
                </tbody>
              </table>
            </div>
            {ledger.isFetchNextPageError && <ErrorBanner error={ledger.error} />}
            {ledger.hasNextPage && (
              <button type="button" className="btn btn--secondary" disabled={ledger.isFetchingNextPage} onClick={() => void ledger.fetchNextPage()}>
                {ledger.isFetchingNextPage ? t('common.loading') : t('ledger.more')}
              </button>
            )}
          </>
        )}
      </div>
    </>
  );
}

registerScreen('/accounting/accounts/:id', AccountLedgerScreen);
