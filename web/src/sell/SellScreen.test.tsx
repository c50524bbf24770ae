// @vitest-environment jsdom
// What each action of the till renders: typing into the scan box renders the
// box alone; an answer renders the line it changed and the figures. The kit's
// pieces are wrapped to count their renders: a cart row shows its item code
// in a Num, the figures are Num and Money, the header is PageHeader; the
// side panel's buttons are counted by the invoice discount's label.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, type ComponentProps } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import type { ApiClient } from '../api/client';
import { flush, manualFrames, setValue } from '../testing/dom';
import { formatMoney } from '../ui/format';
import type { Invoice, InvoiceLine, Profit } from './cart';
import { SellScreen } from './SellScreen';

const seen = vi.hoisted(() => ({ codes: [] as string[], figures: 0, headers: 0, buttons: 0 }));
vi.mock('../i18n', async (importOriginal) => {
  const real = await importOriginal<typeof import('../i18n')>();
  return {
    ...real,
    t: (...args: Parameters<typeof real.t>) => {
      if (args[0] === 'sell.invoiceDiscount') seen.buttons++;
      return real.t(...args);
    },
  };
});
vi.mock('../ui/page', async (importOriginal) => {
  const real = await importOriginal<typeof import('../ui/page')>();
  return {
    ...real,
    PageHeader: (props: ComponentProps<typeof real.PageHeader>) => {
      seen.headers++;
      return real.PageHeader(props);
    },
    Num: (props: ComponentProps<typeof real.Num>) => {
      if (typeof props.children === 'string' && /^622\d{10}$/.test(props.children)) seen.codes.push(props.children);
      else seen.figures++;
      return real.Num(props);
    },
    Money: (props: ComponentProps<typeof real.Money>) => {
      seen.figures++;
      return real.Money(props);
    },
  };
});

function reset() {
  seen.codes = [];
  seen.figures = 0;
  seen.headers = 0;
  seen.buttons = 0;
}

const code = (n: number) => `622${String(n).padStart(10, '0')}`;

// The server's till: every answer is a fresh copy, as JSON off the wire is.
function fakeTill({ lines, showProfit }: { lines: number; showProfit: boolean }) {
  let nextId = 1;
  const line = (n: number): InvoiceLine => ({
    id: nextId++, description: `صنف ${n}`, item_code: code(n), qty: 1, unit_price: 1000 + n, list_price: 1000 + n,
    gross: 1000 + n, line_discount: 0, line_discount_bps: null, markdown: 0, net_total: 1000 + n,
    allow_expired: false, expired_approved_by: null, stock: { shortfall: 0 },
  });
  const inv: Invoice = {
    id: 7, uuid: 'u-7', number: 1007, price_tier: 'retail', item_count: 0, subtotal: 0, discount_total: 0, invoice_discount: 0,
    invoice_discount_bps: null, deposit: 0, exchange_credit: 0, total: 0, customer_id: null, customer_name: '', customer_phone: '',
    note: '', lines: Array.from({ length: lines }, (_, i) => line(i + 1)),
  };
  const answer = () => {
    for (const l of inv.lines) l.net_total = l.gross = l.qty * l.unit_price;
    inv.total = inv.subtotal = inv.lines.reduce((a, l) => a + l.gross, 0);
    inv.item_count = inv.lines.reduce((a, l) => a + l.qty, 0);
    return structuredClone(inv);
  };
  answer();
  const sent: string[] = [];
  // Profit answers wait here while a test holds them.
  const held: (() => void)[] = [];
  const state = { holdProfit: false };
  const profit = (): Profit =>
    showProfit
      ? { profit: inv.total - inv.item_count * 500, lines: inv.lines.map((l) => ({ line_id: l.id, buying_price: 500 })) }
      : { profit: null, lines: [] };
  const api = {
    get: async (path: string) => {
      sent.push(`GET ${path}`);
      if (path === '/api/sales/current') return answer();
      if (path === '/api/me') return { user: { name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' };
      if (path === '/api/settings/sales') return { cash_rounding: 'none', show_profit_on_sale: showProfit };
      if (path === '/api/shifts/current') return { shift: null };
      if (path === '/api/shifts/drawer') return { must_receive: false, holder_name: null };
      if (path === '/api/sales/held') return [];
      if (path === `/api/sales/${inv.id}/profit`) {
        const p = profit();
        if (state.holdProfit) await new Promise<void>((r) => held.push(r));
        return p;
      }
      if (path.startsWith('/api/products')) return { items: [] };
      // the receipt and the printer: asked for, never answered
      if (path === `/api/invoices/${inv.id}/receipt` || path === '/api/print/target') return new Promise(() => undefined);
      throw new Error(`unexpected GET ${path}`);
    },
    post: async (path: string, body: { code?: string }) => {
      sent.push(`POST ${path}`);
      if (path === '/api/sales/scan') {
        const same = inv.lines.find((l) => l.item_code === body.code);
        if (same) same.qty++;
        else inv.lines.push({ ...line(0), item_code: body.code!, description: `جديد ${body.code}` });
        return answer();
      }
      if (path === '/api/sales/pay') return { id: inv.id, number: inv.number, change_due: 500, payments: [{ method: 'cash', amount: inv.total + 500 }] };
      const removed = /^\/api\/sales\/lines\/(\d+)\/remove$/.exec(path);
      if (removed) {
        inv.lines = inv.lines.filter((l) => l.id !== Number(removed[1]));
        return answer();
      }
      throw new Error(`unexpected POST ${path}`);
    },
    put: async (path: string, body: { qty: string }) => {
      sent.push(`PUT ${path}`);
      const m = /^\/api\/sales\/lines\/(\d+)\/qty$/.exec(path);
      if (!m) throw new Error(`unexpected PUT ${path}`);
      inv.lines.find((l) => l.id === Number(m[1]))!.qty = Number(body.qty);
      return answer();
    },
  } as unknown as ApiClient;
  const release = () => held.splice(0).forEach((r) => r());
  return { api, sent, state, release, inv };
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function mount(till: ReturnType<typeof fakeTill>) {
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 } } });
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={till.api}>
        <QueryClientProvider client={qc}>
          <SellScreen />
        </QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush(5);
  return qc;
}

