// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ApiProvider } from '../api/context';
import { createClient } from '../api/client';
import { createOnlineFlag, createSessionStore } from '../api/stores';
import { flush, setValue } from '../testing/dom';
import { LegacyWizard, RowsCutNote } from './LegacyWizard';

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

type Answer = { status?: number; body: unknown };

// Wizards still mounted when a test ends (a failed one too) go with it.
const mounted: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const unmount of mounted.splice(0)) await unmount();
});

// The wizard over a fake server with the files of `readings` uploaded at
// once (each answered with its reading); a new analysis answers
// `reanalysed`, each dry run what `dryRun` gives for its body, else the next
// of `dryRuns` (the last again once they run out), the move `committed`.
// `next` presses «كمّل».
async function mount({
  readings,
  reanalysed,
  dryRuns = [],
  dryRun,
  committed,
}: {
  readings: unknown[];
  reanalysed?: unknown;
  dryRuns?: Answer[];
  dryRun?: (body: Record<string, unknown>) => Promise<Answer>;
  committed?: unknown;
}) {
  const sent: Record<string, unknown>[] = [];
  let uploaded = 0;
  const fetch = (async (url: RequestInfo | URL, init?: RequestInit) => {
    const path = String(url);
    if (path.endsWith('/api/legacy/status')) return new Response(JSON.stringify({ items: 0, customers: 0, suppliers: 0 }));
    if (path.includes('/api/legacy/files?name=')) {
      uploaded += 1;
      return new Response(JSON.stringify({ id: `u${uploaded}`, name: `f${uploaded}.csv`, analysis: readings[uploaded - 1] }));
    }
    if (path.endsWith('/analysis')) return new Response(JSON.stringify(reanalysed));
    if (path.endsWith('/dry-run')) {
      const body = JSON.parse(String(init?.body));
      sent.push(body);
      const a = dryRun ? await dryRun(body) : dryRuns[Math.min(sent.length, dryRuns.length) - 1];
      return new Response(JSON.stringify(a.body), { status: a.status ?? 200 });
    }
    if (path.endsWith('/commit') && committed) return new Response(JSON.stringify(committed));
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
  Object.defineProperty(input, 'files', { value: readings.map((_, i) => new File(['x'], `f${i + 1}.csv`)), configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
  await flush(3);
  const next = async () => {
    await act(async () => button('كمّل').click());
    await flush(3);
  };
  const card = (title: string) => Array.from(host.querySelectorAll('section')).find((c) => c.querySelector('h2')?.textContent?.startsWith(title))!;
  mounted.push(async () => {
    await act(async () => root.unmount());
    host.remove();
  });
  return { host, sent, button, next, card };
}

const refusal = (message: string): Answer => ({ status: 422, body: { error: { code: 'validation', message, fields: [{ field: 'as_of', message }] } } });
const confirmSign = (host: HTMLElement) =>
  act(async () => Array.from(host.querySelectorAll<HTMLInputElement>('input[role="switch"]')).find((s) => s.parentElement!.textContent!.includes('اتأكدت من معنى الرصيد'))!.click());

describe("the import wizard's cards", () => {
  it("a refused dry run leaves the parts card counting nothing, with the refusal in the file's banner", async () => {
    const w = await mount({ readings: [analysis], dryRuns: [refusal('التاريخ ده مش مفهوم.')] });
    await w.next();
    await w.next();
    expect(w.sent).toHaveLength(1);
    expect(w.card('راجع الأعمدة').textContent).toContain('التاريخ ده مش مفهوم.');
    expect(w.card('عايز تنقل إيه').querySelector('[role="status"]')!.textContent).toBe('');
  });

  it('counts while a dry run is on its way', async () => {
    let answer = () => {};
    const w = await mount({ readings: [analysis], dryRun: () => new Promise((resolve) => (answer = () => resolve({ body: dryAnswer('owes_us', 0) }))) });
    await w.next();
    await w.next();
    expect(w.sent).toHaveLength(1);
    expect(w.card('عايز تنقل إيه').querySelector('[role="status"]')!.textContent).toBe('بنحسب…');
    await act(async () => answer());
    await flush(3);
    // A customers file whose balances move says nothing more once counted.
    expect(w.card('عايز تنقل إيه').querySelector('[role="status"]')!.textContent).toBe('');
  });

  it('a reading whose kind the owner chose no longer says the kind is unknown', async () => {
    const noKind = 'مش عارفين الملف ده أصناف ولا عملاء ولا موردين. اختار نوعه وراجع الأعمدة.';
    const unknown = { ...analysis, kind: null, confidence: 'unknown', notes: [{ code: 'no_kind', text: noKind }] };
    const w = await mount({ readings: [unknown], reanalysed: unknown, dryRuns: [{ body: dryAnswer('owes_us', 0) }] });
    await w.next();
    expect(w.host.textContent).toContain(noKind);
    await act(async () => setValue(w.host.querySelector<HTMLSelectElement>('#f-legacy-kind-u1')!, 'customers'));
    await act(async () => w.button('طبّق').click());
    await flush(3);
    expect(w.host.querySelector('.badge')!.textContent).toBe('عملاء');
    expect(w.host.textContent).not.toContain(noKind);
  });

  it.each([
    ['a row without a name', '', 'سطر 5: اكتب اسم العميل.', 'سطر 5'],
    ['a row of blanks', '  ', 'سطر 5: اكتب اسم العميل.', 'سطر 5'],
    ['a named row', 'منى', 'سطر 5 — منى: اكتب اسم العميل.', 'سطر 5 — منى'],
  ])('the preview words a row: %s', async (_, name, problem, row) => {
    const dry = { ...dryAnswer('owes_us', 0), problems: [{ row: 4, name, message: 'اكتب اسم العميل.' }], groups: [{ code: 'no_balance', rows: [{ rows: [4], name, detail: '' }] }] };
    const w = await mount({ readings: [{ ...analysis, sign_example: null }], dryRuns: [{ body: dry }] });
    await w.next();
    await w.next();
    await confirmSign(w.host);
    await w.next();
    const lines = Array.from(w.card('المعاينة').querySelectorAll('li')).map((li) => li.textContent);
    expect(lines).toEqual([row, problem]);
  });

  it.each([
    ['an items file with its report date', [{ kind: 'items', as_of: '2026-04-06' }, { kind: 'customers', as_of: null }], 'اخترنا تاريخ تقرير المخزون', '06/04/2026'],
    ["customers alone, with their file's date", [{ kind: 'customers', as_of: '2026-03-31' }], 'اخترنا التاريخ المكتوب في الملف', '31/03/2026'],
    ['customers alone, no date found', [{ kind: 'customers', as_of: null }], 'الملفات مفيهاش تاريخ', ''],
  ])('the balances date says where its date came from: %s', async (_, readings, hint, date) => {
    const w = await mount({ readings: readings.map((r) => ({ ...analysis, ...r })), dryRuns: [{ body: dryAnswer('owes_us', 0) }] });
    await w.next();
    await w.next();
    const card = w.card('تاريخ الأرصدة');
    expect(card.querySelector('p')!.textContent).toContain(hint);
    if (!hint.includes('المخزون')) expect(card.textContent).not.toContain('المخزون');
    expect(card.querySelector('input')!.value).toBe(date);
  });
});

describe('the import wizard', () => {
  it('drops a late dry-run answer for a superseded balance meaning', async () => {
    const runs: { body: Record<string, unknown>; answer: (v: unknown) => void }[] = [];
    const { host, button } = await mount({ readings: [analysis], dryRun: (body) => new Promise((resolve) => runs.push({ body, answer: (v) => resolve({ body: v }) })) });
    expect(host.textContent).toContain('f1.csv');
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
  }, 20_000);
});

describe('a sheet longer than the reader keeps', () => {
  it('says how many rows did not come and from which row, before and after the move', async () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <>
          <p id="before"><RowsCutNote cut={{ rows: 12, from_row: 20001 }} /></p>
          <p id="after"><RowsCutNote cut={{ rows: 12, from_row: 20001 }} done /></p>
        </>,
      ),
    );
    const before = host.querySelector('#before')!;
    expect(before.textContent).toBe('الملف فيه 12 سطر بعد أول 20,000 سطر تحت سطر العناوين، من سطر 20,002، ودول مش هيتنقلوا. قسّم الملف وانقل الباقي في ملف تاني.');
    // Each figure sits in an isolate of its own.
    expect([...before.querySelectorAll('bdi[dir="ltr"]')].map((b) => b.textContent)).toEqual(['12', '20,002']);
    expect(host.querySelector('#after')!.textContent).toBe('ما اتنقلش 12 سطر من سطر 20,002 (بعد أول 20,000 سطر تحت سطر العناوين): انقلهم في ملف تاني.');
    await act(async () => root.unmount());
  });
});

describe("the import's last card", () => {
  it('tells the rows past the cap and the rows the move left out, and counts only what was added', async () => {
    const items = {
      ...analysis,
      file_name: 'أصناف.csv',
      kind: 'items',
      columns: [
        { index: 0, header: 'الكود', field: 'code' },
        { index: 1, header: 'اسم الصنف', field: 'name' },
        { index: 2, header: 'الكمية', field: 'quantity' },
      ],
      preview: [['الكود', 'اسم الصنف', 'الكمية'], ['N-1', 'جل 1', '2']],
      totals: { rows: 0, total: 0, positive: 0, negative: 0 },
      sign_example: null,
    };
    const dry = {
      ...dryAnswer('owes_us', 0),
      kind: 'items',
      counts: { rows_read: 20000, new: 40, matched: 0, skipped: 0, units: 80, value: 0, owes_us: 0, we_owe: 0 },
      parts: [{ part: 'quantities', moved: true }],
      positive_means: null,
      sides: null,
      rows_cut: { rows: 12, from_row: 20001 },
    };
    const message = 'الكود (SKU): صنف تاني خد الكود ده بعد المعاينة، فالصف ده ما اتنقلش. ضيفه من شاشة الأصناف بكود تاني.';
    const committed = {
      import_id: 1,
      counts: { ...dry.counts, new: 39, problems: 1, skipped: 1 },
      positive_means: null,
      backup: '/backups/manual-1.vorlx',
      rows_cut: { rows: 12, from_row: 20001 },
      problems: [{ row: 40, name: 'جل 39', message }],
    };
    const w = await mount({ readings: [items], dryRuns: [{ body: dry }], committed });
    await w.next();
    await w.next();
    await w.next();
    await w.next();
    await act(async () => w.button('انقل البيانات').click());
    await flush(3);
    const card = w.card('خلصنا');
    expect(card.textContent).toContain('اتضاف 39 جديد');
    const told = Array.from(card.querySelectorAll('.field__error')).map((e) => e.textContent);
    expect(told).toEqual([
      'ما اتنقلش 12 سطر من سطر 20,002 (بعد أول 20,000 سطر تحت سطر العناوين): انقلهم في ملف تاني.',
      `ما اتنقلش 1 سطر فيهم مشكلة ظهرت وقت النقل:سطر 41 — جل 39: ${message}`,
    ]);
  });
});
