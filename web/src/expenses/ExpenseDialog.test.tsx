// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { ApiProvider, useApi } from '../api/context';
import { createClient } from '../api/client';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { todayCairo } from '../ui/format';
import { ExpenseDialog } from './ExpenseDialog';
import { flush, setValue } from '../testing/dom';

// What is given, over a fake server.
async function mount(fetch: typeof globalThis.fetch, ui: ReactNode) {
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () =>
    root.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{ui}</QueryClientProvider>
      </ApiProvider>,
    ),
  );
  return root;
}

const button = (text: string) => Array.from(document.querySelectorAll('button')).find((b) => b.textContent === text)!;

describe('expense dialog', () => {
  it('sends what was typed with one request key; a drawer expense carries today; field errors go under their inputs', async () => {
    const sent: { path: string; body: Record<string, unknown>; key: string }[] = [];
    const fetch = (async (url: RequestInfo | URL, init?: RequestInit) => {
      const path = String(url);
      if (path.endsWith('/api/cost-centers')) return new Response('[]', { status: 200 });
      const body = JSON.parse(String(init?.body));
      sent.push({ path, body, key: (init?.headers as Record<string, string>)['Idempotency-Key'] });
      if (sent.length === 1)
        return new Response(JSON.stringify({ error: { code: 'validation', message: 'x', fields: [{ field: 'amount', message: 'اكتب المبلغ.' }] } }), { status: 422 });
      return new Response(JSON.stringify({ id: 5, amount: 2500, category: body.category }), { status: 200 });
    }) as typeof globalThis.fetch;
    const saved: unknown[] = [];
    const root = await mount(fetch, <ExpenseDialog onClose={() => undefined} onSaved={(e) => saved.push(e)} />);
    await act(async () => button('كهربا').click());
    expect(button('كهربا').getAttribute('aria-pressed')).toBe('true');
    await act(async () => button('اكتب نوع تاني').click());
    const other = document.getElementById('f-category') as HTMLInputElement;
    expect(other.value).toBe('');
    await act(async () => setValue(other, 'ورق تغليف'));
    await act(async () => button('سجّل المصروف').click());
    await flush();
    expect(document.getElementById('f-amount-error')?.textContent).toBe('اكتب المبلغ.');
    await act(async () => setValue(document.getElementById('f-amount') as HTMLInputElement, '25'));
    await act(async () => button('سجّل المصروف').click());
    await flush();
    expect(sent.map((s) => s.body)).toEqual([
      { amount: '', category: 'ورق تغليف', source: 'drawer', note: '', date: todayCairo(), cost_center_id: null },
      { amount: '25', category: 'ورق تغليف', source: 'drawer', note: '', date: todayCairo(), cost_center_id: null },
    ]);
    expect(sent[0].key).toBe(sent[1].key);
    expect(saved).toEqual([{ id: 5, amount: 2500, category: 'ورق تغليف' }]);
    act(() => root.unmount());
  });

  // Answered with a failure, an expense may stand all the same: the list
  // behind is read again (it shows it if it does) and the dialog keeps the
  // server's words.
  it.each([
    [500, 'database', true],
    [503, 'disk_failed', true],
    [422, 'validation', false],
  ])('answered %d: the list read again %s', async (status, code, again) => {
    const words = 'الهارد بلّغ عن مشكلة في الحفظ.';
    let listed = 0;
    const fetch = (async (url: RequestInfo | URL, init?: RequestInit) => {
      const path = String(url);
      if (path.endsWith('/api/cost-centers')) return new Response('[]', { status: 200 });
      if (path === '/api/expenses' && (init?.method ?? 'GET') === 'GET') {
        listed++;
        return new Response('[]', { status: 200 });
      }
      return new Response(JSON.stringify({ error: { code, message: words } }), { status });
    }) as typeof globalThis.fetch;
    function List() {
      const api = useApi();
      useQuery({ queryKey: ['expenses', 'list'], queryFn: () => api.get('/api/expenses') });
      return null;
    }
    const root = await mount(
      fetch,
      <>
        <List />
        <ExpenseDialog onClose={() => undefined} onSaved={() => undefined} />
      </>,
    );
    await flush();
    await act(async () => button('كهربا').click());
    await act(async () => setValue(document.getElementById('f-amount') as HTMLInputElement, '25'));
    await act(async () => button('سجّل المصروف').click());
    await flush(3);
    expect(listed).toBe(again ? 2 : 1);
    expect(document.querySelector('.modal [role=alert]')?.textContent).toBe(words);
    act(() => root.unmount());
  });
});
