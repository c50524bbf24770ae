// @vitest-environment jsdom
// A cashier without the right to the books opens the journal: the server
// refuses the read, and the page shows the refusal alone, without the
// period, the counters, the search or the filters of a journal it cannot read.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { JournalScreen } from './JournalScreen';
import { flush } from '../testing/dom';

const REFUSED = 'مش مسموحلك تشوف الدفاتر.';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function journalAnswering(status: number, body: unknown) {
  const fetch = (async (url: RequestInfo | URL) => {
    const path = String(url);
    if (path === '/api/me') return new Response(JSON.stringify({ user: { name: 'كريم', role: 'cashier' }, permissions: [], paired: false, device: 'd' }));
    if (path === '/api/accounting/settings') return new Response(JSON.stringify({ settings: { fiscal_start_month: 1 } }));
    return new Response(JSON.stringify(body), { status });
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const qc = createQueryClient();
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={qc}>
          <JournalScreen />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(10);
}

describe('the journal refused', () => {
  it('shows the refusal without the period, the search or the filters', async () => {
    await journalAnswering(403, { error: { code: 'permission_denied', message: REFUSED } });
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(REFUSED);
    expect(document.querySelector('#journal-search')).toBeNull();
    expect(document.querySelectorAll('.chip')).toHaveLength(0);
    expect(document.querySelectorAll('input[type="date"], input')).toHaveLength(0);
  });

  it('keeps them on a journal it may read', async () => {
    await journalAnswering(200, { items: [], page: 1, per_page: 50, total: 0, stats: { posted: 0, drafts: 0, manual: 0, total_debit: 0 } });
    expect(document.querySelector('#journal-search')).not.toBeNull();
    expect(document.querySelectorAll('.chip').length).toBeGreaterThan(0);
  });
});
