// The pieces of restoring a backup that the backup settings and the recovery
// page share: the table of backup files, the picker that uploads a file from
// elsewhere, and the dialog that takes the owner's password or the recovery
// code. Nothing on disk changes until a restore succeeds.
import { useRef, useState } from 'react';
import { useApi } from '../api/context';
import { t } from '../i18n';
import { Modal } from '../ui/Modal';
import { Field, useFieldErrors } from '../ui/form';
import { FormBanner, Num, When } from '../ui/page';
import { formatBytes, formatDate } from '../ui/format';
import { FileName, tx } from '../ui/isolate';

export interface BackupFile {
  file_name: string;
  created_at: string;
  kind: string;
  counts?: Record<string, number>;
  size: number;
  shop_name: string;
  folder?: string;
}

export type SecretKind = 'password' | 'recovery_code';
export interface RestoreSecret {
  kind: SecretKind;
  value: string;
}

const KINDS = ['manual', 'interval', 'day_close', 'safety'] as const;

export function backupKindWord(kind: string): string {
  return (KINDS as readonly string[]).includes(kind) ? t(`backup.kind.${kind as (typeof KINDS)[number]}`) : kind;
}

export function countsText(counts: Record<string, number> | undefined): string {
  return t('backup.counts', { invoices: counts?.invoices ?? 0, variants: counts?.variants ?? 0 });
}

export function BackupFileTable({ files, onPick }: { files: BackupFile[]; onPick: (f: BackupFile) => void }) {
  return (
    <div className="table-wrap">
      <table className="table backup-files">
        <thead>
          <tr>
            <th>{t('backup.col.when')}</th>
            <th>{t('backup.col.kind')}</th>
            <th>{t('backup.col.file')}</th>
            <th className="cell-num">{t('backup.col.size')}</th>
            <th>
              <span className="visually-hidden">{t('backup.col.actions')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {files.map((f) => (
            <tr key={`${f.folder ?? ''}/${f.file_name}`}>
              <td>
                <When time={f.created_at} short />
              </td>
              <td>{backupKindWord(f.kind)}</td>
              <td>
                {countsText(f.counts)}
                <span className="cell-sub">
                  <FileName name={f.file_name} />
                </span>
              </td>
              <td className="cell-num">
                <Num>{formatBytes(f.size)}</Num>
              </td>
              <td>
                <button type="button" className="btn btn--secondary btn--small" onClick={() => onPick(f)}>
                  {t('backup.restoreThis')}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// Uploads the chosen file; the choice is cleared afterwards so the same file
// can be chosen again.
export function BackupFilePicker({
  uploadPath,
  onUploaded,
  onError,
}: {
  uploadPath: string;
  onUploaded: (info: BackupFile, upload: string) => void;
  onError: (e: unknown) => void;
}) {
  const api = useApi();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const pick = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    onError(null);
    try {
      const r = await api.upload<{ info: BackupFile; upload: string }>(uploadPath, file);
      onUploaded(r.info, r.upload);
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
      if (input.current) input.current.value = '';
    }
  };
  return (
    <div className="field">
      <div className="row">
        <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => input.current?.click()}>
          {busy ? t('backup.reading') : t('backup.pickFile')}
        </button>
        <input
          ref={input}
          type="file"
          accept=".vorlx"
          className="visually-hidden"
          aria-label={t('backup.pickFile')}
          tabIndex={-1}
          onChange={(e) => void pick(e.target.files?.[0])}
        />
      </div>
      <small className="field__hint">
        {/* The extension isolated, so its dot stays in front of it. */}
        {t('backup.pickHint')
          .split('.vorlx')
          .flatMap((part, i) => (i === 0 ? [part] : [<bdi key={i} dir="ltr">.vorlx</bdi>, part]))}
      </small>
    </div>
  );
}

export function RestoreDialog<T>({
  file,
  restore,
  onDone,
  onClose,
}: {
  file: BackupFile;
  restore: (secret: RestoreSecret) => Promise<T>;
  onDone: (result: T) => void;
  onClose: () => void;
}) {
  const [kind, setKind] = useState<SecretKind>('password');
  const [value, setValue] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);
  const field = kind === 'password' ? 'password' : 'code';
  const fieldError = errorFor(field) ?? errorFor('file') ?? errorFor('value') ?? errorFor('secret');

  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      onDone(await restore({ kind, value }));
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open title={t('backup.restoreTitle')} onClose={onClose}>
      <form
        ref={formRef}
        className="stack"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <p>{tx('backup.restoreText', { shop: file.shop_name, date: formatDate(file.created_at) })}</p>
        <p className="muted">
          <FileName name={file.file_name} />
        </p>
        <FormBanner message={formMessage} />
        <div className="field">
          <span id="restore-kind">{t('backup.openWith')}</span>
          <div className="segmented" role="group" aria-labelledby="restore-kind">
            {(['password', 'recovery_code'] as const).map((k) => (
              <button
                key={k}
                type="button"
                aria-pressed={kind === k}
                onClick={() => {
                  setKind(k);
                  setValue('');
                  setError(null);
                }}
              >
                {k === 'password' ? t('backup.password') : t('backup.recoveryCode')}
              </button>
            ))}
          </div>
        </div>
        {kind === 'password' ? (
          <Field name="password" label={t('backup.password')} hint={t('backup.passwordHint')} error={fieldError}>
            <input className="input" type="password" autoComplete="current-password" autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
          </Field>
        ) : (
          <Field name="code" label={t('backup.recoveryCode')} hint={t('backup.codeHint')} error={fieldError}>
            <input className="input input--ltr" dir="ltr" autoComplete="off" autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
          </Field>
        )}
        <div className="row modal__actions">
          <button type="submit" className="btn btn--danger" disabled={busy || value.trim() === ''}>
            {busy ? t('backup.restoring') : t('backup.restoreSubmit')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
