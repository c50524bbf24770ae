// One stock count: scan each piece or type counted quantities, watch the
// differences, then apply or cancel the count.
import { memo, useCallback, useEffect, useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FileName, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { ConfirmDialog } from '../ui/Modal';
import { Field } from '../ui/form';
import { Badge, Banner, ChoiceChips, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader } from '../ui/page';
import { variantLabel, type Tone, formatCount } from '../ui/format';
import { markProductsStale } from '../products/cache';
import { filterCountLines, type CountFilter } from './stockLogic';
import { COUNT_TONE } from './StockScreen';

interface CountLine {
  variant_id: number;
  product_name: string;
  shade: string;
  size: string;
  barcode: string | null;
  sku: string | null;
  expected_qty: number;
  counted_qty: number | null;
  diff: number | null;
  diff_value?: number | null;
}

interface Count {
  header: { id: number; status: 'open' | 'applied' | 'cancelled'; category_name: string | null; lines_counted: number; lines_total: number };
  lines: CountLine[];
  totals: {
    shortage_qty: number;
    shortage_value?: number;
    surplus_qty: number;
    surplus_value?: number;
    matching: number;
    uncounted: number;
    counted: number;
  };
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '');
}

function diffTone(d: number): Tone {
  return d < 0 ? 'danger' : d > 0 ? 'warning' : 'success';
}

export function applyText(counted: number, uncounted: number): string {
  const head = t('count.applyText', { counted });
  return uncounted > 0 ? `${head} ${t('count.applyUncounted', { uncounted })}` : head;
}

export function CountScreen({ params }: RouteProps) {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const seesValues = hasPermission(me, 'view_reports');
  const id = params.id;
  const path = `/api/stock-counts/${encodeURIComponent(id)}`;
  const count = useQuery({ queryKey: ['stock-counts', 'one', id], queryFn: () => api.get<Count>(path) });
  const [filter, setFilter] = useState<CountFilter>('all');
  const [note, setNote] = useState('');
  const [confirm, setConfirm] = useState<'' | 'apply' | 'cancel'>('');
  const [busy, setBusy] = useState(false);
  const [closeError, setCloseError] = useState('');
  const [lineError, setLineError] = useState('');
  const [justApplied, setJustApplied] = useState(false);
  const [exported, setExported] = useState<{ ok: boolean; text: ReactNode } | null>(null);

  const refetch = useCallback(() => qc.invalidateQueries({ queryKey: ['stock-counts', 'one', id] }), [qc, id]);

  const close = async (kind: 'apply' | 'cancel') => {
    setBusy(true);
    setCloseError('');
    try {
      await api.post(`${path}/${kind}`, kind === 'apply' ? { note } : {});
      if (kind === 'apply') setJustApplied(true);
      await markProductsStale(qc);
    } catch (e) {
      setCloseError(message(e));
    } finally {
      setBusy(false);
      setConfirm('');
    }
  };

  const title = t('count.title', { id });
  if (count.isPending || count.isError || !count.data) {
    return (
      <>
        <PageHeader title={title} helpId="stock-count" />
        <div className="page-body">
          {count.isPending ? <LoadingLine /> : <ErrorBanner error={count.error ?? ''} onRetry={() => void count.refetch()} />}
        </div>
      </>
    );
  }
  const { header, lines, totals } = count.data;
  const open = header.status === 'open';
  const shown = filterCountLines(lines, filter);
  return (
    <>
      <PageHeader
        title={title}
        helpId="stock-count"
        actions={
          <>
            <Link className="btn btn--ghost" to="/stock?tab=counts">
              {t('count.back')}
            </Link>
            {seesValues && (
              <button
                type="button"
                className="btn btn--secondary"
                onClick={async () => {
                  try {
                    const name = await api.download(`${path}/export`, `count-${id}.xlsx`);
                    setExported({ ok: true, text: tx('count.exported', { name: <FileName name={name} /> }) });
                  } catch (e) {
                    setExported({ ok: false, text: message(e) });
                  }
                }}
              >
                {t('count.export')}
              </button>
            )}
          </>
        }
      />
      <div className="page-body stack">
        <div className="row">
          <Badge tone={COUNT_TONE[header.status] ?? 'neutral'}>{t(`stock.count.${header.status}`)}</Badge>
          <strong>{header.category_name ?? t('count.allItems')}</strong>
          <span className="muted">{t('count.progress', { counted: header.lines_counted, total: header.lines_total })}</span>
        </div>
        {exported && (
          <Banner tone={exported.ok ? 'success' : 'danger'} icon={exported.ok ? 'check' : 'alert'}>
            {exported.text}
          </Banner>
        )}
        {justApplied && <Banner tone="success" icon="check">{t('count.applied')}</Banner>}
        {open ? (
          <CountScan path={path} onScanned={refetch} />
        ) : (
          !justApplied && <p className="muted">{t('count.closed')}</p>
        )}

        <section className="card stack" aria-label={t('count.totals')}>
          <h2>{t('count.totals')}</h2>
          <div className="figures">
            <div className={`figure${totals.shortage_qty > 0 ? ' figure--danger' : ''}`}>
              <span className="muted">{t('count.shortage')}</span>
              <Num className="figure__value">{formatCount(totals.shortage_qty)}</Num>
              {totals.shortage_value !== undefined && (
                <small className="muted">
                  <Money piasters={totals.shortage_value} currency />
                </small>
              )}
            </div>
            <div className="figure">
              <span className="muted">{t('count.surplus')}</span>
              <Num className="figure__value">{formatCount(totals.surplus_qty)}</Num>
              {totals.surplus_value !== undefined && (
                <small className="muted">
                  <Money piasters={totals.surplus_value} currency />
                </small>
              )}
            </div>
            <div className="figure">
              <span className="muted">{t('count.matching')}</span>
              <Num className="figure__value">{totals.matching}</Num>
            </div>
            <div className="figure">
              <span className="muted">{t('count.uncounted')}</span>
              <Num className="figure__value">{totals.uncounted}</Num>
            </div>
          </div>
        </section>

        <div className="row">
          <span>{t('count.show')}</span>
          <ChoiceChips label={t('count.show')} options={['all', 'uncounted', 'diff'] as const} value={filter} onChange={setFilter} word={(f) => t(`count.filter.${f}`)} />
        </div>
        <div className="table-wrap table-wrap--apart">
          <table className="table">
            <thead>
              <tr>
                <th>{t('count.col.item')}</th>
                <th className="cell-num">{t('count.col.expected')}</th>
                <th>{t('count.col.counted')}</th>
                <th className="cell-num">{t('count.col.diff')}</th>
                {seesValues && <th className="cell-num">{t('count.col.value')}</th>}
              </tr>
            </thead>
            <tbody>
              {shown.map((l) => (
                <CountRow key={l.variant_id} line={l} path={path} open={open} seesValues={seesValues} onSaved={refetch} onError={setLineError} />
              ))}
            </tbody>
          </table>
        </div>
        <FormBanner message={lineError} />

        {open && (
          <section className="card form stack">
            <FormBanner message={closeError} />
            <Field name="count-note" label={t('count.note')}>
              <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
            </Field>
            <div className="form__actions">
              <button type="button" className="btn btn--primary" disabled={totals.counted === 0} onClick={() => setConfirm('apply')}>
                {t('count.apply')}
              </button>
              <button type="button" className="btn btn--danger" onClick={() => setConfirm('cancel')}>
                {t('count.cancel')}
              </button>
            </div>
          </section>
        )}
        <ConfirmDialog
          open={confirm === 'apply'}
          title={t('count.applyTitle')}
          text={applyText(totals.counted, totals.uncounted)}
          confirmLabel={t('count.apply')}
          busy={busy}
          onConfirm={() => void close('apply')}
          onCancel={() => setConfirm('')}
        />
        <ConfirmDialog
          open={confirm === 'cancel'}
          title={t('count.cancelTitle')}
          text={t('count.cancelText')}
          confirmLabel={t('count.cancel')}
          danger
          busy={busy}
          onConfirm={() => void close('cancel')}
          onCancel={() => setConfirm('')}
        />
      </div>
    </>
  );
}

