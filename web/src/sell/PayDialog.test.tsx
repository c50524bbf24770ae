// @vitest-environment jsdom
// A pay the server answers with a failure may stand all the same: the
// dialog reads the invoice back and shows a paid sale as paid. Either
// dialog is put on screen before the reads it starts.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { ApiError, type ApiClient } from '../api/client';
import { flush, manualFrames } from '../testing/dom';
import type { Invoice } from './cart';
import { PaidDialog, PayDialog, type PaidInvoice } from './PayDialog';

const DISK = 'الهارد اللي عليه بيانات المحل بلّغ عن مشكلة في الحفظ';
const invoice = {
  id: 7, uuid: 'u-7', number: 1007, price_tier: 'retail', item_count: 1, subtotal: 2500, discount_total: 0, invoice_discount: 0,
  invoice_discount_bps: null, deposit: 0, exchange_credit: 0, total: 2500, customer_id: null, customer_name: '', customer_phone: '',
  note: '', lines: [],
} as unknown as Invoice;
const completed = { id: 7, number: 1007, status: 'completed', change_due: 0, payments: [{ method: 'cash', amount: 2500 }] };

let root: Root | null = null;
afterEach(() => {
  vi.unstubAllGlobals();
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function mount(api: ApiClient, qc: QueryClient, dialog: ReactNode) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={api}>
        <QueryClientProvider client={qc}>{dialog}</QueryClientProvider>
      </ApiProvider>,
    ),
  );
}

describe('a pay answered with a failure', () => {
  it.each([
    ['500 and the sale completed: shown paid', new ApiError(500, 'database', DISK), 'completed', true],
    ['500 and the sale still open: the failure shown', new ApiError(500, 'database', DISK), 'open', false],
    ['refused after a failed sync, the sale open: the failure shown', new ApiError(503, 'disk_failed', DISK), 'open', false],
    ['a refusal that cannot have paid: not read back', new ApiError(409, 'conflict', 'الفاتورة اتقفلت.'), null, false],
  ])('%s', async (_what, failure, standing, paid) => {
    const reads: string[] = [];
    const api = {
      get: async (path: string) => {
        if (path === '/api/settings/sales') return { cash_rounding: 'none' };
        reads.push(path);
        return { ...completed, status: standing };
      },
      post: async () => {
        throw failure;
      },
    } as unknown as ApiClient;
    const done: PaidInvoice[] = [];
    await mount(api, new QueryClient({ defaultOptions: { queries: { retry: false } } }),
      <PayDialog invoice={invoice} guard={(action) => action()} onClose={() => undefined} onPaid={(p) => done.push(p)} />);
    await flush();
    await act(async () => {
      document.querySelector<HTMLButtonElement>('button[type=submit]')!.click();
    });
    await flush(3);
    expect(reads).toEqual(standing === null ? [] : ['/api/invoices/7']);
    expect(done).toEqual(paid ? [{ ...completed, notice: DISK }] : []);
    expect(document.querySelector('.modal [role=alert]')?.textContent ?? null).toBe(paid ? null : failure.message);
  });
});

// The reads a dialog starts wait for its first frame: it shows (and takes
// the focus) with what the cache holds, and they start in the task after.
describe('a dialog on screen before its reads', () => {
  // Records the reads asked for and answers none.
  const unanswered = () => {
    const reads: string[] = [];
    const api = {
      get: (path: string) => {
        reads.push(path);
        return new Promise(() => undefined);
      },
    } as unknown as ApiClient;
    return { reads, api };
  };
  it.each([
    ['the pay dialog reads a stale setting again', 'pay', ['/api/settings/sales']],
    ['the paid dialog reads its receipt and the printer', 'paid', ['/api/invoices/7/receipt', '/api/print/target']],
  ])('%s after its first frame', async (_what, which, later) => {
    const frame = manualFrames();
    const { reads, api } = unanswered();
    const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    qc.setQueryData(['settings', 'sales'], { cash_rounding: 'none' }, { updatedAt: 1 });
    await mount(api, qc, which === 'pay'
      ? <PayDialog invoice={invoice} guard={(action) => action()} onClose={() => undefined} onPaid={() => undefined} />
      : <PaidDialog invoiceId={7} paid={completed} onClose={() => undefined} />);
    expect(document.activeElement?.closest('.modal')).not.toBeNull();
    expect(reads).toEqual([]);
    await frame();
    expect(reads.sort()).toEqual(later);
  });

  it('a hidden page, which gets no frames, reads at once', async () => {
    const { reads, api } = unanswered();
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    try {
      await mount(api, new QueryClient(), <PaidDialog invoiceId={7} paid={completed} onClose={() => undefined} />);
      await flush();
      expect(reads.sort()).toEqual(['/api/invoices/7/receipt', '/api/print/target']);
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });
});
