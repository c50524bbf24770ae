// The home of purchasing: purchase invoices, receipts waiting for their
// invoice, suppliers and returns to suppliers, as tabs by permission. The
// list blocks are shared with the supplier page.
import { useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Modal } from '../ui/Modal';
import { Field, Pager, SearchBox, Tabs, useSubmit } from '../ui/form';
import { Badge, EmptyState, FormBanner, LoadingLine, Money, Num, PageHeader, QueryState, When } from '../ui/page';
import { formatDate, formatCount } from '../ui/format';
import { Icon } from '../ui/icons';
import { balanceBadge, currentTab, purchasesTabs, type PurchasesTab } from './purchaseLogic';
import { tx } from '../ui/isolate';

export interface Supplier {
  id: number;
  name: string;
  phone: string;
  note?: string;
  balance: number;
}

interface PurchaseRow {
  id: number;
  number: number | string;
  invoice_date: string;
  supplier_name: string;
  supplier_ref: string;
  item_count: number;
  total: number;
  paid: number;
}

interface ReturnRow {
  id: number;
  number: number | string;
  created_at: string;
  supplier_name: string;
  lines: { description: string; qty: number }[];
  total: number;
}

interface PendingReceipt {
  id: number;
  number: number | string;
  supplier_name: string;
  user_name: string;
  received_at: string;
  lines: { sold: number }[];
}

export function PurchasesScreen() {
  const loc = useLocation();
  const me = useMe().data;
  const api = useApi();
  const rights = { owner: me?.user.role === 'owner', permissions: me?.permissions ?? [] };
  const tabs = me ? purchasesTabs(rights) : [];
  const tab = currentTab(tabs, loc.search);
  const manages = hasPermission(me, 'manage_purchases');
  const [dialog, setDialog] = useState(false);
  const pending = useQuery({
    queryKey: ['receipts', 'pending'],
    queryFn: () => api.get<PendingReceipt[]>('/api/receipts?pending=true'),
    enabled: tabs.includes('receipts'),
  });
  const labels: Record<PurchasesTab, string> = {
    purchases: t('purchases.tab.purchases'),
    receipts: t('purchases.tab.receipts'),
    suppliers: t('purchases.tab.suppliers'),
    returns: t('purchases.tab.returns'),
  };
  return (
    <>
      <PageHeader
        title={t('purchases.title')}
        helpId="purchases"
        actions={
          manages && (
            <>
              <button type="button" className="btn btn--secondary" onClick={() => setDialog(true)}>
                {t('purchases.addSupplier')}
              </button>
              <Link className="btn btn--secondary" to="/purchases/reorder">
                {t('purchases.reorder')}
              </Link>
              <Link className="btn btn--secondary" to="/purchases/returns/new">
                {t('purchases.returnGoods')}
              </Link>
              <Link className="btn btn--primary" to="/purchases/new">
                {t('purchases.new')}
              </Link>
            </>
          )
        }
      />
      <div className="page-body stack">
        {!me && <LoadingLine />}
        {me && tab === null && <EmptyState icon="truck" text={t('purchases.none')} />}
        {tab !== null && (
          <>
            <Tabs
              tabs={tabs.map((id) => ({ id, label: labels[id], count: id === 'receipts' ? pending.data?.length : undefined }))}
              value={tab}
              label={t('purchases.tabs')}
              onChange={(id) => setQueryParam(loc, 'tab', id)}
            />
            {tab === 'purchases' && <PurchasesBlock />}
            {tab === 'receipts' && <ReceiptsBlock list={pending} />}
            {tab === 'suppliers' && <SuppliersBlock onAdd={manages ? () => setDialog(true) : undefined} />}
            {tab === 'returns' && <ReturnsBlock />}
          </>
        )}
      </div>
      <SupplierDialog open={dialog} supplier={null} onClose={() => setDialog(false)} onSaved={(s) => navigate(`/purchases/suppliers/${s.id}`)} />
    </>
  );
}

