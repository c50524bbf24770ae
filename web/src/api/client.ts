// The one client through which the page reaches the local API. It picks the
// credential per path, keeps one idempotency key per write across its
// retries, retries lost connections (400 ms, then 1200 ms), keeps the shared
// online flag and turns every failure into one ApiError.
import { t } from '../i18n';
import type { OnlineFlag, SessionStore } from './stores';

export type ConnectionKind = 'desktop' | 'device';

export interface Connection {
  apiBase: string;
  token: string;
  kind: ConnectionKind;
  mode?: string;
  // Runs when a device route answers 401 (a revoked pairing).
  onDeviceRejected?: () => void;
}

export interface FieldError {
  field: string;
  message: string;
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly fields: FieldError[];
  constructor(status: number, code: string, message: string, fields: FieldError[] = []) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.fields = fields;
  }
}

export function networkMessage(): string {
  return t('api.network');
}

export function isApiError(e: unknown): e is ApiError {
  return e instanceof ApiError;
}

const DEVICE_PATHS = new Set(['/api/auth/state', '/api/auth/sign-in', '/api/auth/setup', '/api/auth/reset']);
const RECOVERY = /^\/api\/recovery(?![A-Za-z0-9_])/;

// Paths authorised with the device credential instead of a user session.
export function isDeviceEndpoint(path: string): boolean {
  const bare = path.split('?')[0];
  return DEVICE_PATHS.has(bare) || RECOVERY.test(bare);
}

export type QueryValue = string | number | boolean | null | undefined;

export function buildQuery(params: Record<string, QueryValue>): string {
  const pairs: string[] = [];
  for (const [name, value] of Object.entries(params)) {
    if (value === null || value === undefined || value === '') continue;
    pairs.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  }
  return pairs.length ? `?${pairs.join('&')}` : '';
}

export function errorFromBody(status: number, body: unknown): ApiError {
  const err =
    body && typeof body === 'object' && 'error' in body ? (body as { error: unknown }).error : undefined;
  const e = (err && typeof err === 'object' ? err : {}) as Record<string, unknown>;
  const code = typeof e.code === 'string' ? e.code : 'unknown';
  const message = typeof e.message === 'string' ? e.message : networkMessage();
  const fields: FieldError[] = [];
  if (Array.isArray(e.fields)) {
    for (const f of e.fields) {
      if (f && typeof f === 'object' && typeof f.field === 'string' && typeof f.message === 'string') {
        fields.push({ field: f.field, message: f.message });
      }
    }
  }
  return new ApiError(status, code, message, fields);
}

// The file name of a download: the UTF-8 form wins, then the quoted form.
export function fileNameFromDisposition(header: string | null, fallback: string): string {
  if (!header) return fallback;
  const ext = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (ext) {
    try {
      const name = decodeURIComponent(ext[1].trim());
      if (name) return name;
    } catch {
      // a malformed encoding falls through to the quoted name
    }
  }
  const quoted = /filename\s*=\s*"([^"]*)"/i.exec(header);
  if (quoted && quoted[1]) return quoted[1];
  return fallback;
}

