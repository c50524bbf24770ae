// Goods sent back to a supplier: batches near or past their expiry and
// returned items that cannot go back on the shelf; they leave stock at their
// purchase cost and come off the supplier's account.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navigate, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Field, IdSelect, SearchBox, SubmitButton, useRequestKey, useSubmit } from '../ui/form';
import { Badge, Banner, FormBanner, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { expiryTone, expiryWords, formatDate, variantLabel, formatCount } from '../ui/format';
import { markProductsStale } from '../products/cache';
import type { Supplier } from './PurchasesScreen';
import { batchUnitCost, lineError, listedBatches, returnLines, returnTotal, type PendingItem, type ReturnBatch } from './supplierReturnLogic';
import { NoteField } from './PurchaseForm';

interface ReturnedItemRow extends PendingItem {
  status?: string;
}

const TOUCHED = ['supplier-returns', 'suppliers', 'supplier', 'supplier-statement', 'stock-returned', 'stock-expiry', 'stock-alerts', 'purchases'];

function positive(text: string | null): number | null {
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export function SupplierReturnScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const loc = useLocation();
  const [start] = useState(() => {
    const q = new URLSearchParams(loc.search);
    return { supplier: positive(q.get('supplier')), batch: positive(q.get('batch')), item: positive(q.get('item')) };
  });
  const { key } = useRequestKey();
  const suppliers = useQuery({ queryKey: ['suppliers', 'all'], queryFn: () => api.get<Supplier[]>('/api/suppliers') });
  const batches = useQuery({ queryKey: ['stock-expiry', 'all'], queryFn: () => api.get<ReturnBatch[]>('/api/stock/expiry?scope=all') });
  const returned = useQuery({ queryKey: ['stock-returned'], queryFn: () => api.get<ReturnedItemRow[]>('/api/returned-items') });
  const [supplierId, setSupplierId] = useState<number | null>(start.supplier);
  const [typed, setTyped] = useState<Record<number, string>>(() => (start.batch ? { [start.batch]: '' } : {}));
  const [chosen, setChosen] = useState<Set<number>>(() => new Set(start.item ? [start.item] : []));
  const [search, setSearch] = useState('');
  const [others, setOthers] = useState(false);
  const [note, setNote] = useState('');
  const save = useSubmit();

  const rows = useMemo(() => batches.data ?? [], [batches.data]);
  const { shown, more } = listedBatches(rows, { preselected: start.batch, typed, supplierId, otherSuppliers: others, search });
  const pending = (returned.data ?? []).filter((r) => (r.status ?? 'pending') === 'pending');
  const chosenIds = pending.filter((r) => chosen.has(r.id)).map((r) => r.id);
  const lines = returnLines(rows, typed, chosenIds);
  const position = new Map<string, number>();
  lines.forEach((l, i) => position.set('batch_id' in l ? `b${l.batch_id}` : `r${l.returned_item_id}`, i));
  const errorAt = (k: string) => {
    const i = position.get(k);
    return i === undefined ? undefined : lineError(save.errorFor, i);
  };
  const total = returnTotal(shown, typed, pending, chosen);

  const focused = useRef(false);
  useEffect(() => {
    if (focused.current || !start.batch || !batches.data) return;
    focused.current = true;
    document.getElementById(`return-batch-${start.batch}`)?.focus();
  }, [batches.data, start.batch]);

  const submit = save.onSubmit(async () => {
    const made = await api.post<{ supplier_id: number }>('/api/supplier-returns', { supplier_id: supplierId, lines, note }, { key });
    await markProductsStale(qc);
    for (const root of TOUCHED) void qc.invalidateQueries({ queryKey: [root] });
    navigate(`/purchases/suppliers/${made.supplier_id}`, { replace: true });
  });

  return (
    <>
      <PageHeader
        title={t('supplierReturn.title')}
        helpId="purchases"
        actions={
          <Link className="btn btn--ghost" to="/purchases">
            {t('purchaseForm.back')}
          </Link>
        }
      />
      <div className="page-body">
        <form ref={save.formRef} className="form form--wide stack" onSubmit={submit}>
          <p className="muted">{t('supplierReturn.intro')}</p>
          <FormBanner message={save.formMessage} />
          <section className="card form-grid">
            <Field name="supplier_id" label={t('purchaseForm.supplier')} error={save.errorFor('supplier_id')}>
              <IdSelect entries={suppliers.data ?? []} value={supplierId} emptyLabel={t('purchaseForm.pickSupplier')} onChange={setSupplierId} />
            </Field>
          </section>
          {save.errorFor('lines') && <Banner tone="danger">{save.errorFor('lines')}</Banner>}
          <section className="card stack" aria-label={t('supplierReturn.batches')}>
            <h2>{t('supplierReturn.batches')}</h2>
            <SearchBox id="return-search" label={t('supplierReturn.search')} placeholder={t('supplierReturn.search')} value={search} onChange={setSearch} />
            {supplierId !== null && (
              <label className="check">
                <input type="checkbox" checked={others} onChange={(e) => setOthers(e.target.checked)} /> {t('supplierReturn.others')}
              </label>
            )}
            {batches.isPending && <LoadingLine />}
            {batches.data && shown.length === 0 && <p className="muted">{t('supplierReturn.noBatches')}</p>}
            {shown.length > 0 && (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('supplierReturn.col.item')}</th>
                      <th>{t('supplierReturn.col.expiry')}</th>
                      <th className="cell-num">{t('supplierReturn.col.qty')}</th>
                      <th className="cell-num">{t('supplierReturn.col.cost')}</th>
                      <th>{t('supplierReturn.col.back')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {shown.map((r) => {
                      const item = variantLabel(r);
                      const error = errorAt(`b${r.batch_id}`);
                      return (
                        <tr key={r.batch_id}>
                          <td>{item}</td>
                          <td>
                            <Num>{formatDate(r.expiry_date)}</Num> <Badge tone={expiryTone(r.days_left)}>{expiryWords(r.days_left)}</Badge>
                          </td>
                          <td className="cell-num">
                            <Num>{formatCount(r.qty)}</Num>
                          </td>
                          <td className="cell-num">
                            <Money piasters={Math.round(batchUnitCost(r))} />
                          </td>
                          <td>
                            <div className="field">
                              <label htmlFor={`return-batch-${r.batch_id}`} className="visually-hidden">
                                {t('supplierReturn.backOf', { item })}
                              </label>
                              <input
                                id={`return-batch-${r.batch_id}`}
                                className="input input--small input--ltr"
                                dir="ltr"
                                inputMode="numeric"
                                aria-invalid={error ? true : undefined}
                                value={typed[r.batch_id] ?? ''}
                                onChange={(e) => setTyped((m) => ({ ...m, [r.batch_id]: e.target.value }))}
                              />
                              {error && <small className="field__error">{error}</small>}
                            </div>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </div>
            )}
            {more > 0 && <p className="muted">{t('supplierReturn.more', { n: more })}</p>}
          </section>
          <section className="card stack" aria-label={t('supplierReturn.returned')}>
            <h2>{t('supplierReturn.returned')}</h2>
            {returned.isPending && <LoadingLine />}
            {returned.data && pending.length === 0 && <p className="muted">{t('supplierReturn.noReturned')}</p>}
            {pending.map((it) => {
              const error = errorAt(`r${it.id}`);
              return (
                <div key={it.id} className="field">
                  <label className="check">
                    <input
                      type="checkbox"
                      aria-invalid={error ? true : undefined}
                      checked={chosen.has(it.id)}
                      onChange={(e) =>
                        setChosen((s) => {
                          const n = new Set(s);
                          if (e.target.checked) n.add(it.id);
                          else n.delete(it.id);
                          return n;
                        })
                      }
                    />{' '}
                    {it.description} × <Num>{formatCount(it.qty)}</Num> — <Money piasters={it.qty * it.unit_cost} currency />
                  </label>
                  {error && <small className="field__error">{error}</small>}
                </div>
              );
            })}
          </section>
          <section className="card stack">
            <p>
              <strong>{t('supplierReturn.total')}:</strong> <Money piasters={total} currency />
            </p>
            <NoteField value={note} onChange={setNote} error={save.errorFor('note')} />
          </section>
          <div className="form__actions">
            <SubmitButton busy={save.busy} label={t('supplierReturn.submit')} />
          </div>
        </form>
      </div>
    </>
  );
}

registerScreen('/purchases/returns/new', SupplierReturnScreen);
