import { describe, expect, it } from 'vitest';
import { HELP_ARTICLES, HELP_FAQ, buildLibrary, helpGroups, helpImageUrl, loadHelpArticle, parseFaq, plainText, searchHelp, type HelpArticle } from './articles';
import { parseBlocks } from './markdown';

describe('loadHelpArticle', () => {
  it('reads the front matter and drops a first heading equal to the title', () => {
    const a = loadHelpArticle('\ufeff---\r\ntitle: البيع\r\nsummary:  المسح: والدفع \r\norder: 20x\r\n:bad\r\n---\r\n# البيع\r\n\r\nنص', 'sell');
    expect(a).toEqual({ id: 'sell', title: 'البيع', summary: 'المسح: والدفع', order: 20, body: 'نص' });
  });

  it.each([
    ['no front matter: the file id names it and the order is 1000', '# عنوان\nنص', { id: 'x', title: 'x', order: 1000, body: '# عنوان\nنص' }],
    ['an order that is no number', '---\ntitle: ت\norder: أول\n---\nنص', { order: 1000 }],
    ['a first heading different from the title stays', '---\ntitle: ت\n---\n# غيره\nنص', { body: '# غيره\nنص' }],
    ['an id key wins over the file name', '---\nid: other\n---', { id: 'other', body: '' }],
  ])('%s', (_, text, want) => expect(loadHelpArticle(text, 'x')).toMatchObject(want));
});

describe('parseFaq', () => {
  it('opens a question at each level 2 heading and ignores what comes before', () => {
    expect(parseFaq('مقدمة\n## سؤال أول؟\nسطر 1\n\nسطر 2\n##\tتاني\r\nإجابة\n### مش سؤال')).toEqual([
      { id: 'q1', question: 'سؤال أول؟', answer: 'سطر 1\n\nسطر 2' },
      { id: 'q2', question: 'تاني', answer: 'إجابة\n### مش سؤال' },
    ]);
  });
});

