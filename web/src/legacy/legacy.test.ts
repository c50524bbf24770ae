import { describe, expect, it } from 'vitest';
import {
  acceptsLate,
  balancesDate,
  canLeaveColumns,
  canLeavePreview,
  canLeaveReading,
  columnsWith,
  confirmLabel,
  doneText,
  dryAgrees,
  dryKey,
  droppedText,
  effectiveMeaning,
  emptyChoices,
  meaningFromOption,
  optionForRow,
  peopleWords,
  sentChoices,
  totalCheck,
  unusualBlock,
  type Analysis,
  type DryRun,
  type FileEntry,
  type Kind,
} from './legacyLogic';

function analysis(over: Partial<Analysis> = {}): Analysis {
  return {
    file_name: 'f.csv',
    kind: 'customers',
    confidence: 'sure',
    header_row: 0,
    columns: [
      { index: 0, header: 'الاسم', field: 'name' },
      { index: 1, header: 'الرصيد', field: 'balance' },
      { index: 2, header: 'ملاحظة', field: null },
    ],
    preview: [],
    dropped: [],
    totals: { rows: 3, total: 0, positive: 1, negative: 1 },
    file_total: null,
    as_of: null,
    notes: [],
    sign_example: null,
    ...over,
  };
}

function file(id: string, kind: Kind | null, over: Partial<FileEntry> = {}): FileEntry {
  return { id, name: `${id}.csv`, analysis: analysis({ kind }), choices: emptyChoices(), ...over };
}

const dry = (over: Partial<DryRun> = {}): DryRun =>
  ({ kind: 'customers', parts: [{ part: 'balances', moved: true }], unusual: false, lopsided: false, sides: null, counts: {}, groups: [], problems: [], positive_means: 'owes_us', already_imported: null, file_name: '', ...over }) as DryRun;

describe('the meaning of a balance sign', () => {
  it('takes the answer, else the example row, else owes_us', () => {
    const ex = { name: 'منى', balance: -25000, positive_means: 'we_owe' as const };
    expect(effectiveMeaning(file('a', 'customers'))).toBe('owes_us');
    expect(effectiveMeaning(file('a', 'customers', { analysis: analysis({ sign_example: ex }) }))).toBe('we_owe');
    expect(effectiveMeaning(file('a', 'customers', { analysis: analysis({ sign_example: ex }), choices: { ...emptyChoices(), positive_means: 'owes_us' } }))).toBe('owes_us');
  });

  it('asks about a negative example row the other way round', () => {
    // The row shows -250.00; "this customer owes the shop 250.00" is owes_us
    // for that row, so positive balances mean the shop owes (we_owe).
    expect(meaningFromOption('owes_us', -25000)).toBe('we_owe');
    expect(meaningFromOption('owes_us', 25000)).toBe('owes_us');
    expect(optionForRow('we_owe', -25000)).toBe('owes_us');
    expect(optionForRow('we_owe', 0)).toBe('we_owe');
  });

  it('sends the balances date and the meaning in force only for people files', () => {
    const c = file('c', 'customers', { analysis: analysis({ sign_example: { name: 'x', balance: 5, positive_means: 'we_owe' } }) });
    expect(sentChoices(c, '06/04/2026')).toMatchObject({ as_of: '06/04/2026', positive_means: 'we_owe', leave_out: [], confirm_unusual: false });
    const items = sentChoices(file('i', 'items', { choices: { ...emptyChoices(), leave_out: ['sale_price', 'cost', 'cost'] } }), '06/04/2026');
    expect(items).not.toHaveProperty('as_of');
    expect(items).not.toHaveProperty('positive_means');
    expect(items.leave_out).toEqual(['cost', 'sale_price']);
  });
});

