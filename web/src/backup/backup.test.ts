import { describe, expect, it } from 'vitest';
import { cloudStatus, folderBanner, showDeletionWarning, snapshotFile } from './backupLogic';

const folder = { folder: 'E:\\Backups', missing: false, writable: true, same_disk: false, removable: false };

describe('backup folder banner', () => {
  it.each([
    ['missing wins over everything', { ...folder, missing: true, writable: false, same_disk: true, removable: true }, 'danger', 'فولدر النسخ مش موجود'],
    ['read-only before the disk checks', { ...folder, writable: false, same_disk: true }, 'danger', 'مش قادرين نكتب'],
    ['the data disk', { ...folder, same_disk: true, removable: true }, 'warning', 'نفس الهارد'],
    ['a removable drive', { ...folder, removable: true }, 'success', 'النسخ على فلاشة'],
    ['another disk', folder, 'success', 'هارد غير هارد البيانات'],
    ['unknown disk facts', { ...folder, same_disk: null, removable: null }, 'success', 'هارد غير هارد البيانات'],
  ])('%s', (_, check, tone, text) => {
    const b = folderBanner(check);
    expect(b.tone).toBe(tone);
    expect(b.text).toContain(text);
  });
});

describe('online backup', () => {
  it.each([
    ['ok', 30, true],
    ['ok', 31, false],
    ['paused', 0, true],
    ['not_configured', 5, false],
    ['failed', null, false],
  ])('status %s, deletion in %s days: warning %s', (status, days, shown) => {
    expect(showDeletionWarning(status, days)).toBe(shown);
  });

  it.each([
    ['not_configured', 'danger'],
    ['never', 'warning'],
    ['ok', 'success'],
    ['failed', 'danger'],
    ['paused', 'warning'],
  ])('status %s has tone %s', (status, tone) => {
    expect(cloudStatus(status).tone).toBe(tone);
  });

  it('an online copy restores with a header of its own', () => {
    const f = snapshotFile({ id: 7, size: 2048, kind: 'day_close', created_at: 1767225600 }, 'محل منى');
    expect(f).toEqual({ file_name: '#7', size: 2048, kind: 'day_close', created_at: '2026-01-01T00:00:00.000Z', shop_name: 'محل منى' });
  });
});
