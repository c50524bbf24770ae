// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { flush } from '../testing/dom';
import { LegacyWizard } from './LegacyWizard';

const analysis = {
  file_name: 'عملاء.csv',
  kind: 'customers',
  confidence: 'sure',
  header_row: 0,
  columns: [
    { index: 0, header: 'الاسم', field: 'name' },
    { index: 1, header: 'الرصيد', field: 'balance' },
  ],
  preview: [['الاسم', 'الرصيد'], ['منى', '-250']],
  dropped: [],
  totals: { rows: 1, total: -25000, positive: 0, negative: 25000 },
  file_total: null,
  as_of: null,
  notes: [],
  sign_example: { name: 'منى', balance: -25000, positive_means: 'owes_us' },
};

function dryAnswer(meaning: string, owesUs: number) {
  return {
    kind: 'customers',
    file_name: 'عملاء.csv',
    counts: { rows_read: 1, new: 1, matched: 0, skipped: 0, units: 0, value: 0, owes_us: owesUs, we_owe: 0 },
    parts: [{ part: 'balances', moved: true }],
    positive_means: meaning,
    unusual: false,
    lopsided: false,
    sides: { owes_us: owesUs, we_owe: 0, owes_us_people: 1, we_owe_people: 0 },
    already_imported: null,
    groups: [],
    problems: [],
  };
}

describe('the import wizard', () => {
  it('drops a late dry-run answer for a superseded balance meaning', async () => {
    const runs: { body: Record<string, unknown>; answer: (v: unknown) => void }[] = [];
    const fetch = (async (url: RequestInfo | URL, init?: RequestInit) => {
      const path = String(url);
      if (path.endsWith('/api/legacy/status')) return new Response(JSON.stringify({ items: 0, customers: 0, suppliers: 0 }));
      if (path.includes('/api/legacy/files?name=')) return new Response(JSON.stringify({ id: 'u1', name: 'عملاء.csv', analysis }));
      if (path.endsWith('/dry-run')) {
        const body = JSON.parse(String(init?.body));
        return new Promise<Response>((resolve) => runs.push({ body, answer: (v) => resolve(new Response(JSON.stringify(v))) }));
      }
      return new Response('{}', { status: 404 });
    }) as typeof globalThis.fetch;
    const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <ApiProvider client={client}>
          <QueryClientProvider client={new QueryClient()}>
            <LegacyWizard />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    const button = (text: string) => Array.from(host.querySelectorAll('button')).find((b) => b.textContent === text)!;
    const input = host.querySelector<HTMLInputElement>('input[type="file"]')!;
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'عملاء.csv')], configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    await flush(3);
    expect(host.textContent).toContain('عملاء.csv');
    await act(async () => button('كمّل').click());
    await act(async () => button('كمّل').click());
    await flush(2);
    // The example row shows -250.00, so its suggestion (positive = owes_us)
    // reads as "the shop owes 250.00 to this customer" for that row.
    expect(runs.map((r) => r.body.positive_means)).toEqual(['owes_us']);
    const radios = Array.from(host.querySelectorAll<HTMLInputElement>('input[type="radio"]'));
    const owesShop = radios.find((r) => r.parentElement!.textContent!.includes('العميل ده عليه 250.00 للمحل'))!;
    const shopOwes = radios.find((r) => r.parentElement!.textContent!.includes('المحل عليه 250.00 للعميل ده'))!;
    expect(shopOwes.checked).toBe(true);
    expect(shopOwes.parentElement!.textContent).toContain('المعتاد');
    await act(async () => owesShop.click());
    await flush(2);
    expect(runs.map((r) => r.body.positive_means)).toEqual(['owes_us', 'we_owe']);
    expect(owesShop.checked).toBe(true);
    // The answer for the current meaning arrives first, the stale one after.
    await act(async () => runs[1].answer(dryAnswer('we_owe', 700)));
    await flush(3);
    await act(async () => runs[0].answer(dryAnswer('owes_us', 999900)));
    await flush(3);
    const line = Array.from(host.querySelectorAll('p')).find((p) => p.textContent!.startsWith('يعني اللي هيتنقل'))!;
    expect(line.textContent).toContain('7.00');
    expect(line.textContent).not.toContain('9,999.00');
    // Without the sign confirmation the step does not go on.
    expect(button('كمّل').disabled).toBe(true);
    const confirm = Array.from(host.querySelectorAll<HTMLInputElement>('input[role="switch"]')).find((s) => s.parentElement!.textContent!.includes('اتأكدت من معنى الرصيد'))!;
    await act(async () => confirm.click());
    expect(button('كمّل').disabled).toBe(false);
    await act(async () => root.unmount());
  }, 20_000);
});
