import { describe, expect, it } from 'vitest';
import {
  ApiError,
  buildQuery,
  createClient,
  errorFromBody,
  fileNameFromDisposition,
  isDeviceEndpoint,
  type Connection,
} from './client';
import { createOnlineFlag, createSessionStore } from './stores';

type Step = Response | 'fail';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal | null;
}

function harness(steps: Step[], conn: Partial<Connection> = {}) {
  const sent: Sent[] = [];
  const slept: number[] = [];
  const session = createSessionStore();
  const online = createOnlineFlag();
  let rejected = 0;
  const fetch = async (url: RequestInfo | URL, init?: RequestInit) => {
    sent.push({
      url: String(url),
      method: init?.method ?? 'GET',
      headers: { ...(init?.headers as Record<string, string>) },
      body: typeof init?.body === 'string' ? init.body : undefined,
      signal: init?.signal,
    });
    const step = steps.shift();
    if (!step || step === 'fail') throw new TypeError('Failed to fetch');
    return step;
  };
  const client = createClient(
    {
      apiBase: 'http://127.0.0.1:7319',
      token: 'device-token',
      kind: 'desktop',
      onDeviceRejected: () => rejected++,
      ...conn,
    },
    {
      fetch: fetch as typeof globalThis.fetch,
      session,
      online,
      sleep: async (ms) => {
        slept.push(ms);
      },
    },
  );
  return { client, sent, slept, session, online, rejected: () => rejected };
}

async function failure(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    return e as ApiError;
  }
  throw new Error('expected a failure');
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

