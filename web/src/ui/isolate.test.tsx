// @vitest-environment jsdom
// A name, number or file name shown inside other text is an isolate of its
// own: a stray direction control in a stored name ends inside its isolate,
// so it cannot turn the phone beside it around, and an Arabic file's name is
// one right-to-left isolate that keeps its extension at its end.
import { afterEach, describe, expect, it } from 'vitest';
import { mountScreen, unmountScreens } from '../testing/screen';
import { InvoicesList } from '../invoices/InvoicesList';
import { AuditLog } from '../users/AuditLog';
import { partyLine } from '../quotes/quoteLogic';
import { problemLine } from '../legacy/legacyLogic';
import { Isolate, Joined, textDir, tx } from './isolate';

const RLO = '\u202e';

afterEach(unmountScreens);

// The pieces of an element in order: a text outside any isolate as itself,
// an isolate as [its direction, its text].
function pieces(el: Element): (string | [string, string])[] {
  const out: (string | [string, string])[] = [];
  for (const n of el.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) out.push(n.textContent ?? '');
    else if (n instanceof HTMLElement && n.tagName === 'BDI') out.push([n.dir, n.textContent ?? '']);
    else if (n instanceof Element) out.push(...pieces(n));
  }
  return out.filter((p) => p !== '');
}

const invoice = (customer_name: string, customer_phone: string) => ({
  id: 3, number: 3, reference_number: null, completed_at: '2026-12-29T08:00:00Z', created_at: '2026-12-29T08:00:00Z', kind: 'sale', status: 'completed',
  customer_name, customer_phone, item_count: 1, total: 10000, has_return: false,
});

const entry = (details_text: string) => ({
  id: 1, at: '2026-12-29T08:00:00Z', action: 'import.recorded', user_name: 'منى', device: 'd', label: 'تسجيل ملف', entity: '', entity_id: null, details: {}, details_text, entity_text: '',
});

describe('isolates in the screens', () => {
  it.each([
    ['a name ending in a direction control', `أبو يوسف${RLO}`, '01222222222', [['rtl', `أبو يوسف${RLO}`], '\u00a0— ', ['ltr', '01222222222']]],
    ['a name alone', 'أم أحمد', '', [['rtl', 'أم أحمد']]],
    ['a phone alone', ' ', '01098765432', [['ltr', '01098765432']]],
    ['a Latin name', 'John', '0100', [['ltr', 'John'], '\u00a0— ', ['ltr', '0100']]],
    ['no customer', '', '', ['—']],
  ])("the invoices list's customer: %s", async (_, name, phone, want) => {
    const host = await mountScreen(<InvoicesList />, { '/api/invoices': { items: [invoice(name, phone)], page: 1, per_page: 50, total: 1 } });
    const cell = host.querySelectorAll('tbody tr td')[4];
    expect(pieces(cell)).toEqual(want);
  });

  it.each([
    ['an Arabic file name', 'الملف: عملاء البرنامج القديم.csv', ['الملف: ', ['rtl', 'عملاء البرنامج القديم.csv']]],
    ['a Latin file name', 'الملف: old customers.csv', ['الملف: ', ['ltr', 'old customers.csv']]],
    ['a name with a stray control, then more', `الاسم: أبو يوسف${RLO} · الصفوف: 20`, ['الاسم: ', ['rtl', `أبو يوسف${RLO}`], ' · ', 'الصفوف: ', ['ltr', '20']]],
    ['a path', 'الفولدر: /media/usb/نسخ المحل', ['الفولدر: ', ['ltr', '/media/usb/نسخ المحل']]],
  ])("the audit log's details: %s", async (_, text, want) => {
    const host = await mountScreen(<AuditLog />, { '/api/audit/facets': { users: [], actions: [], devices: [] }, '/api/audit': { entries: [entry(text)] } });
    const cell = host.querySelectorAll('tbody tr td')[4];
    expect(pieces(cell)).toEqual(want);
  });

  it.each([
    ['a quote sheet\'s party', () => partyLine({ customer_name: `منى${RLO}`, customer_phone: '0100' }), ['العميل: ', ['rtl', `منى${RLO}`], ' · ', ['ltr', '0100']]],
    ['an import row refused', () => problemLine({ row: 4, name: `أبو يوسف${RLO}`, message: 'الاسم طويل أوي.' }), ['سطر ', ['ltr', '5'], ' — ', ['rtl', `أبو يوسف${RLO}`], ': ', ['rtl', 'الاسم طويل أوي.']]],
  ])('a line of a dictionary text: %s', async (_, line, want) => {
    const host = await mountScreen(<p>{line()}</p>);
    expect(pieces(host.querySelector('p')!)).toEqual(want);
  });
});

describe('the isolate of a value', () => {
  it.each([
    ['أبو يوسف', 'rtl'],
    ['Nivea كريم', 'rtl'],
    ['John', 'ltr'],
    ['01222222222', 'ltr'],
    ['-25.00', 'ltr'],
    ['/home/منى/نسخ', 'ltr'],
    ['عملاء.csv', 'rtl'],
  ])('%s is %s', (text, dir) => expect(textDir(text)).toBe(dir));

  it('puts a number and a figure in a left-to-right figure, a piece of the page as it is', async () => {
    const host = await mountScreen(<p>{tx('legacy.preview.problem', { n: 12, name: <b>منى</b>, message: '1,250.50' })}</p>);
    const p = host.querySelector('p')!;
    expect(p.textContent).toBe('سطر 12 — منى: 1,250.50');
    expect([...p.querySelectorAll('bdi.num')].map((b) => b.textContent)).toEqual(['12', '1,250.50']);
    expect(p.querySelector('b')!.textContent).toBe('منى');
  });

  it('joins only the texts that are there', async () => {
    const host = await mountScreen(
      <p>
        <Joined parts={['  ', null, 'منى', undefined, 'كريم']} sep="، " />
        <Isolate text={7} />
      </p>,
    );
    expect(pieces(host.querySelector('p')!)).toEqual([['rtl', 'منى'], '، ', ['rtl', 'كريم'], ['ltr', '7']]);
  });
});
