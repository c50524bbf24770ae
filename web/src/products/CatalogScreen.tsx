// Categories and brands: two flat lists side by side, one component per kind.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { Field, useSubmit } from '../ui/form';
import { EmptyState, PageHeader, QueryState } from '../ui/page';
import { Icon } from '../ui/icons';
import { BRANDS, CATEGORIES, type CatalogEntry } from './cache';

type Kind = 'categories' | 'brands';

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '');
}

export function CatalogScreen() {
  return (
    <>
      <PageHeader
        title={t('catalog.title')}
        helpId="catalog"
        actions={
          <Link className="btn btn--ghost" to="/products">
            {t('catalog.back')}
          </Link>
        }
      />
      <div className="page-body">
        <div className="split">
          <CatalogCard kind="categories" />
          <CatalogCard kind="brands" />
        </div>
      </div>
    </>
  );
}

function CatalogCard({ kind }: { kind: Kind }) {
  const api = useApi();
  const qc = useQueryClient();
  const key = kind === 'categories' ? CATEGORIES : BRANDS;
  const list = useQuery({ queryKey: key, queryFn: () => api.get<CatalogEntry[]>(`/api/${kind}`) });
  const [name, setName] = useState('');
  const add = useSubmit();
  const [renaming, setRenaming] = useState<number | null>(null);
  const [toDelete, setToDelete] = useState<CatalogEntry | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [deleteError, setDeleteError] = useState('');

  const refetch = () => {
    void qc.invalidateQueries({ queryKey: key });
    void qc.invalidateQueries({ queryKey: ['products'] });
    void qc.invalidateQueries({ queryKey: ['product'] });
  };

  const remove = async () => {
    if (!toDelete) return;
    setDeleteBusy(true);
    try {
      await api.del(`/api/${kind}/${toDelete.id}`);
      setDeleteError('');
      refetch();
    } catch (e) {
      setDeleteError(message(e));
    } finally {
      setDeleteBusy(false);
      setToDelete(null);
    }
  };

  const title = kind === 'categories' ? t('catalog.categories') : t('catalog.brands');
  const entries = list.data ?? [];
  return (
    <section className="card stack" aria-label={title}>
      <h2>{title}</h2>
      <form
        ref={add.formRef}
        className="row row--nowrap align-start"
        onSubmit={add.onSubmit(async () => {
          await api.post(`/api/${kind}`, { name });
          setName('');
          refetch();
        })}
      >
        <div className="grow">
          <Field name={`${kind}-name`} label={t('catalog.newName')} hideLabel error={add.errorFor('name') ?? (add.error ? message(add.error) : undefined)}>
            <input className="input" placeholder={t('catalog.newName')} value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
        </div>
        <button type="submit" className="btn btn--primary" disabled={add.busy}>
          {t('catalog.add')}
        </button>
      </form>
      <QueryState query={list} />
      {list.data && entries.length === 0 && <EmptyState text={t('catalog.empty')} />}
      {entries.length > 0 && (
        <ul className="plain-list stack">
          {entries.map((e) =>
            renaming === e.id ? (
              <RenameLine key={e.id} kind={kind} entry={e} onDone={() => setRenaming(null)} onSaved={refetch} />
            ) : (
              <li key={e.id} className="row row--between">
                <span>
                  <strong>{e.name}</strong>{' '}
                  <span className="muted">{t('catalog.count', { n: e.product_count ?? 0 })}</span>
                </span>
                <span className="row row--nowrap">
                  <button type="button" className="icon-btn icon-btn--small" aria-label={t('catalog.rename')} title={t('catalog.rename')} onClick={() => setRenaming(e.id)}>
                    <Icon name="pencil" size={16} />
                  </button>
                  <button
                    type="button"
                    className="icon-btn icon-btn--small icon-btn--danger"
                    aria-label={t('catalog.delete')}
                    title={t('catalog.delete')}
                    disabled={(e.product_count ?? 0) > 0}
                    onClick={() => setToDelete(e)}
                  >
                    <Icon name="trash" size={16} />
                  </button>
                </span>
              </li>
            ),
          )}
        </ul>
      )}
      <ConfirmDialog
        open={toDelete !== null}
        title={t('catalog.deleteTitle', { name: toDelete?.name ?? '' })}
        text={deleteError || undefined}
        confirmLabel={t('catalog.delete')}
        danger
        busy={deleteBusy}
        onConfirm={() => void remove()}
        onCancel={() => setToDelete(null)}
      />
    </section>
  );
}

function RenameLine({ kind, entry, onDone, onSaved }: { kind: Kind; entry: CatalogEntry; onDone: () => void; onSaved: () => void }) {
  const api = useApi();
  const [name, setName] = useState(entry.name);
  const save = useSubmit();
  return (
    <li>
      <form
        ref={save.formRef}
        className="row row--nowrap align-start"
        onSubmit={save.onSubmit(async () => {
          await api.put(`/api/${kind}/${entry.id}`, { name });
          onSaved();
          onDone();
        })}
      >
        <div className="grow">
          <Field name={`${kind}-rename-${entry.id}`} label={t('catalog.rename')} hideLabel error={save.errorFor('name') ?? (save.error ? message(save.error) : undefined)}>
            <input className="input" value={name} autoFocus onChange={(e) => setName(e.target.value)} />
          </Field>
        </div>
        <button type="submit" className="btn btn--primary btn--small" disabled={save.busy}>
          {t('catalog.saveName')}
        </button>
        <button type="button" className="btn btn--ghost btn--small" onClick={onDone}>
          {t('catalog.cancel')}
        </button>
      </form>
    </li>
  );
}

registerScreen('/products/catalog', CatalogScreen);