describe('retries and idempotency keys', () => {
  it('retries after 400 and 1200 ms and keeps one key for the call', async () => {
    const h = harness(['fail', 'fail', json(200, { ok: true })]);
    h.session.set('sess');
    await expect(h.client.post('/api/sales/hold', {})).resolves.toEqual({ ok: true });
    expect(h.slept).toEqual([400, 1200]);
    expect(h.sent).toHaveLength(3);
    const keys = h.sent.map((s) => s.headers['Idempotency-Key']);
    expect(keys[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(new Set(keys).size).toBe(1);
    expect(h.online.get()).toBe(true);
  });

  // The till's lane gives a request up after its time: the fetch is
  // aborted and nothing is tried again, nor is the page marked offline.
  it('passes the caller\'s signal to the fetch and tries an aborted request no more', async () => {
    const h = harness(['fail', json(200, {})]);
    const given = new AbortController();
    const out = h.client.post('/api/sales/scan', { code: '1' }, { signal: given.signal });
    given.abort();
    await expect(out).rejects.toMatchObject({ status: 0, code: 'timeout' });
    expect(h.sent.map((s) => s.signal)).toEqual([given.signal]);
    expect(h.slept).toEqual([]);
    expect(h.online.get()).toBe(true);
  });

  it('uses the caller key on every attempt and a fresh key per call otherwise', async () => {
    const h = harness(['fail', json(200, {}), json(200, {}), json(200, {})]);
    await h.client.post('/api/sales/pay', {}, { key: 'pay-abc' });
    await h.client.put('/api/x', {});
    await h.client.put('/api/x', {});
    expect(h.sent.slice(0, 2).map((s) => s.headers['Idempotency-Key'])).toEqual(['pay-abc', 'pay-abc']);
    expect(h.sent[2].headers['Idempotency-Key']).not.toBe(h.sent[3].headers['Idempotency-Key']);
  });

  it('keeps the caller key across two uploads of one form and its retries', async () => {
    const h = harness(['fail', json(200, {}), json(200, {}), json(200, {})]);
    const file = new Blob(['x']);
    await h.client.upload('/api/products/import/commit', file, { key: 'form-1' });
    await h.client.upload('/api/products/import/commit', file, { key: 'form-1' });
    await h.client.upload('/api/products/import/commit', file);
    const keys = h.sent.map((s) => s.headers['Idempotency-Key']);
    expect(keys.slice(0, 3)).toEqual(['form-1', 'form-1', 'form-1']);
    expect(keys[3]).toMatch(/^[0-9a-f]{32}$/);
    expect(h.sent[0].headers['Content-Type']).toBe('application/octet-stream');
  });

  it('fails with network after three failures and turns the online flag off until an answer', async () => {
    const h = harness(['fail', 'fail', 'fail', json(200, null)]);
    const err = await failure(h.client.get('/api/me'));
    expect(err).toBeInstanceOf(ApiError);
    expect([err.status, err.code, err.message]).toEqual([0, 'network', 'مش قادرين نوصل للبرنامج. اتأكد إنه شغال وجرّب تاني.']);
    expect(h.online.get()).toBe(false);
    await h.client.get('/api/me');
    expect(h.online.get()).toBe(true);
  });

  it('sends no key and no content type on GET, JSON only with a body', async () => {
    const h = harness([json(200, {}), new Response('', { status: 200 }), json(200, {})]);
    await h.client.get('/api/me');
    expect(await h.client.del('/api/users/3')).toBeNull();
    await h.client.post('/api/a', { x: 1 });
    expect(h.sent[0].headers['Idempotency-Key']).toBeUndefined();
    expect(h.sent[0].headers['Content-Type']).toBeUndefined();
    expect(h.sent[1].headers['Content-Type']).toBeUndefined();
    expect(h.sent[1].headers['Idempotency-Key']).toMatch(/^[0-9a-f]{32}$/);
    expect(h.sent[2].headers['Content-Type']).toBe('application/json');
    expect(h.sent[2].body).toBe('{"x":1}');
  });
});

describe('credentials and 401', () => {
  it('sends the device token on device routes and the session elsewhere', async () => {
    const h = harness([json(200, {}), json(200, {}), json(200, {}), json(200, {})]);
    await h.client.get('/api/me');
    h.session.set('sess-1');
    await h.client.get('/api/me');
    await h.client.get('/api/auth/state?x=1');
    await h.client.post('/api/recovery/upload', {});
    expect(h.sent.map((s) => s.headers.Authorization)).toEqual([
      'Bearer ',
      'Bearer sess-1',
      'Bearer device-token',
      'Bearer device-token',
    ]);
  });

  it('a 401 on a session route drops the session and still fails with the server error', async () => {
    const h = harness([json(401, { error: { code: 'unauthorized', message: 'الجهاز ده مش متسجل.' } })]);
    h.session.set('old');
    const err = await failure(h.client.get('/api/me'));
    expect(err.code).toBe('unauthorized');
    expect(err.message).toBe('الجهاز ده مش متسجل.');
    expect(h.session.get()).toBeNull();
    expect(h.rejected()).toBe(0);
  });

  it('a 401 on a device route runs the rejection handler and keeps the session', async () => {
    const h = harness([json(401, { error: { code: 'unauthorized', message: 'x' } })]);
    h.session.set('keep');
    await h.client.get('/api/auth/state').catch(() => undefined);
    expect(h.rejected()).toBe(1);
    expect(h.session.get()).toBe('keep');
  });
});

describe('answers that are not what they should be', () => {
  it('a 500 with an HTML body is bad_response with the network message', async () => {
    const h = harness([new Response('<html>oops</html>', { status: 500 })]);
    const err = await failure(h.client.get('/api/me'));
    expect([err.status, err.code, err.message]).toEqual([500, 'bad_response', 'مش قادرين نوصل للبرنامج. اتأكد إنه شغال وجرّب تاني.']);
  });

  it('maps error bodies to code, message and clean field errors', () => {
    const full = errorFromBody(422, {
      error: {
        code: 'validation',
        message: 'راجع البيانات',
        fields: [
          { field: 'lines.0.qty', message: 'الكمية غلط' },
          { field: 3, message: 'x' },
          { field: 'pin' },
          'junk',
          { field: 'payments.1.amount', message: 'المبلغ غلط' },
        ],
      },
    });
    expect(full.code).toBe('validation');
    expect(full.message).toBe('راجع البيانات');
    expect(full.fields).toEqual([
      { field: 'lines.0.qty', message: 'الكمية غلط' },
      { field: 'payments.1.amount', message: 'المبلغ غلط' },
    ]);
    const bare = errorFromBody(500, { error: { fields: 'nope' } });
    expect([bare.code, bare.message, bare.fields]).toEqual(['unknown', 'مش قادرين نوصل للبرنامج. اتأكد إنه شغال وجرّب تاني.', []]);
    expect(errorFromBody(404, null).code).toBe('unknown');
  });
});

describe('writes', () => {
  it('tells the page after each successful write, never after a read or a failure', async () => {
    let writes = 0;
    const fetch = (async (_u: RequestInfo | URL, init?: RequestInit) =>
      init?.method === 'DELETE' ? json(409, { error: { code: 'conflict', message: 'x' } }) : json(200, {})) as typeof globalThis.fetch;
    const client = createClient(
      { apiBase: '', token: 't', kind: 'desktop' },
      { fetch, session: createSessionStore(), online: createOnlineFlag(), onWrite: () => writes++ },
    );
    await client.get('/api/me');
    await client.post('/api/a', {});
    await client.put('/api/b', {});
    await client.del('/api/c').catch(() => undefined);
    expect(writes).toBe(2);
  });
});

describe('downloads and ping', () => {
  it('saves under the server name and never retries', async () => {
    const saved: string[] = [];
    const session = createSessionStore();
    const online = createOnlineFlag();
    let calls = 0;
    const client = createClient(
      { apiBase: '', token: 't', kind: 'desktop' },
      {
        session,
        online,
        saveFile: (_b, name) => saved.push(name),
        fetch: (async () => {
          calls++;
          return new Response('xlsx', {
            headers: { 'content-disposition': `attachment; filename="a.xlsx"; filename*=UTF-8''%D8%B3%D8%AC%D9%84.xlsx` },
          });
        }) as typeof fetch,
      },
    );
    expect(await client.download('/api/audit/export', 'audit.xlsx')).toBe('سجل.xlsx');
    expect(saved).toEqual(['سجل.xlsx']);
    const failing = createClient(
      { apiBase: '', token: 't', kind: 'desktop' },
      { session, online, fetch: (async () => { calls++; throw new TypeError('x'); }) as typeof fetch },
    );
    const err = await failure(failing.download('/api/x', 'f'));
    expect(err.code).toBe('network');
    expect(calls).toBe(2);
    expect(online.get()).toBe(true);
  });

  it('ping answers a boolean and never throws', async () => {
    const ok = harness([new Response(null, { status: 204 })]);
    expect(await ok.client.ping()).toBe(true);
    const down = harness(['fail']);
    expect(await down.client.ping()).toBe(false);
    expect(down.online.get()).toBe(false);
  });
});

describe('helpers', () => {
  it.each([
    ['/api/auth/state', true],
    ['/api/auth/state?user=1', true],
    ['/api/auth/sign-in', true],
    ['/api/auth/setup', true],
    ['/api/auth/reset', true],
    ['/api/auth/sign-out', false],
    ['/api/recovery', true],
    ['/api/recovery/upload', true],
    ['/api/recovery-x', true],
    ['/api/recovery?x=1', true],
    ['/api/recoveryx', false],
    ['/api/recovery_x', false],
    ['/api/recovery9', false],
    ['/api/me', false],
  ])('isDeviceEndpoint(%s) = %s', (path, want) => expect(isDeviceEndpoint(path)).toBe(want));

  it('builds query strings without empty values but with 0 and false', () => {
    expect(buildQuery({ q: 'روج أحمر', page: 0, all: false, from: '', to: null, x: undefined })).toBe(
      '?q=%D8%B1%D9%88%D8%AC%20%D8%A3%D8%AD%D9%85%D8%B1&page=0&all=false',
    );
    expect(buildQuery({ a: '', b: null })).toBe('');
    expect(buildQuery({ 'a&b': 'c=d' })).toBe('?a%26b=c%3Dd');
  });

  it.each([
    [`attachment; filename="plain.xlsx"`, 'plain.xlsx'],
    [`attachment; filename*=UTF-8''%E2%82%AC.xlsx; filename="e.xlsx"`, '€.xlsx'],
    [`attachment; filename*=UTF-8''%E0%A4%A.xlsx; filename="fallback.xlsx"`, 'fallback.xlsx'],
    [`attachment`, 'audit.xlsx'],
    [null, 'audit.xlsx'],
  ])('content-disposition %j', (header, want) => expect(fileNameFromDisposition(header, 'audit.xlsx')).toBe(want));
});
