// What the page decides when it loads: where the API is, which credential it
// holds and which top-level screen shows. Kept free of the DOM so the rules
// can be checked as a table.
import type { Connection } from './client';

export interface BootRecord {
  apiBase?: string;
  token?: string;
  mode?: string;
}

export interface BootEnv {
  boot: BootRecord | undefined;
  protocol: string; // location.protocol
  origin: string; // location.origin
  hostname: string; // location.hostname
  hash: string; // location.hash
  storedDeviceToken: string | null;
  // The main device's token this tab took from its address.
  tabMainToken: string | null;
  // Recovery mode's token this tab took from its address.
  tabRecoveryToken?: string | null;
}

export type TopScreen =
  | { screen: 'pair'; code: string; revoked: boolean }
  | { screen: 'recovery'; connection: Connection }
  | { screen: 'app'; connection: Connection }
  | { screen: 'none' };

export function readConnection(env: BootEnv): Connection | null {
  const b = env.boot;
  if (b && typeof b.apiBase === 'string' && b.apiBase && typeof b.token === 'string' && b.token) {
    return { apiBase: b.apiBase, token: b.token, kind: 'desktop', mode: b.mode };
  }
  if (isLanBrowser(env) && isLoopback(env.hostname) && env.tabRecoveryToken) {
    return { apiBase: env.origin, token: env.tabRecoveryToken, kind: 'desktop', mode: 'recovery' };
  }
  if (isLanBrowser(env) && isLoopback(env.hostname) && env.tabMainToken) {
    return { apiBase: env.origin, token: env.tabMainToken, kind: 'desktop' };
  }
  if (isLanBrowser(env) && env.storedDeviceToken) {
    return { apiBase: env.origin, token: env.storedDeviceToken, kind: 'device' };
  }
  return null;
}

function isLanBrowser(env: BootEnv): boolean {
  return !env.boot && env.protocol === 'http:';
}

// location.hostname of a page on this machine (IPv6 comes bracketed).
export function isLoopback(hostname: string): boolean {
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '::1' || hostname === '[::1]';
}

// The address the headless program prints ("#main=<token>"): the token is
// taken only by a plain http page on a loopback name; the fragment leaves
// the address bar in every case, so the token is not left in the history.
export function mainTokenInAddress(hash: string, protocol: string, hostname: string): { strip: boolean; token: string | null } {
  return tokenInAddress('#main=', hash, protocol, hostname);
}

// Headless recovery mode's address ("#recovery=<token>"), by the same rules.
export function recoveryTokenInAddress(hash: string, protocol: string, hostname: string): { strip: boolean; token: string | null } {
  return tokenInAddress('#recovery=', hash, protocol, hostname);
}

function tokenInAddress(prefix: string, hash: string, protocol: string, hostname: string): { strip: boolean; token: string | null } {
  if (!hash.startsWith(prefix)) return { strip: false, token: null };
  const m = /^([A-Za-z0-9_-]{16,256})$/.exec(hash.slice(prefix.length));
  const token = m ? m[1] : null;
  return { strip: true, token: protocol === 'http:' && isLoopback(hostname) ? token : null };
}

// The six digits of a pairing link ("#/pair/123456"), else the empty text.
export function pairingCode(hash: string): string {
  const m = /^#\/pair\/(\d{6})(?!\d)/.exec(hash);
  return m ? m[1] : '';
}

export function chooseScreen(env: BootEnv): TopScreen {
  const conn = readConnection(env);
  const lan = isLanBrowser(env);
  if (lan && (!conn || (env.hash.startsWith('#/pair') && /\d{6}/.test(env.hash)))) {
    return { screen: 'pair', code: pairingCode(env.hash), revoked: env.hash.startsWith('#/pair?revoked') };
  }
  if (conn && conn.mode === 'recovery') return { screen: 'recovery', connection: conn };
  if (conn) return { screen: 'app', connection: conn };
  return { screen: 'none' };
}

export function density(kind: Connection['kind'] | undefined, coarsePointer: boolean): 'touch' | 'desktop' {
  return kind === 'device' || coarsePointer ? 'touch' : 'desktop';
}
