// The backup tab for the owner on the main device: switching backups on, the
// folder and interval, a backup now, the recent attempts, restoring a file
// from the folder or from elsewhere, and the online copies.
import { useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FileName, tx } from '../ui/isolate';
import { useApi } from '../api/context';
import { useShop } from '../api/query';
import { session } from '../api/stores';
import { t } from '../i18n';
import { registerSettingsPanel } from '../settings/SettingsScreen';
import { DataFolderCard } from '../settings/ShopTab';
import { Modal } from '../ui/Modal';
import { Field, useSubmit } from '../ui/form';
import { formatBytes, formatDate, formatDateTime } from '../ui/format';
import { Badge, Banner, ErrorBanner, FormBanner, LoadingLine, Ltr, Mixed, Num, QueryState, When } from '../ui/page';
import { CardFoot, CardSubheading, InfoList, SettingsCard, TwoColumn } from '../ui/settings';
import { cloudStatus, folderBanner, showDeletionWarning, snapshotFile, type FolderCheck, type Snapshot } from './backupLogic';
import { BackupFilePicker, BackupFileTable, RestoreDialog, backupKindWord, type BackupFile, type RestoreSecret } from './restore';

interface Attempt {
  id: number;
  finished_at: string;
  kind: string;
  ok: boolean;
  size: number;
  error?: string;
}

export interface BackupState {
  status: {
    enabled: boolean;
    last_ok: { finished_at: string } | null;
    last_failed: { finished_at: string; error: string } | null;
    interval_hours: number;
    recent: Attempt[];
  };
  folder: FolderCheck;
}

interface CloudState {
  state: { configured: boolean; quota_bytes: number; used_bytes: number; snapshots: Snapshot[]; uploads_allowed: boolean; checked_at: string | null };
  health: { status: string; message: string; last_at: string | null; delete_in_days: number | null };
}

type Source = { file: BackupFile; path: string; body: Record<string, unknown>; safety: boolean };

const ONE_MINUTE = 60_000;

