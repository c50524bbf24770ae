// @vitest-environment jsdom
import { describe, expect, it, beforeEach } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import type { ApiClient } from '../api/client';
import { LineEditDialog } from './dialogs';
import type { InvoiceLine } from './cart';
import type { Guard } from './edits';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  document.body.innerHTML = '';
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

function setInput(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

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
  root.render(
    <ApiProvider client={api}>
      <QueryClientProvider client={new QueryClient()}>
        <LineEditDialog line={line} guard={guard} onInvoice={() => state.invoices++} onClose={() => (state.closed = true)} />
      </QueryClientProvider>
    </ApiProvider>,
  );
  return { sent, state };
}

async function editAll() {
  await flush();
  const inputs = [...document.querySelectorAll<HTMLInputElement>('.modal input')];
  await act(async () => {
    setInput(inputs[0], '3');
    setInput(inputs[1], '80');
    setInput(inputs[2], '5');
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