describe('background dry runs', () => {
  it('drop an answer once the meaning or the leave-out set moved on', () => {
    const f = file('c', 'customers', { choices: { ...emptyChoices(), leave_out: ['price_tier'] } });
    const key = dryKey(f);
    expect(acceptsLate(f, key)).toBe(true);
    // The same set in another order is the same question.
    expect(acceptsLate({ ...f, choices: { ...f.choices, leave_out: ['price_tier', 'price_tier'] } }, key)).toBe(true);
    expect(acceptsLate({ ...f, choices: { ...f.choices, positive_means: 'we_owe' } }, key)).toBe(false);
    expect(acceptsLate({ ...f, choices: { ...f.choices, leave_out: ['price_tier', 'balances'] } }, key)).toBe(false);
    // A choice the answer does not depend on keeps it.
    expect(acceptsLate({ ...f, choices: { ...f.choices, include: { matched: true, pseudo: false, under_one: false } } }, key)).toBe(true);
    expect(acceptsLate(undefined, key)).toBe(false);
  });

  it('agree with the switches once every part is moved exactly when not left out', () => {
    const parts = [
      { part: 'balances' as const, moved: true },
      { part: 'price_tier' as const, moved: false },
    ];
    const f = file('c', 'customers', { choices: { ...emptyChoices(), leave_out: ['price_tier'] }, dry: dry({ parts }) });
    expect(dryAgrees(f)).toBe(true);
    expect(dryAgrees({ ...f, choices: { ...f.choices, leave_out: ['price_tier', 'balances'] } })).toBe(false);
    expect(dryAgrees({ ...f, dry: undefined })).toBe(false);
  });
});

describe('when "كمّل" goes on', () => {
  it('leaves the reading once every file has a kind and none is an own export', () => {
    expect(canLeaveReading([file('a', 'items'), file('b', 'customers')])).toBe(true);
    expect(canLeaveReading([file('a', 'items'), file('b', null)])).toBe(false);
    expect(canLeaveReading([file('a', 'own_export')])).toBe(false);
    expect(canLeaveReading([file('b', null, { choices: { ...emptyChoices(), kind: 'suppliers' } })])).toBe(true);
    expect(canLeaveReading([])).toBe(false);
  });

  it.each([
    ['a people file moving balances, unconfirmed', [file('c', 'customers')], {}, false, false],
    ['the same, confirmed', [file('c', 'customers')], { c: true }, false, true],
    ['balances left out need no confirmation', [file('c', 'suppliers', { choices: { ...emptyChoices(), leave_out: ['balances'] } })], {}, false, true],
    ['an items file', [file('i', 'items')], {}, false, true],
    ['confirmed but unusual and not confirmed as such', [file('c', 'customers', { dry: dry({ unusual: true }) })], { c: true }, false, false],
    ['unusual and confirmed as such', [file('c', 'customers', { dry: dry({ unusual: true }), choices: { ...emptyChoices(), confirm_unusual: true } })], { c: true }, false, true],
    ['while something runs', [file('i', 'items')], {}, true, false],
  ] as const)('columns step: %s', (_, files, confirmed, busy, ok) => expect(canLeaveColumns([...files], confirmed, busy)).toBe(ok));

  it('leaves the preview only with every dry run present and none waiting', () => {
    expect(canLeavePreview([file('i', 'items', { dry: dry() })], false)).toBe(true);
    expect(canLeavePreview([file('i', 'items', { dry: dry() }), file('c', 'customers')], false)).toBe(false);
    expect(canLeavePreview([file('c', 'customers', { dry: dry({ unusual: true }) })], false)).toBe(false);
    expect(canLeavePreview([file('i', 'items', { dry: dry() })], true)).toBe(false);
  });
});