export function PurchasesBlock({ supplierId }: { supplierId?: number }) {
  const api = useApi();
  const [q, setQ] = useState('');
  const [page, setPage] = useState(1);
  const path = `/api/purchases${buildQuery({ supplier_id: supplierId, q: q.trim(), page: page > 1 ? page : undefined })}`;
  const list = useQuery({
    queryKey: ['purchases', 'list', path],
    queryFn: () => api.get<{ items: PurchaseRow[]; page: number; per_page: number; total: number }>(path),
    placeholderData: keepPreviousData,
  });
  const rows = list.data?.items ?? [];
  const all = supplierId === undefined;
  return (
    <section className="stack">
      <SearchBox
        id={`purchases-search-${supplierId ?? 'all'}`}
        label={t('purchases.search')}
        placeholder={t('purchases.search')}
        value={q}
        onChange={(v) => {
          setQ(v);
          setPage(1);
        }}
      />
      <QueryState query={list} />
      {list.data && rows.length === 0 && (
        <EmptyState
          icon="truck"
          text={t('purchases.empty')}
          action={
            all && (
              <Link className="btn btn--primary" to="/purchases/new">
                {t('purchases.new')}
              </Link>
            )
          }
        />
      )}
      {rows.length > 0 && list.data && (
        <>
          <div className="table-wrap">
            <table className="table table--rows">
              <thead>
                <tr>
                  <th>{t('purchases.col.number')}</th>
                  <th>{t('purchases.col.date')}</th>
                  {all && <th>{t('purchases.col.supplier')}</th>}
                  <th>{t('purchases.col.ref')}</th>
                  <th className="cell-num">{t('purchases.col.pieces')}</th>
                  <th className="cell-num">{t('purchases.col.total')}</th>
                  <th className="cell-num">{t('purchases.col.paid')}</th>
                  <th className="cell-num">{t('purchases.col.left')}</th>
                  <th>{t('purchases.col.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => {
                  const left = r.total - r.paid;
                  return (
                    <tr key={r.id} className="clickable" onClick={() => navigate(`/purchases/${r.id}`)}>
                      <td>
                        <Link to={`/purchases/${r.id}`} onClick={(e) => e.stopPropagation()}>
                          <Num>{r.number}</Num>
                        </Link>
                      </td>
                      <td>
                        <Num>{formatDate(r.invoice_date)}</Num>
                      </td>
                      {all && <td>{r.supplier_name}</td>}
                      <td>
                        <Num>{r.supplier_ref || '—'}</Num>
                      </td>
                      <td className="cell-num">
                        <Num>{formatCount(r.item_count)}</Num>
                      </td>
                      <td className="cell-num">
                        <Money piasters={r.total} />
                      </td>
                      <td className="cell-num">
                        <Money piasters={r.paid} />
                      </td>
                      <td className="cell-num">
                        {left > 0 ? (
                          <Badge tone="warning">
                            <Money piasters={left} />
                          </Badge>
                        ) : (
                          <Badge>{t('purchases.settled')}</Badge>
                        )}
                      </td>
                      <td>
                        <div className="row row--nowrap">
                          <Link className="icon-btn icon-btn--small" to={`/purchases/${r.id}`} title={t('purchases.open')} aria-label={t('purchases.open')} onClick={(e) => e.stopPropagation()}>
                            <Icon name="eye" size={16} />
                          </Link>
                          <Link className="icon-btn icon-btn--small" to={`/purchases/${r.id}/edit`} title={t('purchases.edit')} aria-label={t('purchases.edit')} onClick={(e) => e.stopPropagation()}>
                            <Icon name="pencil" size={16} />
                          </Link>
                        </div>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          <Pager page={list.data.page} perPage={list.data.per_page || 50} total={list.data.total} onPage={setPage} />
        </>
      )}
    </section>
  );
}

function ReceiptsBlock({ list }: { list: { data?: PendingReceipt[]; isError: boolean; isPending: boolean; error: unknown; refetch: () => unknown } }) {
  const rows = list.data ?? [];
  return (
    <section className="stack">
      <QueryState query={list} />
      {list.data && rows.length === 0 && <EmptyState icon="check" text={t('purchases.receipts.empty')} />}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('purchases.receipts.col.number')}</th>
                <th>{t('purchases.receipts.col.supplier')}</th>
                <th>{t('purchases.receipts.col.items')}</th>
                <th className="cell-num">{t('purchases.receipts.col.sold')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id}>
                  <td>
                    <Num>{r.number}</Num>
                  </td>
                  <td>
                    {r.supplier_name}
                    <div className="cell-sub muted">{tx('purchases.receipts.by', { user: r.user_name, when: <When time={r.received_at} /> })}</div>
                  </td>
                  <td>{t('purchases.receipts.items', { n: r.lines.length })}</td>
                  <td className="cell-num">
                    <Num>{formatCount(r.lines.reduce((s, l) => s + (l.sold ?? 0), 0))}</Num>
                  </td>
                  <td>
                    <Link className="btn btn--primary btn--small" to={`/purchases/receipts/${r.id}`}>
                      {t('purchases.receipts.complete')}
                    </Link>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function SuppliersBlock({ onAdd }: { onAdd?: () => void }) {
  const api = useApi();
  const [q, setQ] = useState('');
  const path = `/api/suppliers${buildQuery({ q: q.trim() })}`;
  const list = useQuery({ queryKey: ['suppliers', 'list', path], queryFn: () => api.get<Supplier[]>(path), placeholderData: keepPreviousData });
  const rows = list.data ?? [];
  return (
    <section className="stack">
      <SearchBox id="suppliers-search" label={t('purchases.suppliers.search')} placeholder={t('purchases.suppliers.search')} value={q} onChange={setQ} />
      <QueryState query={list} />
      {list.data && rows.length === 0 && (
        <EmptyState
          icon="people"
          text={t('purchases.suppliers.empty')}
          action={
            onAdd && (
              <button type="button" className="btn btn--primary" onClick={onAdd}>
                {t('purchases.addSupplier')}
              </button>
            )
          }
        />
      )}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('purchases.suppliers.col.name')}</th>
                <th>{t('purchases.suppliers.col.phone')}</th>
                <th>{t('purchases.suppliers.col.balance')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((s) => {
                const b = balanceBadge(s.balance);
                return (
                  <tr key={s.id} className="clickable" onClick={() => navigate(`/purchases/suppliers/${s.id}`)}>
                    <td>
                      <Link to={`/purchases/suppliers/${s.id}`} onClick={(e) => e.stopPropagation()}>
                        {s.name}
                      </Link>
                    </td>
                    <td>
                      <Num>{s.phone || '—'}</Num>
                    </td>
                    <td>
                      <Badge tone={b.tone}>{b.text}</Badge>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function ReturnsBlock({ supplierId }: { supplierId?: number }) {
  const api = useApi();
  const path = `/api/supplier-returns${buildQuery({ supplier_id: supplierId })}`;
  const list = useQuery({ queryKey: ['supplier-returns', path], queryFn: () => api.get<ReturnRow[]>(path) });
  const rows = list.data ?? [];
  const all = supplierId === undefined;
  return (
    <section className="stack">
      <QueryState query={list} />
      {list.data && rows.length === 0 && <EmptyState icon="inbox" text={t('purchases.returns.empty')} />}
      {rows.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('purchases.col.number')}</th>
                <th>{t('purchases.col.date')}</th>
                {all && <th>{t('purchases.col.supplier')}</th>}
                <th>{t('purchases.returns.col.item')}</th>
                <th className="cell-num">{t('purchases.col.total')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.id}>
                  <td>
                    <Num>{r.number}</Num>
                  </td>
                  <td>
                    <When time={r.created_at} short />
                  </td>
                  {all && <td>{r.supplier_name}</td>}
                  <td>
                    {r.lines.map((l, i) => (
                      <div key={i}>{tx('purchases.returns.line', { description: l.description, qty: l.qty })}</div>
                    ))}
                  </td>
                  <td className="cell-num">
                    <Money piasters={r.total} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export function SupplierDialog({
  open,
  supplier,
  onClose,
  onSaved,
}: {
  open: boolean;
  supplier: Supplier | null;
  onClose: () => void;
  onSaved?: (s: Supplier) => void;
}) {
  if (!open) return null;
  return <SupplierDialogBody supplier={supplier} onClose={onClose} onSaved={onSaved} />;
}

function SupplierDialogBody({ supplier, onClose, onSaved }: { supplier: Supplier | null; onClose: () => void; onSaved?: (s: Supplier) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const [form, setForm] = useState({ name: supplier?.name ?? '', phone: supplier?.phone ?? '', note: supplier?.note ?? '' });
  const save = useSubmit();
  const submit = save.onSubmit(async () => {
    const saved = supplier ? await api.put<Supplier>(`/api/suppliers/${supplier.id}`, form) : await api.post<Supplier>('/api/suppliers', form);
    await qc.invalidateQueries({ queryKey: ['suppliers'] });
    await qc.invalidateQueries({ queryKey: ['supplier'] });
    onClose();
    onSaved?.(saved);
  });
  return (
    <Modal
      open
      title={supplier ? t('supplierDialog.edit') : t('supplierDialog.new')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="supplier-form" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('supplierDialog.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="supplier-form" ref={save.formRef} className="form stack" onSubmit={submit}>
        <FormBanner message={save.formMessage} />
        <Field name="supplier-name" label={t('supplierDialog.name')} error={save.errorFor('name')}>
          <input className="input" data-autofocus value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </Field>
        <Field name="supplier-phone" label={t('supplierDialog.phone')} error={save.errorFor('phone')}>
          <input className="input input--ltr" dir="ltr" type="tel" inputMode="tel" value={form.phone} onChange={(e) => setForm({ ...form, phone: e.target.value })} />
        </Field>
        <Field name="supplier-note" label={t('supplierDialog.note')} error={save.errorFor('note')}>
          <textarea className="input" value={form.note} onChange={(e) => setForm({ ...form, note: e.target.value })} />
        </Field>
      </form>
    </Modal>
  );
}

registerScreen('/purchases', PurchasesScreen);
