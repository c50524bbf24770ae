// Paired devices: status, the printer cell, the pairing code's display and
// the QR picture. The QR is shown as an image, never inserted as markup.
import { t } from '../i18n';
import type { Tone } from '../ui/format';

export interface DevicePrinter {
  kind: 'none' | 'system' | 'network';
  name: string;
  address: string;
  paper_mm: number;
  auto_print: boolean;
  open_drawer: boolean;
}

export interface Device {
  id: number;
  name: string;
  user_id: number | null;
  user_name: string | null;
  paired_at: string | null;
  revoked_at: string | null;
  last_seen_at: string | null;
  last_ip: string | null;
  printer: DevicePrinter;
  // Its latest code was stopped by wrong guesses.
  code_stopped: boolean;
}

export interface Pairing {
  code: string;
  expires_at: string;
  url?: string | null;
  qr_svg?: string | null;
}

export type DeviceStatus = 'paired' | 'waiting' | 'revoked';

export function deviceStatus(d: Pick<Device, 'paired_at' | 'revoked_at'>): DeviceStatus {
  if (d.revoked_at) return 'revoked';
  return d.paired_at ? 'paired' : 'waiting';
}

// The code shown was stopped: only a list read after it was issued can say so
// (an older one still describes the code before it).
export function codeStopped(list: Pick<Device, 'id' | 'code_stopped'>[] | undefined, id: number, readAt: number, issuedAt: number): boolean {
  if (!list || readAt <= issuedAt) return false;
  return list.some((d) => d.id === id && d.code_stopped);
}

export const STATUS_TONE: Record<DeviceStatus, Tone> = { paired: 'success', waiting: 'warning', revoked: 'neutral' };

export function printerCell(p: DevicePrinter): string {
  if (p.kind === 'system') return p.name;
  if (p.kind === 'network') return p.address;
  return t('devices.noPrinter');
}

// "123456" shows as "123 456".
export function codeText(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

// What a user types in a browser before the code: the link without its
// trailing pairing route and code.
export function baseAddress(url: string): string {
  const at = url.indexOf('/#/pair');
  return at >= 0 ? url.slice(0, at) : url;
}

export function qrImageSource(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function withPaperMm(p: DevicePrinter, value: string): DevicePrinter {
  return { ...p, paper_mm: value === '58' ? 58 : 80 };
}
