// Fixed assets: the list with its totals, one asset with the server's
// depreciation schedule, and the asset and disposal forms. The page computes
// no depreciation of its own.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link, navigate } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { CostCenterField } from '../ui/accounting';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatDate, formatPlainMoney, todayCairo } from '../ui/format';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { Badge, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, QueryState, RowOpener, Stat } from '../ui/page';
import { InfoList } from '../ui/settings';
import { assetCategoryWord, assetSourceWord, assetStatusTone, assetStatusWord } from './erpLogic';

interface Asset {
  id: number;
  name: string;
  category: string;
  purchase_date: string;
  source: string;
  cost: number;
  salvage: number;
  life_months: number;
  monthly: number;
  depreciated: number;
  book_value: number;
  status: 'active' | 'fully_depreciated' | 'disposed';
  disposed_on: string | null;
  disposal_proceeds: number | null;
  cost_center_id: number | null;
  note: string;
}

interface AssetDetail {
  asset: Asset;
  schedule: { month_end: string; amount: number; accumulated: number; book_value: number; posted: boolean }[];
}

const CATEGORIES = ['furniture', 'devices', 'vehicle', 'other'];
const ASSET_STALE = ['fixed-assets', 'treasury', 'accounting'];

export function AssetsScreen() {
  const api = useApi();
  const me = useMe();
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const [adding, setAdding] = useState(false);
  const list = useQuery({
    queryKey: ['fixed-assets'],
    queryFn: () => api.get<{ cost: number; depreciated: number; book_value: number; items: Asset[] }>('/api/fixed-assets'),
  });
  const d = list.data;
  const open = (id: number) => navigate(`/accounting/assets/${id}`);
  return (
    <>
      <PageHeader
        title={t('nav.assets')}
        helpId="accounting"
        actions={
          canWrite && (
            <button type="button" className="btn btn--primary" onClick={() => setAdding(true)}>
              {t('assets.new')}
            </button>
          )
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('assets.intro')}</p>
        {d && (
          <div className="stats">
            {(
              [
                [t('assets.stat.cost'), d.cost],
                [t('assets.stat.depreciated'), d.depreciated],
                [t('assets.stat.book'), d.book_value],
              ] as const
            ).map(([label, v]) => (
              <Stat key={label} label={label} value={<Money piasters={v} currency />} />
            ))}
          </div>
        )}
        <QueryState query={list} />
        {d && d.items.length === 0 && <EmptyState title={t('assets.empty')} />}
        {d && d.items.length > 0 && (
          <div className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  <th>{t('assets.col.name')}</th>
                  <th>{t('assets.col.bought')}</th>
                  <th className="cell-num">{t('assets.col.cost')}</th>
                  <th className="cell-num">{t('assets.col.monthly')}</th>
                  <th className="cell-num">{t('assets.col.depreciated')}</th>
                  <th className="cell-num">{t('assets.col.book')}</th>
                  <th>{t('assets.col.status')}</th>
                </tr>
              </thead>
              <tbody>
                {d.items.map((a) => (
                  <tr key={a.id} className={`clickable${a.status === 'disposed' ? ' row--removed' : ''}`} onClick={() => open(a.id)}>
                    <td>
                      <RowOpener onOpen={() => open(a.id)}>{a.name}</RowOpener>
                      <div className="muted">{assetCategoryWord(a.category)}</div>
                    </td>
                    <td>
                      <Num>{formatDate(a.purchase_date)}</Num>
                    </td>
                    <td className="cell-num">
                      <Money piasters={a.cost} />
                    </td>
                    <td className="cell-num">
                      <Money piasters={a.monthly} />
                    </td>
                    <td className="cell-num">
                      <Money piasters={a.depreciated} />
                    </td>
                    <td className="cell-num">
                      <strong>
                        <Money piasters={a.book_value} />
                      </strong>
                    </td>
                    <td>
                      <Badge tone={assetStatusTone(a.status)}>{assetStatusWord(a.status)}</Badge>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {adding && <AssetDialog asset={null} onClose={() => setAdding(false)} onSaved={open} />}
    </>
  );
}

export function AssetScreen({ params }: RouteProps) {
  const api = useApi();
  const me = useMe();
  const stale = useInvalidate(ASSET_STALE);
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const q = useQuery({ queryKey: ['fixed-assets', params.id], queryFn: () => api.get<AssetDetail>(`/api/fixed-assets/${params.id}`) });
  const [editing, setEditing] = useState(false);
  const [disposing, setDisposing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  if (q.isError) return <ErrorBanner error={q.error} onRetry={() => void q.refetch()} />;
  if (!q.data) return <LoadingLine />;
  const { asset: a, schedule } = q.data;
  const disposed = a.status === 'disposed';
  const remove = async () => {
    setBusy(true);
    setFailure('');
    try {
      await api.del(`/api/fixed-assets/${a.id}`);
      stale();
      navigate('/accounting/assets');
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
      setDeleting(false);
    }
  };
  const facts = [
    {
      label: t('assets.fact.status'),
      value: (
        <>
          <Badge tone={assetStatusTone(a.status)}>{assetStatusWord(a.status)}</Badge>
          {a.disposed_on && <div className="muted">{t('assets.fact.disposedOn', { date: formatDate(a.disposed_on) })}</div>}
        </>
      ),
    },
    { label: t('assets.fact.category'), value: assetCategoryWord(a.category) },
    {
      label: t('assets.fact.bought'),
      value: (
        <>
          <Num>{formatDate(a.purchase_date)}</Num> · {assetSourceWord(a.source)}
        </>
      ),
    },
    {
      label: t('assets.fact.cost'),
      value: (
        <>
          <Money piasters={a.cost} currency />
          {a.salvage > 0 && (
            <div className="muted">
              {t('assets.salvage')}: <Money piasters={a.salvage} currency />
            </div>
          )}
        </>
      ),
    },
    {
      label: t('assets.fact.life'),
      value: (
        <>
          <Num>{a.life_months}</Num> · <Money piasters={a.monthly} /> / {t('assets.fact.monthEnd')}
        </>
      ),
    },
    {
      label: t('assets.fact.book'),
      value: (
        <strong>
          <Money piasters={a.book_value} currency />
        </strong>
      ),
    },
    ...(a.disposal_proceeds !== null ? [{ label: t('assets.fact.proceeds'), value: <Money piasters={a.disposal_proceeds} currency /> }] : []),
    ...(a.note ? [{ label: t('assets.fact.note'), value: a.note }] : []),
  ];
  return (
    <>
      <PageHeader
        title={a.name}
        helpId="accounting"
        actions={
          canWrite && (
            <>
              <button type="button" className="btn btn--ghost" onClick={() => setDeleting(true)}>
                {t('assets.delete')}
              </button>
              {!disposed && (
                <>
                  <button type="button" className="btn btn--secondary" onClick={() => setEditing(true)}>
                    {t('assets.edit')}
                  </button>
                  <button type="button" className="btn btn--primary" onClick={() => setDisposing(true)}>
                    {t('assets.dispose')}
                  </button>
                </>
              )}
            </>
          )
        }
      />
      <div className="page-body stack">
        <Link to="/accounting/assets" className="link-button back-link">
          {t('assets.back')}
        </Link>
        <FormBanner message={failure} />
        <div className="cols cols--narrow-side">
          <section className="card stack" aria-labelledby="asset-schedule">
            <h2 id="asset-schedule">{t('assets.schedule')}</h2>
            <p className="muted">{t('assets.scheduleHint')}</p>
            <div className="table-wrap">
              <table className="table">
                <thead>
                  <tr>
                    <th>{t('assets.col.monthEnd')}</th>
                    <th className="cell-num">{t('assets.col.amount')}</th>
                    <th className="cell-num">{t('assets.col.accumulated')}</th>
                    <th className="cell-num">{t('assets.col.book')}</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {schedule.map((r) => (
                    <tr key={r.month_end} className={r.posted ? undefined : 'muted'}>
                      <td>
                        <Num>{formatDate(r.month_end)}</Num>
                      </td>
                      <td className="cell-num">
                        <Money piasters={r.amount} />
                      </td>
                      <td className="cell-num">
                        <Money piasters={r.accumulated} />
                      </td>
                      <td className="cell-num">
                        <Money piasters={r.book_value} />
                      </td>
                      <td>{r.posted ? <Badge tone="success">{t('assets.posted')}</Badge> : <span className="muted">{t('assets.coming')}</span>}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </section>
          <section className="card stack" aria-label={a.name}>
            <InfoList items={facts} />
          </section>
        </div>
      </div>
      {editing && <AssetDialog asset={a} onClose={() => setEditing(false)} />}
      {disposing && <DisposeAssetDialog asset={a} onClose={() => setDisposing(false)} />}
      <ConfirmDialog
        open={deleting}
        title={t('assets.deleteTitle')}
        text={t('assets.deleteText')}
        confirmLabel={t('assets.delete')}
        danger
        busy={busy}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(false)}
      />
    </>
  );
}

function AssetDialog({ asset, onClose, onSaved }: { asset: Asset | null; onClose: () => void; onSaved?: (id: number) => void }) {
  const api = useApi();
  const stale = useInvalidate(ASSET_STALE);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const today = todayCairo();
  const a = asset;
  const [f, setF] = useState({
    name: a?.name ?? '',
    category: a?.category ?? 'devices',
    purchase_date: a?.purchase_date ?? today,
    cost: a ? formatPlainMoney(a.cost) : '',
    life_months: a ? String(a.life_months) : '36',
    salvage: a && a.salvage > 0 ? formatPlainMoney(a.salvage) : '',
    source: a?.source ?? 'treasury',
    note: a?.note ?? '',
  });
  const [centre, setCentre] = useState<number | null>(a?.cost_center_id ?? null);
  const set = (k: keyof typeof f) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement>) => setF({ ...f, [k]: e.target.value });
  const { errorFor } = submit;
  const save = async () => {
    const body = { ...f, cost_center_id: centre };
    const saved = a ? await api.put<Asset>(`/api/fixed-assets/${a.id}`, body) : await api.post<Asset>('/api/fixed-assets', body, { key });
    stale();
    onClose();
    if (!a) onSaved?.(saved.id);
  };
  const money = (k: 'cost' | 'salvage' | 'life_months', label: string, hint?: string, mode: 'decimal' | 'numeric' = 'decimal') => (
    <Field name={k} label={label} hint={hint} error={errorFor(k)}>
      <input className="input input--ltr" dir="ltr" inputMode={mode} value={f[k]} onChange={set(k)} />
    </Field>
  );
  return (
    <Modal
      open
      wide
      title={a ? t('assets.edit') : t('assets.new')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="asset-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('common.saving') : t('assets.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="asset-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <div className="form-grid">
          <Field name="name" label={t('assets.name')} hint={t('assets.nameHint')} error={errorFor('name')}>
            <input className="input" data-autofocus value={f.name} onChange={set('name')} />
          </Field>
          <Field name="category" label={t('assets.category')} error={errorFor('category')}>
            <select className="input" value={f.category} onChange={set('category')}>
              {CATEGORIES.map((c) => (
                <option key={c} value={c}>
                  {assetCategoryWord(c)}
                </option>
              ))}
            </select>
          </Field>
          <Field name="purchase_date" label={t('assets.purchaseDate')} error={errorFor('purchase_date')}>
            <input className="input" type="date" max={today} value={f.purchase_date} onChange={set('purchase_date')} />
          </Field>
          {money('cost', t('assets.cost'))}
          {money('life_months', t('assets.life'), t('assets.lifeHint'), 'numeric')}
          {money('salvage', t('assets.salvage'), t('assets.salvageHint'))}
        </div>
        <div className="field">
          <span id="asset-source">{t('assets.source')}</span>
          <div className="segmented" role="group" aria-labelledby="asset-source">
            {['treasury', 'opening'].map((s) => (
              <button key={s} type="button" aria-pressed={f.source === s} onClick={() => setF({ ...f, source: s })}>
                {assetSourceWord(s)}
              </button>
            ))}
          </div>
          {errorFor('source') && <small className="field__error">{errorFor('source')}</small>}
        </div>
        <CostCenterField value={centre} onChange={setCentre} error={errorFor('cost_center_id')} />
        <Field name="note" label={t('assets.note')} error={errorFor('note')}>
          <input className="input" value={f.note} onChange={set('note')} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

function DisposeAssetDialog({ asset, onClose }: { asset: Asset; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(ASSET_STALE);
  const submit = useSubmit();
  const { key } = useRequestKey();
  const today = todayCairo();
  const [date, setDate] = useState(today);
  const [proceeds, setProceeds] = useState('');
  const [note, setNote] = useState('');
  const send = async () => {
    await api.post(`/api/fixed-assets/${asset.id}/dispose`, { date, proceeds, note }, { key });
    stale();
    onClose();
  };
  return (
    <Modal
      open
      title={t('assets.disposeTitle', { name: asset.name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="dispose-form" className="btn btn--primary" disabled={submit.busy}>
            {t('assets.dispose')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="dispose-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(send)} noValidate>
        <p>
          {t('assets.fact.book')}: <Money piasters={asset.book_value} currency />
        </p>
        <Field name="date" label={t('assets.date')} error={submit.errorFor('date')}>
          <input className="input" type="date" max={today} value={date} onChange={(e) => setDate(e.target.value)} />
        </Field>
        <Field name="proceeds" label={t('assets.proceeds')} hint={t('assets.proceedsHint')} error={submit.errorFor('proceeds')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={proceeds} onChange={(e) => setProceeds(e.target.value)} />
        </Field>
        <Field name="note" label={t('assets.note')} error={submit.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/accounting/assets', AssetsScreen);
registerScreen('/accounting/assets/:id', AssetScreen);
