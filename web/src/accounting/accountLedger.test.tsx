// @vitest-environment jsdom
// The account ledger comes a page at a time: the screen shows the first
// with the period's sums and the opening row, asks for the next page after
// the key the last one gave, adds its lines under the others (the opening
// row stays the first row only) and stops offering more on the last page.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { t } from '../i18n';
import { AccountLedgerScreen } from './AccountLedgerScreen';
import { flush } from '../testing/dom';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const account = { code: '11100', name: 'الخزنة', kind: 'asset' };
const line = (n: number, balance: number) => ({ entry_id: n, date: '2026-03-02', number: `JV-2026-00000${n}`, memo: `قيد ${n}`, debit: 100, credit: 0, balance });

function mount(pages: Record<string, unknown>, asked: string[]) {
  const fetch = (async (url: RequestInfo | URL) => {
    const path = String(url);
    asked.push(path);
    if (path === '/api/me') return new Response(JSON.stringify({ user: { name: 'x', role: 'owner' }, permissions: ['view_reports'], paired: false, device: 'd' }));
    if (path === '/api/accounting/settings') return new Response(JSON.stringify({ settings: { fiscal_start_month: 1 } }));
    const after = new URL(path, 'http://x').searchParams.get('after') ?? '';
    const page = pages[after];
    if (!page) return new Response(JSON.stringify({ error: { code: 'not_found', message: 'مش موجود.' } }), { status: 404 });
    return new Response(JSON.stringify(page));
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  return act(async () =>
    root!.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={createQueryClient()}>
          <AccountLedgerScreen params={{ id: '7' }} />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
}

const rows = () => [...document.querySelectorAll('tbody tr')].map((r) => r.textContent ?? '');
const moreButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent === t('ledger.more'));

describe('account ledger pages', () => {
  it('adds the next page under the first, the opening row once, until the last page', async () => {
    const asked: string[] = [];
    const first = { account, from: '2026-01-01', to: '2026-03-31', opening: 500, lines: [line(1, 600), line(2, 700)], debit: 300, credit: 0, closing: 800, next: '2026-03-02.2.20' };
    const second = { account, from: '2026-01-01', to: '2026-03-31', opening: 700, lines: [line(3, 800)], debit: null, credit: null, closing: null, next: null };
    await mount({ '': first, '2026-03-02.2.20': second }, asked);
    await flush(10);
    expect(rows()).toHaveLength(3);
    expect(rows()[0]).toContain(t('ledger.opening'));
    // The stats are the period's, not the lines shown so far.
    const stats = document.querySelector('.stats')?.textContent ?? '';
    expect(stats).toContain('8.00');
    expect(stats).toContain('3.00');
    const button = moreButton();
    expect(button).toBeDefined();
    await act(async () => button!.click());
    await flush(10);
    const ledgerAsks = asked.filter((p) => p.includes('/ledger'));
    expect(ledgerAsks).toHaveLength(2);
    expect(ledgerAsks[1]).toContain('after=2026-03-02.2.20');
    expect(rows()).toHaveLength(4);
    expect(rows().filter((r) => r.includes(t('ledger.opening')))).toHaveLength(1);
    expect(rows()[3]).toContain('قيد 3');
    expect(moreButton()).toBeUndefined();
    expect(document.querySelector('.stats')?.textContent).toBe(stats);
  });

  it('a page that fails to come keeps the lines shown and says why', async () => {
    const asked: string[] = [];
    const first = { account, from: '2026-01-01', to: '2026-03-31', opening: 0, lines: [line(1, 100)], debit: 100, credit: 0, closing: 100, next: '2026-03-02.1.9' };
    await mount({ '': first }, asked);
    await flush(10);
    await act(async () => moreButton()!.click());
    await flush(10);
    expect(rows()).toHaveLength(2);
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('مش موجود.');
  });
});
