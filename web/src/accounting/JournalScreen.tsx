// The journal of a period: counters, filters, search, and one entry at a
// time in its dialog.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useScreenRefused } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { EntryBadges, FiscalPeriodPicker, SourceLink, useFiscalStartMonth, type Period } from '../ui/accounting';
import { entryKindWord, fiscalYearToDate } from '../ui/accountingLogic';
import { Pager, SearchBox } from '../ui/form';
import { formatDate, todayCairo, formatCount } from '../ui/format';
import { EmptyState, Money, Num, PageHeader, QueryState } from '../ui/page';
import { JournalEntryDialog } from './JournalEntryDialog';
import { journalPath, type JournalFilter, type JournalRow } from './journalLogic';

interface JournalPage {
  items: JournalRow[];
  stats: { posted: number; drafts: number; manual: number; total_debit: number };
  page: number;
  per_page: number;
  total: number;
}

const FILTERS: [JournalFilter, Parameters<typeof t>[0]][] = [
  ['', 'journal.filter.all'],
  ['auto', 'journal.filter.auto'],
  ['manual', 'journal.filter.manual'],
  ['draft', 'journal.filter.draft'],
];

function Stat({ label, children, warn }: { label: string; children: React.ReactNode; warn?: boolean }) {
  return (
    <div className={`stat${warn ? ' stat--warning' : ''}`}>
      <span className="muted">{label}</span>
      <span className="stat__value">{children}</span>
    </div>
  );
}

// The period follows the fiscal start month until the user picks one.
export function usePeriod(): [Period, (p: Period) => void] {
  const startMonth = useFiscalStartMonth();
  const [picked, setPicked] = useState<Period | null>(null);
  return [picked ?? fiscalYearToDate(startMonth, todayCairo()), setPicked];
}

export function JournalScreen() {
  const api = useApi();
  const me = useMe();
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const startMonth = useFiscalStartMonth();
  const [period, setPeriod] = usePeriod();
  const [filter, setFilter] = useState<JournalFilter>('');
  const [q, setQ] = useState('');
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<number | null>(null);
  const path = journalPath({ ...period, filter, q, page });
  const list = useQuery({ queryKey: ['accounting', 'journal', path], queryFn: () => api.get<JournalPage>(path), placeholderData: keepPreviousData });
  const rows = list.data?.items ?? [];
  const stats = list.data?.stats;
  // Refused the journal, the page is the refusal alone: no period or search to set.
  const refused = useScreenRefused();
  return (
    <>
      <PageHeader
        title={t('journal.title')}
        helpId="accounting"
        actions={
          canWrite && (
            <Link className="btn btn--primary" to="/accounting/journal/new">
              {t('journal.new')}
            </Link>
          )
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('journal.intro')}</p>
        {!refused && (
          <>
            <FiscalPeriodPicker
              value={period}
              startMonth={startMonth}
              onChange={(p) => {
                setPeriod(p);
                setPage(1);
              }}
            />
            {stats && (
              <div className="stats">
                <Stat label={t('journal.stat.posted')}>
                  <Num>{formatCount(stats.posted)}</Num>
                </Stat>
                <Stat label={t('journal.stat.drafts')} warn={stats.drafts > 0}>
                  <Num>{formatCount(stats.drafts)}</Num>
                </Stat>
                <Stat label={t('journal.stat.manual')}>
                  <Num>{formatCount(stats.manual)}</Num>
                </Stat>
                <Stat label={t('journal.stat.totalDebit')}>
                  <Money piasters={stats.total_debit} currency />
                </Stat>
              </div>
            )}
            <div className="toolbar">
              <div className="grow">
                <SearchBox
                  id="journal-search"
                  label={t('journal.search')}
                  placeholder={t('journal.search')}
                  value={q}
                  onChange={(v) => {
                    setQ(v);
                    setPage(1);
                  }}
                />
              </div>
              <div className="chips" role="group" aria-label={t('journal.filters')}>
                {FILTERS.map(([f, word]) => (
                  <button
                    key={f}
                    type="button"
                    className="chip"
                    aria-pressed={filter === f}
                    onClick={() => {
                      setFilter(f);
                      setPage(1);
                    }}
                  >
                    {t(word)}
                  </button>
                ))}
              </div>
            </div>
          </>
        )}
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState title={t('journal.empty')} />}
        {list.data && rows.length > 0 && (
          <>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('journal.col.number')}</th>
                    <th>{t('journal.col.date')}</th>
                    <th>{t('journal.col.memo')}</th>
                    <th>{t('journal.col.source')}</th>
                    <th className="cell-num">{t('journal.col.amount')}</th>
                    <th>{t('journal.col.status')}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r) => (
                    <tr key={r.id} className="row--link" onClick={() => setOpen(r.id)}>
                      <td>
                        <button type="button" className="link-button" onClick={() => setOpen(r.id)}>
                          <Num>{r.number}</Num>
                        </button>
                      </td>
                      <td>
                        <Num>{formatDate(r.date)}</Num>
                      </td>
                      <td>{r.memo}</td>
                      <td onClick={(e) => e.stopPropagation()}>{r.source ? <SourceLink source={r.source} /> : <span className="muted">{entryKindWord(r.kind)}</span>}</td>
                      <td className="cell-num">
                        <Money piasters={r.total} />
                      </td>
                      <td>
                        <EntryBadges kind={r.kind} status={r.status} reversed={r.reversed_by !== null} />
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <Pager page={list.data.page} perPage={list.data.per_page} total={list.data.total} onPage={setPage} />
          </>
        )}
      </div>
      {open !== null && <JournalEntryDialog id={open} canWrite={canWrite} onClose={() => setOpen(null)} />}
    </>
  );
}

registerScreen('/accounting/journal', JournalScreen);
