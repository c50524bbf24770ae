// The products list: one row per variant, search and filters in the address,
// a selection that survives paging, and the bulk actions on it.
import { memo, useCallback, useEffect, useState, type ReactNode } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { FileName, Isolate, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, navState, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { IdSelect, Pager, SearchBox } from '../ui/form';
import { Badge, Banner, EmptyState, Money, Num, PageHeader, QueryState } from '../ui/page';
import { formatDate, stockTone, formatCount } from '../ui/format';
import type { VariantRow } from '../ui/variant';
import { BRANDS, CATEGORIES, markProductsStale, type CatalogEntry } from './cache';
import {
  PER_PAGE,
  changeListSearch,
  deleteNotice,
  filterChips,
  generateNotice,
  isFiltered,
  isLookupCode,
  pageAllSelected,
  productsQuery,
  readListState,
  togglePage,
  type ListChange,
} from './listState';

interface ProductPage {
  items: VariantRow[];
  total: number;
  page: number;
  per_page: number;
}

interface Notice {
  tone: 'success' | 'danger';
  text: ReactNode;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function ProductsList() {
  const api = useApi();
  const qc = useQueryClient();
  const loc = useLocation();
  const me = useMe().data;
  const seesCosts = hasPermission(me, 'view_reports');
  const canDelete = hasPermission(me, 'manage_products');
  const state = readListState(loc.search);
  const [text, setText] = useState(state.q);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState<'' | 'generate' | 'delete'>('');
  // A product deleted on its form is named here, the list it lands on.
  const [notice, setNotice] = useState<Notice | null>(() => {
    const name = navState().deleted;
    return typeof name === 'string' ? { tone: 'success', text: tx('productForm.deletedNotice', { name }) } : null;
  });

  // The address wins when it changes from outside (back button).
  useEffect(() => setText(state.q), [state.q]);

  const list = useQuery({
    queryKey: ['products', 'list', productsQuery(state)],
    queryFn: () => api.get<ProductPage>(productsQuery(state)),
    placeholderData: keepPreviousData,
  });
  const categories = useQuery({ queryKey: CATEGORIES, queryFn: () => api.get<CatalogEntry[]>('/api/categories') });
  const brands = useQuery({ queryKey: BRANDS, queryFn: () => api.get<CatalogEntry[]>('/api/brands') });

  const change = (c: ListChange) => navigate(`${loc.pathname}${changeListSearch(loc.search, c)}`, { replace: true });

  const onEnter = async (raw: string) => {
    const code = raw.trim();
    if (isLookupCode(code)) {
      try {
        const hit = await api.get<{ variant_id: number } | null>(`/api/variants/lookup${buildQuery({ code })}`);
        if (hit) {
          navigate(`/stock/variant/${hit.variant_id}`);
          return;
        }
        setNotice({ tone: 'danger', text: tx('products.notFound', { code }) });
      } catch (e) {
        setNotice({ tone: 'danger', text: message(e) });
      }
    }
    change({ q: code });
  };

  const exportAll = async () => {
    try {
      const name = await api.download('/api/products/export', 'products.xlsx');
      setNotice({ tone: 'success', text: tx('products.exported', { name: <FileName name={name} /> }) });
    } catch (e) {
      setNotice({ tone: 'danger', text: message(e) });
    }
  };

  const generate = async () => {
    setBusy('generate');
    try {
      const r = await api.post<{ generated: number }>('/api/barcodes/generate', { ids: [...selection] });
      setNotice({ tone: 'success', text: generateNotice(r.generated) });
      await markProductsStale(qc);
    } catch (e) {
      setNotice({ tone: 'danger', text: message(e) });
    } finally {
      setBusy('');
    }
  };

  const remove = async () => {
    setBusy('delete');
    try {
      const r = await api.post<{ deleted: number; stopped: number }>('/api/variants/delete', { ids: [...selection] });
      setSelection(new Set());
      setNotice({ tone: 'success', text: deleteNotice(r) });
      await markProductsStale(qc);
    } catch (e) {
      setNotice({ tone: 'danger', text: message(e) });
    } finally {
      setConfirm(false);
      setBusy('');
    }
  };

  // One function for every row, so a key typed in the search renders no row.
  const select = useCallback(
    (id: number, on: boolean) =>
      setSelection((s) => {
        const next = new Set(s);
        if (on) next.add(id);
        else next.delete(id);
        return next;
      }),
    [],
  );

  const rows = list.data?.items ?? [];
  const pageIds = rows.map((r) => r.variant_id);
  // "no_price" has no chip, so then none is pressed.
  const pressed = state.filter ?? 'all';
  const ids = [...selection];

  return (
    <>
      <PageHeader
        title={t('products.title')}
        helpId="products"
        actions={
          <>
            <Link className="btn btn--secondary" to="/products/import">
              {t('products.import')}
            </Link>
            <button type="button" className="btn btn--secondary" onClick={exportAll}>
              {t('products.export')}
            </button>
            <Link className="btn btn--secondary" to="/products/prices">
              {t('products.prices')}
            </Link>
            <Link className="btn btn--secondary" to="/products/catalog">
              {t('products.catalog')}
            </Link>
            <Link className="btn btn--primary" to="/products/new">
              {t('products.new')}
            </Link>
          </>
        }
      />
      <div className="page-body products-page products">
        {notice && (
          <Banner tone={notice.tone} icon={notice.tone === 'success' ? 'check' : 'alert'}>
            {notice.text}
          </Banner>
        )}
        <div className="toolbar">
          <div className="grow">
            <SearchBox
              id="products-search"
              label={t('products.search')}
              placeholder={t('products.searchPlaceholder')}
              value={text}
              autoFocus
              onChange={(v) => {
                setText(v);
                change({ q: v });
              }}
              onEnter={onEnter}
            />
          </div>
          <div className="field">
            <label htmlFor="products-category">{t('products.category')}</label>
            <IdSelect
              id="products-category"
              entries={categories.data ?? []}
              value={state.category}
              emptyLabel={t('products.allCategories')}
              onChange={(id) => change({ category: id })}
            />
          </div>
          <div className="field">
            <label htmlFor="products-brand">{t('products.brand')}</label>
            <IdSelect
              id="products-brand"
              entries={brands.data ?? []}
              value={state.brand}
              emptyLabel={t('products.allBrands')}
              onChange={(id) => change({ brand: id })}
            />
          </div>
        </div>
        <div className="chips" role="group" aria-label={t('products.filters')}>
          {filterChips(seesCosts).map((c) => (
            <button key={c.id} type="button" className="chip" aria-pressed={pressed === c.id} onClick={() => change({ filter: c.id })}>
              {c.label}
            </button>
          ))}
        </div>
        {selection.size > 0 && (
          <div className="selection-bar row" role="region" aria-label={t('products.selected', { n: selection.size })}>
            <strong>{t('products.selected', { n: selection.size })}</strong>
            <Link className="btn btn--secondary btn--small" to={`/products/labels?ids=${ids.join(',')}`}>
              {t('products.printLabels')}
            </Link>
            <button type="button" className="btn btn--secondary btn--small" disabled={busy === 'generate'} onClick={generate}>
              {t('products.generate')}
            </button>
            {canDelete && (
              <button type="button" className="btn btn--danger btn--small" onClick={() => setConfirm(true)}>
                {t('products.deleteSelected')}
              </button>
            )}
          </div>
        )}
        <QueryState query={list} />
        {list.data && list.data.total === 0 && rows.length === 0 && (
          isFiltered(state) ? (
            <EmptyState icon="search" title={t('products.noResults')} text={t('products.noResultsText')} />
          ) : (
            <EmptyState
              icon="box"
              title={t('products.empty')}
              text={t('products.emptyText')}
              action={
                <div className="row">
                  <Link className="btn btn--primary" to="/products/new">
                    {t('products.new')}
                  </Link>
                  <Link className="btn btn--secondary" to="/products/import">
                    {t('products.import')}
                  </Link>
                </div>
              }
            />
          )
        )}
        {list.data && (rows.length > 0 || list.data.total > 0) && (
          <>
            <div className="table-wrap table-wrap--apart">
              <table className="table">
                <thead>
                  <tr>
                    <th className="cell-check">
                      <input
                        type="checkbox"
                        aria-label={t('products.selectPage')}
                        checked={pageAllSelected(selection, pageIds)}
                        onChange={() => setSelection((s) => togglePage(s, pageIds))}
                      />
                    </th>
                    <th>{t('products.col.item')}</th>
                    <th>{t('products.col.category')}</th>
                    <th>{t('products.col.brand')}</th>
                    <th>{t('products.col.barcode')}</th>
                    <th className="cell-num">{t('products.col.price')}</th>
                    <th>{t('products.col.onHand')}</th>
                    <th>{t('products.col.expiry')}</th>
                    <th>
                      <span className="visually-hidden">{t('products.col.actions')}</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r) => (
                    <ProductRowView key={r.variant_id} row={r} selected={selection.has(r.variant_id)} onSelect={select} />
                  ))}
                </tbody>
              </table>
            </div>
            <Pager page={list.data.page} perPage={list.data.per_page || PER_PAGE} total={list.data.total} onPage={(p) => change({ page: p })} />
          </>
        )}
        <ConfirmDialog
          open={confirm}
          danger
          title={t('products.deleteTitle', { n: selection.size })}
          text={t('products.deleteText')}
          confirmLabel={t('products.delete')}
          busy={busy === 'delete'}
          onConfirm={remove}
          onCancel={() => setConfirm(false)}
        />
      </div>
    </>
  );
}

