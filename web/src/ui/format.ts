// Formatting and parsing shared by every screen. Money is always an integer
// count of piasters; dates from the server are YYYY-MM-DD texts and times are
// RFC 3339 texts, shown in Cairo time with Latin digits whatever the machine's
// own zone is.
import { t } from '../i18n';

export const CAIRO = 'Africa/Cairo';

const ARABIC_INDIC_ZERO = 0x0660;
const PERSIAN_ZERO = 0x06f0;

// Arabic-Indic and Persian digits become ASCII, the Arabic decimal and
// thousands signs become "." and ",".
export function normaliseDigits(text: string): string {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c >= ARABIC_INDIC_ZERO && c <= ARABIC_INDIC_ZERO + 9) out += String(c - ARABIC_INDIC_ZERO);
    else if (c >= PERSIAN_ZERO && c <= PERSIAN_ZERO + 9) out += String(c - PERSIAN_ZERO);
    else if (ch === '\u066b') out += '.';
    else if (ch === '\u066c') out += ',';
    else out += ch;
  }
  return out;
}

// A cashier PIN as typed: digits only (any script), at most 8.
export function pinText(text: string): string {
  return normaliseDigits(text).replace(/[^0-9]/g, '').slice(0, 8);
}

// Typed money: up to nine integer digits and two decimals; a comma only
// between groups of three digits ("1,500", never "1,5"), as the server reads it.
// Screens use it for previews only; the server reads the typed text again.
export function parseMoney(text: string): number | null {
  const typed = normaliseDigits(text.trim());
  if (typed.includes(',') && !/^[0-9]{1,3}(?:,[0-9]{3})+(?:\.[0-9]*)?$/.test(typed)) return null;
  const s = typed.replace(/,/g, '');
  const m = /^([0-9]{1,9})(?:\.([0-9]{0,2}))?$/.exec(s);
  if (!m) return null;
  const decimals = (m[2] ?? '').padEnd(2, '0');
  return Number(m[1]) * 100 + Number(decimals);
}

function requireInteger(p: number): void {
  if (!Number.isSafeInteger(p)) throw new Error(`money must be whole piasters, got ${p}`);
}

function splitMoney(p: number): { sign: string; pounds: string; piasters: string } {
  requireInteger(p);
  const abs = Math.abs(p);
  return {
    sign: p < 0 ? '-' : '',
    pounds: String(Math.floor(abs / 100)),
    piasters: String(abs % 100).padStart(2, '0'),
  };
}

export function formatMoney(p: number): string {
  const { sign, pounds, piasters } = splitMoney(p);
  return `${sign}${pounds.replace(/\B(?=(\d{3})+(?!\d))/g, ',')}.${piasters}`;
}

export { formatCount } from './count';

// The amount and its currency joined by a no-break space: a line never ends
// between them, in plain text as in the Money piece.
export function formatMoneyWithCurrency(p: number): string {
  return `${formatMoney(p)}\u00a0${t('common.currency')}`;
}

export function formatPlainMoney(p: number): string {
  const { sign, pounds, piasters } = splitMoney(p);
  return `${sign}${pounds}.${piasters}`;
}

// Basis points as a percent with two decimals: 1250 -> "12.50%".
export function formatBps(bps: number): string {
  requireInteger(bps);
  const abs = Math.abs(bps);
  return `${bps < 0 ? '-' : ''}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}%`;
}

const ARABIC_MARKS = /[\u0610-\u061a\u064b-\u065f\u0670\u06d6-\u06ed\u0640]/gu;

// The comparable form of a text for searching: spelling variants of the same
// Arabic letters fold together, marks vanish, digits become ASCII.
export function searchKey(text: string): string {
  let s = text.normalize('NFKC').replace(ARABIC_MARKS, '');
  s = s
    .replace(/[أإآٱ]/g, 'ا')
    .replace(/ى/g, 'ي')
    .replace(/ة/g, 'ه')
    .replace(/ؤ/g, 'و')
    .replace(/ئ/g, 'ي');
  s = normaliseDigits(s).toLowerCase();
  return s.replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}

export function searchWords(text: string): string[] {
  const key = searchKey(text);
  return key === '' ? [] : key.split(' ');
}

// ---- dates and times ----

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;
const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?([Zz]|[+-]\d{2}:\d{2})$/;

const cairoDay = new Intl.DateTimeFormat('en-CA', {
  timeZone: CAIRO,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
});

const cairoDateTime = new Intl.DateTimeFormat('ar-EG-u-nu-latn', {
  timeZone: CAIRO,
  day: 'numeric',
  month: 'long',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});