export function useBackupState() {
  const api = useApi();
  return useQuery({ queryKey: ['backup'], queryFn: () => api.get<BackupState>('/api/backup'), refetchInterval: ONE_MINUTE });
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const toneIcon = (tone: string) => (tone === 'success' ? 'check' : 'alert');

function FolderBanner({ check }: { check: FolderCheck }) {
  const b = folderBanner(check);
  return (
    <Banner tone={b.tone} icon={toneIcon(b.tone)}>
      {b.text}
    </Banner>
  );
}

// The folder and interval form; the wizard's backup step uses it too. The
// fields start again from every new state the server answers; what the last
// save said outlives that.
export function FolderForm({ state, onSaved, children }: { state: BackupState; onSaved?: () => void; children?: ReactNode }) {
  const [saved, setSaved] = useState<string | null>(null);
  return (
    <FolderFields key={`${state.folder.folder}|${state.status.interval_hours}`} state={state} onSaved={onSaved} saved={saved} setSaved={setSaved}>
      {children}
    </FolderFields>
  );
}

function FolderFields({
  state,
  onSaved,
  children,
  saved,
  setSaved,
}: {
  state: BackupState;
  onSaved?: () => void;
  children?: ReactNode;
  saved: string | null;
  setSaved: (text: string | null) => void;
}) {
  const api = useApi();
  const qc = useQueryClient();
  const [folder, setFolder] = useState(state.folder.is_default ? '' : state.folder.folder);
  const [interval, setInterval] = useState(String(state.status.interval_hours));
  const [picked, setPicked] = useState<{ folder: string; check: FolderCheck } | null>(null);
  const [pickFailed, setPickFailed] = useState(false);
  const [picking, setPicking] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const pick = async () => {
    setPicking(true);
    setPickFailed(false);
    try {
      const r = await api.post<{ folder: string | null; check: FolderCheck | null }>('/api/backup/pick-folder', {});
      if (r.folder && r.check) {
        setFolder(r.folder);
        setPicked({ folder: r.folder, check: r.check });
      }
    } catch {
      setPickFailed(true);
    } finally {
      setPicking(false);
    }
  };
  const submit = onSubmit(async () => {
    setSaved(null);
    await api.put('/api/backup/settings', { folder, interval_hours: interval });
    setPicked(null);
    // An empty field is a choice too: the copies stay in the data folder.
    setSaved(folder.trim() === '' ? t('backup.savedInData') : t('backup.saved'));
    await qc.invalidateQueries({ queryKey: ['backup'] });
    onSaved?.();
  });
  const [before, after] = t('backup.folderHint').split('{example}');
  return (
    <form ref={formRef} noValidate onSubmit={submit} className="stack">
      <InfoList items={[{ label: t('backup.placeNow'), value: <Ltr>{state.folder.folder}</Ltr> }]} />
      <FolderBanner check={state.folder} />
      <FormBanner message={formMessage} />
      <Field
        name="folder"
        label={t('backup.folderField')}
        hint={
          <>
            {before}
            <bdi dir="ltr">{t('backup.folderExample')}</bdi>
            {after}
          </>
        }
        error={errorFor('folder')}
      >
        <input
          className="input"
          dir="ltr"
          value={folder}
          onChange={(e) => {
            setPicked(null);
            setSaved(null);
            setFolder(e.target.value);
          }}
        />
      </Field>
      <div className="row">
        <button type="button" className="btn btn--secondary" disabled={picking} onClick={() => void pick()}>
          {picking ? t('backup.picking') : t('backup.pickFolder')}
        </button>
      </div>
      {pickFailed && <small className="field__hint">{t('backup.pickUnavailable')}</small>}
      {picked && (
        <div className="stack">
          <p>
            {t('backup.picked')}: <Ltr>{picked.folder}</Ltr>
          </p>
          {picked.check.writable && !picked.check.missing && <p className="text-success">{t('backup.pickedOk')}</p>}
          <FolderBanner check={picked.check} />
        </div>
      )}
      <Field name="interval_hours" label={t('backup.interval')} hint={t('backup.intervalHint')} error={errorFor('interval_hours')}>
        <input
          className="input input--small"
          inputMode="numeric"
          dir="ltr"
          value={interval}
          onChange={(e) => {
            setSaved(null);
            setInterval(e.target.value);
          }}
        />
      </Field>
      {children ?? (
        <CardFoot
          buttons={
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('backup.savePlace')}
            </button>
          }
          status={saved ? { ok: true, text: saved } : null}
        />
      )}
    </form>
  );
}

function EnableCard() {
  const api = useApi();
  const qc = useQueryClient();
  const [password, setPassword] = useState('');
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    await api.post('/api/backup/enable', { password });
    setPassword('');
    await qc.invalidateQueries({ queryKey: ['backup'] });
  });
  return (
    <form ref={formRef} noValidate onSubmit={submit}>
      <SettingsCard id="backup-enable" icon="shield" title={t('backup.title')} description={t('backup.text')}>
        <p>{t('backup.enableText')}</p>
        <FormBanner message={formMessage} />
        <Field name="password" label={t('backup.ownerPassword')} error={errorFor('password')}>
          <input className="input" type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </Field>
        <CardFoot
          buttons={
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('backup.enable')}
            </button>
          }
        />
      </SettingsCard>
    </form>
  );
}