const ProductRowView = memo(function ProductRowView({ row, selected, onSelect }: { row: VariantRow; selected: boolean; onSelect: (id: number, on: boolean) => void }) {
  const sub = [row.shade, row.size].map((s) => (s ?? '').trim()).filter((s) => s !== '').join(' · ');
  return (
    <tr>
      <td className="cell-check">
        <input type="checkbox" aria-label={t('products.selectRow')} checked={selected} onChange={(e) => onSelect(row.variant_id, e.target.checked)} />
      </td>
      <td>
        <Link to={`/stock/variant/${row.variant_id}`}>
          <Isolate text={row.product_name} />
        </Link>
        {sub && <span className="cell-sub">{sub}</span>}
      </td>
      <td>{row.category_name ?? '—'}</td>
      <td>{row.brand_name ?? '—'}</td>
      <td>
        {row.barcode ? (
          <span className="row row--nowrap">
            <Num>{row.barcode}</Num>
            {row.barcode_internal && <Badge tone="brand">{t('products.internal')}</Badge>}
          </span>
        ) : (
          <Badge>{t('products.noBarcode')}</Badge>
        )}
      </td>
      <td className="cell-num">
        <Money piasters={row.price} />
      </td>
      <td>
        <span className="row row--nowrap">
          <Badge tone={stockTone(row.on_hand, row.min_stock)}>
            <Num>{formatCount(row.on_hand)}</Num>
          </Badge>
          {row.needs_count && <Badge tone="warning">{t('products.needsCount')}</Badge>}
        </span>
      </td>
      <td>
        <span className="row row--nowrap">
          {row.expired_qty > 0 && <Badge tone="danger">{t('products.expiredQty', { n: row.expired_qty })}</Badge>}
          {row.next_expiry ? <Num>{formatDate(row.next_expiry)}</Num> : row.expired_qty > 0 ? null : '—'}
        </span>
      </td>
      <td>
        <Link className="btn btn--ghost btn--small" to={`/products/${row.product_id}`}>
          {t('products.edit')}
        </Link>
      </td>
    </tr>
  );
});

registerScreen('/products', ProductsList);
