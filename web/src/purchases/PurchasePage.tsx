// A posted purchase invoice: facts, lines with their discount shares, the
// summary, and a banner when its items wait in the price review.
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { Banner, Money, Num, PageHeader, WaitingPage } from '../ui/page';
import { formatDate, formatDateTime, formatCount } from '../ui/format';

export interface Purchase {
  id: number;
  number: number | string;
  supplier_id: number;
  supplier_name: string;
  supplier_ref: string;
  invoice_date: string;
  created_by_name: string;
  created_at: string;
  lines: { id: number; variant_id: number; description: string; barcode: string | null; expiry_date: string | null; qty: number; unit_cost: number; discount_share: number; net_total: number }[];
  subtotal: number;
  discount: number;
  discount_bps: number | null;
  total: number;
  paid: number;
  note: string;
}

export function reviewBanner(n: number): string {
  return n === 1 ? t('purchasePage.reviewOne') : t('purchasePage.reviewMany', { n });
}

export function PurchasePage({ params }: RouteProps) {
  const api = useApi();
  const loc = useLocation();
  const me = useMe().data;
  const seesReports = hasPermission(me, 'view_reports');
  const purchase = useQuery({ queryKey: ['purchases', 'one', params.id], queryFn: () => api.get<Purchase>(`/api/purchases/${encodeURIComponent(params.id)}`) });
  const reviews = useQuery({
    queryKey: ['products', 'price-reviews'],
    queryFn: () => api.get<{ variant_id: number }[]>('/api/price-reviews'),
    enabled: seesReports,
  });
  const p = purchase.data;
  if (!p) {
    return <WaitingPage title={t('purchases.tab.purchases')} helpId="purchases" query={purchase} />;
  }
  const query = new URLSearchParams(loc.search);
  const inReview = new Set((reviews.data ?? []).map((r) => r.variant_id));
  const reviewCount = new Set(p.lines.filter((l) => inReview.has(l.variant_id)).map((l) => l.variant_id)).size;
  return (
    <>
      <PageHeader
        title={t('purchasePage.title', { number: p.number })}
        helpId="purchases"
        actions={
          <>
            <Link className="btn btn--ghost" to={`/purchases/suppliers/${p.supplier_id}`}>
              {p.supplier_name}
            </Link>
            <Link className="btn btn--secondary" to={`/purchases/${p.id}/edit`}>
              {t('purchases.edit')}
            </Link>
          </>
        }
      />
      <div className="page-body stack">
        {query.has('saved') && (
          <Banner tone="success" icon="check">
            {t('purchasePage.saved', { number: p.number })}
          </Banner>
        )}
        {query.has('edited') && (
          <Banner tone="success" icon="check">
            {t('purchasePage.edited')}
          </Banner>
        )}
        {reviewCount > 0 && (
          <Banner tone="warning">
            <div className="row row--between">
              <span>{reviewBanner(reviewCount)}</span>
              <Link className="btn btn--secondary btn--small" to="/products/prices/review">
                {t('purchasePage.review')}
              </Link>
            </div>
          </Banner>
        )}
        <section className="card info">
          <div className="info__row">
            <span className="muted">{t('purchasePage.supplier')}</span>
            <span>{p.supplier_name}</span>
          </div>
          <div className="info__row">
            <span className="muted">{t('purchasePage.ref')}</span>
            <Num>{p.supplier_ref || '—'}</Num>
          </div>
          <div className="info__row">
            <span className="muted">{t('purchasePage.date')}</span>
            <Num>{formatDate(p.invoice_date)}</Num>
          </div>
          <div className="info__row">
            <span className="muted">{t('purchasePage.by')}</span>
            <span>{t('purchasePage.byLine', { user: p.created_by_name, when: formatDateTime(p.created_at) })}</span>
          </div>
        </section>
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('purchasePage.col.item')}</th>
                <th>{t('purchasePage.col.expiry')}</th>
                <th className="cell-num">{t('purchasePage.col.qty')}</th>
                <th className="cell-num">{t('purchasePage.col.cost')}</th>
                <th className="cell-num">{t('purchasePage.col.share')}</th>
                <th className="cell-num">{t('purchasePage.col.net')}</th>
              </tr>
            </thead>
            <tbody>
              {p.lines.map((l) => (
                <tr key={l.id}>
                  <td>
                    {l.description} {l.barcode && <Num className="muted">{l.barcode}</Num>}
                  </td>
                  <td>
                    <Num>{formatDate(l.expiry_date)}</Num>
                  </td>
                  <td className="cell-num">
                    <Num>{formatCount(l.qty)}</Num>
                  </td>
                  <td className="cell-num">
                    <Money piasters={l.unit_cost} />
                  </td>
                  <td className="cell-num">
                    <Money piasters={l.discount_share} />
                  </td>
                  <td className="cell-num">
                    <Money piasters={l.net_total} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <section className="card info">
          {(
            [
              ['purchasePage.subtotal', p.subtotal],
              ['purchasePage.discount', p.discount],
              ['purchasePage.total', p.total],
              ['purchasePage.paid', p.paid],
              ['purchasePage.owed', p.total - p.paid],
            ] as const
          ).map(([label, value]) => (
            <div className="info__row" key={label}>
              <span className="muted">{t(label)}</span>
              <span>
                <Money piasters={value} currency />
              </span>
            </div>
          ))}
          {p.note && <p className="pre-line">{p.note}</p>}
        </section>
      </div>
    </>
  );
}

registerScreen('/purchases/:id', PurchasePage);
