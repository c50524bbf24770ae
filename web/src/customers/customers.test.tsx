// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { ApiProvider, useApi } from '../api/context';
import { createClient } from '../api/client';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { CustomerForm } from './CustomerForm';
import { PaymentDialog } from './CustomerScreen';
import { OpeningBalanceCard } from './OpeningBalanceCard';
import { directionTone, directions, looksLikePhone, sentLimit, startFromText, type Customer } from './customerLogic';
import { flush as settle, setValue } from '../testing/dom';

const flush = () => settle(5);

interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
  key: string | undefined;
}
type Answer = (s: Sent) => { status?: number; body: unknown } | undefined;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function mount(node: ReactNode, me: { role: string; permissions: string[] }, answer: Answer) {
  const sent: Sent[] = [];
  const fetch = (async (url: RequestInfo | URL, init?: RequestInit) => {
    const path = String(url);
    const s: Sent = {
      method: init?.method ?? 'GET',
      path,
      body: init?.body ? JSON.parse(String(init.body)) : null,
      key: (init?.headers as Record<string, string>)['Idempotency-Key'],
    };
    if (path === '/api/me') return new Response(JSON.stringify({ user: { name: 'x', role: me.role }, permissions: me.permissions, paired: false, device: 'd' }));
    sent.push(s);
    const a = answer(s) ?? { status: 404, body: { error: { code: 'not_found', message: 'x' } } };
    return new Response(JSON.stringify(a.body), { status: a.status ?? 200 });
  }) as typeof globalThis.fetch;
  const client = createClient({ apiBase: '', token: 't', kind: 'desktop' }, { fetch, session: createSessionStore(), online: createOnlineFlag() });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <ApiProvider client={client}>
        <QueryClientProvider client={qc}>{node}</QueryClientProvider>
      </ApiProvider>,
    ),
  );
  await flush();
  return sent;
}

const byLabel = (text: string) => {
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent === text);
  return document.getElementById(label!.htmlFor) as HTMLInputElement;
};
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const submit = async (text: string) => {
  await act(async () => button(text).click());
  await flush();
};

describe('customer texts', () => {
  it.each([
    ['010 1234 5678', true],
    ['01012345678', true],
    ['+20 (10) 123-45', true],
    ['٠١٠١٢٣٤٥٦٧٨', true],
    ['۰۱۰۱۲', true],
    ['منى 010', false],
    ['010 سها', false],
    ['سها', false],
    ['+-', false],
    ['  ', false],
    ['', false],
  ])('%s looks like a phone: %s', (text, phone) => expect(looksLikePhone(text)).toBe(phone));

  it('puts a searched phone in the phone field and anything else in the name', () => {
    expect(startFromText(' 010 1234 ')).toEqual({ name: '', phone: '010 1234' });
    expect(startFromText('منى')).toEqual({ name: 'منى', phone: '' });
  });

  it('keeps the stored limit for a user who may not set one', () => {
    const c = { credit_limit: 125050 } as Customer;
    expect([sentLimit(false, '9999', c), sentLimit(false, '9999', null), sentLimit(true, '9999', c)]).toEqual(['1250.50', '', '9999']);
    expect(sentLimit(false, '', { credit_limit: null } as Customer)).toBe('');
  });

  it('starts each party with its usual direction, in warning tone', () => {
    expect(directions('customer')[0]).toBe('owes_us');
    expect(directions('supplier')[0]).toBe('we_owe');
    expect([directionTone('supplier', 'we_owe'), directionTone('supplier', 'owes_us')]).toEqual(['warning', 'success']);
  });
});

describe('CustomerForm', () => {
  it('a cashier without the limit right sees the default-limit sentence and sends no limit of their own', async () => {
    const saved: Customer[] = [];
    const sent = await mount(
      <CustomerForm customer={null} initialText="010 1234 5678" onSaved={(c) => saved.push(c)} onClose={() => undefined} />,
      { role: 'cashier', permissions: ['manage_customers'] },
      (s) => {
        if (s.path === '/api/settings/sales') return { body: { default_credit_limit: 50000 } };
        if (s.method === 'POST' && sent.filter((x) => x.method === 'POST').length === 1)
          return { status: 422, body: { error: { code: 'validation', message: 'اكتب اسم العميل.', fields: [{ field: 'name', message: 'اكتب اسم العميل.' }] } } };
        if (s.method === 'POST') return { body: { id: 7, name: s.body!.name, phone: '01012345678', credit_limit: 50000, note: '', price_tier: 'wholesale', balance: 0 } };
        return undefined;
      },
    );
    expect(document.body.textContent).toContain('العميل الجديد بياخد حد آجل 500.00\u00a0ج.م. صاحب المحل بس اللي يقدر يزوّده.');
    expect(document.querySelector('[name="credit_limit"]')).toBeNull();
    expect(byLabel('رقم الموبايل (اختياري)').value).toBe('010 1234 5678');
    expect(byLabel('الاسم').value).toBe('');
    expect(document.activeElement).toBe(byLabel('الاسم'));
    await submit('احفظ العميل');
    expect(document.getElementById('f-name-error')?.textContent).toBe('اكتب اسم العميل.');
    expect(document.activeElement).toBe(byLabel('الاسم'));
    await act(async () => setValue(byLabel('الاسم'), 'منى'));
    await act(async () => button('جملة').click());
    await submit('احفظ العميل');
    const post = sent.filter((s) => s.method === 'POST').pop()!;
    expect(post.body).toEqual({ name: 'منى', phone: '010 1234 5678', credit_limit: '', note: '', price_tier: 'wholesale' });
    expect(saved.map((c) => c.id)).toEqual([7]);
  });

  it('an owner editing sees the limit field filled with the stored limit and sends what is typed', async () => {
    const customer: Customer = { id: 3, name: 'سارة', phone: '01098765432', credit_limit: 125050, note: 'جارتنا', price_tier: 'half_wholesale', balance: 0 };
    const sent = await mount(<CustomerForm customer={customer} onSaved={() => undefined} onClose={() => undefined} />, { role: 'owner', permissions: [] }, (s) =>
      s.method === 'PUT' ? { body: customer } : undefined,
    );
    expect(sent.some((s) => s.path === '/api/settings/sales')).toBe(false);
    const limit = byLabel('حد الآجل (بالجنيه)');
    expect(limit.value).toBe('1250.50');
    expect(button('نص جملة').getAttribute('aria-pressed')).toBe('true');
    await act(async () => setValue(limit, ''));
    await submit('احفظ العميل');
    expect(sent.find((s) => s.method === 'PUT')).toMatchObject({ path: '/api/customers/3', body: { credit_limit: '', price_tier: 'half_wholesale', note: 'جارتنا' } });
  });
});

