// Bulk price change (preview, then apply) and the review of items whose cost
// rose while their price stayed.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { Field, IdSelect, useSubmit } from '../ui/form';
import { Badge, Banner, EmptyState, FormBanner, Money, PageHeader, QueryState } from '../ui/page';
import { formatBps, formatMoney, formatPlainMoney, variantLabel } from '../ui/format';
import { BRANDS, CATEGORIES, markProductsStale, type CatalogEntry } from './cache';
import { EMPTY_BULK, bulkBody, costRise, type BulkPriceInput } from './prices';

interface PreviewRow {
  variant_id: number;
  product_name: string;
  shade: string;
  size: string;
  old_price: number;
  new_price: number;
}

interface Preview {
  rows: PreviewRow[];
  changed: number;
}

function BackLink() {
  return (
    <Link className="btn btn--ghost" to="/products">
      {t('catalog.back')}
    </Link>
  );
}

export function BulkPriceScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const mayReadSuppliers = hasPermission(me, 'manage_purchases');
  const categories = useQuery({ queryKey: CATEGORIES, queryFn: () => api.get<CatalogEntry[]>('/api/categories') });
  const brands = useQuery({ queryKey: BRANDS, queryFn: () => api.get<CatalogEntry[]>('/api/brands') });
  const suppliers = useQuery({
    queryKey: ['suppliers', 'all'],
    queryFn: () => api.get<CatalogEntry[]>('/api/suppliers'),
    enabled: mayReadSuppliers,
  });
  const suppliersShown = mayReadSuppliers && !!suppliers.data;
  const [input, setInput] = useState<BulkPriceInput>(EMPTY_BULK);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [applied, setApplied] = useState<number | null>(null);
  const [confirm, setConfirm] = useState(false);
  const ask = useSubmit();
  const apply = useSubmit();

  const change = (c: Partial<BulkPriceInput>) => {
    setInput((old) => ({ ...old, ...c }));
    setPreview(null);
    setApplied(null);
  };
  const body = bulkBody(input, suppliersShown);

  const runApply = () =>
    apply.run(async () => {
      try {
        const r = await api.post<{ changed: number }>('/api/prices/bulk/apply', body);
        setPreview(null);
        setApplied(r.changed);
        await markProductsStale(qc);
      } finally {
        setConfirm(false);
      }
    });

  const banner = apply.error ? (apply.error as Error).message : ask.formMessage;
  return (
    <>
      <PageHeader title={t('prices.title')} helpId="prices" actions={<BackLink />} />
      <div className="page-body stack">
        <p className="muted">{t('prices.intro')}</p>
        <form ref={ask.formRef} className="card form stack" onSubmit={ask.onSubmit(async () => setPreview(await api.post<Preview>('/api/prices/bulk/preview', body)))}>
          {applied !== null && <Banner tone="success" icon="check">{t('prices.applied', { changed: applied })}</Banner>}
          <FormBanner message={banner} />
          <div className="form-grid">
            <Field name="category_id" label={t('prices.category')} error={ask.errorFor('category_id')}>
              <IdSelect entries={categories.data ?? []} value={input.category_id} emptyLabel={t('prices.anyCategory')} onChange={(v) => change({ category_id: v })} />
            </Field>
            <Field name="brand_id" label={t('prices.brand')} error={ask.errorFor('brand_id')}>
              <IdSelect entries={brands.data ?? []} value={input.brand_id} emptyLabel={t('prices.anyBrand')} onChange={(v) => change({ brand_id: v })} />
            </Field>
            {suppliersShown && (
              <Field name="supplier_id" label={t('prices.supplier')} hint={t('prices.supplierHint')} error={ask.errorFor('supplier_id')}>
                <IdSelect entries={suppliers.data ?? []} value={input.supplier_id} emptyLabel={t('prices.anySupplier')} onChange={(v) => change({ supplier_id: v })} />
              </Field>
            )}
          </div>
          <div className="field">
            <span id="prices-mode">{t('prices.mode')}</span>
            <div className="segmented" role="group" aria-labelledby="prices-mode">
              {(['percent', 'fixed'] as const).map((m) => (
                <button key={m} type="button" aria-pressed={input.mode === m} onClick={() => change({ mode: m })}>
                  {t(`prices.mode.${m}`)}
                </button>
              ))}
            </div>
          </div>
          <div className="form-grid">
            <Field name="amount" label={t('prices.amount')} hint={t(`prices.hint.${input.mode}`)} error={ask.errorFor('amount')}>
              <input className="input input--ltr" dir="ltr" inputMode="decimal" value={input.amount} onChange={(e) => change({ amount: e.target.value })} />
            </Field>
            <Field name="rounding" label={t('prices.rounding')}>
              <select className="input" value={input.rounding} onChange={(e) => change({ rounding: e.target.value as BulkPriceInput['rounding'] })}>
                {(['none', 'pound', 'five_pounds'] as const).map((r) => (
                  <option key={r} value={r}>
                    {t(`prices.rounding.${r}`)}
                  </option>
                ))}
              </select>
            </Field>
          </div>
          <div className="form__actions">
            <button type="submit" className="btn btn--primary" disabled={ask.busy}>
              {ask.busy ? t('common.loading') : t('prices.preview')}
            </button>
          </div>
        </form>
        {preview && (
          <section className="card stack" aria-label={t('prices.previewHead', { changed: preview.changed, rows: preview.rows.length })}>
            <div className="row row--between">
              <h2>{t('prices.previewHead', { changed: preview.changed, rows: preview.rows.length })}</h2>
              <button type="button" className="btn btn--primary" disabled={preview.changed === 0 || apply.busy} onClick={() => setConfirm(true)}>
                {t('prices.apply')}
              </button>
            </div>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('prices.col.item')}</th>
                    <th className="cell-num">{t('prices.col.old')}</th>
                    <th className="cell-num">{t('prices.col.new')}</th>
                  </tr>
                </thead>
                <tbody>
                  {preview.rows.map((r) => (
                    <tr key={r.variant_id}>
                      <td>{variantLabel(r)}</td>
                      <td className="cell-num">
                        <Money piasters={r.old_price} />
                      </td>
                      <td className="cell-num">
                        {r.new_price !== r.old_price ? (
                          <Badge tone="brand">
                            <Money piasters={r.new_price} />
                          </Badge>
                        ) : (
                          <Money piasters={r.new_price} />
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </section>
        )}
        <ConfirmDialog
          open={confirm && preview !== null}
          title={t('prices.applyTitle')}
          text={t('prices.applyText', { changed: preview?.changed ?? 0 })}
          confirmLabel={t('prices.apply')}
          busy={apply.busy}
          onConfirm={() => void runApply()}
          onCancel={() => setConfirm(false)}
        />
      </div>
    </>
  );
}

interface ReviewRow {
  variant_id: number;
  product_name: string;
  shade: string;
  size: string;
  old_cost: number;
  new_cost: number;
  price: number;
  margin_old_bps: number;
  margin_new_bps: number;
  suggested: number;
}

export function PriceReviewScreen() {
  const api = useApi();
  const list = useQuery({ queryKey: ['products', 'price-reviews'], queryFn: () => api.get<ReviewRow[]>('/api/price-reviews') });
  const [notice, setNotice] = useState<{ tone: 'success' | 'danger'; text: string } | null>(null);
  const rows = list.data ?? [];
  return (
    <>
      <PageHeader title={t('review.title')} helpId="prices" actions={<BackLink />} />
      <div className="page-body stack">
        <p className="muted">{t('review.intro')}</p>
        {notice && (
          <Banner tone={notice.tone} icon={notice.tone === 'success' ? 'check' : 'alert'}>
            {notice.text}
          </Banner>
        )}
        <QueryState query={list} />
        {list.data && rows.length === 0 && <EmptyState icon="check" text={t('review.empty')} />}
        {rows.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('review.col.item')}</th>
                  <th>{t('review.col.cost')}</th>
                  <th className="cell-num">{t('review.col.price')}</th>
                  <th>{t('review.col.margin')}</th>
                  <th className="cell-num">{t('review.col.suggested')}</th>
                  <th>{t('review.col.new')}</th>
                  <th>{t('review.col.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <ReviewLine key={r.variant_id} row={r} onNotice={setNotice} />
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </>
  );
}

function ReviewLine({ row, onNotice }: { row: ReviewRow; onNotice: (n: { tone: 'success' | 'danger'; text: string }) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const [price, setPrice] = useState(() => formatPlainMoney(row.suggested));
  const [busy, setBusy] = useState(false);
  const item = variantLabel(row);
  const rise = costRise(row.old_cost, row.new_cost);
  const act = async (work: () => Promise<unknown>, text: string) => {
    setBusy(true);
    try {
      await work();
      onNotice({ tone: 'success', text });
      await markProductsStale(qc);
      void qc.invalidateQueries({ queryKey: ['dashboard'] });
    } catch (e) {
      onNotice({ tone: 'danger', text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <tr>
      <td>
        <strong>{item}</strong>
      </td>
      <td>
        {t('review.cost', {
          old: `${formatMoney(row.old_cost)} ${t('common.currency')}`,
          new: `${formatMoney(row.new_cost)} ${t('common.currency')}`,
          rise: rise === null ? '—' : `${rise}%`,
        })}
      </td>
      <td className="cell-num">
        <Money piasters={row.price} />
      </td>
      <td>{t('review.margin', { old: formatBps(row.margin_old_bps), new: formatBps(row.margin_new_bps) })}</td>
      <td className="cell-num">
        <Money piasters={row.suggested} />
      </td>
      <td>
        <input
          className="input input--small input--ltr"
          dir="ltr"
          inputMode="decimal"
          aria-label={t('review.newPrice', { item })}
          value={price}
          onChange={(e) => setPrice(e.target.value)}
        />
      </td>
      <td>
        <div className="row row--nowrap">
          <button
            type="button"
            className="btn btn--primary btn--small"
            disabled={busy}
            onClick={() => void act(() => api.post(`/api/price-reviews/${row.variant_id}`, { price }), t('review.updated', { item, price }))}
          >
            {t('review.update')}
          </button>
          <button
            type="button"
            className="btn btn--secondary btn--small"
            disabled={busy}
            onClick={() => void act(() => api.post(`/api/price-reviews/${row.variant_id}/dismiss`, {}), t('review.kept', { item }))}
          >
            {t('review.keep')}
          </button>
        </div>
      </td>
    </tr>
  );
}

registerScreen('/products/prices', BulkPriceScreen);
registerScreen('/products/prices/review', PriceReviewScreen);
