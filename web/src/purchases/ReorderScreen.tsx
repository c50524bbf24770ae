// What to order, grouped by supplier: how fast each item sells, how long
// its stock lasts and how many to order, with the ways to send the order.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Badge, Banner, EmptyState, Money, Num, PageHeader, QueryState } from '../ui/page';
import { openLink } from '../receipts/ReceiptPanel';
import { lastsWords, reorderLinks } from './purchaseLogic';
import { formatCount } from '../ui/format';

interface ReorderRow {
  variant_id: number;
  name: string;
  on_hand: number;
  min_stock: number;
  sold: number;
  days_left: number | null;
  suggested: number;
  cost: number;
}

interface ReorderGroup {
  supplier_id: number | null;
  supplier_name: string;
  total_cost: number;
  rows: ReorderRow[];
}

interface ReorderAnswer {
  items: number;
  groups: ReorderGroup[];
}

const DAYS = [14, 30, 60, 90];
const COVER = [7, 14, 30];

function Chips({ label, values, value, onChange }: { label: string; values: number[]; value: number; onChange: (n: number) => void }) {
  return (
    <div className="field">
      <span id={`reorder-${label}`}>{label}</span>
      <div className="segmented" role="group" aria-labelledby={`reorder-${label}`}>
        {values.map((n) => (
          <button key={n} type="button" aria-pressed={value === n} onClick={() => onChange(n)}>
            {t('reorder.days', { n })}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ReorderScreen() {
  const api = useApi();
  const [days, setDays] = useState(30);
  const [cover, setCover] = useState(14);
  const query = buildQuery({ days, cover });
  const list = useQuery({
    queryKey: ['reports', 'reorder', days, cover],
    queryFn: () => api.get<ReorderAnswer>(`/api/reorder${query}`),
    placeholderData: keepPreviousData,
  });
  return (
    <>
      <PageHeader
        title={t('reorder.title')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to="/purchases">
            {t('purchaseForm.back')}
          </Link>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('reorder.intro')}</p>
        <div className="row">
          <Chips label={t('reorder.period')} values={DAYS} value={days} onChange={setDays} />
          <Chips label={t('reorder.cover')} values={COVER} value={cover} onChange={setCover} />
        </div>
        <QueryState query={list} />
        {list.data && list.data.items === 0 && <EmptyState icon="check" text={t('reorder.empty')} />}
        {list.data &&
          list.data.items > 0 &&
          list.data.groups.map((g) => <GroupCard key={g.supplier_id ?? 'none'} group={g} days={days} query={query} />)}
      </div>
    </>
  );
}

function GroupCard({ group, days, query }: { group: ReorderGroup; days: number; query: string }) {
  const api = useApi();
  const links = reorderLinks(group);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const send = async () => {
    setBusy(true);
    setStatus(null);
    try {
      const { url } = await api.post<{ url: string }>(`/api/reorder/${group.supplier_id}/whatsapp${query}`, {});
      await openLink(api, url);
      setStatus({ ok: true, text: t('reorder.sent') });
    } catch (e) {
      setStatus({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="card stack" aria-label={group.supplier_name}>
      <h2>{group.supplier_name}</h2>
      <p className="muted">
        {t('reorder.count', { n: group.rows.length })} · {t('reorder.about')} <Money piasters={group.total_cost} currency />
      </p>
      <div className="row">
        {group.supplier_id !== null && (
          <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => void send()}>
            {t('reorder.whatsapp')}
          </button>
        )}
        {links.order && (
          <Link className="btn btn--secondary" to={links.order}>
            {t('reorder.makeOrder')}
          </Link>
        )}
        <Link className="btn btn--primary" to={links.invoice}>
          {t('reorder.makeInvoice')}
        </Link>
      </div>
      {status && <Banner tone={status.ok ? 'success' : 'danger'}>{status.text}</Banner>}
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('reorder.col.item')}</th>
              <th className="cell-num">{t('reorder.col.onHand')}</th>
              <th className="cell-num">{t('reorder.col.min')}</th>
              <th className="cell-num">{t('reorder.col.sold', { days })}</th>
              <th>{t('reorder.col.lasts')}</th>
              <th className="cell-num">{t('reorder.col.order')}</th>
              <th className="cell-num">{t('reorder.col.cost')}</th>
            </tr>
          </thead>
          <tbody>
            {group.rows.map((r) => {
              const lasts = lastsWords(r.days_left);
              return (
                <tr key={r.variant_id}>
                  <td>
                    <Link to={`/stock/variant/${r.variant_id}`}>{r.name}</Link>
                  </td>
                  <td className="cell-num">
                    <Badge tone={r.on_hand <= 0 ? 'danger' : 'warning'}>
                      <Num>{formatCount(r.on_hand)}</Num>
                    </Badge>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(r.min_stock)}</Num>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(r.sold)}</Num>
                  </td>
                  <td className={lasts.muted ? 'muted' : undefined}>{lasts.text}</td>
                  <td className="cell-num">
                    <strong>
                      <Num>{formatCount(r.suggested)}</Num>
                    </strong>
                  </td>
                  <td className="cell-num">
                    <Money piasters={r.cost * r.suggested} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

registerScreen('/purchases/reorder', ReorderScreen);
