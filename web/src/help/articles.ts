// The program's own user guide: Markdown articles with a front-matter block,
// and one question list (the file "faq"), compiled into the script so help
// works without a network and in every paired browser.
import { t, type TextKey } from '../i18n';
import { searchKey } from '../ui/format';

export interface HelpArticle {
  id: string;
  title: string;
  summary: string;
  order: number;
  body: string;
}

export type Article = HelpArticle;

export interface FaqEntry {
  id: string;
  question: string;
  answer: string;
}

export function loadHelpArticle(text: string, fileId: string): HelpArticle {
  const src = text.replace(/^\ufeff/, '').replace(/\r\n/g, '\n');
  const keys = new Map<string, string>();
  let body = src;
  const fm = /^---\n([\s\S]*?)\n---(?:\n|$)/.exec(src);
  if (fm) {
    for (const line of fm[1].split('\n')) {
      const at = line.indexOf(':');
      if (at > 0) keys.set(line.slice(0, at).trim(), line.slice(at + 1).trim());
    }
    body = src.slice(fm[0].length);
  }
  const title = keys.get('title') || fileId;
  const order = /^\d+/.exec(keys.get('order') ?? '');
  body = body.trim();
  const first = /^# (.*)(?:\n|$)/.exec(body);
  if (first && first[1].trim() === title) body = body.slice(first[0].length).trim();
  return { id: keys.get('id') || fileId, title, summary: keys.get('summary') ?? '', order: order ? Number(order[0]) : 1000, body };
}

export function parseFaq(text: string): FaqEntry[] {
  const out: { question: string; lines: string[] }[] = [];
  for (const line of text.replace(/\r\n/g, '\n').split('\n')) {
    const h = /^##\s+(.*)$/.exec(line);
    if (h) out.push({ question: h[1].trim(), lines: [] });
    else if (out.length) out[out.length - 1].lines.push(line);
  }
  return out.map((q, i) => ({ id: `q${i + 1}`, question: q.question, answer: q.lines.join('\n').trim() }));
}

// Sorted by order; equal orders keep the order of their file names.
export function buildLibrary(files: Record<string, string>): { articles: HelpArticle[]; faq: FaqEntry[] } {
  const names = Object.keys(files).sort();
  const articles: HelpArticle[] = [];
  let faq: FaqEntry[] = [];
  for (const path of names) {
    const fileId = path.replace(/^.*\//, '').replace(/\.md$/, '');
    const a = loadHelpArticle(files[path], fileId);
    if (a.id === 'faq') faq = parseFaq(a.body);
    else articles.push(a);
  }
  articles.sort((a, b) => a.order - b.order);
  return { articles, faq };
}

const sources = import.meta.glob('./content/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const library = buildLibrary(sources);

export const HELP_ARTICLES: readonly HelpArticle[] = library.articles;
export const HELP_FAQ: readonly FaqEntry[] = library.faq;

export function findHelpArticle(id: string): HelpArticle | undefined {
  return HELP_ARTICLES.find((a) => a.id === id);
}

export const findArticle = findHelpArticle;

const images = import.meta.glob('./content/images/*.png', { query: '?url', import: 'default', eager: true }) as Record<string, string>;

// "images/x.png" (also "/images/…", "./images/…") names an embedded
// screenshot; any other source is left as written.
export function helpImageUrl(src: string, table: Record<string, string> = images): string {
  const rest = src.replace(/^(\.?\/)?images\//, '');
  const hit = Object.keys(table).find((k) => k.endsWith(`/images/${rest}`));
  return hit ? table[hit] : src;
}

// ---- search ----

export function plainText(markdown: string): string {
  return markdown
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[#>*_`|~-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

const PREFIXES = ['وال', 'بال', 'فال', 'كال', 'لل', 'ال'];

// A text's words, plus each word without its leading article or particle,
// so "المرتجع" and "والمرتجع" are found by "مرتجع".
export function textWords(text: string): string[] {
  const key = searchKey(text);
  if (key === '') return [];
  const out: string[] = [];
  for (const w of key.split(' ')) {
    out.push(w);
    const p = PREFIXES.find((x) => w.startsWith(x));
    if (p && w.length >= p.length + 2) out.push(w.slice(p.length));
  }
  return out;
}

function score(query: string[], head: string[], body: string[]): number {
  let total = 0;
  for (const q of query) {
    const inHead = head.some((w) => w.startsWith(q));
    const inBody = body.some((w) => w.startsWith(q));
    if (!inHead && !inBody) return 0;
    total += (inHead ? 3 : 0) + (inBody ? 1 : 0);
  }
  return total;
}

export interface HelpResult {
  kind: 'article' | 'faq';
  id: string;
  title: string;
  snippet: string;
  score: number;
}

function snippet(text: string): string {
  return text.length > 140 ? text.slice(0, 140).trimEnd() + '…' : text;
}

const collator = new Intl.Collator('ar');

export function searchHelp(query: string, articles: readonly HelpArticle[] = HELP_ARTICLES, questions: readonly FaqEntry[] = HELP_FAQ): HelpResult[] {
  const key = searchKey(query);
  if (key === '') return [];
  const words = key.split(' ');
  const results: HelpResult[] = [];
  for (const a of articles) {
    const body = plainText(a.body);
    const s = score(words, textWords(`${a.title} ${a.summary}`), textWords(body));
    if (s > 0) results.push({ kind: 'article', id: a.id, title: a.title, snippet: snippet(a.summary || body), score: s });
  }
  for (const q of questions) {
    const answer = plainText(q.answer);
    const s = score(words, textWords(q.question), textWords(answer));
    if (s > 0) results.push({ kind: 'faq', id: q.id, title: q.question, snippet: snippet(answer), score: s });
  }
  return results.sort((a, b) => b.score - a.score || collator.compare(a.title, b.title));
}

export const HELP_GROUPS: { title: TextKey; ids: string[] }[] = [
  { title: 'help.group.start', ids: ['first-run', 'dashboard', 'sign-in', 'help'] },
  { title: 'help.group.sales', ids: ['sell', 'invoices', 'returns', 'day-close'] },
  { title: 'help.group.stock', ids: ['products', 'product-edit', 'catalog', 'prices', 'labels', 'products-import', 'stock', 'variant-stock', 'stock-count'] },
  { title: 'help.group.parties', ids: ['customers', 'purchases'] },
  { title: 'help.group.admin', ids: ['treasury', 'expenses', 'users', 'audit', 'reports', 'settings', 'accounting', 'hr'] },
  { title: 'help.group.devices', ids: ['devices', 'network-private', 'backup', 'new-pc', 'empty-app'] },
];

// The groups in their order with the articles that exist; every article in
// no group goes, in article order, into a last group.
export function helpGroups(articles: readonly HelpArticle[] = HELP_ARTICLES): { title: string; articles: HelpArticle[] }[] {
  const byId = new Map(articles.map((a) => [a.id, a]));
  const grouped = new Set(HELP_GROUPS.flatMap((g) => g.ids));
  const out = HELP_GROUPS.map((g) => ({ title: t(g.title), articles: g.ids.map((id) => byId.get(id)).filter((a): a is HelpArticle => !!a) })).filter(
    (g) => g.articles.length > 0,
  );
  const rest = articles.filter((a) => !grouped.has(a.id));
  if (rest.length) out.push({ title: t('help.otherTopics'), articles: rest });
  return out;
}
