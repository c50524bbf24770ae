// One form creates or edits a product with its grid of variants. The server
// is the only validator: the form sends what was typed and puts each field
// error under its input.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, navState } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { Field, IdSelect, useFieldErrors } from '../ui/form';
import { Banner, ErrorBanner, FormBanner, LoadingLine, Num, PageHeader } from '../ui/page';
import { BRANDS, CATEGORIES, markProductsStale, type CatalogEntry } from './cache';
import { tx } from '../ui/isolate';
import {
  addShades,
  draftFromProduct,
  emptyDraft,
  emptyRow,
  isStopped,
  newRow,
  productPayload,
  toggleRemove,
  type ProductDetail,
  type ProductDraft,
  type VariantDraft,
  type VariantText,
} from './productForm';
import { formatCount } from '../ui/format';

type Tone = 'success' | 'warning' | 'danger';
interface Notice {
  tone: Tone;
  text: ReactNode;
  saved?: boolean;
}

const swallowEnter = (e: KeyboardEvent) => {
  if (e.key === 'Enter') e.preventDefault();
};

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function ProductForm({ params }: RouteProps) {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const seesCosts = hasPermission(me, 'view_reports');
  const id = params.id ? Number(params.id) : null;
  const editing = id !== null;
  const counter = useRef(0);
  const nextKey = () => `new-${++counter.current}`;
  const [draft, setDraft] = useState<ProductDraft>(() => emptyDraft(nextKey()));
  const [filledFor, setFilledFor] = useState<number | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [saveError, setSaveError] = useState<unknown>(null);
  const [saving, setSaving] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [many, setMany] = useState<string | null>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const { errorFor, formMessage } = useFieldErrors(saveError, formRef);

  const product = useQuery({
    queryKey: ['product', id],
    queryFn: () => api.get<ProductDetail>(`/api/products/${id}`),
    enabled: editing,
  });
  const categories = useQuery({ queryKey: CATEGORIES, queryFn: () => api.get<CatalogEntry[]>('/api/categories') });
  const brands = useQuery({ queryKey: BRANDS, queryFn: () => api.get<CatalogEntry[]>('/api/brands') });

  // Filled once per loaded product: a later refetch keeps what was typed.
  useEffect(() => {
    if (product.data && filledFor !== product.data.id) {
      setDraft(draftFromProduct(product.data));
      setFilledFor(product.data.id);
    }
  }, [product.data, filledFor]);

  const edit = (change: (d: ProductDraft) => ProductDraft) => {
    setDraft(change);
    setNotice((n) => (n?.saved ? null : n));
  };
  const setRow = (key: string, field: VariantText | 'generate_barcode', value: string | boolean) =>
    edit((d) => ({ ...d, variants: d.variants.map((r) => (r.key === key ? { ...r, [field]: value } : r)) }));

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      const body = productPayload(draft);
      const saved = editing
        ? await api.put<ProductDetail>(`/api/products/${id}`, body)
        : await api.post<ProductDetail>('/api/products', body);
      await markProductsStale(qc);
      const from = navState().from;
      if (!editing && typeof from === 'string' && from.startsWith('/')) {
        navigate(from, { replace: true });
        return;
      }
      if (!editing) {
        setNotice({
          tone: 'success',
          saved: true,
          text: (
            <>
              {tx('productForm.savedNext', { name: saved.name })} <Link to={`/products/${saved.id}`}>{t('productForm.open')}</Link>
            </>
          ),
        });
        // A series of like products: category, brand and expiry stay.
        setDraft((d) => ({ ...d, name: '', notes: '', variants: [emptyRow(nextKey())] }));
        window.scrollTo({ top: 0 });
        nameRef.current?.focus();
      } else {
        setDraft(draftFromProduct(saved));
        qc.setQueryData(['product', id], saved);
        setNotice({ tone: 'success', saved: true, text: t('productForm.saved') });
      }
    } catch (e) {
      setSaveError(e);
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      const r = await api.del<{ outcome: 'deleted' | 'stopped' }>(`/api/products/${id}`);
      await markProductsStale(qc);
      if (r.outcome === 'deleted') {
        navigate('/products', { state: { deleted: product.data?.name ?? draft.name } });
        return;
      }
      setNotice({ tone: 'warning', text: t('productForm.stoppedInstead') });
    } catch (e) {
      setNotice({ tone: 'danger', text: message(e) });
    } finally {
      setConfirm(false);
      setDeleting(false);
    }
  };

  const restore = async () => {
    setRestoring(true);
    try {
      const p = await api.post<ProductDetail>(`/api/products/${id}/restore`, {});
      qc.setQueryData(['product', id], p);
      await markProductsStale(qc);
      setDraft(draftFromProduct(p));
      setNotice({ tone: 'warning', text: t('productForm.restored') });
    } catch (e) {
      setNotice({ tone: 'danger', text: message(e) });
    } finally {
      setRestoring(false);
    }
  };

  const stopped = editing && isStopped(product.data);
  const variantsError = errorFor('variants');
  const rowError = (i: number, field: string) => errorFor(`variants.${i}.${field}`);

  return (
    <>
      <PageHeader
        title={editing ? t('productForm.editTitle') : t('productForm.newTitle')}
        helpId="product-edit"
        actions={
          <Link className="btn btn--ghost" to="/products">
            {t('productForm.back')}
          </Link>
        }
      />
      <div className="page-body products-page product-form">
        {editing && product.isPending && <LoadingLine />}
        {editing && product.isError && <ErrorBanner error={product.error} onRetry={() => void product.refetch()} />}
        {stopped && (
          <div className="banner banner--warning" role="status">
            <div className="banner__body">{t('productForm.isStopped')}</div>
            <button type="button" className="btn btn--secondary btn--small" disabled={restoring} onClick={restore}>
              {t('productForm.restore')}
            </button>
          </div>
        )}
        {notice && (
          <Banner tone={notice.tone} icon={notice.tone === 'success' ? 'check' : 'alert'}>
            {notice.text}
          </Banner>
        )}
        <form
          ref={formRef}
          className="stack"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <FormBanner message={formMessage} />
          <section className="card stack">
            <Field name="name" label={t('productForm.name')} hint={t('productForm.nameHint')} error={errorFor('name')}>
              <input ref={nameRef} className="input" value={draft.name} autoFocus={!editing} onChange={(e) => edit((d) => ({ ...d, name: e.target.value }))} />
            </Field>
            <div className="fgrid">
              <CatalogField
                kind="category"
                value={draft.category_id}
                entries={categories.data ?? []}
                error={errorFor('category_id')}
                onChange={(v) => edit((d) => ({ ...d, category_id: v }))}
              />
              <CatalogField
                kind="brand"
                value={draft.brand_id}
                entries={brands.data ?? []}
                error={errorFor('brand_id')}
                onChange={(v) => edit((d) => ({ ...d, brand_id: v }))}
              />
            </div>
            <Field name="notes" label={t('productForm.notes')} error={errorFor('notes')}>
              <textarea className="input" value={draft.notes} onChange={(e) => edit((d) => ({ ...d, notes: e.target.value }))} />
            </Field>
            <label className="check">
              <input type="checkbox" checked={draft.has_expiry} onChange={(e) => edit((d) => ({ ...d, has_expiry: e.target.checked }))} />
              <span className="check__text">
                {t('productForm.hasExpiry')}
                <small className="field__hint">{t('productForm.hasExpiryHint')}</small>
              </span>
            </label>
          </section>

          <section className="card stack">
            <div>
              <h2>{t('productForm.variants')}</h2>
              <p className="muted">{t('productForm.variantsHint')}</p>
            </div>
            <FormBanner message={variantsError} />
            <div className="table-wrap">
              <table className="table variant-grid">
                <thead>
                  <tr>
                    <th className="vg-shade">{t('productForm.col.shade')}</th>
                    <th className="vg-size">{t('productForm.col.size')}</th>
                    <th className="vg-barcode">{t('productForm.col.barcode')}</th>
                    <th className="vg-sku">{t('productForm.col.sku')}</th>
                    {seesCosts && <th className="vg-price">{t('productForm.col.cost')}</th>}
                    <th className="vg-price">{t('productForm.col.price')}</th>
                    {seesCosts && <th className="vg-price">{t('productForm.col.halfWholesale')}</th>}
                    {seesCosts && <th className="vg-price">{t('productForm.col.wholesale')}</th>}
                    <th className="vg-min">{t('productForm.col.minStock')}</th>
                    <th className="cell-num vg-stock">{t('productForm.col.onHand')}</th>
                    <th className="vg-actions">
                      <span className="visually-hidden">{t('productForm.col.actions')}</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {draft.variants.map((row, i) => (
                    <VariantRowEdit
                      key={row.key}
                      row={row}
                      index={i}
                      seesCosts={seesCosts}
                      errorOf={(field) => rowError(i, field)}
                      onText={(field, value) => setRow(row.key, field, value)}
                      onGenerate={(on) => setRow(row.key, 'generate_barcode', on)}
                      onRemove={() => edit((d) => ({ ...d, variants: toggleRemove(d.variants, row.key) }))}
                    />
                  ))}
                </tbody>
              </table>
            </div>
            <div className="row">
              <button
                type="button"
                className="btn btn--secondary"
                onClick={() => edit((d) => ({ ...d, variants: [...d.variants, newRow(d.variants[d.variants.length - 1], nextKey())] }))}
              >
                {t('productForm.addRow')}
              </button>
              {many === null && (
                <button type="button" className="btn btn--ghost" onClick={() => setMany('')}>
                  {t('productForm.addMany')}
                </button>
              )}
            </div>
            {many !== null && (
              <div className="stack">
                <Field name="many-shades" label={t('productForm.manyLabel')}>
                  <textarea className="input" rows={6} value={many} placeholder={t('productForm.manyPlaceholder')} onChange={(e) => setMany(e.target.value)} />
                </Field>
                <div className="row">
                  <button
                    type="button"
                    className="btn btn--secondary"
                    onClick={() => {
                      edit((d) => ({ ...d, variants: addShades(d.variants, many, nextKey) }));
                      setMany(null);
                    }}
                  >
                    {t('productForm.manyAdd')}
                  </button>
                  <button type="button" className="btn btn--ghost" onClick={() => setMany(null)}>
                    {t('common.back')}
                  </button>
                </div>
              </div>
            )}
          </section>

          <div className="row form__actions">
            <button type="submit" className="btn btn--primary" disabled={saving}>
              {saving ? t('common.saving') : t('productForm.save')}
            </button>
            {editing && product.data && !stopped && (
              <button type="button" className="btn btn--danger" onClick={() => setConfirm(true)}>
                {t('productForm.delete')}
              </button>
            )}
          </div>
        </form>
        <ConfirmDialog
          open={confirm}
          danger
          title={t('productForm.deleteTitle')}
          text={t('productForm.deleteText')}
          confirmLabel={t('productForm.deleteConfirm')}
          busy={deleting}
          onConfirm={remove}
          onCancel={() => setConfirm(false)}
        />
      </div>
    </>
  );
}