function StatusCard({ state }: { state: BackupState }) {
  const api = useApi();
  const qc = useQueryClient();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const s = state.status;
  const run = async () => {
    setRunning(true);
    setResult(null);
    try {
      const r = await api.post<{ ok: boolean; error?: string }>('/api/backup/run', {});
      setResult(r.ok ? { ok: true, text: t('backup.runOk') } : { ok: false, text: t('backup.runFailed', { error: r.error ?? '' }) });
    } catch (e) {
      setResult({ ok: false, text: message(e) });
    } finally {
      setRunning(false);
      await Promise.all([qc.invalidateQueries({ queryKey: ['backup'] }), qc.invalidateQueries({ queryKey: ['dashboard'] })]);
    }
  };
  return (
    <SettingsCard id="backup-status" icon="shield" title={t('backup.title')} description={t('backup.text')}>
      {s.last_failed && (
        <Banner tone="danger">
          <strong>{t('backup.lastFailed')}</strong> — {formatDateTime(s.last_failed.finished_at)}
          <br />
          <Mixed text={s.last_failed.error} />
          <br />
          {t('backup.lastFailedHelp')}
        </Banner>
      )}
      <InfoList
        items={[
          { label: t('backup.lastOk'), value: s.last_ok ? formatDateTime(s.last_ok.finished_at) : t('backup.noneYet') },
          { label: t('backup.every'), value: t('backup.everyText', { n: s.interval_hours }) },
        ]}
      />
      <CardFoot
        buttons={
          <button type="button" className="btn btn--primary" disabled={running} onClick={() => void run()}>
            {running ? t('backup.running') : t('backup.runNow')}
          </button>
        }
        status={result}
      />
    </SettingsCard>
  );
}

