// @vitest-environment jsdom
// The edit of a purchase invoice is titled with the invoice's number; when
// the invoice is refused (missing, or a user who may not see it) its number
// is not known, and the title says so rather than end on an empty «رقم».
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createQueryClient } from '../api/query';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { PurchaseEditScreen } from './PurchaseForm';
import { flush } from '../testing/dom';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

const PURCHASE = {
  id: 9,
  number: 12,
  supplier_id: 2,
  supplier_ref: '',
  invoice_date: '2026-12-01',
  note: '',
  lines: [{ id: 31, variant_id: 4, description: 'a', barcode: null, expiry_date: null, qty: 3, unit_cost: 1250, discount_share: 0, net_total: 3750 }],
  discount: 0,
  discount_bps: null,
  paid: 0,
};

async function editAnswering(status: number, body: unknown) {
  const fetch = (async (url: RequestInfo | URL) => {
    const path = String(url);
    if (path === '/api/me') return new Response(JSON.stringify({ user: { name: 'كريم', role: 'cashier' }, permissions: [], paired: false, device: 'd' }));
    if (path === '/api/purchases/9') return new Response(JSON.stringify(body), { status });
    if (path === '/api/variants/rows') return new Response(JSON.stringify([{ variant_id: 4, product_name: 'a', shade: '', size: '', cost: 1250 }]));
    if (path === '/api/suppliers') return new Response(JSON.stringify([{ id: 2, name: 'مورد' }]));
    return new Response(JSON.stringify({ error: { code: 'not_found', message: 'مش موجود.' } }), { status: 404 });
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={createQueryClient()}>
          <PurchaseEditScreen params={{ id: '9' }} />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(10);
}

describe('the title of a purchase edit', () => {
  it.each([
    [403, { error: { code: 'permission_denied', message: 'مش مسموحلك تعدّل المشتريات.' } }, 'مش مسموحلك تعدّل المشتريات.'],
    [404, { error: { code: 'not_found', message: 'فاتورة الشراء دي مش موجودة.' } }, 'فاتورة الشراء دي مش موجودة.'],
  ] as const)('reads no dangling number when the invoice answers %i', async (status, body, refusal) => {
    await editAnswering(status, body);
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(refusal);
    expect(document.querySelector('h1')?.textContent).toBe('تعديل فاتورة شراء');
  });

  it('names the invoice by its number once it arrives', async () => {
    await editAnswering(200, PURCHASE);
    expect(document.querySelector('h1')?.textContent).toBe('تعديل فاتورة الشراء رقم 12');
  });
});
