// @vitest-environment jsdom
import { describe, expect, it, beforeEach } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import type { ApiClient } from '../api/client';
import { LineEditDialog, SaleCustomerDialog } from './dialogs';
import type { Invoice, InvoiceLine } from './cart';
import type { Guard } from './edits';
import { flush, setValue } from '../testing/dom';

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  document.body.innerHTML = '';
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

const line: InvoiceLine = {
  id: 9, description: 'روج مات', item_code: '622100', qty: 1, unit_price: 8500, list_price: 8500, gross: 8500,
  line_discount: 0, line_discount_bps: null, markdown: 0, net_total: 8500, allow_expired: false, expired_approved_by: null,
};

function mount(guard: Guard) {
  const sent: { path: string; body: unknown }[] = [];
  const api = {
    put: async (path: string, body: unknown) => {
      sent.push({ path, body });
      return { ...line, qty: 3 };
    },
  } as unknown as ApiClient;
  const state = { closed: false, invoices: 0 };
  act(() =>
    root.render(
      <ApiProvider client={api}>
        <QueryClientProvider client={new QueryClient()}>
          <LineEditDialog line={line} guard={guard} onInvoice={() => state.invoices++} onClose={() => (state.closed = true)} />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  return { sent, state };
}

async function editAll() {
  await flush();
  const inputs = [...document.querySelectorAll<HTMLInputElement>('.modal input')];
  await act(async () => {
    setValue(inputs[0], '3');
    setValue(inputs[1], '80');
    setValue(inputs[2], '5');
  });
  await act(async () => {
    document.querySelector<HTMLButtonElement>('button[type=submit]')!.click();
  });
  await flush();
}

describe('LineEditDialog', () => {
  it('the owner dismissing the quantity approval keeps the dialog open and sends neither price nor discount', async () => {
    let asked = 0;
    const dismiss: Guard = async () => {
      asked++;
      return undefined;
    };
    const { sent, state } = mount(dismiss);
    await editAll();
    expect(asked).toBe(1);
    expect(sent).toEqual([]);
    expect(state.closed).toBe(false);
    expect(document.querySelector('.modal')).not.toBeNull();
  });

  it('with every step allowed it sends quantity, price and discount in order, then closes', async () => {
    const pass: Guard = (action) => action();
    const { sent, state } = mount(pass);
    await editAll();
    expect(sent.map((s) => s.path)).toEqual(['/api/sales/lines/9/qty', '/api/sales/lines/9/price', '/api/sales/lines/9/discount']);
    expect(sent[2].body).toEqual({ kind: 'amount', value: '5', pin: undefined });
    expect(state).toEqual({ closed: true, invoices: 3 });
  });
});

const byLabel = (text: string) => {
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent === text);
  return document.getElementById(label!.htmlFor) as HTMLInputElement;
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const title = () => document.querySelector('.modal h2')?.textContent;

describe('SaleCustomerDialog', () => {
  const invoice = { id: 4, customer_id: null, customer_name: '', customer_phone: '010 1234' } as unknown as Invoice;

  async function mountCustomer(answerSet: (id: number) => Invoice | Error) {
    const sent: { method: string; path: string; body: unknown }[] = [];
    const api = {
      get: async (path: string) => {
        if (path === '/api/me') return { user: { name: 'كريم', role: 'cashier' }, permissions: ['manage_customers'], paired: false, device: 'd' };
        if (path === '/api/settings/sales') return { default_credit_limit: 0 };
        return { items: [] };
      },
      post: async (path: string, body: { name: string; phone: string }) => {
        sent.push({ method: 'POST', path, body });
        return { id: 12, name: body.name, phone: body.phone, credit_limit: 0, note: '', price_tier: 'retail', balance: 0 };
      },
      put: async (path: string, body: { customer_id: number }) => {
        sent.push({ method: 'PUT', path, body });
        const a = answerSet(body.customer_id);
        if (a instanceof Error) throw a;
        return a;
      },
    } as unknown as ApiClient;
    const state = { closed: 0, invoices: [] as Invoice[] };
    await act(async () =>
      root.render(
        <ApiProvider client={api}>
          <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
            <SaleCustomerDialog invoice={invoice} onInvoice={(i) => state.invoices.push(i)} onClose={() => state.closed++} />
          </QueryClientProvider>
        </ApiProvider>,
      ),
    );
    return { sent, state };
  }

  it('a new customer from the searched phone opens the shared form, and the saved customer becomes the account', async () => {
    const { sent, state } = await mountCustomer((id) => ({ ...invoice, customer_id: id, customer_name: 'منى' }) as Invoice);
    await flush();
    expect(byLabel('دوّر بالاسم أو الموبايل').value).toBe('010 1234');
    await act(async () => button('عميل جديد').click());
    await flush();
    expect(title()).toBe('عميل جديد');
    expect(byLabel('رقم الموبايل (اختياري)').value).toBe('010 1234');
    await act(async () => setValue(byLabel('الاسم'), 'منى'));
    await act(async () => button('احفظ العميل').click());
    await flush();
    expect(sent).toEqual([
      { method: 'POST', path: '/api/customers', body: { name: 'منى', phone: '010 1234', credit_limit: '', note: '', price_tier: 'retail' } },
      { method: 'PUT', path: '/api/sales/customer', body: { customer_id: 12 } },
    ]);
    expect(state.invoices.map((i) => i.customer_id)).toEqual([12]);
    expect(state.closed).toBe(1);
  });

  it('back from the form returns to the search; a refused account shows its message there', async () => {
    const { sent, state } = await mountCustomer(() => new Error('العميل ده موقوف.'));
    await flush();
    await act(async () => button('عميل جديد').click());
    await flush();
    await act(async () => button('ارجع').click());
    await flush();
    expect(title()).toBe('عميل الفاتورة');
    await act(async () => button('عميل جديد').click());
    await flush();
    await act(async () => setValue(byLabel('الاسم'), 'منى'));
    await act(async () => button('احفظ العميل').click());
    await flush();
    expect(sent.map((s) => s.path)).toEqual(['/api/customers', '/api/sales/customer']);
    expect(title()).toBe('عميل الفاتورة');
    expect(document.querySelector('[role=alert]')?.textContent).toBe('العميل ده موقوف.');
    expect(state).toEqual({ closed: 0, invoices: [] });
  });
});
