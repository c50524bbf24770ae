// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider, useQuery } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { ApiError, type ApiClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { flush, setValue } from '../testing/dom';
import { FolderForm, type BackupState } from './BackupTab';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const DATA_BACKUPS = '/home/shop/.local/share/TarvoZemil/backups';

function backupState(folder: string, isDefault: boolean): BackupState {
  return {
    status: { enabled: true, last_ok: null, last_failed: null, interval_hours: 4, recent: [] },
    folder: { folder, is_default: isDefault, missing: false, writable: true, same_disk: true, removable: false },
  };
}

// The form over a fake server whose answer after a save is the folder saved.
async function mount(start: BackupState) {
  let current = start;
  const puts: Record<string, unknown>[] = [];
  const api = {
    get: async (path: string) => {
      if (path === '/api/backup') return current;
      throw new Error(path);
    },
    put: async (_path: string, body: { folder: string; interval_hours: string }) => {
      puts.push(body);
      const folder = body.folder.trim();
      if (folder !== '' && !folder.startsWith('/'))
        throw new ApiError(422, 'validation', 'راجع الخانات.', [{ field: 'folder', message: 'اكتب مكان الفولدر كامل، زي \u2066/media/usb/Tarvo Backups\u2069.' }]);
      current = folder === '' ? backupState(DATA_BACKUPS, true) : backupState(folder, false);
      return current.folder;
    },
  } as unknown as ApiClient;
  function Host() {
    const q = useQuery({ queryKey: ['backup'], queryFn: () => api.get<BackupState>('/api/backup') });
    return q.data ? <FolderForm state={q.data} /> : null;
  }
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={api}>
        <QueryClientProvider client={createQueryClient()}>
          <Host />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(3);
  return puts;
}

const field = () => document.getElementById('f-folder') as HTMLInputElement;
const save = async () => {
  await act(async () => document.querySelector('form')!.requestSubmit());
  await flush(4);
};
const status = () => document.querySelector('.scard__status')?.textContent ?? '';

describe('backup folder form', () => {
  it('shows a Linux example in its hint', async () => {
    await mount(backupState(DATA_BACKUPS, true));
    const hint = document.querySelector('.field__hint')!;
    expect(hint.querySelector('bdi')?.textContent).toBe('/media/usb/Tarvo Backups');
    expect(hint.textContent).not.toContain('E:\\');
  });

  it.each([
    ['an empty field keeps the copies in the data folder and says so', backupState(DATA_BACKUPS, true), '', 'اتحفظ. الخانة فاضية، فالنسخ هتتحفظ جوه فولدر البيانات.', DATA_BACKUPS],
    ['emptying a chosen folder moves them back and says so', backupState('/media/usb/Tarvo Backups', false), '  ', 'اتحفظ. الخانة فاضية، فالنسخ هتتحفظ جوه فولدر البيانات.', DATA_BACKUPS],
    ['a folder saved', backupState(DATA_BACKUPS, true), '/media/usb/Backups', 'اتحفظ.', '/media/usb/Backups'],
  ])('%s', async (_name, start, typed, said, now) => {
    const puts = await mount(start);
    await act(async () => setValue(field(), typed));
    await save();
    expect(puts).toEqual([{ folder: typed, interval_hours: '4' }]);
    // The form started again from the server's answer; what the save said stays.
    expect(status()).toBe(said);
    expect(document.body.textContent).toContain(now);
  });

  it('a refused folder says why under the field and nothing was saved', async () => {
    await mount(backupState(DATA_BACKUPS, true));
    await act(async () => setValue(field(), 'E:\\Tarvo Backups'));
    await save();
    expect(document.getElementById('f-folder-error')?.textContent).toBe('اكتب مكان الفولدر كامل، زي \u2066/media/usb/Tarvo Backups\u2069.');
    expect(status()).toBe('');
  });
});