function HistoryCard({ recent }: { recent: Attempt[] }) {
  if (recent.length === 0) return null;
  return (
    <SettingsCard id="backup-history" icon="inbox" title={t('backup.history')} description={t('backup.historyText')}>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('backup.col.when')}</th>
              <th>{t('backup.col.kind')}</th>
              <th>{t('backup.col.result')}</th>
              <th className="cell-num">{t('backup.col.size')}</th>
            </tr>
          </thead>
          <tbody>
            {recent.slice(0, 10).map((a) => (
              <tr key={a.id}>
                <td>
                  <When time={a.finished_at} short />
                </td>
                <td>{backupKindWord(a.kind)}</td>
                <td>{a.ok ? <Badge tone="success">{t('backup.good')}</Badge> : <Badge tone="danger">{t('backup.bad')}</Badge>}</td>
                <td className="cell-num">{a.ok ? <Num>{formatBytes(a.size)}</Num> : '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </SettingsCard>
  );
}

function CloudCard({ onRestore }: { onRestore: (s: Source) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const shop = useShop().data;
  const cloud = useQuery({ queryKey: ['backup', 'cloud'], queryFn: () => api.get<CloudState>('/api/backup/cloud'), refetchInterval: ONE_MINUTE });
  const [working, setWorking] = useState<'' | 'upload' | 'check' | 'download'>('');
  const [upload, setUpload] = useState<{ tone: 'success' | 'plain' | 'danger'; text: string } | null>(null);
  const [download, setDownload] = useState<{ ok: boolean; text: ReactNode } | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const after = () =>
    Promise.all([qc.invalidateQueries({ queryKey: ['backup'] }), qc.invalidateQueries({ queryKey: ['dashboard'] })]);
  const doUpload = async () => {
    setWorking('upload');
    setUpload(null);
    setFailure(null);
    try {
      const r = await api.post<{ result: string; message: string }>('/api/backup/cloud/upload', {});
      setUpload(
        r.result === 'uploaded'
          ? { tone: 'success', text: t('cloud.uploaded') }
          : r.result === 'nothing_due'
            ? { tone: 'plain', text: t('cloud.nothingDue') }
            : { tone: 'danger', text: r.message },
      );
    } catch (e) {
      setFailure(e);
    } finally {
      setWorking('');
      await after();
    }
  };
  const doCheck = async () => {
    setWorking('check');
    setFailure(null);
    try {
      await api.post('/api/backup/cloud/refresh', {});
    } catch (e) {
      setFailure(e);
    } finally {
      setWorking('');
      await after();
    }
  };
  const doDownload = async (id: Snapshot['id']) => {
    setWorking('download');
    setDownload(null);
    try {
      const r = await api.post<{ file_name: string }>('/api/backup/cloud/download', { snapshot_id: id });
      setDownload({ ok: true, text: tx('cloud.downloaded', { file: <FileName name={r.file_name} /> }) });
    } catch (e) {
      setDownload({ ok: false, text: message(e) });
    } finally {
      setWorking('');
      await after();
    }
  };
  const body = () => {
    if (cloud.isError) return <ErrorBanner error={cloud.error} onRetry={() => void cloud.refetch()} />;
    if (!cloud.data) return <LoadingLine />;
    const { state, health } = cloud.data;
    const status = cloudStatus(health.status);
    const newest = state.snapshots[0];
    return (
      <div className="stack">
        {showDeletionWarning(health.status, health.delete_in_days) && (
          <Banner tone="danger">
            {t('cloud.deleteIn', { n: health.delete_in_days ?? 0 })}
            {newest && (
              <div className="row">
                <button type="button" className="btn btn--small btn--secondary" disabled={working !== ''} onClick={() => void doDownload(newest.id)}>
                  {working === 'download' ? t('cloud.downloading') : t('cloud.downloadLatest')}
                </button>
              </div>
            )}
          </Banner>
        )}
        <Banner tone={status.tone} icon={toneIcon(status.tone)}>
          <strong>{status.text}</strong>
          {health.message && health.message !== status.text && (
            <div>
              <Mixed text={health.message} />
            </div>
          )}
          {health.last_at && <div>{t('cloud.lastAt', { time: formatDateTime(health.last_at) })}</div>}
        </Banner>
        {failure !== null && <FormBanner message={message(failure)} />}
        {state.configured && (
          <>
            {state.quota_bytes > 0 && (
              <InfoList
                items={[
                  {
                    label: t('cloud.space'),
                    value: (
                      <>
                        <Num>{formatBytes(state.used_bytes)}</Num>
                        {t('cloud.of')}
                        <Num>{formatBytes(state.quota_bytes)}</Num>
                      </>
                    ),
                  },
                ]}
              />
            )}
            {upload &&
              (upload.tone === 'plain' ? <p>{upload.text}</p> : <Banner tone={upload.tone} icon={toneIcon(upload.tone)}>{upload.text}</Banner>)}
            {download && (
              <Banner tone={download.ok ? 'success' : 'danger'} icon={toneIcon(download.ok ? 'success' : 'danger')}>
                {download.text}
              </Banner>
            )}
            <CardSubheading>{t('cloud.copies')}</CardSubheading>
            {state.snapshots.length === 0 ? (
              <p className="muted">{t('cloud.noCopies')}</p>
            ) : (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('backup.col.when')}</th>
                      <th>{t('backup.col.kind')}</th>
                      <th className="cell-num">{t('backup.col.size')}</th>
                      <th>
                        <span className="visually-hidden">{t('backup.col.actions')}</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {state.snapshots.map((s) => (
                      <tr key={s.id}>
                        <td>
                          <When time={new Date(s.created_at * 1000).toISOString()} short />
                        </td>
                        <td>{backupKindWord(s.kind)}</td>
                        <td className="cell-num">
                          <Num>{formatBytes(s.size)}</Num>
                        </td>
                        <td>
                          <div className="cell-actions">
                            <button
                              type="button"
                              className="btn btn--small btn--secondary"
                              onClick={() => onRestore({ file: snapshotFile(s, shop?.name ?? ''), path: '/api/backup/cloud/restore', body: { snapshot_id: s.id }, safety: false })}
                            >
                              {t('backup.restoreThis')}
                            </button>
                            <button type="button" className="btn btn--small btn--secondary" disabled={working === 'download'} onClick={() => void doDownload(s.id)}>
                              {t('cloud.download')}
                            </button>
                          </div>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </>
        )}
        {health.status !== 'not_configured' && (
          <CardFoot
            buttons={
              <>
                <button
                  type="button"
                  className="btn btn--primary"
                  disabled={working !== '' || (!!state.checked_at && !state.uploads_allowed)}
                  onClick={() => void doUpload()}
                >
                  {working === 'upload' ? t('cloud.uploading') : t('cloud.uploadNow')}
                </button>
                <button type="button" className="btn btn--secondary" disabled={working !== ''} onClick={() => void doCheck()}>
                  {t('cloud.check')}
                </button>
              </>
            }
          />
        )}
      </div>
    );
  };
  return (
    <SettingsCard id="cloud" icon="shield" title={t('cloud.title')} description={t('cloud.text')}>
      {body()}
    </SettingsCard>
  );
}

function RestoreCard({ onRestore }: { onRestore: (s: Source) => void }) {
  const api = useApi();
  const files = useQuery({ queryKey: ['backup', 'files'], queryFn: () => api.get<BackupFile[]>('/api/backup/files') });
  const [uploadError, setUploadError] = useState<unknown>(null);
  return (
    <SettingsCard id="backup-restore" icon="inbox" title={t('backup.restoreCard')} description={t('backup.restoreCardText')}>
      <QueryState query={files} />
      {files.data &&
        (files.data.length > 0 ? (
          <BackupFileTable files={files.data} onPick={(f) => onRestore({ file: f, path: '/api/backup/restore', body: { file_name: f.file_name }, safety: true })} />
        ) : (
          <p className="muted">{t('backup.noFiles')}</p>
        ))}
      <FormBanner message={uploadError ? message(uploadError) : null} />
      <BackupFilePicker
        uploadPath="/api/backup/upload"
        onError={setUploadError}
        onUploaded={(info, upload) => onRestore({ file: info, path: '/api/backup/restore', body: { upload }, safety: true })}
      />
    </SettingsCard>
  );
}

interface Restored {
  restored: { created_at: string };
  safety?: { file_name: string };
}

export function BackupTab() {
  const api = useApi();
  const qc = useQueryClient();
  const state = useBackupState();
  const [source, setSource] = useState<Source | null>(null);
  const [done, setDone] = useState<{ result: Restored; safety: boolean } | null>(null);
  if (state.isError) return <ErrorBanner error={state.error} onRetry={() => void state.refetch()} />;
  if (!state.data) return <LoadingLine />;
  const data = state.data;
  const leave = () => {
    qc.clear();
    session.set(null);
  };
  const restore = (secret: RestoreSecret) => api.post<Restored>(source!.path, { ...source!.body, secret });
  return (
    <>
      {!data.status.enabled ? (
        <EnableCard />
      ) : (
        <TwoColumn
          main={
            <>
              <SettingsCard id="backup-place" icon="box" title={t('backup.place')} description={t('backup.placeText')}>
                <FolderForm state={data} />
              </SettingsCard>
              <CloudCard onRestore={setSource} />
              <RestoreCard onRestore={setSource} />
            </>
          }
          side={
            <>
              <StatusCard state={data} />
              <HistoryCard recent={data.status.recent} />
              <DataFolderCard />
            </>
          }
        />
      )}
      {source && (
        <RestoreDialog
          key={JSON.stringify(source.body)}
          file={source.file}
          restore={restore}
          onClose={() => setSource(null)}
          onDone={(result) => {
            setDone({ result, safety: source.safety });
            setSource(null);
          }}
        />
      )}
      <Modal
        open={done !== null}
        title={t('backup.restoreTitle')}
        onClose={leave}
        actions={
          <button type="button" className="btn btn--primary" data-autofocus onClick={leave}>
            {t('backup.signInAgain')}
          </button>
        }
      >
        {done && (
          <div className="stack">
            <p>{t('backup.restoredText', { date: formatDate(done.result.restored.created_at) })}</p>
            {done.safety && done.result.safety && (
              <p>
                {t('backup.safetyCopy')}
                <FileName name={done.result.safety.file_name} />
              </p>
            )}
          </div>
        )}
      </Modal>
    </>
  );
}

registerSettingsPanel('backup', BackupTab);