export function newIdempotencyKey(random: (bytes: Uint8Array) => Uint8Array = defaultRandom): string {
  const bytes = random(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function defaultRandom(bytes: Uint8Array): Uint8Array {
  globalThis.crypto.getRandomValues(bytes as Uint8Array<ArrayBuffer>);
  return bytes;
}

export interface ClientDeps {
  fetch: typeof fetch;
  session: SessionStore;
  online: OnlineFlag;
  sleep?: (ms: number) => Promise<void>;
  random?: (bytes: Uint8Array) => Uint8Array;
  saveFile?: (blob: Blob, name: string) => void;
  // Runs after every write that succeeded (the page marks the set-up
  // wizard's read stale there).
  onWrite?: () => void;
}

export interface ReadOptions {
  // Aborted, the request is given up: never tried again, its answer dropped.
  signal?: AbortSignal;
}

export interface WriteOptions extends ReadOptions {
  key?: string;
}

export interface ApiClient {
  get<T = unknown>(path: string, opts?: ReadOptions): Promise<T>;
  post<T = unknown>(path: string, body?: unknown, opts?: WriteOptions): Promise<T>;
  put<T = unknown>(path: string, body?: unknown, opts?: WriteOptions): Promise<T>;
  del<T = unknown>(path: string, opts?: WriteOptions): Promise<T>;
  upload<T = unknown>(path: string, body: Blob, opts?: WriteOptions): Promise<T>;
  download(path: string, fallbackName: string): Promise<string>;
  ping(): Promise<boolean>;
  kind: ConnectionKind;
  connection: Connection;
}

export const RETRY_DELAYS = [400, 1200];

export function createClient(conn: Connection, deps: ClientDeps): ApiClient {
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const random = deps.random ?? defaultRandom;

  function credential(path: string): string {
    return isDeviceEndpoint(path) ? conn.token : (deps.session.get() ?? '');
  }

  function on401(path: string): void {
    if (isDeviceEndpoint(path)) conn.onDeviceRejected?.();
    else if (deps.session.get()) deps.session.set(null);
  }

  async function send(path: string, init: RequestInit): Promise<Response> {
    for (let attempt = 0; ; attempt++) {
      let res: Response;
      try {
        res = await deps.fetch(conn.apiBase + path, init);
      } catch {
        if (init.signal?.aborted) throw new ApiError(0, 'timeout', networkMessage());
        if (attempt >= RETRY_DELAYS.length) {
          deps.online.set(false);
          throw new ApiError(0, 'network', networkMessage());
        }
        await sleep(RETRY_DELAYS[attempt]);
        if (init.signal?.aborted) throw new ApiError(0, 'timeout', networkMessage());
        continue;
      }
      deps.online.set(true);
      if (res.status === 401) on401(path);
      return res;
    }
  }

  async function readJson<T>(res: Response): Promise<T> {
    let text: string;
    try {
      text = await res.text();
    } catch {
      throw new ApiError(res.status, 'bad_response', networkMessage());
    }
    let parsed: unknown = null;
    if (text !== '') {
      try {
        parsed = JSON.parse(text);
      } catch {
        throw new ApiError(res.status, 'bad_response', networkMessage());
      }
    }
    if (res.status < 200 || res.status > 299) throw errorFromBody(res.status, parsed);
    return parsed as T;
  }

  async function call<T>(method: string, path: string, body: unknown, opts?: WriteOptions): Promise<T> {
    const headers: Record<string, string> = { Authorization: `Bearer ${credential(path)}` };
    if (method !== 'GET') headers['Idempotency-Key'] = opts?.key ?? newIdempotencyKey(random);
    const init: RequestInit = { method, headers };
    if (opts?.signal) init.signal = opts.signal;
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const result = await readJson<T>(await send(path, init));
    if (method !== 'GET') deps.onWrite?.();
    return result;
  }

  const client: ApiClient = {
    kind: conn.kind,
    connection: conn,
    get: (path, opts) => call('GET', path, undefined, opts),
    post: (path, body, opts) => call('POST', path, body ?? {}, opts),
    put: (path, body, opts) => call('PUT', path, body ?? {}, opts),
    del: (path, opts) => call('DELETE', path, undefined, opts),
    async upload(path, body, opts) {
      const headers: Record<string, string> = {
        Authorization: `Bearer ${credential(path)}`,
        'Idempotency-Key': opts?.key ?? newIdempotencyKey(random),
        'Content-Type': 'application/octet-stream',
      };
      const result = await readJson<never>(await send(path, { method: 'POST', headers, body }));
      deps.onWrite?.();
      return result;
    },
    async download(path, fallbackName) {
      let res: Response;
      try {
        res = await deps.fetch(conn.apiBase + path, {
          method: 'GET',
          headers: { Authorization: `Bearer ${credential(path)}` },
        });
      } catch {
        throw new ApiError(0, 'network', networkMessage());
      }
      if (res.status < 200 || res.status > 299) {
        if (res.status === 401) on401(path);
        await readJson(res);
        throw new ApiError(res.status, 'unknown', networkMessage());
      }
      const name = fileNameFromDisposition(res.headers.get('content-disposition'), fallbackName);
      const blob = await res.blob();
      (deps.saveFile ?? saveWithObjectUrl)(blob, name);
      return name;
    },
    async ping() {
      try {
        const res = await deps.fetch(conn.apiBase + '/api/health', { method: 'GET', cache: 'no-store' });
        const ok = res.status >= 200 && res.status <= 299;
        deps.online.set(ok);
        return ok;
      } catch {
        deps.online.set(false);
        return false;
      }
    },
  };
  return client;
}

function saveWithObjectUrl(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
