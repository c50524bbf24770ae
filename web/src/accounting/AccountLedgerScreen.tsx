// One account's ledger for a period: opening balance, every line with its
// running balance, closing balance; all shown by the account's kind.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { FiscalPeriodPicker, useFiscalStartMonth } from '../ui/accounting';
import type { AccountKind } from '../ui/accountingLogic';
import { displayBalance } from '../ui/balances';
import { Pager } from '../ui/form';
import { Money, Num, PageHeader, QueryState, Stat } from '../ui/page';
import { usePeriod } from './JournalScreen';

// A period of years holds a line per sale: the answer comes whole, the
// table shows it a page at a time.
const LINES_PER_PAGE = 200;

interface Ledger {
  account: { code: string; name: string; kind: AccountKind };
  opening: number;
  closing: number;
  lines: { entry_id: number; date: string; number: number | string; memo: string; debit: number; credit: number; balance: number }[];
}

export function AccountLedgerScreen({ params }: RouteProps) {
  const api = useApi();
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  const path = `/api/accounting/accounts/${params.id}/ledger${buildQuery({ from: period.from, to: period.to })}`;
  const ledger = useQuery({ queryKey: ['accounting', 'ledger', path], queryFn: () => api.get<Ledger>(path) });
  const d = ledger.data;
  const show = (b: number) => (d ? displayBalance(d.account.kind, b) : b);
  const [page, setPage] = useState(1);
  useEffect(() => setPage(1), [path]);
  const shown = d ? d.lines.slice((page - 1) * LINES_PER_PAGE, page * LINES_PER_PAGE) : [];
  const sums = d ? d.lines.reduce((s, l) => ({ debit: s.debit + l.debit, credit: s.credit + l.credit }), { debit: 0, credit: 0 }) : null;
  return (
    <>
      <PageHeader title={d ? t('ledger.titleOf', { code: d.account.code, name: d.account.name }) : t('ledger.title')} helpId="accounting" />
      <div className="page-body stack">
        <Link to="/accounting/accounts" className="btn btn--ghost">
          {t('accounts.title')}
        </Link>
        <FiscalPeriodPicker value={period} startMonth={startMonth} onChange={setPeriod} />
        <QueryState query={ledger} />
        {d && sums && (
          <>
            <div className="stats">
              {(
                [
                  [t('ledger.opening'), show(d.opening)],
                  [t('ledger.col.debit'), sums.debit],
                  [t('ledger.col.credit'), sums.credit],
                  [t('ledger.closing'), show(d.closing)],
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
                  {shown.map((l, i) => (
                    <tr key={`${l.entry_id}-${(page - 1) * LINES_PER_PAGE + i}`}>
                      <td>
                        <Num>{l.date}</Num>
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
                  ))}
                </tbody>
              </table>
            </div>
            {d.lines.length > LINES_PER_PAGE && <Pager page={page} perPage={LINES_PER_PAGE} total={d.lines.length} onPage={setPage} />}
          </>
        )}
      </div>
    </>
  );
}

registerScreen('/accounting/accounts/:id', AccountLedgerScreen);
