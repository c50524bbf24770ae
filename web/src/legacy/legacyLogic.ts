// Rules of the import from another program: what each file's choices send,
// the meaning of a balance's sign, the unusual-balance words, when a step
// may go on, and which background dry-run answers still count.
import { t, type TextKey } from '../i18n';
import type { ReactNode } from 'react';
import { formatDate, formatMoney, formatMoneyWithCurrency } from '../ui/format';
import { tx } from '../ui/isolate';

export type Kind = 'items' | 'customers' | 'suppliers' | 'own_export';
export type PeopleKind = 'customers' | 'suppliers';
export type Meaning = 'owes_us' | 'we_owe';
export type Part = 'quantities' | 'cost' | 'sale_price' | 'balances' | 'price_tier';
export type IncludeGroup = 'matched' | 'pseudo' | 'under_one';

export interface Analysis {
  file_name: string;
  kind: Kind | null;
  confidence: 'sure' | 'check' | 'unknown';
  header_row: number | null;
  columns: { index: number; header: string; field: string | null }[];
  preview: string[][];
  dropped: { reason: string }[];
  totals: { rows: number; total: number; positive: number; negative: number };
  file_total: number | null;
  as_of: string | null;
  notes: { code: string; text: string }[];
  sign_example: { name: string; balance: number; positive_means: Meaning } | null;
}

export interface Sides {
  owes_us: number;
  we_owe: number;
  owes_us_people: number;
  we_owe_people: number;
}

// Rows of data past the sheet's 20,000 under its header, which nothing
// moves: how many, and the first one's position (from 0).
export interface RowsCut {
  rows: number;
  from_row: number;
}

export interface DryRun {
  kind: Kind;
  file_name: string;
  counts: { rows_read: number; new: number; matched: number; skipped: number; units: number; value: number; owes_us: number; we_owe: number };
  parts: { part: Part; moved: boolean }[];
  positive_means: Meaning | null;
  unusual: boolean;
  lopsided: boolean;
  sides: Sides | null;
  already_imported: { created_at: string } | null;
  groups: { code: string; rows: { rows: number[]; name: string; detail: string }[] }[];
  problems: { row: number; name: string; message: string }[];
  rows_cut?: RowsCut | null;
}

export interface CommitResult {
  counts: { new: number };
  positive_means: Meaning | null;
  backup: string | null;
  rows_cut?: RowsCut | null;
  // Rows the move left out (a code another item took since the preview).
  problems?: { row: number; name: string; message: string }[];
}

export interface Choices {
  kind?: Kind;
  header_row?: number;
  columns?: [number, string | null][];
  split_code?: boolean;
  leave_out: Part[];
  positive_means?: Meaning;
  confirm_unusual: boolean;
  include: Record<IncludeGroup, boolean>;
}

export interface FileEntry {
  id: string;
  name: string;
  analysis: Analysis;
  choices: Choices;
  dry?: DryRun;
  error?: string;
  result?: CommitResult;
}

export function emptyChoices(): Choices {
  return { leave_out: [], confirm_unusual: false, include: { matched: false, pseudo: false, under_one: false } };
}

export const FIELDS: Record<'items' | PeopleKind, string[]> = {
  items: ['name', 'code', 'barcode', 'shade', 'size', 'quantity', 'cost', 'sale_price', 'wholesale_price', 'half_wholesale_price', 'total', 'warehouse', 'expiry', 'category', 'brand', 'min_stock'],
  customers: ['name', 'phone', 'balance', 'debit', 'credit', 'address', 'price_tier', 'credit_limit'],
  suppliers: ['name', 'phone', 'balance', 'debit', 'credit', 'address'],
};

export const PARTS: Part[] = ['quantities', 'cost', 'sale_price', 'balances', 'price_tier'];

export function isPeople(kind: Kind | null | undefined): kind is PeopleKind {
  return kind === 'customers' || kind === 'suppliers';
}

export function fileKind(f: FileEntry): Kind | null {
  return f.choices.kind ?? f.analysis.kind;
}

export function movesBalances(f: FileEntry): boolean {
  return isPeople(fileKind(f)) && !f.choices.leave_out.includes('balances');
}

export function flip(m: Meaning): Meaning {
  return m === 'owes_us' ? 'we_owe' : 'owes_us';
}

// What a positive balance of the file means: the user's answer, else the
// example row's suggestion, else that the person owes the shop.
export function effectiveMeaning(f: FileEntry): Meaning {
  return f.choices.positive_means ?? f.analysis.sign_example?.positive_means ?? 'owes_us';
}