const scanBox = () => document.getElementById('sell-scan') as HTMLInputElement;
const labelled = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const headings = () => [...document.querySelectorAll('table.sell__cart th')].map((th) => th.textContent);
const added = () => [...document.querySelectorAll('[role=status]')].find((e) => e.textContent?.startsWith('اتضاف'))?.textContent;
const due = () => document.querySelector('.sell__amount bdi')?.textContent;

// A key pressed in the scan box.
const boxKey = (key: string) =>
  act(async () => {
    scanBox().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });

// Types as a barcode reader does, a key at a time, then Enter.
async function typeCode(text: string, enter = true) {
  for (let i = 1; i <= text.length; i++) await act(async () => setValue(scanBox(), text.slice(0, i)));
  if (!enter) return;
  await boxKey('Enter');
  await flush(3);
}

describe('what the till renders', () => {
  it('typing a barcode renders no cart row, no figure and no header, and files no search per prefix', async () => {
    const till = fakeTill({ lines: 40, showProfit: false });
    const qc = await mount(till);
    expect(new Set(seen.codes).size).toBe(40);
    await typeCode(code(900));
    expect(added()).toBe(`اتضاف: جديد ${code(900)}`);
    reset();
    await typeCode(code(901), false);
    expect(added()).toBeUndefined();
    expect(seen).toEqual({ codes: [], figures: 0, headers: 0, buttons: 0 });
    expect(scanBox().value).toBe(code(901));
    expect(till.sent.filter((s) => s.startsWith('GET /api/products'))).toEqual([]);
    expect(qc.getQueryCache().findAll({ queryKey: ['sales', 'search'] }).length).toBeLessThanOrEqual(1);
  });

  // Each answer renders the rows whose line changed and nothing else of the cart.
  it.each([
    ['a new product', async () => typeCode(code(900)), [code(900)], 41],
    ['the same product again', async () => typeCode(code(7)), [code(7)], 40],
    ['one more of a line', async () => act(async () => labelled('زوّد واحد من صنف 5').click()), [code(5)], 40],
    ['a removal', async () => act(async () => labelled('شيل صنف 3 من الفاتورة').click()), [], 39],
  ])('%s renders only its row', async (_what, action, rows, count) => {
    const till = fakeTill({ lines: 40, showProfit: false });
    await mount(till);
    reset();
    await action();
    await flush(3);
    expect(document.querySelectorAll('table.sell__cart tbody tr').length).toBe(count);
    expect(seen.codes).toEqual(rows);
    expect(due()).toBe(formatMoney(till.inv.total));
    expect(seen.headers).toBe(0);
    expect(seen.buttons).toBe(0);
  });

  it('renders the side panel\'s buttons when what they show changes: the first line enables them', async () => {
    const till = fakeTill({ lines: 0, showProfit: false });
    await mount(till);
    const pay = () => [...document.querySelectorAll<HTMLButtonElement>('.sell__pay')];
    expect(pay().map((b) => b.disabled)).toEqual([true]);
    reset();
    await typeCode(code(900));
    expect(pay().map((b) => b.disabled)).toEqual([false]);
    expect(seen.buttons).toBe(1);
    reset();
    await typeCode(code(901));
    expect(seen.buttons).toBe(0);
  });

  // An inline SVG is a paint chunk of its own, which every frame of the page
  // goes over: the rows draw theirs as images.
  it('draws the rows\' icons as images, not inline SVGs', async () => {
    await mount(fakeTill({ lines: 3, showProfit: false }));
    const rows = document.querySelectorAll('table.sell__cart tbody tr');
    expect(rows.length).toBe(3);
    for (const tr of rows) {
      expect(tr.querySelector('svg')).toBeNull();
      expect([...tr.querySelectorAll('.icon-image')].map((s) => s.className)).toEqual(['icon-image icon-image--pencil', 'icon-image icon-image--trash']);
    }
  });

  it('with profit off no profit is asked for, nor filed per answer', async () => {
    const till = fakeTill({ lines: 3, showProfit: false });
    const qc = await mount(till);
    await typeCode(code(900));
    await typeCode(code(901));
    expect(till.sent.filter((s) => s.includes('/profit'))).toEqual([]);
    expect(qc.getQueryCache().findAll({ queryKey: ['sales', 'profit'] }).length).toBe(1);
    expect(headings()).not.toContain('سعر الشراء');
  });

  it('with profit shown the columns stay while the next figure loads, and its arrival renders the new row only', async () => {
    const till = fakeTill({ lines: 40, showProfit: true });
    await mount(till);
    expect(headings()).toContain('سعر الشراء');
    till.state.holdProfit = true;
    await typeCode(code(900));
    expect(till.sent.filter((s) => s.includes('/profit')).length).toBe(2);
    expect(headings()).toContain('سعر الشراء');
    expect(document.querySelectorAll('table.sell__cart tbody tr').length).toBe(41);
    reset();
    await act(async () => till.release());
    await flush(3);
    expect(seen.codes).toEqual([code(900)]);
    expect(seen.headers).toBe(0);
  });
});

