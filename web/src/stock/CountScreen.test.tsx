// @vitest-environment jsdom
// The stock count's scan field renders no line while a code is typed, and
// a scan's answer renders the line it counted and no other.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, type ComponentProps } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import type { ApiClient } from '../api/client';
import { flush, setValue } from '../testing/dom';
import { CountScreen } from './CountScreen';

const seen = vi.hoisted(() => ({ codes: [] as string[] }));
vi.mock('../ui/page', async (importOriginal) => {
  const real = await importOriginal<typeof import('../ui/page')>();
  return {
    ...real,
    Num: (props: ComponentProps<typeof real.Num>) => {
      if (typeof props.children === 'string' && /^622\d{10}$/.test(props.children)) seen.codes.push(props.children);
      return real.Num(props);
    },
  };
});

const code = (n: number) => `622${String(n).padStart(10, '0')}`;

function fakeCount(lines: number) {
  const count = {
    header: { id: 4, status: 'open', category_name: null, lines_counted: 0, lines_total: lines },
    lines: Array.from({ length: lines }, (_, i) => ({
      variant_id: i + 1, product_name: `صنف ${i + 1}`, shade: '', size: '', barcode: code(i + 1), sku: null,
      expected_qty: 5, counted_qty: null as number | null, diff: null as number | null,
    })),
    totals: { shortage_qty: 0, surplus_qty: 0, matching: 0, uncounted: lines, counted: 0 },
  };
  const api = {
    get: async (path: string) => {
      if (path === '/api/me') return { user: { name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' };
      if (path === '/api/stock-counts/4') return structuredClone(count);
      throw new Error(`unexpected GET ${path}`);
    },
    post: async (path: string, body: { code: string }) => {
      if (path !== '/api/stock-counts/4/scan') throw new Error(`unexpected POST ${path}`);
      const line = count.lines.find((l) => l.barcode === body.code)!;
      line.counted_qty = (line.counted_qty ?? 0) + 1;
      line.diff = line.counted_qty - line.expected_qty;
      return structuredClone(line);
    },
  } as unknown as ApiClient;
  return api;
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('the stock count scan', () => {
  it('typing renders no line; a scan renders the line it counted', async () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    await act(async () =>
      root!.render(
        <ApiProvider client={fakeCount(30)}>
          <QueryClientProvider client={qc}>
            <CountScreen params={{ id: '4' }} />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    await flush(5);
    expect(new Set(seen.codes).size).toBe(30);
    const box = document.getElementById('f-count-scan') as HTMLInputElement;
    seen.codes = [];
    const typed = code(12);
    for (let i = 1; i <= typed.length; i++) await act(async () => setValue(box, typed.slice(0, i)));
    expect(seen.codes).toEqual([]);
    await act(async () => {
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await flush(5);
    expect(document.querySelector('[role=status]')?.textContent).toBe('صنف 12: 1');
    expect([...new Set(seen.codes)]).toEqual([code(12)]);
  });
});