// The count's scan field owns what is typed and the last scan's message, so
// a key renders the field alone and never the count's lines.
function CountScan({ path, onScanned }: { path: string; onScanned: () => unknown }) {
  const api = useApi();
  const [scan, setScan] = useState('');
  const [last, setLast] = useState<{ ok: boolean; text: string } | null>(null);
  const sendScan = async () => {
    const code = scan.trim();
    if (code === '') return;
    setScan('');
    try {
      const line = await api.post<CountLine>(`${path}/scan`, { code });
      setLast({ ok: true, text: `${variantLabel(line)}: ${line.counted_qty ?? 0}` });
    } catch (e) {
      setLast({ ok: false, text: message(e) });
    }
    void onScanned();
  };
  return (
    <div className="card stack">
      <Field name="count-scan" label={t('count.scan')}>
        <input
          className="input input--big input--ltr"
          dir="ltr"
          autoFocus
          placeholder={t('count.scanPlaceholder')}
          value={scan}
          onChange={(e) => setScan(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void sendScan();
            }
          }}
        />
      </Field>
      <div className="feedback-line">
        {last && (
          <p className={last.ok ? 'text-success' : 'text-danger'} role="status">
            {last.text}
          </p>
        )}
      </div>
    </div>
  );
}

// A line renders again only when its own figures changed.
const CountRow = memo(function CountRow({
  line,
  path,
  open,
  seesValues,
  onSaved,
  onError,
}: {
  line: CountLine;
  path: string;
  open: boolean;
  seesValues: boolean;
  onSaved: () => unknown;
  onError: (m: string) => void;
}) {
  const api = useApi();
  const server = line.counted_qty === null ? '' : String(line.counted_qty);
  const [text, setText] = useState(server);
  // The input follows the server's value whenever it changes (after a scan).
  useEffect(() => setText(server), [server]);
  const item = variantLabel(line);
  const save = async () => {
    if (text === server) return;
    try {
      await api.put(`${path}/lines/${line.variant_id}`, { counted: text });
      onError('');
    } catch (e) {
      onError(message(e));
    }
    await onSaved();
  };
  return (
    <tr>
      <td>
        {item}
        <div className="cell-sub muted">
          <Num>{line.barcode ?? line.sku ?? ''}</Num>
        </div>
      </td>
      <td className="cell-num">
        <Num>{formatCount(line.expected_qty)}</Num>
      </td>
      <td>
        <input
          className="input input--small input--ltr"
          dir="ltr"
          inputMode="numeric"
          aria-label={t('count.countedFor', { item })}
          value={text}
          disabled={!open}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => void save()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              e.currentTarget.blur();
            }
          }}
        />
      </td>
      <td className="cell-num">
        {line.diff === null ? (
          '—'
        ) : (
          <Badge tone={diffTone(line.diff)}>
            <Num>{line.diff > 0 ? `+${line.diff}` : line.diff}</Num>
          </Badge>
        )}
      </td>
      {seesValues && <td className="cell-num">{line.diff === null || line.diff_value === null || line.diff_value === undefined ? '—' : <Money piasters={line.diff_value} />}</td>}
    </tr>
  );
});

registerScreen('/stock/counts/:id', CountScreen);