// The placeholder is on the box only while it is empty (a shown
// placeholder costs the browser a style pass at every key).
describe('the scan box\'s placeholder', () => {
  const hint = 'امسح بالقارئ… أو اكتب الاسم ودوس Enter';
  it('shows on the empty box and again whenever it is emptied: a scan, Escape, the text deleted', async () => {
    await mount(fakeTill({ lines: 1, showProfit: false }));
    expect(scanBox().placeholder).toBe(hint);
    await typeCode(code(900), false);
    expect(scanBox().hasAttribute('placeholder')).toBe(false);
    await boxKey('Enter');
    await flush(3);
    expect(added()).toBe(`اتضاف: جديد ${code(900)}`);
    expect([scanBox().value, scanBox().placeholder]).toEqual(['', hint]);
    await typeCode('صنف', false);
    expect(scanBox().hasAttribute('placeholder')).toBe(false);
    await boxKey('Escape');
    expect([scanBox().value, scanBox().placeholder]).toEqual(['', hint]);
    await typeCode('12', false);
    await act(async () => setValue(scanBox(), ''));
    expect(scanBox().placeholder).toBe(hint);
  });
});

// The payment dialog is kept on the page once the screen is idle: F9 opens
// the same one, laid out already, as a fresh dialog with the invoice as it
// stands; closed, it is nothing to the keys, the pointer or a screen reader.
describe('the payment dialog kept on the page', () => {
  afterEach(() => vi.unstubAllGlobals());
  const key = (k: string) => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
  // The payment dialog's layer (the paid dialog's holds the receipt).
  const kept = () => [...document.querySelectorAll('.modal-layer--kept')].find((l) => !l.querySelector('.receipt-panel')) ?? null;
  const dialog = () => document.querySelector('[role=dialog]');
  const shownDue = () => document.querySelector('.pay__amount bdi')?.textContent;
  // The browser's idle callbacks, run in the next turn.
  const idleSoon = () => {
    vi.stubGlobal('requestIdleCallback', (run: () => void) => setTimeout(run, 0));
    vi.stubGlobal('cancelIdleCallback', (id: number) => clearTimeout(id));
  };

  it('opens with F9 as a fresh dialog of the invoice as it stands, and is kept closed', async () => {
    idleSoon();
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    const layer = kept();
    expect(layer).not.toBeNull();
    expect(layer!.getAttribute('aria-hidden')).toBe('true');
    expect(layer!.hasAttribute('inert')).toBe(true);
    expect(dialog()).toBeNull();
    const modal = layer!.querySelector('.modal');

    await key('F9');
    await flush(2);
    expect(dialog()).toBe(modal);
    expect(kept()).toBeNull();
    expect(modal!.querySelector('h2')!.textContent).toBe('الدفع');
    expect(modal!.contains(document.activeElement)).toBe(true);
    expect(shownDue()).toBe(formatMoney(till.inv.total));
    const tendered = document.activeElement as HTMLInputElement;
    await act(async () => setValue(tendered, '500'));
    expect(tendered.value).toBe('500');

    await key('Escape');
    await flush(2);
    expect(dialog()).toBeNull();
    expect(kept()!.querySelector('.modal')).toBe(modal);
    expect(document.activeElement).toBe(scanBox());

    // A scan while it is closed does not render it; the next F9 shows the
    // new total with nothing typed.
    const before = shownDue();
    await typeCode(code(900));
    expect(shownDue()).toBe(before);
    expect(due()).toBe(formatMoney(till.inv.total));
    await key('F9');
    await flush(2);
    expect(dialog()).toBe(modal);
    expect(shownDue()).toBe(formatMoney(till.inv.total));
    expect((document.activeElement as HTMLInputElement).value).toBe('');
  });

  it('puts the paid dialog on the page hidden while paying, reading nothing; the pay shows that one', async () => {
    idleSoon();
    const frame = manualFrames();
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    const paidLayer = () => document.querySelector('.receipt-panel')?.closest('.modal-layer') ?? null;
    const receiptReads = () => till.sent.filter((s) => s.includes('/receipt') || s.includes('/api/print/'));
    expect(paidLayer()).toBeNull();

    await key('F9');
    await flush(3);
    await frame();
    const layer = paidLayer();
    expect(layer).not.toBeNull();
    expect(layer!.classList.contains('modal-layer--kept')).toBe(true);
    expect(layer!.getAttribute('aria-hidden')).toBe('true');
    expect(layer!.hasAttribute('inert')).toBe(true);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('الدفع');
    const modal = layer!.querySelector('.modal');

    await act(async () => document.querySelector<HTMLButtonElement>('[role=dialog] button[type=submit]')!.click());
    await flush(3);
    expect(dialog()).toBe(modal);
    expect(modal!.querySelector('h2')!.textContent).toBe('اتدفعت — فاتورة رقم 1007');
    expect(modal!.querySelector('.pay__amount bdi')!.textContent).toBe(formatMoney(500));
    expect(modal!.contains(document.activeElement)).toBe(true);
    expect(receiptReads()).toEqual([]);
    await frame();
    expect(receiptReads().sort()).toEqual(['GET /api/invoices/7/receipt', 'GET /api/print/target']);
  });

  it('takes the hidden paid dialog off the page when the payment dialog closes unpaid', async () => {
    idleSoon();
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    await key('F9');
    await flush(3);
    expect(document.querySelector('.receipt-panel')).not.toBeNull();
    await key('Escape');
    await flush(3);
    expect(document.querySelector('.receipt-panel')).toBeNull();
    expect(till.sent.filter((s) => s.includes('/receipt'))).toEqual([]);
  });

  it('is not kept where the browser has no idle time to put it on the page, and opens all the same', async () => {
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    expect(document.querySelector('.modal-layer')).toBeNull();
    await key('F9');
    await flush(2);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('الدفع');
    await key('Escape');
    await flush(2);
    expect(document.querySelector('.modal-layer')).toBeNull();
  });
});
