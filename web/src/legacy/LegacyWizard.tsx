// The import from another program: upload the spreadsheets, read what the
// server understood, correct kinds, header rows and columns, choose what to
// move and what a balance's sign means, preview the dry run and move the
// data after a backup. The settings screen shows it as its "move" tab.
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { newIdempotencyKey } from '../api/client';
import { t, type TextKey } from '../i18n';
import { Link } from '../layout/router';
import { registerSettingsPanel } from '../settings/SettingsScreen';
import { Field, Switch } from '../ui/form';
import { Badge, Banner, LoadingLine, Mixed, Money, Num, TextWith } from '../ui/page';
import { FileName, Joined, tx } from '../ui/isolate';
import { formatDate, formatMoney, type Tone, formatCount } from '../ui/format';
import { markProductsStale } from '../products/cache';
import {
  FIELDS,
  PARTS,
  acceptsLate,
  analysisRequest,
  balancesDate,
  balancesDateHint,
  byKind,
  canLeaveColumns,
  canLeavePreview,
  canLeaveReading,
  canLeaveUpload,
  columnsWith,
  confirmLabel,
  doneText,
  dryAgrees,
  dryKey,
  droppedText,
  effectiveMeaning,
  emptyChoices,
  fieldLabel,
  fileKind,
  flip,
  isPeople,
  kindLabel,
  meaningFromOption,
  movesBalances,
  optionForRow,
  problemLine,
  readingNotes,
  rowLine,
  sentChoices,
  sortedLeaveOut,
  totalCheck,
  unusualBlock,
  waitsForConfirm,
  type Analysis,
  type Choices,
  type CommitResult,
  type DryRun,
  type FileEntry,
  type IncludeGroup,
  type Kind,
  type Meaning,
  type Part,
  type PeopleKind,
  type RowsCut,
} from './legacyLogic';

// A file entry with the count of analyses it had (a background dry run
// started before the latest analysis is stale too) and whether a dry run
// for its current choices is on its way.
type Entry = FileEntry & { rev: number; counting?: boolean };

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const CONFIDENCE_TONE: Record<string, Tone> = { sure: 'success', check: 'warning', unknown: 'neutral' };
const OPT_IN: IncludeGroup[] = ['matched', 'pseudo', 'under_one'];