// The question is asked about one row: for a negative example the option
// shown is the opposite of the meaning of a positive balance, both ways.
export function optionForRow(meaning: Meaning, balance: number): Meaning {
  return balance < 0 ? flip(meaning) : meaning;
}
export const meaningFromOption = optionForRow;

// The leave-out list in a fixed order, and the key a background dry run is
// started under: an answer counts only while the key is still the file's.
export function sortedLeaveOut(parts: Part[]): Part[] {
  return [...new Set(parts)].sort();
}
export function dryKey(f: FileEntry): string {
  return `${effectiveMeaning(f)}|${sortedLeaveOut(f.choices.leave_out).join(',')}`;
}
export function acceptsLate(current: FileEntry | undefined, startedKey: string): boolean {
  return !!current && dryKey(current) === startedKey;
}

// The choices as sent: the people files add the balances date and the
// meaning in force.
export function sentChoices(f: FileEntry, asOf: string): Record<string, unknown> {
  const c = f.choices;
  const out: Record<string, unknown> = {
    leave_out: sortedLeaveOut(c.leave_out),
    confirm_unusual: c.confirm_unusual,
    include: c.include,
  };
  if (c.kind !== undefined) out.kind = c.kind;
  if (c.header_row !== undefined) out.header_row = c.header_row;
  if (c.columns !== undefined) out.columns = c.columns;
  if (c.split_code !== undefined) out.split_code = c.split_code;
  if (isPeople(fileKind(f))) {
    out.as_of = asOf;
    out.positive_means = effectiveMeaning(f);
  }
  return out;
}

// What an analysis request sends: only what shapes the reading.
export function analysisRequest(c: Choices): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (c.kind !== undefined) out.kind = c.kind;
  if (c.header_row !== undefined) out.header_row = c.header_row;
  if (c.columns !== undefined) out.columns = c.columns;
  if (c.split_code !== undefined) out.split_code = c.split_code;
  return out;
}

// Every column's meaning, with one replaced (null for "not used").
export function columnsWith(a: Analysis, index: number, field: string | null): [number, string | null][] {
  return a.columns.map((c) => [c.index, c.index === index ? field : c.field]);
}

export function waitsForConfirm(f: FileEntry): boolean {
  return isPeople(fileKind(f)) && !!f.dry?.unusual && !f.choices.confirm_unusual;
}

export function canLeaveUpload(files: FileEntry[], busy: boolean): boolean {
  return !busy && files.length > 0;
}

export function canLeaveReading(files: FileEntry[]): boolean {
  return files.length > 0 && files.every((f) => fileKind(f) !== null && fileKind(f) !== 'own_export');
}

export function canLeaveColumns(files: FileEntry[], confirmed: Record<string, boolean>, busy: boolean): boolean {
  if (busy) return false;
  return files.every((f) => (!movesBalances(f) || confirmed[f.id]) && !waitsForConfirm(f));
}

export function canLeavePreview(files: FileEntry[], busy: boolean): boolean {
  return !busy && files.every((f) => !!f.dry && !waitsForConfirm(f));
}

// True once every part of the latest dry run is moved exactly when it is
// not left out.
export function dryAgrees(f: FileEntry): boolean {
  if (!f.dry) return false;
  const out = new Set(f.choices.leave_out);
  return f.dry.parts.every((p) => p.moved === !out.has(p.part));
}

// Items first, then customers, then suppliers (the order of the preview and the move).
export function byKind<T extends FileEntry>(files: T[]): T[] {
  const rank = (f: FileEntry) => ({ items: 0, customers: 1, suppliers: 2 })[fileKind(f) as string] ?? 3;
  return [...files].sort((a, b) => rank(a) - rank(b));
}

export function totalCheck(fileTotal: number | null, readTotal: number): { tone: 'success' | 'warning'; text: string } | null {
  if (fileTotal === null) return null;
  const d = Math.abs(fileTotal - readTotal);
  const tone = d <= 100 ? 'success' : 'warning';
  if (d === 0) return { tone, text: t('legacy.total.same') };
  return { tone, text: `${t('legacy.total.differs')} ${formatMoneyWithCurrency(d)} ${t('legacy.total.rounding')}` };
}

export function droppedText(dropped: { reason: string }[]): string {
  const count = (r: string) => dropped.filter((d) => d.reason === r).length;
  const parts = [
    [count('total'), 'legacy.dropped.total'],
    [count('footer'), 'legacy.dropped.footer'],
    [count('repeated_header'), 'legacy.dropped.header'],
  ] as const;
  const shown = parts.filter(([n]) => n > 0).map(([n, key]) => t(key, { n }));
  return shown.length ? shown.join('، ') : t('legacy.dropped.none');
}

