// Items from the shop's own workbook: download the template, preview a file
// row by row (nothing saved), then import its valid rows. The commit sends
// the file again; the server reads and checks it anew.
import { useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Link, navState } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { FileName } from '../ui/isolate';
import { Badge, Banner, FormBanner, Num, PageHeader } from '../ui/page';
import type { Tone } from '../ui/format';
import { isApiError } from '../api/client';
import { markProductsStale } from './cache';
import { useRequestKey } from '../ui/form';

export interface ImportPreview {
  counts: { total: number; new: number; update: number; unchanged: number; error: number };
  stock_to_add: number;
  new_brands: string[];
  new_categories: string[];
  rows: {
    row: number;
    product_name: string;
    shade: string;
    size: string;
    status: 'new' | 'update' | 'unchanged' | 'error';
    errors: { column: string; message: string }[];
    changes: string[];
  }[];
}

interface ImportResult {
  created_products: number;
  created_variants: number;
  updated_variants: number;
  stock_added: number;
  skipped_rows: number;
}

const STATUS_TONE: Record<string, Tone> = { new: 'success', update: 'brand', unchanged: 'neutral', error: 'danger' };
const COUNTS = ['total', 'new', 'update', 'unchanged', 'error'] as const;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '');
}

export function validRows(p: ImportPreview): number {
  return p.counts.total - p.counts.error;
}

export function ItemImportScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const [from] = useState(() => (typeof navState().from === 'string' ? (navState().from as string) : null));
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [onlyErrors, setOnlyErrors] = useState(false);
  const [templateError, setTemplateError] = useState('');
  const [fileError, setFileError] = useState('');
  const [reading, setReading] = useState(false);
  const [committing, setCommitting] = useState(false);
  const [commitError, setCommitError] = useState('');
  const [pageError, setPageError] = useState('');
  const { key, renew } = useRequestKey();
  const inputRef = useRef<HTMLInputElement>(null);

  const choose = async (f: File | null) => {
    setFile(f);
    setPreview(null);
    setResult(null);
    setFileError('');
    setCommitError('');
    setPageError('');
    renew();
    if (!f) return;
    setReading(true);
    try {
      const p = await api.upload<ImportPreview>('/api/products/import/preview', f);
      setPreview(p);
      setOnlyErrors(p.counts.error > 0);
    } catch (e) {
      const fieldMsg = isApiError(e) ? e.fields.find((x) => x.field === 'file')?.message : undefined;
      if (fieldMsg) setFileError(fieldMsg);
      else setPageError(message(e));
    } finally {
      setReading(false);
      // The same file may be chosen again for a fresh preview.
      if (inputRef.current) inputRef.current.value = '';
    }
  };

  const commit = async () => {
    if (!file || committing) return;
    setCommitting(true);
    setCommitError('');
    try {
      const r = await api.upload<ImportResult>('/api/products/import/commit', file, { key });
      setResult(r);
      await markProductsStale(qc);
      await qc.invalidateQueries({ queryKey: ['catalog'] });
    } catch (e) {
      setCommitError(message(e));
    } finally {
      setCommitting(false);
    }
  };

  const reset = () => {
    setFile(null);
    setPreview(null);
    setResult(null);
    renew();
  };

  return (
    <>
      <PageHeader
        title={t('itemImport.title')}
        helpId="products-import"
        actions={
          <Link className="btn btn--ghost" to="/products">
            {t('catalog.back')}
          </Link>
        }
      />
      <div className="page-body stack">
        {result ? (
          <section className="card stack" aria-label={t('itemImport.done')}>
            <h2>{t('itemImport.done')}</h2>
            <p>{t('itemImport.result', { ...result })}</p>
            {result.skipped_rows > 0 && <p className="muted">{t('itemImport.errors', { n: result.skipped_rows })}</p>}
            <div className="row">
              {from ? (
                <Link className="btn btn--primary" to={from}>
                  {t('itemImport.backToSetup')}
                </Link>
              ) : (
                <Link className="btn btn--primary" to="/products">
                  {t('itemImport.toProducts')}
                </Link>
              )}
              <button type="button" className="btn btn--secondary" onClick={reset}>
                {t('itemImport.again')}
              </button>
            </div>
          </section>
        ) : (
          <>
            <FormBanner message={pageError} />
            <div className="split">
              <section className="card stack">
                <h2>{t('itemImport.step1')}</h2>
                <p className="muted">{t('itemImport.step1Text')}</p>
                <div>
                  <button
                    type="button"
                    className="btn btn--secondary"
                    onClick={async () => {
                      setTemplateError('');
                      try {
                        await api.download('/api/products/import/template', 'products-template.xlsx');
                      } catch (e) {
                        setTemplateError(message(e));
                      }
                    }}
                  >
                    {t('itemImport.template')}
                  </button>
                </div>
                {templateError && <small className="field__error">{templateError}</small>}
              </section>
              <section className="card stack">
                <h2>{t('itemImport.step2')}</h2>
                <div>
                  <label className="btn btn--primary" htmlFor="item-import-file">
                    {t('itemImport.pick')}
                  </label>
                  <input
                    ref={inputRef}
                    id="item-import-file"
                    className="visually-hidden"
                    type="file"
                    accept=".xlsx,.xlsb,.xls,.ods,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                    aria-invalid={fileError ? true : undefined}
                    onChange={(e) => void choose(e.target.files?.[0] ?? null)}
                  />
                </div>
                {file ? <FileName name={file.name} /> : <small className="muted">{t('itemImport.pickHint')}</small>}
                {reading && <p className="muted" role="status">{t('itemImport.reading')}</p>}
                {fileError && <small className="field__error">{fileError}</small>}
              </section>
            </div>
            {preview && (
              <PreviewCard
                preview={preview}
                onlyErrors={onlyErrors}
                setOnlyErrors={setOnlyErrors}
                committing={committing}
                commitError={commitError}
                onCommit={() => void commit()}
              />
            )}
          </>
        )}
      </div>
    </>
  );
}

