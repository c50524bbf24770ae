// @vitest-environment jsdom
// What each action of the till renders: typing into the scan box renders the
// box alone; an answer renders the line it changed and the figures. The kit's
// pieces are wrapped to count their renders: a cart row shows its item code
// in a Num, the figures are Num and Money, the header is PageHeader; the
// side panel's buttons are counted by the invoice discount's label.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, type ComponentProps } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { ApiError, type ApiClient } from '../api/client';
import { flush, manualFrames, setValue } from '../testing/dom';
import { formatMoney } from '../ui/format';
import type { Invoice, InvoiceLine, Profit } from './cart';
import { SellScreen } from './SellScreen';
import { GIVE_UP_MS } from './lane';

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
// With `holdAnswers` a write is done when it comes and its answer waits
// until the test lets it go, newest first (two connections, each answered
// after its own disk sync).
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
    for (const l of inv.lines) {
      l.gross = l.qty * l.unit_price;
      l.net_total = l.gross - l.line_discount;
    }
    inv.subtotal = inv.lines.reduce((a, l) => a + l.gross, 0);
    inv.discount_total = inv.lines.reduce((a, l) => a + l.line_discount, 0);
    inv.total = inv.subtotal - inv.discount_total;
    inv.item_count = inv.lines.reduce((a, l) => a + l.qty, 0);
    return structuredClone(inv);
  };
  answer();
  const sent: string[] = [];
  const sentAt: number[] = [];
  const log = (what: string) => {
    sent.push(what);
    sentAt.push(Date.now());
  };
  // Profit answers wait here while a test holds them.
  const held: (() => void)[] = [];
  // `loseNext`: the next write is done and its answer lost (kept in `late`
  // for the test to let go); `dropPay`: the pay's request is lost on its way;
  // `holdReads`: the invoice's reads are answered when the test lets them.
  const state = { holdProfit: false, holdAnswers: false, cancelled: false, loseNext: false, dropPay: false, paid: false, holdReads: false, needPin: false };
  // Write answers waiting to be let go, in the order their requests came.
  const waiting: (() => void)[] = [];
  const late: (() => void)[] = [];
  const reads: (() => void)[] = [];
  const deliver = <T,>(value: T): Promise<T> => {
    if (state.loseNext) {
      state.loseNext = false;
      return new Promise<T>((r) => late.push(() => r(value)));
    }
    return state.holdAnswers ? new Promise<T>((r) => waiting.push(() => r(value))) : Promise.resolve(value);
  };
  const heldInvoice = { id: 9, number: 1009, item_count: 1, created_at: '2026-06-01T10:00:00+03:00', created_by_name: 'منى', customer_name: '', deposit: 0, total: 1500 };
  const profit = (): Profit =>
    showProfit
      ? { profit: inv.total - inv.item_count * 500, lines: inv.lines.map((l) => ({ line_id: l.id, buying_price: 500 })) }
      : { profit: null, lines: [] };
  const api = {
    get: async (path: string) => {
      log(`GET ${path}`);
      if (path === '/api/sales/current') {
        const now = state.cancelled || state.paid ? null : answer();
        return state.holdReads ? new Promise((r) => reads.push(() => r(now))) : now;
      }
      if (path === `/api/invoices/${inv.id}`) return { id: inv.id, number: inv.number, status: state.paid ? 'completed' : 'open', change_due: 0, payments: [{ method: 'cash' }] };
      if (path === '/api/me') return { user: { name: 'منى', role: 'owner' }, permissions: [], paired: false, device: 'd' };
      if (path === '/api/settings/sales') return { cash_rounding: 'none', show_profit_on_sale: showProfit };
      if (path === '/api/shifts/current') return { shift: null };
      if (path === '/api/shifts/drawer') return { must_receive: false, holder_name: null };
      if (path === '/api/sales/held') return [heldInvoice];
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
    post: async (path: string, body: { code?: string; pin?: string }) => {
      log(`POST ${path}`);
      if (state.needPin && !body.pin) throw new ApiError(403, 'override_required', 'محتاج موافقة صاحب المحل.');
      if (path === '/api/sales/scan') {
        const same = inv.lines.find((l) => l.item_code === body.code);
        if (same) same.qty++;
        else inv.lines.push({ ...line(0), item_code: body.code!, description: `جديد ${body.code}` });
        return deliver(answer());
      }
      if (path === '/api/sales/pay') {
        if (state.dropPay) return new Promise(() => undefined);
        state.paid = true;
        return deliver({ id: inv.id, number: inv.number, change_due: 500, payments: [{ method: 'cash', amount: inv.total + 500 }] });
      }
      if (path === '/api/sales/hold') return deliver({});
      if (path === `/api/sales/${inv.id}/cancel`) {
        state.cancelled = true;
        return deliver({});
      }
      if (path === `/api/sales/${heldInvoice.id}/resume`) return deliver(answer());
      const removed = /^\/api\/sales\/lines\/(\d+)\/remove$/.exec(path);
      if (removed) {
        if (!inv.lines.some((l) => l.id === Number(removed[1]))) throw new Error('الصنف ده مش في الفاتورة.');
        inv.lines = inv.lines.filter((l) => l.id !== Number(removed[1]));
        return deliver(answer());
      }
      throw new Error(`unexpected POST ${path}`);
    },
    put: async (path: string, body: { qty?: string; price?: string; value?: string }) => {
      log(`PUT ${path}`);
      const m = /^\/api\/sales\/lines\/(\d+)\/(qty|price|discount)$/.exec(path);
      if (!m) throw new Error(`unexpected PUT ${path}`);
      const l = inv.lines.find((x) => x.id === Number(m[1]))!;
      if (m[2] === 'qty') l.qty = Number(body.qty);
      else if (m[2] === 'price') l.unit_price = Math.round(Number(body.price) * 100);
      else l.line_discount = Math.round(Number(body.value) * 100);
      return deliver(answer());
    },
  } as unknown as ApiClient;
  const release = () => held.splice(0).forEach((r) => r());
  // Lets every write answer go, the newest waiting first, each in a turn of
  // its own (the page may send the next once one is answered).
  const answerNewestFirst = async (each?: () => void) => {
    while (waiting.length > 0) {
      await act(async () => waiting.pop()!());
      await flush(3);
      each?.();
    }
  };
  // Lets the lost answers go, late.
  const answerLate = () => act(async () => late.splice(0).forEach((r) => r()));
  const answerReads = () => act(async () => reads.splice(0).forEach((r) => r()));
  return { api, sent, sentAt, state, release, inv, answerNewestFirst, answerLate, answerReads };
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

const rowCount = () => document.querySelectorAll('table.sell__cart tbody tr').length;
const rowOf = (description: string) =>
  [...document.querySelectorAll('table.sell__cart tbody tr')].find((tr) => tr.querySelector('.link-button')?.textContent === description)!;
const cells = (tr: Element) => [...tr.querySelectorAll('td')].map((td) => td.textContent);
const windowKey = (k: string) => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
const payDue = () => document.querySelector('[role=dialog] .pay__amount bdi')?.textContent;

// A cashier faster than the disk: a second scan or press before the first
// is answered, the answers coming newest first.
describe('answers and presses that overlap', () => {
  it('never goes back to an older invoice, and F9 opens on the invoice the server holds', async () => {
    const till = fakeTill({ lines: 1, showProfit: false });
    await mount(till);
    till.state.holdAnswers = true;
    await typeCode(code(900));
    await typeCode(code(901));
    const shown: number[] = [];
    await till.answerNewestFirst(() => shown.push(rowCount()));
    expect(till.sent.filter((s) => s === 'POST /api/sales/scan').length).toBe(2);
    expect(till.inv.lines.length).toBe(3);
    expect(shown.at(-1)).toBe(3);
    for (let i = 1; i < shown.length; i++) expect(shown[i]).toBeGreaterThanOrEqual(shown[i - 1]);
    expect(due()).toBe(formatMoney(till.inv.total));
    await windowKey('F9');
    await flush(2);
    expect(payDue()).toBe(formatMoney(till.inv.total));
  });

  // Each press counts from the quantity the one before it left; one that
  // would take the line under one sends nothing.
  it.each([
    ['+ +', 'زوّد واحد من صنف 1', 1, 2, 3],
    ['− − −', 'قلّل واحد من صنف 1', 3, 3, 1],
  ])('%s pressed before the first answer', async (_what, button, from, presses, to) => {
    const till = fakeTill({ lines: 2, showProfit: false });
    till.inv.lines[0].qty = from;
    await mount(till);
    till.state.holdAnswers = true;
    for (let i = 0; i < presses; i++) await act(async () => labelled(button).click());
    await flush(3);
    await till.answerNewestFirst();
    expect(till.inv.lines[0].qty).toBe(to);
    expect(rowOf('صنف 1').querySelector('td:nth-child(2) bdi')!.textContent).toBe(String(to));
    expect(due()).toBe(formatMoney(till.inv.total));
  });

  it('sends one removal for two taps on a line\'s bin before the answer', async () => {
    const till = fakeTill({ lines: 2, showProfit: false });
    await mount(till);
    till.state.holdAnswers = true;
    for (let i = 0; i < 2; i++) await act(async () => labelled('شيل صنف 1 من الفاتورة').click());
    await flush(3);
    await till.answerNewestFirst();
    expect(till.sent.filter((s) => s.endsWith('/remove'))).toEqual(['POST /api/sales/lines/1/remove']);
    expect(document.querySelector('[role=alert]')).toBeNull();
    expect(rowCount()).toBe(1);
  });
});

// A row renders again whenever anything it shows changed, not only its
// quantity: an edit of the price or the discount shows on its row.
describe('a cart row', () => {
  it.each([
    // the dialog's fields: quantity, price, discount
    ['its price', 1, '15', [formatMoney(1500), '—', formatMoney(1500)]],
    ['its discount', 2, '2', [formatMoney(1001), formatMoney(-200), formatMoney(801)]],
  ])('shows %s changed in the line dialog', async (_what, field, typed, shown) => {
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    await act(async () => rowOf('صنف 1').querySelector<HTMLButtonElement>('.link-button')!.click());
    await flush(2);
    const inputs = document.querySelectorAll<HTMLInputElement>('[role=dialog] input');
    await act(async () => setValue(inputs[field], typed));
    await act(async () => document.querySelector<HTMLButtonElement>('[role=dialog] button[type=submit]')!.click());
    await flush(3);
    expect(document.querySelector('[role=dialog]')).toBeNull();
    expect(cells(rowOf('صنف 1')).slice(2, 5)).toEqual(shown);
    expect(due()).toBe(formatMoney(till.inv.total));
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

  it('follows the invoice once open: a scan answered after F9 shows in the amount due', async () => {
    idleSoon();
    const till = fakeTill({ lines: 3, showProfit: false });
    await mount(till);
    expect(kept()).not.toBeNull();
    const before = formatMoney(till.inv.total);
    till.state.holdAnswers = true;
    await typeCode(code(900));
    await key('F9');
    await flush(2);
    expect(shownDue()).toBe(before);
    await till.answerNewestFirst();
    expect(shownDue()).not.toBe(before);
    expect(shownDue()).toBe(formatMoney(till.inv.total));
    expect(due()).toBe(formatMoney(till.inv.total));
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

// The feedback line tells of the last action on this invoice: a new one
// starts without it, whichever way it comes. The hold is pressed while the
// scan's answer is still out, so its message comes before the hold's answer.
describe('the feedback line', () => {
  afterEach(() => vi.unstubAllGlobals());
  const line = () => document.querySelector('.feedback-line')!;
  const empty = () => document.querySelector('.empty-state')?.textContent === 'الفاتورة فاضية. امسح أول صنف عشان تبدأ.';
  const click = (text: string) =>
    act(async () => [...document.querySelectorAll<HTMLButtonElement>('[role=dialog] button')].find((b) => b.textContent === text)!.click());

  it.each([
    ['a new invoice', async (till: ReturnType<typeof fakeTill>) => {
      const frame = manualFrames();
      await typeCode(code(900));
      expect(added()).toBe(`اتضاف: جديد ${code(900)}`);
      await windowKey('F9');
      await flush(2);
      await act(async () => document.querySelector<HTMLButtonElement>('[role=dialog] button[type=submit]')!.click());
      await flush(3);
      expect(till.sent).toContain('POST /api/sales/pay');
      await frame();
      await click('فاتورة جديدة');
      await flush(3);
      expect(empty()).toBe(true);
    }],
    ['a hold', async (till: ReturnType<typeof fakeTill>) => {
      till.state.holdAnswers = true;
      await typeCode(code(900));
      await windowKey('F8');
      await flush(2);
      await till.answerNewestFirst();
      expect(till.sent).toContain('POST /api/sales/hold');
      expect(empty()).toBe(true);
    }],
    ['a resume', async (till: ReturnType<typeof fakeTill>) => {
      await typeCode(code(900));
      expect(added()).toBe(`اتضاف: جديد ${code(900)}`);
      await windowKey('F7');
      await flush(3);
      await click('رجّعها');
      await flush(3);
      expect(till.sent).toContain('POST /api/sales/9/resume');
      expect(document.querySelector('[role=dialog]')).toBeNull();
    }],
    ['a cancel', async (till: ReturnType<typeof fakeTill>) => {
      await typeCode(code(900));
      expect(added()).toBe(`اتضاف: جديد ${code(900)}`);
      await act(async () => [...document.querySelectorAll<HTMLButtonElement>('.sell__buttons button')].find((b) => b.textContent === 'الغي الفاتورة')!.click());
      await flush(3);
      await act(async () => document.querySelector<HTMLButtonElement>('[role=dialog] button[type=submit]')!.click());
      await flush(5);
      expect(till.sent).toContain('POST /api/sales/7/cancel');
      expect(document.querySelector('[role=dialog]')).toBeNull();
      expect(empty()).toBe(true);
    }],
  ])('is cleared by %s', async (_what, steps) => {
    const till = fakeTill({ lines: 2, showProfit: false });
    await mount(till);
    await steps(till);
    expect(line().textContent).toBe('');
  });
});

// A barcode reader types into whatever holds the focus: each key goes to
// the focused element (into its text when it is a field), then Enter.
async function readerTypes(text: string) {
  for (const key of [...text, 'Enter']) {
    await act(async () => {
      const at = (document.activeElement ?? document.body) as HTMLElement;
      if (!at.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))) return;
      if (key !== 'Enter' && at instanceof HTMLInputElement) setValue(at, at.value + key);
    });
  }
  await flush(3);
}

// A press as the browser does it: the button takes the focus, then the click.
const press = (b: HTMLButtonElement | undefined) =>
  act(async () => {
    if (!b) throw new Error('no such button');
    b.focus();
    b.click();
  });
const button = (text: string, within: ParentNode = document) =>
  [...within.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);

// The scan box is the reader's ear: whatever held the focus and went away
// gives it back, so the next code is taken.
describe('the scan box\'s focus', () => {
  // jsdom has no CSS object; the tour looks its targets up through it.
  beforeEach(() => vi.stubGlobal('CSS', { escape: (s: string) => s }));
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
  });
  const card = () => document.querySelector<HTMLElement>('.tour__card') ?? undefined;
  const startTour = async () => {
    await press(button('ابدأ الجولة'));
    await flush(2);
    expect(card()).toBeDefined();
  };
  const dialog = () => document.querySelector<HTMLElement>('[role=dialog]') ?? undefined;
  const openHeld = async () => {
    await windowKey('F7');
    await flush(3);
    expect(dialog()).toBeDefined();
  };
  const openPin = async (till: ReturnType<typeof fakeTill>) => {
    till.state.needPin = true;
    await typeCode(code(800));
    till.state.needPin = false;
    expect(dialog()?.querySelector('h2')?.textContent).toBe('موافقة صاحب المحل');
    expect(dialog()!.contains(document.activeElement)).toBe(true);
  };

  it.each([
    ['the tour\'s offer put off', async () => press(button('مش دلوقتي'))],
    ['the tour\'s offer taken', async () => startTour()],
    ['the tour to its end', async () => {
      await startTour();
      for (let i = 0; i < 4; i++) {
        await press(button('التالي', card()));
        await flush(2);
      }
      await press(button('خلصت', card()));
    }],
    ['the tour closed', async () => {
      await startTour();
      await press(button('اقفل الجولة', card()));
    }],
    ['the tour left with Escape', async () => {
      await startTour();
      act(() => button('التالي', card())!.focus());
      await windowKey('Escape');
    }],
    ['a dialog closed by its own button', async () => {
      await openHeld();
      await press(button('ارجع', dialog()));
    }],
    ['a dialog closed by its corner\'s button', async () => {
      await openHeld();
      await press(button('اقفل', dialog()));
    }],
    ['a dialog closed with Escape', async () => {
      await openHeld();
      act(() => button('ارجع', dialog())!.focus());
      await windowKey('Escape');
    }],
    ['the owner\'s PIN asked and given up by its button', async (till: ReturnType<typeof fakeTill>) => {
      await openPin(till);
      await press(button('ارجع', dialog()));
    }],
    ['the owner\'s PIN asked and given up with Escape', async (till: ReturnType<typeof fakeTill>) => {
      await openPin(till);
      await windowKey('Escape');
    }],
  ])('%s: the reader\'s next code adds its line', async (what, steps) => {
    const till = fakeTill({ lines: 1, showProfit: false });
    await mount(till);
    await steps(till);
    await flush(3);
    expect(card() === undefined).toBe(!what.endsWith('taken'));
    expect(document.querySelector('[aria-modal="true"]')).toBeNull();
    expect(document.activeElement).toBe(scanBox());
    await readerTypes(code(950));
    expect(added()).toBe(`اتضاف: جديد ${code(950)}`);
    expect(rowOf(`جديد ${code(950)}`)).toBeDefined();
  });
});

// An answer that never comes (a tablet's connection lost in a handover, a
// handler that never returns) with the page online: after its time the
// request is given up as an outage gives it up.
describe('a request of the open invoice with no answer', () => {
  afterEach(() => vi.useRealTimers());
  const lost = 'مش قادرين نوصل للبرنامج. اتأكد إنه شغال وجرّب تاني.';
  const alert = () => document.querySelector('.feedback-line [role=alert]')?.textContent;
  const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it('is given up in its time: the cashier told, the invoice read again, the next scan sent, the late answer not taken', async () => {
    const till = fakeTill({ lines: 1, showProfit: false });
    await mount(till);
    vi.useFakeTimers();
    till.state.loseNext = true;
    await readerTypes(code(900));
    const lostAt = till.sentAt.at(-1)!;
    till.state.holdAnswers = true;
    await readerTypes(code(901));
    const from = till.sent.length;
    await wait(lostAt + GIVE_UP_MS - 1 - Date.now());
    expect(till.sent.slice(from)).toEqual([]);
    expect(alert()).toBeUndefined();
    await wait(1);
    await flush(3);
    // The server did the first scan: the invoice read again shows it.
    expect(till.sent.slice(from)).toEqual(['GET /api/sales/current', 'POST /api/sales/scan']);
    expect(alert()).toBe(lost);
    expect(rowCount()).toBe(2);
    await till.answerNewestFirst();
    expect(rowCount()).toBe(3);
    expect(added()).toBe(`اتضاف: جديد ${code(901)}`);
    // The first scan's answer, at last: an invoice older than the one shown.
    await till.answerLate();
    await flush(3);
    expect(rowCount()).toBe(3);
    expect(rowOf(`جديد ${code(901)}`)).toBeDefined();
    expect(due()).toBe(formatMoney(till.inv.total));
  });

  it.each([
    ['done on the server, its answer lost: shown paid', false, true],
    ['lost on its way: still open, the cashier told', true, false],
  ])('a pay %s, read back before anything else is sent', async (_what, dropPay, paid) => {
    const till = fakeTill({ lines: 2, showProfit: false });
    await mount(till);
    await windowKey('F9');
    await flush(2);
    vi.useFakeTimers();
    if (dropPay) till.state.dropPay = true;
    else till.state.loseNext = true;
    const from = till.sent.length;
    await act(async () => document.querySelector<HTMLButtonElement>('[role=dialog] button[type=submit]')!.click());
    await flush(2);
    expect(till.sent.slice(from)).toEqual(['POST /api/sales/pay']);
    await wait(GIVE_UP_MS);
    await flush(3);
    expect(till.sent.slice(from, from + 3)).toEqual(['POST /api/sales/pay', 'GET /api/invoices/7', 'GET /api/sales/current']);
    const shown = document.querySelector('[role=dialog]');
    if (paid) {
      expect(shown!.querySelector('h2')!.textContent).toBe('اتدفعت — فاتورة رقم 1007');
    } else {
      expect(shown!.querySelector('h2')!.textContent).toBe('الدفع');
      expect(shown!.textContent).toContain(lost);
      expect(due()).toBe(formatMoney(till.inv.total));
    }
  });
});

// The open invoice's read goes in the lane with the changes: one sent
// before a scan is answered before the scan goes, so its older invoice
// never takes the scanned line off.
describe('the open invoice read while a scan goes', () => {
  it('a read sent before a scan and answered after it leaves the scanned line in the cart', async () => {
    const till = fakeTill({ lines: 1, showProfit: false });
    const qc = await mount(till);
    till.state.holdReads = true;
    await act(async () => void qc.refetchQueries({ queryKey: ['sales', 'current'] }));
    await typeCode(code(900));
    const rows = [rowCount()];
    await till.answerReads();
    await flush(3);
    rows.push(rowCount());
    await till.answerReads();
    await flush(3);
    rows.push(rowCount());
    expect(rows.at(-1)).toBe(2);
    for (let i = 1; i < rows.length; i++) expect(rows[i]).toBeGreaterThanOrEqual(rows[i - 1]);
    expect(rowOf(`جديد ${code(900)}`)).toBeDefined();
  });
});
