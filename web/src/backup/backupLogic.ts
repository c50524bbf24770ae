// The backup tab's rules: the folder's state banner (first match wins), the
// online status words, when the deletion warning shows, and the header of an
// online copy for the restore dialog.
import { t, type TextKey } from '../i18n';
import type { BackupFile } from './restore';

export interface FolderCheck {
  folder: string;
  is_default?: boolean;
  missing: boolean;
  writable: boolean;
  same_disk?: boolean | null;
  removable?: boolean | null;
}

export type BannerTone = 'success' | 'warning' | 'danger';

export function folderBanner(f: FolderCheck): { tone: BannerTone; text: string } {
  if (f.missing) return { tone: 'danger', text: t('backup.folder.missing') };
  if (!f.writable) return { tone: 'danger', text: t('backup.folder.readOnly') };
  if (f.same_disk) return { tone: 'warning', text: t('backup.folder.sameDisk') };
  if (f.removable) return { tone: 'success', text: t('backup.folder.removable') };
  return { tone: 'success', text: t('backup.folder.otherDisk') };
}

const CLOUD_TONES: Record<string, BannerTone> = { not_configured: 'danger', never: 'warning', ok: 'success', failed: 'danger', paused: 'warning' };

export function cloudStatus(status: string): { tone: BannerTone; text: string } {
  const tone = CLOUD_TONES[status];
  return tone ? { tone, text: t(`cloud.status.${status}` as TextKey) } : { tone: 'warning', text: status };
}

export function showDeletionWarning(status: string, deleteInDays: number | null | undefined): boolean {
  return status !== 'not_configured' && deleteInDays !== null && deleteInDays !== undefined && deleteInDays <= 30;
}

export interface Snapshot {
  id: number | string;
  size: number;
  kind: string;
  created_at: number;
}

export function snapshotFile(s: Snapshot, shopName: string): BackupFile {
  return { file_name: `#${s.id}`, size: s.size, created_at: new Date(s.created_at * 1000).toISOString(), kind: s.kind, shop_name: shopName };
}
