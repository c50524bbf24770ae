// @vitest-environment jsdom
// While the books are being posted in parts the server refuses their reads
// with a sentence saying so: the statements screen shows it as a state, not
// a failure, offers no retry, and asks again by itself until the posting
// ends, then shows the sheet.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { BOOKS_RECHECK_MS, createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { t } from '../i18n';
import { StatementsScreen } from './StatementsScreen';
import { flush } from '../testing/dom';

const UPDATING = 'الدفاتر بتتحدّث دلوقتي… الصفحة هتفتح لوحدها أول ما تخلص.';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('books being brought up to date', () => {
  it('the statements screen says so, asks again by itself and loads when the posting ends', async () => {
    // Only the intervals are the test's: the screen's own waits run as they do.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const asked: string[] = [];
    let posting = true;
    const fetch = (async (url: RequestInfo | URL) => {
      const path = String(url);
      asked.push(path);
      if (path === '/api/me')
        return new Response(JSON.stringify({ user: { name: 'x', role: 'owner' }, permissions: ['view_reports'], paired: false, device: 'd' }));
      if (path === '/api/accounting/settings') return new Response(JSON.stringify({ settings: { fiscal_start_month: 1 } }));
      if (path.startsWith('/api/accounting/trial-balance') && !posting)
        return new Response(
          JSON.stringify({
            from: '2026-01-01',
            to: '2026-12-18',
            rows: [{ account_id: 7, code: '1110', name: 'الخزنة', kind: 'asset', opening: 0, debit: 150000, credit: 0, closing: 150000 }],
            total_debit: 150000,
            total_credit: 150000,
            closing_debit: 150000,
            closing_credit: 150000,
          }),
        );
      return new Response(JSON.stringify({ error: { code: 'conflict', message: UPDATING } }), { status: 409 });
    }) as typeof globalThis.fetch;
    const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
    const qc = createQueryClient();
    qc.setDefaultOptions({ queries: { ...qc.getDefaultOptions().queries, retryDelay: 0 } });
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () =>
      root!.render(
        <ApiProvider client={client}>
          <QueryClientProvider client={qc}>
            <StatementsScreen />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    await flush(10);
    const reads = () => asked.filter((p) => p.startsWith('/api/accounting/trial-balance')).length;
    const state = () => document.querySelector('[role="status"][aria-busy="true"]');
    expect(state()?.textContent).toContain(UPDATING);
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect([...document.querySelectorAll('button')].some((b) => b.textContent === t('common.retry'))).toBe(false);
    expect(reads()).toBe(1);

    // Still posting: asked once each interval, never faster, the state kept.
    await act(async () => void vi.advanceTimersByTime(BOOKS_RECHECK_MS - 10));
    await flush(5);
    expect(reads()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(10));
    await flush(5);
    expect(reads()).toBe(2);
    expect(state()?.textContent).toContain(UPDATING);

    // The posting ends: the next ask shows the sheet, and the asking stops.
    posting = false;
    await act(async () => void vi.advanceTimersByTime(BOOKS_RECHECK_MS));
    await flush(10);
    expect(reads()).toBe(3);
    expect(state()).toBeNull();
    expect(document.body.textContent).toContain('الخزنة');
    expect(document.body.textContent).toContain(t('trial.balanced'));
    await act(async () => void vi.advanceTimersByTime(BOOKS_RECHECK_MS * 3));
    await flush(5);
    expect(reads()).toBe(3);
  });
});