export function LegacyWizard() {
  const api = useApi();
  const qc = useQueryClient();
  const status = useQuery({ queryKey: ['legacy', 'status'], queryFn: () => api.get<{ items: number; customers: number; suppliers: number }>('/api/legacy/status') });
  const [files, setFiles] = useState<Entry[]>([]);
  const latest = useRef(files);
  latest.current = files;
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [uploadErrors, setUploadErrors] = useState<ReactNode[]>([]);
  const [confirmed, setConfirmed] = useState<Record<string, boolean>>({});
  const [typedDate, setTypedDate] = useState<string | null>(null);
  const commitKeys = useRef(new Map<string, string>());
  const asOf = balancesDate(files, typedDate);

  const patch = (id: string, change: (f: Entry) => Entry) => setFiles((fs) => fs.map((f) => (f.id === id ? change(f) : f)));
  const unconfirm = (id: string) => setConfirmed((c) => ({ ...c, [id]: false }));

  const upload = async (picked: File[]) => {
    setBusy(true);
    const failures: ReactNode[] = [];
    for (const file of picked) {
      try {
        const made = await api.upload<{ id: string; name: string; analysis: Analysis }>(`/api/legacy/files?name=${encodeURIComponent(file.name)}`, file, {
          key: newIdempotencyKey(),
        });
        setFiles((fs) => [...fs, { id: made.id, name: made.name, analysis: made.analysis, choices: emptyChoices(), rev: 0 }]);
      } catch (e) {
        failures.push(tx('legacy.upload.failed', { name: <FileName name={file.name} />, message: <Mixed text={message(e)} /> }));
      }
    }
    setUploadErrors(failures);
    setBusy(false);
  };

  const remove = (id: string) => {
    void api.del(`/api/legacy/files/${encodeURIComponent(id)}`).catch(() => undefined);
    setFiles((fs) => fs.filter((f) => f.id !== id));
  };

  // A new reading with changed choices; it replaces the analysis and the
  // choices and clears the dry run; a failure only sets the error.
  const analyse = async (f: Entry, change: Partial<Choices>) => {
    const choices = { ...f.choices, ...change };
    try {
      const a = await api.post<Analysis>(`/api/legacy/files/${encodeURIComponent(f.id)}/analysis`, analysisRequest(choices));
      patch(f.id, (cur) => ({ ...cur, analysis: a, choices, dry: undefined, error: undefined, rev: cur.rev + 1 }));
    } catch (e) {
      patch(f.id, (cur) => ({ ...cur, error: message(e) }));
    }
  };

  // A dry run whose answer is kept with the choices it was asked with.
  const storedRun = async (f: Entry, choices: Choices) => {
    const asked = { ...f, choices };
    patch(f.id, (cur) => ({ ...cur, counting: true }));
    try {
      const dry = await api.post<DryRun>(`/api/legacy/files/${encodeURIComponent(f.id)}/dry-run`, sentChoices(asked, asOf));
      patch(f.id, (cur) => ({ ...cur, choices, dry, error: undefined, counting: false }));
    } catch (e) {
      patch(f.id, (cur) => ({ ...cur, choices, error: message(e), counting: false }));
    }
  };

  // Background dry runs: one whenever a file's analysis, meaning or
  // leave-out set changes; an answer for superseded choices is dropped.
  const started = useRef(new Map<string, string>());
  useEffect(() => {
    if (step < 2) return;
    for (const f of files) {
      const kind = fileKind(f);
      if (kind === null || kind === 'own_export') continue;
      const key = dryKey(f);
      const sig = `${f.rev}|${key}`;
      if (started.current.get(f.id) === sig) continue;
      started.current.set(f.id, sig);
      const rev = f.rev;
      patch(f.id, (c) => ({ ...c, counting: true }));
      api
        .post<DryRun>(`/api/legacy/files/${encodeURIComponent(f.id)}/dry-run`, sentChoices(f, asOf))
        .then((dry) => {
          const cur = latest.current.find((x) => x.id === f.id);
          if (!acceptsLate(cur, key) || cur!.rev !== rev) return;
          patch(f.id, (c) => ({ ...c, dry, error: undefined, counting: false }));
        })
        .catch((e) => {
          const cur = latest.current.find((x) => x.id === f.id);
          if (acceptsLate(cur, key)) patch(f.id, (c) => ({ ...c, error: message(e), counting: false }));
        });
    }
    // asOf is read when a run starts; a new date alone needs no new run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [files, step, api]);

  const toPreview = async () => {
    setBusy(true);
    for (const f of latest.current) {
      const cur = latest.current.find((x) => x.id === f.id)!;
      await storedRun(cur, cur.choices);
    }
    setBusy(false);
    setStep(3);
  };

  const move = async () => {
    setBusy(true);
    for (const f of byKind(latest.current)) {
      if (f.result) continue;
      let key = commitKeys.current.get(f.id);
      if (!key) {
        key = newIdempotencyKey();
        commitKeys.current.set(f.id, key);
      }
      try {
        const result = await api.post<CommitResult>(`/api/legacy/files/${encodeURIComponent(f.id)}/commit`, sentChoices(f, asOf), { key });
        patch(f.id, (cur) => ({ ...cur, result, error: undefined }));
      } catch (e) {
        patch(f.id, (cur) => ({ ...cur, error: message(e) }));
      }
    }
    await markProductsStale(qc);
    for (const root of ['legacy', 'customers', 'suppliers', 'opening-balances', 'supplier-statement', 'customer-statement', 'backup', 'wizard']) void qc.invalidateQueries({ queryKey: [root] });
    setBusy(false);
    setStep(5);
  };

  const again = () => {
    setFiles([]);
    setConfirmed({});
    setTypedDate(null);
    setUploadErrors([]);
    started.current.clear();
    setStep(0);
  };

  return (
    <div className="stack">
      <section className="card stack">
        <h2>{t('legacy.title')}</h2>
        <p className="muted">{t('legacy.intro')}</p>
        <ol className="stepper" aria-label={t('legacy.steps')}>
          {[0, 1, 2, 3, 4, 5].map((s) => (
            <li key={s}>
              <span className="stepper__item" aria-current={s === step ? 'step' : undefined}>
                {s + 1}. {t(`legacy.step.${s}` as TextKey)}
              </span>
            </li>
          ))}
        </ol>
      </section>
      {step === 0 && (
        <UploadStep
          files={files}
          busy={busy}
          errors={uploadErrors}
          existing={status.data}
          onPick={(picked) => void upload(picked)}
          onRemove={remove}
          onNext={() => setStep(1)}
        />
      )}
      {step === 1 && (
        <>
          {files.map((f) => (
            <ReadingCard key={f.id} file={f} onRemove={() => remove(f.id)} onApply={(kind, header) => void analyse(f, { kind, header_row: header })} />
          ))}
          <Closing title={t('legacy.reading.title')} canGo={canLeaveReading(files)} onNext={() => setStep(2)} onBack={() => setStep(0)} />
        </>
      )}
      {step === 2 && (
        <>
          {files
            .filter((f) => fileKind(f) !== null && fileKind(f) !== 'own_export')
            .map((f) => (
              <Fragment key={f.id}>
                <ColumnsCard file={f} onColumn={(index, field) => void analyse(f, { kind: fileKind(f)!, header_row: f.analysis.header_row ?? 0, columns: columnsWith(f.analysis, index, field) })} onSplit={(on) => void analyse(f, { split_code: on })} />
                <PartsCard
                  file={f}
                  onPart={(part, on) => {
                    patch(f.id, (cur) => ({ ...cur, choices: { ...cur.choices, leave_out: sortedLeaveOut(on ? cur.choices.leave_out.filter((p) => p !== part) : [...cur.choices.leave_out, part]) } }));
                    if (part === 'balances' && on) unconfirm(f.id);
                  }}
                />
                {movesBalances(f) && (
                  <SignCard
                    file={f}
                    confirmed={!!confirmed[f.id]}
                    onConfirm={(v) => setConfirmed((c) => ({ ...c, [f.id]: v }))}
                    onMeaning={(m) => {
                      patch(f.id, (cur) => ({ ...cur, choices: { ...cur.choices, positive_means: m, confirm_unusual: false } }));
                      unconfirm(f.id);
                    }}
                    onConfirmUnusual={(v) => patch(f.id, (cur) => ({ ...cur, choices: { ...cur.choices, confirm_unusual: v } }))}
                  />
                )}
              </Fragment>
            ))}
          {files.some(movesBalances) && (
            <section className="card stack">
              <h2>{t('legacy.asOf.title')}</h2>
              <p className="muted">{t(balancesDateHint(files))}</p>
              <Field name="legacy-as-of" label={t('legacy.asOf.field')} hint={t('legacy.asOf.fieldHint')}>
                <input className="input input--ltr" dir="ltr" placeholder="06/04/2026" value={asOf} onChange={(e) => setTypedDate(e.target.value)} />
              </Field>
            </section>
          )}
          <Closing title={t('legacy.columns.closing')} canGo={canLeaveColumns(files, confirmed, busy)} onNext={() => void toPreview()} onBack={() => setStep(1)} />
        </>
      )}
      {step === 3 && (
        <>
          {byKind(files).map((f) => (
            <PreviewCard
              key={f.id}
              file={f}
              onInclude={(group, on) => void storedRun(f, { ...f.choices, include: { ...f.choices.include, [group]: on } })}
              onConfirmUnusual={(v) => void storedRun(f, { ...f.choices, confirm_unusual: v })}
            />
          ))}
          <section className="card stack">
            <h2>{t('legacy.preview.closing')}</h2>
            <p className="muted">{t('legacy.preview.hint')}</p>
            <div className="form__actions">
              <button type="button" className="btn btn--primary" disabled={!canLeavePreview(files, busy)} onClick={() => setStep(4)}>
                {t('legacy.next')}
              </button>
              <button type="button" className="btn btn--ghost" onClick={() => setStep(2)}>
                {t('legacy.back')}
              </button>
            </div>
          </section>
        </>
      )}
      {step === 4 && (
        <section className="card stack">
          <h2>{t('legacy.move.title')}</h2>
          <p className="muted">{t('legacy.move.hint')}</p>
          <ul className="plain-list stack">
            {byKind(files).map((f) => (
              <li key={f.id}>
                <Badge tone={f.result ? 'success' : f.error ? 'danger' : 'neutral'}>{kindLabel(fileKind(f))}</Badge> <FileName name={f.name} />
                {(f.error || f.result) && <div className={f.error ? 'field__error' : 'muted'}><Mixed text={f.error ?? t('legacy.move.moved')} /></div>}
              </li>
            ))}
          </ul>
          <div className="form__actions">
            <button type="button" className="btn btn--primary" disabled={busy || files.some(waitsForConfirm)} onClick={() => void move()}>
              {busy ? t('legacy.move.running') : t('legacy.move.go')}
            </button>
            <button type="button" className="btn btn--ghost" disabled={busy} onClick={() => setStep(3)}>
              {t('legacy.back')}
            </button>
          </div>
        </section>
      )}
      {step === 5 && <DoneCard files={byKind(files)} onAgain={again} />}
    </div>
  );
}

function Closing({ title, canGo, onNext, onBack }: { title: string; canGo: boolean; onNext: () => void; onBack: () => void }) {
  return (
    <section className="card stack">
      <h2>{title}</h2>
      <div className="form__actions">
        <button type="button" className="btn btn--primary" disabled={!canGo} onClick={onNext}>
          {t('legacy.next')}
        </button>
        <button type="button" className="btn btn--ghost" onClick={onBack}>
          {t('legacy.back')}
        </button>
      </div>
    </section>
  );
}

function UploadStep({
  files,
  busy,
  errors,
  existing,
  onPick,
  onRemove,
  onNext,
}: {
  files: Entry[];
  busy: boolean;
  errors: ReactNode[];
  existing?: { items: number; customers: number; suppliers: number };
  onPick: (files: File[]) => void;
  onRemove: (id: string) => void;
  onNext: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <section className="card stack">
      <h2>{t('legacy.upload.title')}</h2>
      <p className="muted">{t('legacy.upload.hint')}</p>
      <p>{t('legacy.upload.local')}</p>
      {existing && existing.items + existing.customers + existing.suppliers > 0 && <Banner tone="warning">{t('legacy.upload.existing', existing)}</Banner>}
      <input
        ref={input}
        type="file"
        multiple
        hidden
        accept=".xls,.xlsx,.xlsb,.ods,.csv,.txt"
        aria-label={t('legacy.upload.pick')}
        onChange={(e) => {
          const picked = [...(e.target.files ?? [])];
          e.target.value = '';
          if (picked.length) onPick(picked);
        }}
      />
      <div>
        <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => input.current?.click()}>
          {busy ? t('legacy.upload.reading') : t('legacy.upload.pick')}
        </button>
      </div>
      {errors.length > 0 && (
        <Banner tone="danger">
          {errors.map((e, i) => (
            <div key={i}>{e}</div>
          ))}
        </Banner>
      )}
      {files.length === 0 ? (
        <p className="muted">{t('legacy.upload.none')}</p>
      ) : (
        <ul className="plain-list stack">
          {files.map((f) => (
            <li key={f.id} className="row">
              <span className="grow">
                <FileName name={f.name} />
              </span>
              <Badge tone="brand">{kindLabel(fileKind(f))}</Badge>
              <button type="button" className="btn btn--ghost btn--small" onClick={() => onRemove(f.id)}>
                {t('legacy.upload.remove')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="form__actions">
        <button type="button" className="btn btn--primary" disabled={!canLeaveUpload(files, busy)} onClick={onNext}>
          {t('legacy.next')}
        </button>
      </div>
    </section>
  );
}

function Facts({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="info">
      {rows.map(([label, value]) => (
        <div key={label} className="info__row">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function ReadingCard({ file, onRemove, onApply }: { file: Entry; onRemove: () => void; onApply: (kind: Kind, header: number) => void }) {
  const a = file.analysis;
  const kind = fileKind(file);
  const own = kind === 'own_export';
  const [pickKind, setPickKind] = useState<Kind | ''>('');
  const [header, setHeader] = useState(a.header_row ?? 0);
  const check = totalCheck(a.file_total, a.totals.total);
  const notes = readingNotes(file);
  return (
    <section className="card stack" aria-label={file.name}>
      <div className="row">
        <h2 className="grow">
          <FileName name={file.name} />
        </h2>
        <Badge tone="brand">{kindLabel(kind)}</Badge>
        {!own && <Badge tone={CONFIDENCE_TONE[a.confidence]}>{t(`legacy.confidence.${a.confidence}`)}</Badge>}
      </div>
      {!own && <p className="muted">{t(`legacy.confidenceHint.${a.confidence}`)}</p>}
      {file.error && <Banner tone="danger">{file.error}</Banner>}
      {own ? (
        <Banner tone="warning">
          <div>{a.notes.find((n) => n.code === 'own_export')?.text}</div>
          <div className="row">
            <Link to="/products/import">{t('legacy.ownExport.link')}</Link>
            <button type="button" className="btn btn--ghost btn--small" onClick={onRemove}>
              {t('legacy.upload.remove')}
            </button>
          </div>
        </Banner>
      ) : (
        <>
          {kind !== null && (
            <Facts
              rows={[
                [t('legacy.fact.rows'), <Num key="r">{formatCount(a.totals.rows)}</Num>],
                [t('legacy.fact.dropped'), droppedText(a.dropped)],
                ...(a.as_of ? ([[t('legacy.fact.asOf'), <Num key="d">{formatDate(a.as_of)}</Num>]] as [string, ReactNode][]) : []),
                ...(a.file_total !== null ? ([[t('legacy.fact.fileTotal'), <Money key="m" piasters={a.file_total} />]] as [string, ReactNode][]) : []),
              ]}
            />
          )}
          {check && <Banner tone={check.tone}>{check.text}</Banner>}
          {notes.length > 0 && (
            <ul>
              {notes.map((n, i) => (
                <li key={i}>{n.text}</li>
              ))}
            </ul>
          )}
          {a.confidence === 'unknown' && (
            <div className="stack">
              <h3>{t('legacy.firstRows')}</h3>
              <PreviewTable rows={a.preview.map((r, i) => [String(i + 1), ...r])} />
              <div className="form-grid">
                <Field name={`legacy-kind-${file.id}`} label={t('legacy.pickKind')}>
                  <select className="input" value={pickKind} onChange={(e) => setPickKind(e.target.value as Kind | '')}>
                    <option value="">—</option>
                    {(['items', 'customers', 'suppliers'] as const).map((k) => (
                      <option key={k} value={k}>
                        {kindLabel(k)}
                      </option>
                    ))}
                  </select>
                </Field>
                <Field name={`legacy-header-${file.id}`} label={t('legacy.pickHeader')}>
                  <select className="input" value={header} onChange={(e) => setHeader(Number(e.target.value))}>
                    {a.preview.map((_, i) => (
                      <option key={i} value={i}>
                        {t('legacy.headerRow', { n: i + 1 })}
                      </option>
                    ))}
                  </select>
                </Field>
              </div>
              <div>
                <button type="button" className="btn btn--secondary" disabled={pickKind === ''} onClick={() => pickKind !== '' && onApply(pickKind, header)}>
                  {t('legacy.apply')}
                </button>
              </div>
            </div>
          )}
        </>
      )}
    </section>
  );
}

function PreviewTable({ rows, head }: { rows: string[][]; head?: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="table">
        {head}
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              {r.map((c, j) => (
                <td key={j}>{c}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function ColumnsCard({ file, onColumn, onSplit }: { file: Entry; onColumn: (index: number, field: string | null) => void; onSplit: (on: boolean) => void }) {
  const a = file.analysis;
  const kind = fileKind(file) as 'items' | PeopleKind;
  const allowed = FIELDS[kind];
  const start = (a.header_row ?? -1) + 1;
  const body = a.preview
    .slice(start)
    .filter((r) => r.some((c) => c.trim() !== ''))
    .slice(0, 5)
    .map((r) => a.columns.map((c) => r[c.index] ?? ''));
  const codes = new Set(a.notes.map((n) => n.code));
  const splitOn = file.choices.split_code ?? codes.has('code_name_split');
  return (
    <section className="card stack" aria-label={t('legacy.columns.title', { name: file.name })}>
      <h2>
        <TextWith text={t('legacy.columns.title')} values={{ name: <FileName name={file.name} /> }} />
      </h2>
      <p className="muted">{t('legacy.columns.hint')}</p>
      {file.error && <Banner tone="danger">{file.error}</Banner>}
      <PreviewTable
        rows={body}
        head={
          <thead>
            <tr>
              {a.columns.map((c) => (
                <th key={c.index}>
                  <div>{c.header || '—'}</div>
                  <select
                    className="input input--pick"
                    aria-label={t('legacy.columns.of', { header: c.header || String(c.index + 1) })}
                    value={c.field && allowed.includes(c.field) ? c.field : ''}
                    onChange={(e) => onColumn(c.index, e.target.value === '' ? null : e.target.value)}
                  >
                    <option value="">{t('legacy.field.unused')}</option>
                    {allowed.map((f) => (
                      <option key={f} value={f}>
                        {fieldLabel(f)}
                      </option>
                    ))}
                  </select>
                </th>
              ))}
            </tr>
          </thead>
        }
      />
      {(codes.has('code_name_split') || codes.has('code_name_maybe')) && <Switch checked={splitOn} onChange={onSplit} label={t('legacy.split')} hint={t('legacy.splitHint')} />}
    </section>
  );
}

function PartsCard({ file, onPart }: { file: Entry; onPart: (part: Part, on: boolean) => void }) {
  const kind = fileKind(file);
  const out = new Set(file.choices.leave_out);
  const listed = (file.dry?.parts ?? []).map((p) => p.part).filter((p) => PARTS.includes(p));
  const agrees = dryAgrees(file);
  const unmoved = file.analysis.columns.filter((c) => c.field === 'wholesale_price' || c.field === 'half_wholesale_price' || c.field === 'expiry');
  return (
    <section className="card stack" aria-label={t('legacy.parts.title', { name: file.name })}>
      <h2>
        <TextWith text={t('legacy.parts.title')} values={{ name: <FileName name={file.name} /> }} />
      </h2>
      <Switch checked disabled onChange={() => undefined} label={kind === 'items' ? t('legacy.core.items') : t('legacy.core.people')} hint={t('legacy.core.hint')} />
      {listed.map((part) => (
        <Switch
          key={part}
          checked={!out.has(part)}
          onChange={(on) => onPart(part, on)}
          label={t(`legacy.part.${part}`)}
          hint={out.has(part) ? t(`legacy.partOff.${part}`) : t(`legacy.partOn.${part}`)}
        />
      ))}
      <p className="muted" role="status">
        {!agrees ? (
          // A refused dry run is said in the file's banner; nothing is on its way.
          file.counting || !file.error ? t('legacy.parts.counting') : null
        ) : kind === 'items' ? (
          <>
            {t('legacy.parts.units')} <Num>{formatCount(file.dry!.counts.units)}</Num>
          </>
        ) : out.has('balances') ? (
          t('legacy.parts.noBalances')
        ) : null}
      </p>
      {unmoved.length > 0 && <p className="muted">{tx('legacy.parts.notMoved', { columns: <Joined parts={unmoved.map((c) => c.header || fieldLabel(c.field))} sep="، " /> })}</p>}
    </section>
  );
}

function Unusual({
  file,
  withFlip,
  onFlip,
  onConfirm,
}: {
  file: Entry;
  withFlip: boolean;
  onFlip?: () => void;
  onConfirm: (v: boolean) => void;
}) {
  const kind = fileKind(file) as PeopleKind;
  const dry = file.dry;
  if (!dry || !dry.sides) return null;
  const block = unusualBlock(kind, dry.sides, dry.unusual, dry.lopsided);
  if (!block) return null;
  if (block.tone === 'plain') return <p className="banner">{block.text}</p>;
  return (
    <Banner tone="warning">
      <p>{block.text}</p>
      {withFlip && (
        <button type="button" className="btn btn--secondary btn--small" onClick={onFlip}>
          {t('legacy.sign.flip')}
        </button>
      )}
      <Switch checked={file.choices.confirm_unusual} onChange={onConfirm} label={confirmLabel(kind, dry.sides)} />
    </Banner>
  );
}

function SignCard({
  file,
  confirmed,
  onConfirm,
  onMeaning,
  onConfirmUnusual,
}: {
  file: Entry;
  confirmed: boolean;
  onConfirm: (v: boolean) => void;
  onMeaning: (m: Meaning) => void;
  onConfirmUnusual: (v: boolean) => void;
}) {
  const kind = fileKind(file) as PeopleKind;
  const c = effectiveMeaning(file);
  const ex = file.analysis.sign_example;
  const name = `legacy-sign-${file.id}`;
  const current = file.dry && file.dry.positive_means === c ? file.dry : undefined;
  const totals = file.analysis.totals;
  const options: { value: Meaning; label: string; usual: boolean }[] = ex
    ? (['we_owe', 'owes_us'] as const).map((o) => ({
        value: o,
        label: t(`legacy.sign.${kind}.${o}`, { amount: formatMoney(Math.abs(ex.balance)) }),
        usual: o === optionForRow(ex.positive_means, ex.balance),
      }))
    : (['owes_us', 'we_owe'] as const).map((o) => ({ value: o, label: t(`legacy.sign.plain.${o}`), usual: false }));
  const selected = ex ? optionForRow(c, ex.balance) : c;
  return (
    <section className="card stack" aria-label={t('legacy.sign.title', { name: file.name })}>
      <h2>
        <TextWith text={t('legacy.sign.title')} values={{ name: <FileName name={file.name} /> }} />
      </h2>
      <p className="muted">{t('legacy.sign.why')}</p>
      {ex ? (
        <Banner tone="warning">
          {tx('legacy.sign.example', { name: ex.name })} <Num>{formatMoney(ex.balance)}</Num>. {t('legacy.sign.ask')}
        </Banner>
      ) : (
        <p>{t('legacy.sign.noExample')}</p>
      )}
      <div className="stack" role="radiogroup" aria-label={t('legacy.sign.title', { name: file.name })}>
        {options.map((o) => (
          <label key={o.value} className="check">
            <input type="radio" name={name} checked={selected === o.value} onChange={() => onMeaning(ex ? meaningFromOption(o.value, ex.balance) : o.value)} /> {o.label}{' '}
            {o.usual && <Badge tone="success">{t('legacy.sign.usual')}</Badge>}
          </label>
        ))}
      </div>
      {ex && <p className="muted">{t(`legacy.sign.${kind}.note`)}</p>}
      {current && (
        <>
          <Unusual file={file} withFlip onFlip={() => onMeaning(flip(c))} onConfirm={onConfirmUnusual} />
          <p>
            {t(`legacy.sign.means.${kind}`)} <Money piasters={current.counts.owes_us} />
            {t('legacy.sign.means.rest')} <Money piasters={current.counts.we_owe} />.
          </p>
        </>
      )}
      {ex && (totals.negative === 0 || totals.positive === 0) && <p className="muted">{t('legacy.sign.oneSign', { sign: totals.negative === 0 ? t('legacy.sign.positive') : t('legacy.sign.negative') })}</p>}
      <Switch checked={confirmed} onChange={onConfirm} label={t('legacy.sign.confirmed')} />
    </section>
  );
}

function groupText(code: string, kind: Kind): { label: string; meaning: string } {
  const people = isPeople(kind);
  if (code === 'matched') return { label: t('legacy.group.matched'), meaning: t(people ? 'legacy.group.matched.people' : 'legacy.group.matched.items') };
  if (code === 'credits') {
    const k = kind === 'suppliers' ? 'suppliers' : 'customers';
    return { label: t(`legacy.group.credits.${k}`), meaning: t(`legacy.group.credits.${k}.text`) };
  }
  return { label: t(`legacy.group.${code}` as TextKey), meaning: t(`legacy.group.${code}.text` as TextKey) };
}

function PreviewCard({ file, onInclude, onConfirmUnusual }: { file: Entry; onInclude: (g: IncludeGroup, on: boolean) => void; onConfirmUnusual: (v: boolean) => void }) {
  const dry = file.dry;
  const kind = fileKind(file)!;
  const people = isPeople(kind);
  return (
    <section className="card stack" aria-label={t('legacy.preview.title', { name: file.name })}>
      <h2>
        <TextWith text={t('legacy.preview.title')} values={{ name: <FileName name={file.name} /> }} />
      </h2>
      <p className="muted">{t('legacy.preview.hint')}</p>
      {file.error && <Banner tone="danger">{file.error}</Banner>}
      {!dry && !file.error && <LoadingLine />}
      {dry && (
        <>
          {people && <Unusual file={file} withFlip={false} onConfirm={onConfirmUnusual} />}
          {dry.already_imported && <Banner tone="danger">{t('legacy.preview.before', { date: formatDate(dry.already_imported.created_at) })}</Banner>}
          {dry.rows_cut && (
            <Banner tone="warning">
              <RowsCutNote cut={dry.rows_cut} />
            </Banner>
          )}
          <Facts
            rows={[
              [t('legacy.preview.rows'), <Num key="a">{formatCount(dry.counts.rows_read)}</Num>],
              [t('legacy.preview.new'), <Num key="b">{formatCount(dry.counts.new)}</Num>],
              [t('legacy.preview.matched'), <Num key="c">{formatCount(dry.counts.matched)}</Num>],
              [t('legacy.preview.skipped'), <Num key="d">{formatCount(dry.counts.skipped)}</Num>],
              ...((kind === 'items'
                ? [
                    [t('legacy.preview.units'), <Num key="e">{formatCount(dry.counts.units)}</Num>],
                    [t('legacy.preview.value'), <Money key="f" piasters={dry.counts.value} currency />],
                  ]
                : [
                    [t('legacy.preview.owesUs'), <Money key="e" piasters={dry.counts.owes_us} currency />],
                    [t('legacy.preview.weOwe'), <Money key="f" piasters={dry.counts.we_owe} currency />],
                  ]) as [string, ReactNode][]),
            ]}
          />
          {dry.parts
            .filter((p) => !p.moved)
            .map((p) => (
              <p key={p.part} className="muted">
                {t(`legacy.partOff.${p.part}`)}
                {p.part === 'balances' && ` ${t('legacy.parts.noBalances')}`}
              </p>
            ))}
          {dry.groups.map((g) => {
            const text = groupText(g.code, kind);
            const optIn = OPT_IN.includes(g.code as IncludeGroup);
            return (
              <div key={g.code} className="stack">
                <strong>{t('legacy.preview.group', { label: text.label, n: g.rows.length })}</strong>
                <span className="muted">{text.meaning}</span>
                {optIn && <Switch checked={file.choices.include[g.code as IncludeGroup]} onChange={(on) => onInclude(g.code as IncludeGroup, on)} label={text.label} />}
                <details open={g.code === 'credits' && dry.lopsided}>
                  <summary>{t('legacy.preview.showRows')}</summary>
                  <ul>
                    {g.rows.slice(0, 100).map((r, i) => (
                      <li key={i}>
                        {rowLine(r.rows[0] ?? 0, r.name)}
                        {r.detail && ` (${r.detail})`}
                      </li>
                    ))}
                  </ul>
                </details>
              </div>
            );
          })}
          {dry.problems.length > 0 && (
            <div className="stack">
              <strong>{t('legacy.preview.problems')}</strong>
              <ul>
                {dry.problems.map((p, i) => (
                  <li key={i}>{problemLine(p)}</li>
                ))}
              </ul>
            </div>
          )}
        </>
      )}
    </section>
  );
}

// The rows a long sheet had past its 20,000 rows of data: before the move
// (they will not come) and after it (they did not).
export function RowsCutNote({ cut, done = false }: { cut: RowsCut; done?: boolean }) {
  return <TextWith text={t(done ? 'legacy.done.rowsCut' : 'legacy.preview.rowsCut')} values={{ n: <Num>{formatCount(cut.rows)}</Num>, row: <Num>{formatCount(cut.from_row + 1)}</Num> }} />;
}

function DoneCard({ files, onAgain }: { files: Entry[]; onAgain: () => void }) {
  const moved = files.filter((f) => f.result);
  const backup = moved[0]?.result?.backup;
  return (
    <section className="card stack">
      <h2>{t('legacy.done.title')}</h2>
      <p className="muted">{doneText(moved.length)}</p>
      <ul className="plain-list stack">
        {files.map((f) => {
          const kind = fileKind(f);
          const r = f.result;
          return (
            <li key={f.id}>
              <Badge tone={r ? 'success' : 'danger'}>{r ? t('legacy.done.ok') : t('legacy.done.failed')}</Badge> <FileName name={f.name} />
              <div className={r ? 'muted' : 'field__error'}>
                {r
                  ? [t('legacy.done.new', { n: r.counts.new }), ...(isPeople(kind) && r.positive_means ? [t(`legacy.done.read.${kind}.${r.positive_means}`)] : [])].join(' · ')
                  : <Mixed text={t('legacy.done.error', { error: f.error ?? '' })} />}
              </div>
              {r?.rows_cut && (
                <div className="field__error">
                  <RowsCutNote cut={r.rows_cut} done />
                </div>
              )}
              {r?.problems && r.problems.length > 0 && (
                <div className="field__error stack">
                  <TextWith text={t('legacy.done.problems')} values={{ n: <Num>{formatCount(r.problems.length)}</Num> }} />
                  <ul>
                    {r.problems.map((p, i) => (
                      <li key={i}>{problemLine(p)}</li>
                    ))}
                  </ul>
                </div>
              )}
            </li>
          );
        })}
      </ul>
      {backup && (
        <div className="stack">
          <span>{t('legacy.done.backup')}</span>
          <Num>{backup}</Num>
          <span className="muted">{t('legacy.done.restore')}</span>
        </div>
      )}
      <h3>{t('legacy.done.left')}</h3>
      <ul>
        <li>
          <Link to="/products?filter=no_price">{t('legacy.done.noPrice')}</Link>
        </li>
        <li>
          <Link to="/products?filter=needs_count">{t('legacy.done.needsCount')}</Link>
        </li>
        <li>
          <Link to="/customers">{t('legacy.done.customers')}</Link>
        </li>
        <li>
          <Link to="/purchases?tab=suppliers">{t('legacy.done.suppliers')}</Link>
        </li>
      </ul>
      <div className="form__actions">
        <button type="button" className="btn btn--secondary" onClick={onAgain}>
          {t('legacy.done.more')}
        </button>
      </div>
    </section>
  );
}

registerSettingsPanel('move', LegacyWizard);
