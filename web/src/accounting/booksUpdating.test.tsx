// @vitest-environment jsdom
// While the books are being posted in parts the server refuses their reads
// with a sentence saying so: the statements screen shows it at once, asks
// no second time and offers no retry.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { t } from '../i18n';
import { StatementsScreen } from './StatementsScreen';
import { flush } from '../testing/dom';

const UPDATING = 'الدفاتر بتتحدّث دلوقتي… استنى شوية وافتح الصفحة تاني.';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('books being brought up to date', () => {
  it('the statements screen shows the server’s words once, without a retry', async () => {
    const asked: string[] = [];
    const fetch = (async (url: RequestInfo | URL) => {
      const path = String(url);
      asked.push(path);
      if (path === '/api/me')
        return new Response(JSON.stringify({ user: { name: 'x', role: 'owner' }, permissions: ['view_reports'], paired: false, device: 'd' }));
      if (path === '/api/accounting/settings') return new Response(JSON.stringify({ settings: { fiscal_start_month: 1 } }));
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
    const alert = document.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain(UPDATING);
    expect(asked.filter((p) => p.startsWith('/api/accounting/trial-balance'))).toHaveLength(1);
    expect([...document.querySelectorAll('button')].some((b) => b.textContent === t('common.retry'))).toBe(false);
  });
});
