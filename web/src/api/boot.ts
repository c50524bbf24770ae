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
  hash: string; // location.hash
  storedDeviceToken: string | null;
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
  if (isLanBrowser(env) && env.storedDeviceToken) {
    return { apiBase: env.origin, token: env.storedDeviceToken, kind: 'device' };
  }
  return null;
}

function isLanBrowser(env: BootEnv): boolean {
  return !env.boot && env.protocol === 'http:';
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
