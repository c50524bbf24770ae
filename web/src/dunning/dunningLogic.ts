// Words and rules of the dunning screens that need no screen: level names and
// tones, where the send dialog starts, the levels form as typed texts.
import { t, type TextKey } from '../i18n';
import { formatPlainMoney, type Tone } from '../ui/format';

export interface DueRow {
  customer: { id: number; name: string; phone: string; balance: number };
  oldest_days: number;
  due: number | null;
  reached: number;
  last: { level: number; sent_at: string } | null;
}

export interface Letter {
  id: number;
  sent_at: string;
  customer_id: number;
  customer_name: string;
  level: number;
  balance: number;
  fee: number;
  channel: string;
  response: string;
  text: string;
}

export interface Level {
  days: number;
  fee: number;
  text: string;
}

export interface LevelText {
  days: string;
  fee: string;
  text: string;
}

const NAMES: TextKey[] = ['dunning.level.1', 'dunning.level.2', 'dunning.level.3'];
const TONES: Tone[] = ['neutral', 'warning', 'danger'];

export function levelName(n: number): string {
  return NAMES[n - 1] ? t(NAMES[n - 1]) : String(n);
}

export function levelTone(n: number): Tone {
  return TONES[n - 1] ?? 'neutral';
}

// The dialog starts at the level that is due, else at the one reached.
export function startLevel(row: Pick<DueRow, 'due' | 'reached'>): number {
  return row.due ?? Math.max(1, row.reached);
}

export function canSend(text: string, busy: boolean): boolean {
  return !busy && text.trim() !== '';
}

export function channelWord(channel: string): string {
  return channel === 'whatsapp' ? t('dunning.channel.whatsapp') : channel === 'print' ? t('dunning.channel.print') : channel;
}

export function levelTexts(levels: Level[]): LevelText[] {
  return levels.map((l) => ({ days: String(l.days), fee: l.fee === 0 ? '' : formatPlainMoney(l.fee), text: l.text }));
}

export function letterPath(id: number): string {
  return `/accounting/dunning/letters/${id}`;
}
