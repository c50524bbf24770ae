// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { ApiError, type ApiClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { flush } from '../testing/dom';
import { OpeningBalancesScreen } from './OpeningBalances';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function mount(post: (path: string, body: unknown, opts?: { key?: string }) => Promise<unknown>) {
  const api = { post, get: async () => ({}) } as unknown as ApiClient;
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={api}>
        <QueryClientProvider client={createQueryClient()}>
          <OpeningBalancesScreen />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;

describe('opening balances', () => {
  it('sends an empty list for a table whose rows were all removed, keeps one key, and puts a row error under its cell', async () => {
    const sent: { body: { customers: unknown[]; suppliers: unknown[] }; key?: string }[] = [];
    await mount(async (_path, body, opts) => {
      sent.push({ body: body as never, key: opts?.key });
      throw new ApiError(422, 'validation', 'المبلغ غلط.', [{ field: 'suppliers.1.amount', message: 'اكتب مبلغ صحيح.' }]);
    });
    const removes = () => [...document.querySelectorAll('button[aria-label="شيل الرصيد ده"]')] as HTMLButtonElement[];
    expect(removes()).toHaveLength(5);
    for (let i = 0; i < 3; i++) await act(async () => removes()[0].click());
    await act(async () => document.querySelector('form')!.requestSubmit());
    await flush();
    await act(async () => document.querySelector('form')!.requestSubmit());
    await flush();
    expect(sent[0].body.customers).toEqual([]);
    expect(sent[0].body.suppliers).toHaveLength(2);
    expect(sent[1].key).toBe(sent[0].key);
    expect(document.getElementById('f-suppliers-1-amount-error')?.textContent).toBe('اكتب مبلغ صحيح.');
    expect(button('سطر كمان')).toBeTruthy();
  });
});