function PreviewCard({
  preview,
  onlyErrors,
  setOnlyErrors,
  committing,
  commitError,
  onCommit,
}: {
  preview: ImportPreview;
  onlyErrors: boolean;
  setOnlyErrors: (v: boolean) => void;
  committing: boolean;
  commitError: string;
  onCommit: () => void;
}) {
  const valid = validRows(preview);
  const rows = onlyErrors ? preview.rows.filter((r) => r.status === 'error') : preview.rows;
  return (
    <section className="card stack" aria-label={t('itemImport.previewHead')}>
      <h2>{t('itemImport.previewHead')}</h2>
      <div className="figures">
        {COUNTS.map((c) => (
          <div key={c} className={`figure${c === 'error' && preview.counts.error > 0 ? ' figure--danger' : ''}`}>
            <Num className="figure__value">{preview.counts[c]}</Num>
            <span className="muted">{t(`itemImport.count.${c}`)}</span>
          </div>
        ))}
      </div>
      {preview.stock_to_add > 0 && <p>{t('itemImport.stock', { n: preview.stock_to_add })}</p>}
      {preview.new_brands.length > 0 && (
        <p>
          <strong>{t('itemImport.newBrands')}:</strong> {preview.new_brands.join('، ')}
        </p>
      )}
      {preview.new_categories.length > 0 && (
        <p>
          <strong>{t('itemImport.newCategories')}:</strong> {preview.new_categories.join('، ')}
        </p>
      )}
      {preview.counts.error > 0 && <Banner tone="danger">{t('itemImport.errors', { n: preview.counts.error })}</Banner>}
      <div>
        <button type="button" className="btn btn--primary" disabled={valid === 0 || committing} onClick={onCommit}>
          {committing ? t('common.saving') : valid === 0 ? t('itemImport.nothing') : t('itemImport.commit', { valid })}
        </button>
      </div>
      <div className="chips" role="group" aria-label={t('itemImport.filter')}>
        <button type="button" className="chip" aria-pressed={onlyErrors} onClick={() => setOnlyErrors(true)}>
          {t('itemImport.onlyErrors')}
        </button>
        <button type="button" className="chip" aria-pressed={!onlyErrors} onClick={() => setOnlyErrors(false)}>
          {t('itemImport.allRows')}
        </button>
      </div>
      <FormBanner message={commitError} />
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th className="cell-num">{t('itemImport.col.row')}</th>
              <th>{t('itemImport.col.item')}</th>
              <th>{t('itemImport.col.status')}</th>
              <th>{t('itemImport.col.details')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => {
              const sub = [r.shade, r.size].filter((s) => s && s.trim() !== '').join(' · ');
              return (
                <tr key={r.row}>
                  <td className="cell-num">
                    <Num>{r.row}</Num>
                  </td>
                  <td>
                    {r.product_name || '—'}
                    {sub && <div className="cell-sub muted">{sub}</div>}
                  </td>
                  <td>
                    <Badge tone={STATUS_TONE[r.status] ?? 'neutral'}>{t(`itemImport.count.${r.status}`)}</Badge>
                  </td>
                  <td>
                    {r.errors.length > 0 ? (
                      <ul className="plain-list">
                        {r.errors.map((e, i) => (
                          <li key={i}>
                            {e.column}: {e.message}
                          </li>
                        ))}
                      </ul>
                    ) : r.changes.length > 0 ? (
                      <ul className="plain-list">
                        {r.changes.map((c, i) => (
                          <li key={i}>{c}</li>
                        ))}
                      </ul>
                    ) : null}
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

registerScreen('/products/import', ItemImportScreen);
