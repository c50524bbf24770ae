// The page of recovery mode: what went wrong, what a restore does, the
// backups found on the computer or a file picked from elsewhere, the restore,
// and the restart into the normal program. No sign-in and no menu: every
// call carries the recovery token.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { BackupFilePicker, BackupFileTable, RestoreDialog, type BackupFile, type RestoreSecret } from '../backup/restore';
import { ErrorBanner, FormBanner, LoadingLine, Ltr, PageHeader } from '../ui/page';
import { formatDate } from '../ui/format';

interface RecoveryStatus {
  problem: string;
  backups: BackupFile[];
  data_folder: string;
}

type Source = { file: BackupFile; body: { file_name: string; folder: string } | { upload: string } };

export function RecoveryPage() {
  const api = useApi();
  const status = useQuery({ queryKey: ['recovery'], queryFn: () => api.get<RecoveryStatus>('/api/recovery') });
  const [source, setSource] = useState<Source | null>(null);
  const [uploadError, setUploadError] = useState<unknown>(null);
  const [restored, setRestored] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<unknown>(null);

  const restore = (secret: RestoreSecret) => api.post<{ created_at: string }>('/api/recovery/restore', { ...source!.body, secret });

  const restart = async () => {
    setRestarting(true);
    setRestartError(null);
    try {
      await api.post('/api/recovery/restart', {});
    } catch (e) {
      // The program may go down before it answers; only a refusal it sent
      // is worth showing, and the button stays off either way.
      if (e instanceof Error && (e as { status?: number }).status) setRestartError(e);
    }
  };

  return (
    <div className="recovery-page">
      <PageHeader title={t('recoveryPage.title')} />
      <div className="page-body">
        {restored !== null ? (
          <section className="card stack">
            <p>{t('recoveryPage.restored', { date: formatDate(restored) })}</p>
            <p>{t('recoveryPage.restoredNext')}</p>
            {restartError ? <ErrorBanner error={restartError} /> : null}
            {/* A browser tab, unlike the window, is not opened again by the new run. */}
            {restarting && !window.__TARVO_BOOT__ && !restartError ? <p>{t('recoveryPage.restartingTab')}</p> : null}
            <div className="row">
              <button type="button" className="btn btn--primary" disabled={restarting} onClick={restart}>
                {restarting ? t('recoveryPage.restarting') : t('recoveryPage.restart')}
              </button>
            </div>
          </section>
        ) : status.isPending ? (
          <LoadingLine />
        ) : status.isError ? (
          <ErrorBanner error={status.error} onRetry={() => void status.refetch()} />
        ) : (
          <>
            <section className="card stack">
              <h2>{t('recoveryPage.problem')}</h2>
              <p className="pre-line">{status.data.problem}</p>
            </section>
            <section className="card stack">
              <h2>{t('recoveryPage.whatTitle')}</h2>
              <ul>
                <li>{t('recoveryPage.what1')}</li>
                <li>{t('recoveryPage.what2')}</li>
                <li>{t('recoveryPage.what3')}</li>
              </ul>
            </section>
            <section className="card stack">
              <h2>{t('recoveryPage.foundTitle')}</h2>
              <p>{t('recoveryPage.foundText')}</p>
              {status.data.backups.length > 0 ? (
                <BackupFileTable
                  files={status.data.backups}
                  onPick={(f) => setSource({ file: f, body: { file_name: f.file_name, folder: f.folder ?? '' } })}
                />
              ) : (
                <p className="muted">{t('recoveryPage.none')}</p>
              )}
              <FormBanner message={uploadError instanceof Error ? uploadError.message : ''} />
              <BackupFilePicker
                uploadPath="/api/recovery/upload"
                onError={setUploadError}
                onUploaded={(info, upload) => setSource({ file: info, body: { upload } })}
              />
              <p className="muted">
                {t('recoveryPage.noBackup')} <Ltr>{status.data.data_folder}</Ltr>
              </p>
            </section>
          </>
        )}
      </div>
      {source && (
        <RestoreDialog
          key={JSON.stringify(source.body)}
          file={source.file}
          restore={restore}
          onClose={() => setSource(null)}
          onDone={(r) => {
            setSource(null);
            setRestored(r.created_at);
          }}
        />
      )}
    </div>
  );
}