function parseTime(text: string): Date | null {
  if (!RFC3339.test(text)) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

// The Cairo calendar date of an instant, as YYYY-MM-DD.
export function cairoDate(d: Date): string {
  const parts = cairoDay.formatToParts(d);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${get('year')}-${get('month')}-${get('day')}`;
}

export function formatDateTime(time: string | null | undefined): string {
  const d = time ? parseTime(time) : null;
  return d ? cairoDateTime.format(d) : '—';
}

const cairoClock = new Intl.DateTimeFormat('ar-EG-u-nu-latn', { timeZone: CAIRO, hour: 'numeric', minute: '2-digit' });

// The short form of a time for a list cell: "16/12/2026 11:47 م".
export function formatShortDateTime(time: string | null | undefined): string {
  const d = time ? parseTime(time) : null;
  return d ? `${formatDate(time)} ${cairoClock.format(d)}` : '—';
}

export interface TextRun {
  text: string;
  figures: boolean;
}

const FIGURES = /[0-9]+(?:[:/.,-][0-9]+)*/g;

// A text cut into its runs of figures and the words between them. A worded
// date isolates only its figures left to right: the Arabic words around them
// keep the line's own direction, so the day still comes first.
export function figureRuns(text: string): TextRun[] {
  const runs: TextRun[] = [];
  let at = 0;
  for (const m of text.matchAll(FIGURES)) {
    if (m.index > at) runs.push({ text: text.slice(at, m.index), figures: false });
    runs.push({ text: m[0], figures: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) runs.push({ text: text.slice(at), figures: false });
  return runs;
}

export interface DirRun {
  text: string;
  ltr: boolean;
}

const LATIN_LETTER = /[A-Za-z]/;
// A path as a server writes it: from the root, the home, a drive or a share.
const PATH_START = /^(?:\/|~\/|\.\.?\/|[A-Za-z]:[\\/]|\\\\)/;
// Whether a value is a path: a folder's path may hold Arabic names too, and
// still reads left to right whole.
export function isPath(text: string): boolean {
  return PATH_START.test(text);
}

// Marks that open or close a run from outside it, and the sentence's own
// stops after it.
const LEAD = /^[("'«“[{]+/;
const TRAIL = /[)"'»”\]}.,;:!?،؛]+$/;
// Figures and signs inside a run go with it (a "3.0" between two words of a
// device's name); the separators of a line of parts never do.
const NEUTRAL = /^[\p{N}\p{P}\p{S}]+$/u;
const SEPARATOR = /[·•،؛|—–]/;

// A text cut into its left-to-right runs (a path, a file's name, a code, a
// word of a Latin language) and the text around them, so each run can be
// isolated in a right-to-left line: its slashes and dots then stay where they
// are written. A run starts at a word with a Latin letter or at a path, and
// takes in the words after it that have one too, with the figures between.
export function ltrRuns(text: string): DirRun[] {
  const runs: DirRun[] = [];
  const plain = (piece: string) => {
    if (piece === '') return;
    const last = runs[runs.length - 1];
    if (last && !last.ltr) last.text += piece;
    else runs.push({ text: piece, ltr: false });
  };
  // Whether the last run is open, and the spaces and figures read after it
  // that join it only if another of its words follows.
  let open = false;
  let pending = '';
  const close = () => {
    open = false;
    plain(pending);
    pending = '';
  };
  for (const piece of text.split(/(\s+)/)) {
    if (piece === '') continue;
    const lead = LEAD.exec(piece)?.[0] ?? '';
    const rest = piece.slice(lead.length);
    const trail = TRAIL.exec(rest)?.[0] ?? '';
    const core = rest.slice(0, rest.length - trail.length);
    if (core !== '' && (PATH_START.test(core) || LATIN_LETTER.test(core))) {
      if (open && lead === '') {
        runs[runs.length - 1].text += pending + core;
        pending = '';
      } else {
        close();
        plain(lead);
        runs.push({ text: core, ltr: true });
        open = true;
      }
      if (trail !== '') {
        close();
        plain(trail);
      }
    } else if (open && (/^\s+$/.test(piece) || (NEUTRAL.test(piece) && !SEPARATOR.test(piece)))) {
      pending += piece;
    } else {
      close();
      plain(piece);
    }
  }
  close();
  return runs;
}

// A plain date is shown by its text; a full time is first moved to Cairo, so
// an instant just after midnight Cairo time never shows the day before.
export function formatDate(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return '—';
  const time = parseTime(text);
  const day = time ? cairoDate(time) : text;
  const m = (time ? DATE_ONLY : DATE_PREFIX).exec(day);
  if (!m) return text;
  return `${m[3]}/${m[2]}/${m[1]}`;
}

const WALL_TIME = /^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/;
const wallClock = new Intl.DateTimeFormat('ar-EG-u-nu-latn', { timeZone: 'UTC', hour: 'numeric', minute: '2-digit' });

// A day or a moment that a server's sentence names as text, in the lists'
// form: a plain date, a Cairo wall time ("2026-12-29 03:06:26") or an
// RFC 3339 time; any other text as it is.
export function formatDayText(text: string): string {
  if (DATE_ONLY.test(text)) return formatDate(text);
  if (parseTime(text)) return formatShortDateTime(text);
  const m = WALL_TIME.exec(text);
  if (!m) return text;
  const [y, mo, d] = m[1].split('-').map(Number);
  return `${formatDate(m[1])} ${wallClock.format(Date.UTC(y, mo - 1, d, Number(m[2]), Number(m[3])))}`;
}

export function todayCairo(now: Date = new Date()): string {
  return cairoDate(now);
}

function toUtc(date: string): Date {
  const m = DATE_ONLY.exec(date);
  if (!m) throw new Error(`not a date: ${date}`);
  return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
}

function fromUtc(d: Date): string {
  return d.toISOString().slice(0, 10);
}

export function addDays(date: string, days: number): string {
  const d = toUtc(date);
  d.setUTCDate(d.getUTCDate() + days);
  return fromUtc(d);
}

export type DatePreset = 'today' | 'yesterday' | 'week' | 'month' | 'last_month' | 'last_30';

export function datePreset(preset: DatePreset, today: string): { from: string; to: string } {
  const d = toUtc(today);
  switch (preset) {
    case 'today':
      return { from: today, to: today };
    case 'yesterday': {
      const y = addDays(today, -1);
      return { from: y, to: y };
    }
    case 'week': {
      // The shop's week starts on Saturday (getUTCDay 6).
      const back = (d.getUTCDay() + 1) % 7;
      return { from: addDays(today, -back), to: today };
    }
    case 'month':
      return { from: `${today.slice(0, 8)}01`, to: today };
    case 'last_month': {
      const firstThis = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1));
      const lastPrev = new Date(firstThis.getTime() - 86400000);
      const firstPrev = new Date(Date.UTC(lastPrev.getUTCFullYear(), lastPrev.getUTCMonth(), 1));
      return { from: fromUtc(firstPrev), to: fromUtc(lastPrev) };
    }
    case 'last_30':
      return { from: addDays(today, -29), to: today };
  }
}

export function expiryWords(days: number): string {
  if (days === -1) return t('expiry.yesterday');
  if (days < -1) return t('expiry.ago', { n: -days });
  if (days === 0) return t('expiry.today');
  if (days === 1) return t('expiry.oneDay');
  return t('expiry.left', { n: days });
}

export type Tone = 'neutral' | 'success' | 'warning' | 'danger' | 'brand';

export function stockTone(onHand: number, minimum: number | null | undefined): Tone {
  if (onHand <= 0) return 'danger';
  if (minimum !== null && minimum !== undefined && minimum > 0 && onHand < minimum) return 'warning';
  return 'neutral';
}

export function expiryTone(days: number, window = 30): Tone {
  if (days < 0) return 'danger';
  if (days <= window) return 'warning';
  return 'neutral';
}

export function variantLabel(v: { product_name?: string | null; shade?: string | null; size?: string | null }): string {
  return [v.product_name, v.shade, v.size]
    .map((s) => (s ?? '').trim())
    .filter((s) => s !== '')
    .join(' — ');
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  return `${(n / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}

// Hour of the day in Cairo (0-23), for the sign-in greeting.
export function cairoHour(now: Date): number {
  const h = new Intl.DateTimeFormat('en-GB', { timeZone: CAIRO, hour: '2-digit', hourCycle: 'h23' }).format(now);
  return Number(h);
}

export function formatClock(now: Date): { time: string; date: string } {
  const time = new Intl.DateTimeFormat('en-GB', {
    timeZone: CAIRO,
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).format(now);
  const date = new Intl.DateTimeFormat('ar-EG-u-nu-latn', {
    timeZone: CAIRO,
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
  }).format(now);
  return { time, date };
}

export function greeting(now: Date): string {
  const h = cairoHour(now);
  if (h >= 5 && h <= 11) return t('clock.morning');
  if (h >= 12 && h <= 16) return t('clock.day');
  return t('clock.evening');
}

// Basis points as a typed percent: whole when a multiple of 100, else two
// decimals with one trailing zero removed (1400 -> "14", 1250 -> "12.5").
export function formatRate(bps: number): string {
  if (bps % 100 === 0) return String(bps / 100);
  const text = (bps / 100).toFixed(2);
  return text.endsWith('0') ? text.slice(0, -1) : text;
}