describe('OpeningBalanceCard', () => {
  it('is not shown without the opening balances right', async () => {
    await mount(<OpeningBalanceCard party="customer" id={4} />, { role: 'cashier', permissions: [] }, () => ({ body: [] }));
    expect(document.body.textContent).toBe('');
  });

  it('lists entries, offers removal only of unpaid ones, and keeps one request key until an entry is recorded', async () => {
    let entries = [
      { key: 'ob:1', as_of: '2025-12-31', direction: 'we_owe', amount: 150000, paid: 0, note: 'كشكول' },
      { key: 'pu:9/2', as_of: '2025-11-02', direction: 'owes_us', amount: 5000, paid: 2000, note: '' },
    ];
    let posts = 0;
    const sent = await mount(<OpeningBalanceCard party="supplier" id={4} />, { role: 'cashier', permissions: ['opening_balances'] }, (s) => {
      if (s.method === 'GET') return { body: entries };
      if (s.method === 'DELETE') {
        entries = entries.filter((e) => `/api/opening-balances/${encodeURIComponent(e.key)}` !== s.path);
        return { body: { ok: true } };
      }
      posts++;
      if (posts === 1) return { status: 422, body: { error: { code: 'validation', message: 'x', fields: [{ field: 'amount', message: 'اكتب المبلغ.' }] } } };
      return { body: { ok: true } };
    });
    expect(sent[0].path).toBe('/api/opening-balances?supplier_id=4');
    const text = document.body.textContent!;
    expect(text).toContain('المورد له علينا');
    expect(text).toContain('31/12/2025');
    expect(text).not.toContain('اتسدد منه');
    expect([...document.querySelectorAll('button')].filter((b) => b.textContent === 'شيل الرصيد ده')).toHaveLength(1);
    const direction = byLabel('الرصيد ده') as unknown as HTMLSelectElement;
    expect([...direction.options].map((o) => o.textContent)).toEqual(['المورد له علينا', 'المورد عليه لينا']);
    await act(async () => setValue(direction, 'owes_us'));
    await act(async () => setValue(byLabel('المبلغ (بالجنيه)'), '١٢٥٠'));
    await submit('ضيف الرصيد');
    expect(document.getElementById('f-amount-error')?.textContent).toBe('اكتب المبلغ.');
    await submit('ضيف الرصيد');
    const [first, second] = sent.filter((s) => s.method === 'POST');
    expect(first.path).toBe('/api/suppliers/4/opening');
    expect(first.body).toEqual({ amount: '١٢٥٠', as_of: '', note: '', direction: 'owes_us' });
    expect(second.key).toBe(first.key);
    expect(byLabel('المبلغ (بالجنيه)').value).toBe('');
    expect(direction.value).toBe('we_owe');
    await act(async () => setValue(byLabel('المبلغ (بالجنيه)'), '5'));
    await submit('ضيف الرصيد');
    expect(sent.filter((s) => s.method === 'POST')[2].key).not.toBe(first.key);
    await submit('شيل الرصيد ده');
    expect(sent.find((s) => s.method === 'DELETE')?.path).toBe('/api/opening-balances/ob%3A1');
    expect(document.body.textContent).not.toContain('كشكول');
  });
});

describe('a customer payment answered with a failure', () => {
  // What the customer's page reads: asked again when a payment may stand.
  function Card() {
    const api = useApi();
    useQuery({ queryKey: ['customer', '5'], queryFn: () => api.get('/api/customers/5') });
    return null;
  }
  const customer = { id: 5, name: 'منى', phone: '', balance: 30000, credit_limit: null } as unknown as Customer;

  it.each([
    [500, 'database', true],
    [503, 'disk_failed', true],
    [422, 'validation', false],
  ])('answered %d: the customer read again %s, the dialog kept with the words', async (status, code, again) => {
    const words = 'الهارد بلّغ عن مشكلة في الحفظ.';
    const sent = await mount(
      <>
        <Card />
        <PaymentDialog customer={customer} onClose={() => undefined} onDone={() => undefined} />
      </>,
      { role: 'owner', permissions: [] },
      (s) =>
        s.method === 'POST'
          ? { status, body: { error: { code, message: words } } }
          : s.path === '/api/customers/5'
            ? { body: customer }
            : undefined,
    );
    await act(async () => setValue(byLabel('المبلغ'), '100'));
    await submit('سجّل الدفعة');
    const reads = sent.filter((s) => s.method === 'GET' && s.path === '/api/customers/5').length;
    expect(reads).toBe(again ? 2 : 1);
    expect(document.querySelector('.modal [role=alert]')?.textContent).toBe(words);
  });
});