describe('words of the wizard', () => {
  it.each([
    ['suppliers', 0, 'ولا مورد'],
    ['suppliers', 1, 'مورد واحد'],
    ['suppliers', 2, 'موردين اتنين'],
    ['suppliers', 7, '7 موردين'],
    ['suppliers', 11, '11 مورد'],
    ['customers', 0, 'ولا عميل'],
    ['customers', 2, 'عميلين'],
    ['customers', 10, '10 عملاء'],
    ['customers', 40, '40 عميل'],
  ] as const)('%s %i: %s', (kind, n, words) => expect(peopleWords(kind, n)).toBe(words));

  const sides = { owes_us: 30000, we_owe: 250000, owes_us_people: 1, we_owe_people: 12 };
  it('warns of an unusual customer file and only notes a lopsided one', () => {
    expect(unusualBlock('customers', sides, true, true)).toEqual({
      tone: 'warning',
      text: 'بالاختيار ده المحل هيبقى عليه 2,500.00 لـ 12 عميل، وله 300.00 عند عميل واحد. في محل بيبيع بالآجل، المعتاد العكس. راجع الاختيار.',
    });
    expect(unusualBlock('customers', sides, false, true)).toEqual({ tone: 'plain', text: 'خد بالك: المحل عليه 2,500.00 لـ 12 عميل. ده مبلغ كبير لعدد قليل؛ راجع الأرصدة دي في المعاينة.' });
    expect(unusualBlock('suppliers', sides, false, true)?.text).toBe('خد بالك: المحل له 300.00 عند مورد واحد. ده مبلغ كبير لعدد قليل؛ راجع الأرصدة دي في المعاينة.');
    expect(unusualBlock('suppliers', sides, false, false)).toBeNull();
  });

  it('labels the confirmation by whether both sides hold as many people', () => {
    expect(confirmLabel('customers', { ...sides, owes_us_people: 3, we_owe_people: 3 })).toBe('أيوه، ده صح: فلوس المحل للعملاء أكتر من فلوسه عندهم');
    expect(confirmLabel('suppliers', sides)).toBe('أيوه، ده صح: أغلب الموردين عليهم فلوس للمحل');
  });

  it.each([
    [0, 'ما اتنقلش ولا ملف.'],
    [1, 'اتنقل ملف واحد.'],
    [2, 'اتنقل ملفين.'],
    [3, 'اتنقل 3 ملفات.'],
    [11, 'اتنقل 11 ملف.'],
  ])('counts %i moved files', (m, text) => expect(doneText(m)).toBe(text));

  it('compares the read total with the printed one', () => {
    expect(totalCheck(null, 5)).toBeNull();
    expect(totalCheck(1000, 1000)).toEqual({ tone: 'success', text: 'الإجمالي اللي اتقرا هو هو إجمالي الملف.' });
    expect(totalCheck(1080, 1000)).toEqual({ tone: 'success', text: 'الإجمالي اللي اتقرا مختلف عن إجمالي الملف بـ 0.80\u00a0ج.م (غالبًا من تقريب القروش).' });
    expect(totalCheck(1000, 1150)?.tone).toBe('warning');
  });

  it('counts the dropped rows by reason', () => {
    expect(droppedText([])).toBe('مفيش');
    expect(droppedText([{ reason: 'total' }, { reason: 'repeated_header' }, { reason: 'total' }, { reason: 'no_name' }])).toBe('2 سطر إجمالي، 1 عناوين متكررة');
  });
});

describe('columns and dates', () => {
  it('sends every column with the changed one replaced', () => {
    expect(columnsWith(analysis(), 1, null)).toEqual([
      [0, 'name'],
      [1, null],
      [2, null],
    ]);
    expect(columnsWith(analysis(), 2, 'phone')[2]).toEqual([2, 'phone']);
  });

  it('takes the balances date from the first items file, else a people file, until one is typed', () => {
    const items = file('i', 'items', { analysis: analysis({ kind: 'items', as_of: '2026-04-06' }) });
    const people = file('c', 'customers', { analysis: analysis({ as_of: '2026-03-31' }) });
    expect(balancesDate([people, items], null)).toBe('06/04/2026');
    expect(balancesDate([people], null)).toBe('31/03/2026');
    expect(balancesDate([file('x', 'items')], null)).toBe('');
    expect(balancesDate([items], '')).toBe('');
  });
});
