// The shop's invoices: search by number or customer, dates, the kind chips,
// and the ways on from each row.
import { useEffect, useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Pager, SearchBox } from '../ui/form';
import { Badge, ChoiceChips, EmptyState, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { Icon, type IconName } from '../ui/icons';
import { Joined } from '../ui/isolate';
import {
  CHIPS,
  PER_PAGE,
  changeList,
  invoicesQuery,
  kindTone,
  kindWord,
  listSearch,
  movePage,
  readListState,
  rowActions,
  statusTone,
  statusWord,
  type InvoiceSummary,
  type ListState,
} from './invoiceLogic';
import { formatCount } from '../ui/format';

interface InvoicePage {
  items: InvoiceSummary[];
  page: number;
  per_page: number;
  total: number;
}

export function InvoicesList() {
  const api = useApi();
  const loc = useLocation();
  const state = readListState(loc.search);
  const [text, setText] = useState(state.q);
  useEffect(() => setText(state.q), [state.q]);

  const path = invoicesQuery(state);
  const list = useQuery({ queryKey: ['invoices', 'list', path], queryFn: () => api.get<InvoicePage>(path), placeholderData: keepPreviousData });
  const change = (c: Partial<ListState>) => navigate(`/sell/invoices${listSearch(changeList(state, c))}`, { replace: true });
  const rows = list.data?.items ?? [];

  return (
    <>
      <PageHeader
        title={t('invoices.list')}
        helpId="invoices"
        actions={
          <Link className="btn btn--secondary" to="/sell">
            {t('invoices.backToSell')}
          </Link>
        }
      />
      <div className="page-body invoices">
        <div className="toolbar">
          <div className="grow">
            <SearchBox
              id="invoices-search"
              label={t('invoices.search')}
              placeholder={t('invoices.search')}
              value={text}
              onChange={(v) => {
                setText(v);
                change({ q: v });
              }}
              onEnter={(v) => change({ q: v })}
            />
          </div>
          <div className="field">
            <label htmlFor="invoices-from">{t('invoices.from')}</label>
            <input id="invoices-from" type="date" value={state.from} onChange={(e) => change({ from: e.target.value })} />
          </div>
          <div className="field">
            <label htmlFor="invoices-to">{t('invoices.to')}</label>
            <input id="invoices-to" type="date" value={state.to} onChange={(e) => change({ to: e.target.value })} />
          </div>
        </div>
        <ChoiceChips label={t('invoices.filters')} options={CHIPS} value={state.chip} onChange={(c) => change({ chip: c })} word={(c) => t(`invoices.chip.${c}`)} />
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState icon="search" title={t('invoices.none')} />}
        {list.data && rows.length > 0 && (
          <>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('invoices.col.number')}</th>
                    <th>{t('invoices.col.when')}</th>
                    <th>{t('invoices.col.kind')}</th>
                    <th>{t('invoices.col.status')}</th>
                    <th>{t('invoices.col.customer')}</th>
                    <th className="cell-num">{t('invoices.col.items')}</th>
                    <th className="cell-num">{t('invoices.col.total')}</th>
                    <th>{t('invoices.col.actions')}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r) => (
                    <InvoiceRow key={r.id} row={r} />
                  ))}
                </tbody>
              </table>
            </div>
            <Pager page={list.data.page} perPage={list.data.per_page || PER_PAGE} total={list.data.total} onPage={(p) => change(movePage(list.data.page, p, rows))} />
          </>
        )}
      </div>
    </>
  );
}

function RowAction({ show, to, icon, label }: { show: boolean; to: string; icon: IconName; label: string }) {
  // An empty slot of the same width keeps the columns aligned.
  if (!show) return <span className="btn btn--ghost btn--small btn--icon" aria-hidden="true" style={{ visibility: 'hidden' }} />;
  return (
    <Link className="btn btn--ghost btn--small btn--icon" to={to} title={label} aria-label={label} onClick={(e) => e.stopPropagation()}>
      <Icon name={icon} size={16} />
    </Link>
  );
}

function InvoiceRow({ row }: { row: InvoiceSummary }) {
  const a = rowActions(row);
  const page = `/sell/invoices/${row.id}`;
  return (
    <tr className="row--link" onClick={() => navigate(page)}>
      <td className="invoice-number">
        <Link to={page} onClick={(e) => e.stopPropagation()}>
          <Num>{row.number}</Num>
        </Link>
        {row.kind === 'return' && row.reference_number != null && (
          <>
            {' '}
            <span className="muted">
              {'← '}
              <Num>{row.reference_number}</Num>
            </span>
          </>
        )}
      </td>
      <td>
        <When time={row.completed_at ?? row.created_at} short />
      </td>
      <td>
        <Badge tone={kindTone(row.kind)}>{kindWord(row.kind)}</Badge>
      </td>
      <td>
        <Badge tone={statusTone(row.status)}>{statusWord(row.status)}</Badge>
      </td>
      <td>
        <Joined parts={[row.customer_name, row.customer_phone]} />
      </td>
      <td className="cell-num">
        <Num>{formatCount(row.item_count)}</Num>
      </td>
      <td className="cell-num">
        <Money piasters={row.total} />
      </td>
      <td>
        <span className="row row--nowrap invoice-actions">
          <RowAction show to={page} icon="eye" label={t('invoices.open')} />
          <RowAction show={a.edit} to={`${page}/edit`} icon="pencil" label={t('invoices.edit')} />
          <RowAction show={a.ret} to={`/sell/return/${row.id}`} icon="backspace" label={t('invoices.makeReturn')} />
          <RowAction show={a.print} to={`${page}?print=1`} icon="print" label={t('invoices.print')} />
        </span>
      </td>
    </tr>
  );
}

registerScreen('/sell/invoices', InvoicesList);