// The balances date until the user types one: the report date of the first
// items file that has one, else of the first people file.
export function balancesDate(files: FileEntry[], typed: string | null): string {
  if (typed !== null) return typed;
  const items = files.find((f) => fileKind(f) === 'items' && f.analysis.as_of);
  const people = files.find((f) => isPeople(fileKind(f)) && f.analysis.as_of);
  const date = (items ?? people)?.analysis.as_of;
  return date ? formatDate(date) : '';
}

// What the balances date's hint says of the date put there: the stock
// report's, a people file's own, or none found.
export function balancesDateHint(files: FileEntry[]): TextKey {
  if (files.some((f) => fileKind(f) === 'items' && f.analysis.as_of)) return 'legacy.asOf.hint';
  if (files.some((f) => isPeople(fileKind(f)) && f.analysis.as_of)) return 'legacy.asOf.hintPeople';
  return 'legacy.asOf.hintNone';
}

// The notes of a file's reading worth showing: once the kind is chosen, the
// note that it could not be told is past.
export function readingNotes(f: FileEntry): { code: string; text: string }[] {
  return f.analysis.notes.filter((n) => !(n.code === 'no_kind' && fileKind(f) !== null));
}

// A row of the preview, by its number and, when it has one, its name.
export function rowLine(row: number, name: string): ReactNode {
  return name.trim() === '' ? tx('legacy.preview.rowNoName', { n: row + 1 }) : tx('legacy.preview.row', { n: row + 1, name });
}

export function problemLine(p: { row: number; name: string; message: string }): ReactNode {
  return p.name.trim() === '' ? tx('legacy.preview.problemNoName', { n: p.row + 1, message: p.message }) : tx('legacy.preview.problem', { n: p.row + 1, name: p.name, message: p.message });
}


// "ولا مورد", "مورد واحد", "موردين اتنين", then the number with its noun.
export function peopleWords(kind: PeopleKind, n: number): string {
  if (n <= 2) return t(`legacy.people.${kind}.${n as 0 | 1 | 2}`);
  return `${n} ${t(n <= 10 ? `legacy.people.${kind}.few` : `legacy.people.${kind}.many`)}`;
}

export function unusualBlock(kind: PeopleKind, sides: Sides, unusual: boolean, lopsided: boolean): { tone: 'plain' | 'warning'; text: string } | null {
  const m = (p: number) => formatMoney(p);
  if (unusual) {
    const parts =
      kind === 'customers'
        ? ['بالاختيار ده المحل هيبقى عليه', m(sides.we_owe), 'لـ', peopleWords(kind, sides.we_owe_people) + '، وله', m(sides.owes_us), 'عند', peopleWords(kind, sides.owes_us_people) + t('legacy.unusual.customersEnd')]
        : ['بالاختيار ده المحل هيبقى له', m(sides.owes_us), 'عند', peopleWords(kind, sides.owes_us_people) + '، وعليه', m(sides.we_owe), 'لـ', peopleWords(kind, sides.we_owe_people) + t('legacy.unusual.suppliersEnd')];
    return { tone: 'warning', text: parts.join(' ') };
  }
  if (lopsided) {
    const parts =
      kind === 'customers'
        ? ['خد بالك: المحل عليه', m(sides.we_owe), 'لـ', peopleWords(kind, sides.we_owe_people) + t('legacy.lopsided.end')]
        : ['خد بالك: المحل له', m(sides.owes_us), 'عند', peopleWords(kind, sides.owes_us_people) + t('legacy.lopsided.end')];
    return { tone: 'plain', text: parts.join(' ') };
  }
  return null;
}

export function confirmLabel(kind: PeopleKind, sides: Sides): string {
  const tie = sides.owes_us_people === sides.we_owe_people;
  return t(`legacy.confirm.${kind}.${tie ? 'tie' : 'most'}`);
}

export function doneText(m: number): string {
  if (m === 0) return t('legacy.done.0');
  if (m === 1) return t('legacy.done.1');
  if (m === 2) return t('legacy.done.2');
  return t(m <= 10 ? 'legacy.done.few' : 'legacy.done.many', { m });
}

export function kindLabel(kind: Kind | null): string {
  return kind ? t(`legacy.kind.${kind}`) : t('legacy.kind.none');
}

const ALL_FIELDS = new Set([...FIELDS.items, ...FIELDS.customers, ...FIELDS.suppliers]);
export function fieldLabel(field: string | null): string {
  return field && ALL_FIELDS.has(field) ? t(`legacy.field.${field}` as TextKey) : t('legacy.field.unused');
}