function CatalogField({
  kind,
  value,
  entries,
  error,
  onChange,
}: {
  kind: 'category' | 'brand';
  value: number | null;
  entries: CatalogEntry[];
  error?: string;
  onChange: (id: number | null) => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const [name, setName] = useState<string | null>(null);
  const [addError, setAddError] = useState('');
  const [busy, setBusy] = useState(false);
  const field = kind === 'category' ? 'category_id' : 'brand_id';
  const label = kind === 'category' ? t('productForm.category') : t('productForm.brand');

  const add = async () => {
    if (name === null) return;
    setBusy(true);
    setAddError('');
    try {
      const entry = await api.post<CatalogEntry>(kind === 'category' ? '/api/categories' : '/api/brands', { name });
      qc.setQueryData<CatalogEntry[]>(kind === 'category' ? CATEGORIES : BRANDS, (old) =>
        old && !old.some((e) => e.id === entry.id) ? [...old, entry] : old,
      );
      void qc.invalidateQueries({ queryKey: kind === 'category' ? CATEGORIES : BRANDS });
      void qc.invalidateQueries({ queryKey: ['products'] });
      onChange(entry.id);
      setName(null);
    } catch (e) {
      setAddError(message(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="stack">
      <div className="row row--nowrap align-start">
        <div className="grow">
          <Field name={field} label={label} error={error}>
            <IdSelect
              entries={entries}
              value={value}
              emptyLabel={kind === 'category' ? t('productForm.noCategory') : t('productForm.noBrand')}
              onChange={onChange}
            />
          </Field>
        </div>
        {name === null && (
          <button type="button" className="btn btn--ghost btn--small catalog-add" onClick={() => setName('')}>
            {kind === 'category' ? t('productForm.newCategory') : t('productForm.newBrand')}
          </button>
        )}
      </div>
      {name !== null && (
        <div className="stack">
          <div className="row row--nowrap">
            <input
              className="input grow"
              aria-label={kind === 'category' ? t('productForm.newCategory') : t('productForm.newBrand')}
              placeholder={t('productForm.entryName')}
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void add();
                }
              }}
            />
            <button type="button" className="btn btn--secondary" disabled={busy} onClick={add}>
              {t('productForm.entryAdd')}
            </button>
            <button type="button" className="btn btn--ghost" onClick={() => setName(null)}>
              {t('common.back')}
            </button>
          </div>
          {addError && <small className="field__error">{addError}</small>}
        </div>
      )}
    </div>
  );
}

function VariantRowEdit({
  row,
  index,
  seesCosts,
  errorOf,
  onText,
  onGenerate,
  onRemove,
}: {
  row: VariantDraft;
  index: number;
  seesCosts: boolean;
  errorOf: (field: string) => string | undefined;
  onText: (field: VariantText, value: string) => void;
  onGenerate: (on: boolean) => void;
  onRemove: () => void;
}) {
  const rowName = t('productForm.rowLabel', { n: index + 1 });
  const cell = (
    field: VariantText,
    label: string,
    column: string,
    opts: { ltr?: boolean; mode?: 'numeric' | 'decimal'; placeholder?: string; className?: string } = {},
  ) => (
    <td className={column}>
      <Field name={`variants.${index}.${field}`} label={`${label} — ${rowName}`} hideLabel error={errorOf(field)}>
        <input
          className={`input${opts.ltr ? ' input--ltr' : ''}${opts.className ? ' ' + opts.className : ''}`}
          value={row[field]}
          disabled={row.remove}
          inputMode={opts.mode}
          dir={opts.ltr ? 'ltr' : undefined}
          placeholder={opts.placeholder}
          onChange={(e) => onText(field, e.target.value)}
        />
      </Field>
    </td>
  );
  const money = (field: VariantText, label: string) => cell(field, label, 'vg-price', { ltr: true, mode: 'decimal', className: 'input--money' });
  return (
    <tr className={row.remove ? 'row--removed' : undefined}>
      {cell('shade', t('productForm.col.shade'), 'vg-shade', { className: 'input--shade' })}
      {cell('size', t('productForm.col.size'), 'vg-size', { className: 'input--size' })}
      <td className="vg-barcode">
        {row.generate_barcode ? (
          <div className="stack">
            <span className="muted">{t('productForm.willGenerate')}</span>
            <button type="button" className="btn btn--ghost btn--small" onClick={() => onGenerate(false)}>
              {t('productForm.withdraw')}
            </button>
          </div>
        ) : (
          <div className="stack">
            <Field name={`variants.${index}.barcode`} label={`${t('productForm.col.barcode')} — ${rowName}`} hideLabel error={errorOf('barcode')}>
              <input
                className="input input--ltr input--code"
                dir="ltr"
                inputMode="numeric"
                value={row.barcode}
                disabled={row.remove}
                placeholder={t('productForm.barcodePlaceholder')}
                onKeyDown={swallowEnter}
                onChange={(e) => onText('barcode', e.target.value)}
              />
            </Field>
            {row.internal && row.barcode !== '' && <span className="cell-sub">{t('products.internal')}</span>}
            {row.barcode === '' && !row.remove && (
              <button type="button" className="btn btn--ghost btn--small" onClick={() => onGenerate(true)}>
                {t('productForm.makeBarcode')}
              </button>
            )}
          </div>
        )}
      </td>
      {cell('sku', t('productForm.col.sku'), 'vg-sku', { ltr: true, placeholder: t('productForm.skuPlaceholder'), className: 'input--sku' })}
      {seesCosts && money('cost', t('productForm.col.cost'))}
      {money('price', t('productForm.col.price'))}
      {seesCosts && money('half_wholesale', t('productForm.col.halfWholesale'))}
      {seesCosts && money('wholesale', t('productForm.col.wholesale'))}
      {cell('min_stock', t('productForm.col.minStock'), 'vg-min', { ltr: true, mode: 'numeric', className: 'input--small' })}
      <td className="cell-num vg-stock">
        <Num>{formatCount(row.on_hand)}</Num>
      </td>
      <td className="vg-actions">
        <div className="stack">
          <button type="button" className="btn btn--ghost btn--small" onClick={onRemove}>
            {row.remove ? t('productForm.restoreRow') : t('productForm.removeRow')}
          </button>
          {(errorOf('remove') || errorOf('id')) && <small className="field__error">{errorOf('remove') ?? errorOf('id')}</small>}
        </div>
      </td>
    </tr>
  );
}

registerScreen('/products/new', ProductForm);
registerScreen('/products/:id', ProductForm);
