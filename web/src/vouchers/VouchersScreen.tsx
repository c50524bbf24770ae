// The list of receipt and payment vouchers, its filters, and the dialog that
// issues a new one.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Pager, SearchBox } from '../ui/form';
import { Badge, EmptyState, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { VoucherDialog } from './VoucherDialog';
import { kindWord, partyLine, sourceWord, vouchersPath, type VoucherFilter, type VoucherKind, type VoucherRow } from './voucherLogic';

interface VoucherPage {
  items: VoucherRow[];
  page: number;
  per_page: number;
  total: number;
}

function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map(([v, word]) => (
        <button key={v} type="button" aria-pressed={value === v} onClick={() => onChange(v)}>
          {word}
        </button>
      ))}
    </div>
  );
}

export function VouchersScreen() {
  const api = useApi();
  const [filter, setFilter] = useState<VoucherFilter>({ kind: '', party: '', q: '', page: 1 });
  const [dialog, setDialog] = useState<VoucherKind | null>(null);
  const path = vouchersPath(filter);
  const list = useQuery({ queryKey: ['vouchers', 'list', path], queryFn: () => api.get<VoucherPage>(path), placeholderData: keepPreviousData });
  const change = (c: Partial<VoucherFilter>) => setFilter((f) => ({ ...f, ...c, page: c.page ?? 1 }));
  const rows = list.data?.items ?? [];
  return (
    <>
      <PageHeader
        title={t('vouchers.title')}
        helpId="vouchers"
        actions={
          <>
            <button type="button" className="btn btn--secondary" onClick={() => setDialog('payment')}>
              {t('vouchers.newPayment')}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => setDialog('receipt')}>
              {t('vouchers.newReceipt')}
            </button>
          </>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('vouchers.intro')}</p>
        <div className="toolbar">
          <div className="grow">
            <SearchBox id="vouchers-search" label={t('vouchers.search')} placeholder={t('vouchers.search')} value={filter.q} onChange={(q) => change({ q })} />
          </div>
          <Choice
            label={t('vouchers.kindFilter')}
            value={filter.kind}
            onChange={(kind) => change({ kind })}
            options={[
              ['', t('vouchers.all')],
              ['receipt', t('vouchers.filter.receipt')],
              ['payment', t('vouchers.filter.payment')],
            ]}
          />
          <Choice
            label={t('vouchers.partyFilter')}
            value={filter.party}
            onChange={(party) => change({ party })}
            options={[
              ['', t('vouchers.all')],
              ['customer', t('vouchers.filter.customer')],
              ['supplier', t('vouchers.filter.supplier')],
            ]}
          />
        </div>
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState title={t('vouchers.title')} text={t('vouchers.empty')} />}
        {list.data && rows.length > 0 && (
          <>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('vouchers.col.number')}</th>
                    <th>{t('vouchers.col.when')}</th>
                    <th>{t('vouchers.col.party')}</th>
                    <th className="cell-num">{t('vouchers.col.amount')}</th>
                    <th>{t('vouchers.col.source')}</th>
                    <th>{t('vouchers.col.user')}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((v) => (
                    <tr key={v.id}>
                      <td>
                        <Link to={`/vouchers/${v.id}`} className="row row--nowrap">
                          <Badge tone={v.kind === 'receipt' ? 'success' : 'neutral'}>{kindWord(v.kind)}</Badge> <Num>{v.number}</Num>
                        </Link>
                      </td>
                      <td>
                        <When time={v.created_at} short />
                      </td>
                      <td>
                        <div>{v.party_name}</div>
                        <small className="muted">{partyLine(v)}</small>
                      </td>
                      <td className="cell-num">
                        <Money piasters={v.amount} currency />
                      </td>
                      <td>{sourceWord(v.source)}</td>
                      <td>{v.user_name}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <Pager page={list.data.page} perPage={list.data.per_page} total={list.data.total} onPage={(page) => change({ page })} />
          </>
        )}
      </div>
      {dialog && <VoucherDialog kind={dialog} onClose={() => setDialog(null)} />}
    </>
  );
}

registerScreen('/vouchers', VouchersScreen);