describe('the library', () => {
  it('holds the 37 articles in order and the 17 questions, never the question file as an article', () => {
    expect(HELP_ARTICLES).toHaveLength(37);
    expect(HELP_FAQ.map((q) => q.id)).toEqual(Array.from({ length: 17 }, (_, i) => `q${i + 1}`));
    expect(HELP_ARTICLES.some((a) => a.id === 'faq')).toBe(false);
    const orders = HELP_ARTICLES.map((a) => a.order);
    expect(orders).toEqual([...orders].sort((a, b) => a - b));
    expect(HELP_ARTICLES[0].id).toBe('first-run');
    expect(HELP_ARTICLES[HELP_ARTICLES.length - 1].id).toBe('help');
    expect(HELP_ARTICLES.find((a) => a.id === 'product-edit')?.title).toBe('إضافة وتعديل منتج');
  });

  it('links between articles point at articles that exist', () => {
    const ids = new Set([...HELP_ARTICLES.map((a) => a.id), 'faq']);
    const bodies = [...HELP_ARTICLES.map((a) => a.body), ...HELP_FAQ.map((q) => q.answer)].join('\n');
    for (const m of bodies.matchAll(/\]\(\/help\/([^)#]+)\)/g)) expect(ids).toContain(m[1]);
  });

  it('shows every picture an article names, and each article the pictures of its screens', () => {
    const named = new Map<string, string[]>();
    for (const a of HELP_ARTICLES) named.set(a.id, [...a.body.matchAll(/!\[[^\]]*\]\(([^)\s]+)\)/g)].map((m) => m[1]));
    const missing = [...named].flatMap(([id, srcs]) => srcs.filter((src) => helpImageUrl(src) === src).map((src) => `${id}: ${src}`));
    expect(missing).toEqual([]);
    const pictures: Record<string, string[]> = {
      accounting: ['accounting-journal', 'accounting-accounts', 'accounting-statements', 'cost-centers', 'fixed-assets', 'tax'],
      audit: ['audit-log'], backup: ['settings-backup', 'settings-cloud'], catalog: ['catalog'], customers: ['customers'],
      dashboard: ['dashboard'], 'day-close': ['day-close'], devices: ['devices'], dunning: ['dunning'], expenses: ['expenses'],
      'first-run': ['setup-wizard'], hr: ['hr-employees', 'hr-employee', 'hr-attendance', 'hr-requests'],
      invoices: ['invoices', 'record-pager'], labels: ['labels'], 'move-data': ['move-columns'], 'new-pc': ['cloud-restore'],
      payroll: ['payroll-runs', 'payroll-run', 'payroll-slip', 'payroll-payments'], prices: ['prices-preview'],
      'product-edit': ['product-edit'], 'products-import': ['import-preview'], products: ['products'],
      purchases: ['purchases', 'purchase-order'], quotes: ['quotes', 'quote-edit'], reports: ['reports-sales'], returns: ['return'],
      sell: ['sell-cart'], settings: ['settings-printer-sheet'], 'sign-in': ['sign-in'], 'stock-count': ['stock-count'],
      stock: ['stock'], treasury: ['treasury'], users: ['users'], 'variant-stock': ['variant-stock'], vouchers: ['vouchers'],
    };
    expect(new Set(Object.values(pictures).flat()).size).toBe(49);
    for (const [id, names] of Object.entries(pictures)) {
      const srcs = (named.get(id) ?? []).map((src) => src.replace(/^(\.?\/)?images\//, '').replace(/\.png$/, ''));
      expect(srcs, id).toEqual(expect.arrayContaining(names));
    }
  });

  it('keeps equal orders in file-name order and puts an article without order last', () => {
    const lib = buildLibrary({ 'b.md': '---\norder: 5\n---', 'a.md': '---\norder: 5\n---', 'c.md': 'x', 'faq.md': '## س\nج' });
    expect(lib.articles.map((a) => a.id)).toEqual(['a', 'b', 'c']);
    expect(lib.faq).toHaveLength(1);
  });

  it('groups the articles, and the ungrouped ones go last in article order', () => {
    const groups = helpGroups();
    expect(groups.map((g) => g.title)).toEqual(['البداية', 'البيع', 'الأصناف والمخزون', 'العملاء والموردين', 'الإدارة', 'الأجهزة والنسخ', 'مواضيع تانية']);
    expect(groups[6].articles.map((a) => a.id)).toEqual(['quotes', 'move-data', 'vouchers', 'dunning', 'payroll']);
    expect(helpGroups([{ id: 'sell', title: 'البيع', summary: '', order: 1, body: '' }]).map((g) => g.title)).toEqual(['البيع']);
  });
});

describe('searchHelp', () => {
  const art = (id: string, title: string, body: string, summary = ''): HelpArticle => ({ id, title, summary, order: 1, body });
  const articles = [art('a', 'المرتجع', 'رجوع البضاعة'), art('b', 'البيع', 'والمرتجع كمان بالكاش'), art('c', 'التقارير', 'ولا حاجة')];

  it('finds words by their beginnings, also behind the article and particles of the text', () => {
    expect(searchHelp('مرتجع', articles, []).map((r) => [r.id, r.score])).toEqual([['a', 3], ['b', 1]]);
    expect(searchHelp('المرتجع', articles, []).map((r) => r.id)).toEqual(['a']);
    expect(searchHelp('كاش', articles, []).map((r) => r.id)).toEqual(['b']);
  });

  it('needs every word of the query and scores head 3 and body 1', () => {
    expect(searchHelp('بيع كاش', articles, [])).toMatchObject([{ id: 'b', score: 4 }]);
    expect(searchHelp('بيع تقارير', articles, [])).toEqual([]);
  });

  it('gives nothing for punctuation only, and cuts long snippets', () => {
    expect(searchHelp('؟!..', articles, [])).toEqual([]);
    const long = art('d', 'طويل', 'ا'.repeat(200));
    const [r] = searchHelp('طويل', [long], []);
    expect(r.snippet.length).toBe(141);
    expect(r.snippet.endsWith('…')).toBe(true);
  });

  it('searches the questions too, linking by their ids', () => {
    const [r] = searchHelp('تابلت', [], [{ id: 'q4', question: 'إزاي أربط تابلت؟', answer: 'من **الإعدادات**' }]);
    expect(r).toMatchObject({ kind: 'faq', id: 'q4', snippet: 'من الإعدادات', score: 3 });
  });

  it('finds real articles', () => {
    expect(searchHelp('باركود').length).toBeGreaterThan(2);
    expect(searchHelp('نسخة احتياطية')[0].score).toBeGreaterThan(1);
  });
});

describe('markdown', () => {
  it('reads plain text for search', () => {
    expect(plainText('## عنوان\n**زرار** [رابط](/help/x) ![صورة](images/a.png) `كود` | خلية |')).toBe('عنوان زرار رابط كود خلية');
  });

  it('splits blocks: headings, lists, quotes, code, tables, paragraphs', () => {
    const blocks = parseBlocks('## عنوان\nسطر\nوسطر\n\n- أ\n- ب\n1. واحد\n> ملحوظة\n```\n101 أحمر\n```\n| أ | ب |\n|---|---|\n| 1 | 2 |');
    expect(blocks.map((b) => b.kind)).toEqual(['heading', 'paragraph', 'list', 'list', 'quote', 'code', 'table']);
    expect(blocks[1]).toEqual({ kind: 'paragraph', text: 'سطر وسطر' });
    expect(blocks[3]).toMatchObject({ ordered: true, items: ['واحد'] });
    expect(blocks[6]).toEqual({ kind: 'table', head: ['أ', 'ب'], rows: [['1', '2']] });
  });

  it('maps picture sources to embedded screenshots and leaves others', () => {
    const table = { './content/images/sell-cart.png': '/assets/sell-cart-abc.png' };
    expect(helpImageUrl('images/sell-cart.png', table)).toBe('/assets/sell-cart-abc.png');
    expect(helpImageUrl('./images/sell-cart.png', table)).toBe('/assets/sell-cart-abc.png');
    expect(helpImageUrl('/images/sell-cart.png', table)).toBe('/assets/sell-cart-abc.png');
    expect(helpImageUrl('https://x/y.png', table)).toBe('https://x/y.png');
  });
});
