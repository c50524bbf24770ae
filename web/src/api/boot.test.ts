import { describe, expect, it } from 'vitest';
import { chooseScreen, density, mainTokenInAddress, pairingCode, recoveryTokenInAddress, type BootEnv } from './boot';

const lan = (over: Partial<BootEnv> = {}): BootEnv => ({
  boot: undefined,
  protocol: 'http:',
  origin: 'http://192.0.2.10:7319',
  hostname: '192.0.2.10',
  hash: '',
  storedDeviceToken: null,
  tabMainToken: null,
  ...over,
});

describe('boot decision', () => {
  it('the desktop window uses the boot record', () => {
    const s = chooseScreen(lan({ protocol: 'tarvo:', boot: { apiBase: 'http://127.0.0.1:7319', token: 'tok' } }));
    expect(s).toEqual({ screen: 'app', connection: { apiBase: 'http://127.0.0.1:7319', token: 'tok', kind: 'desktop', mode: undefined } });
  });

  it('recovery mode shows the recovery page', () => {
    const s = chooseScreen(lan({ boot: { apiBase: 'http://127.0.0.1:9', token: 'r', mode: 'recovery' } }));
    expect(s.screen).toBe('recovery');
  });

  it('a LAN browser with a stored token talks to its own origin', () => {
    const s = chooseScreen(lan({ storedDeviceToken: 'dev', hash: '#/sell' }));
    expect(s).toEqual({ screen: 'app', connection: { apiBase: 'http://192.0.2.10:7319', token: 'dev', kind: 'device' } });
  });

  it.each([
    ['no token: pairing, empty code', lan(), { screen: 'pair', code: '', revoked: false }],
    ['a pairing link replaces an older pairing', lan({ storedDeviceToken: 'old', hash: '#/pair/123456' }), { screen: 'pair', code: '123456', revoked: false }],
    ['revoked notice', lan({ hash: '#/pair?revoked' }), { screen: 'pair', code: '', revoked: true }],
    ['a pair hash without six digits keeps the pairing', lan({ storedDeviceToken: 'old', hash: '#/pair/12' }), null],
  ])('%s', (_name, env, want) => {
    const s = chooseScreen(env);
    if (want) expect(s).toEqual(want);
    else expect(s.screen).toBe('app');
  });

  const TOKEN = 'a'.repeat(64);
  const here = (over: Partial<BootEnv> = {}) => lan({ origin: 'http://127.0.0.1:40123', hostname: '127.0.0.1', ...over });

  it('a loopback tab holding the main token is the main device, ahead of a paired token', () => {
    const main = { screen: 'app', connection: { apiBase: 'http://127.0.0.1:40123', token: TOKEN, kind: 'desktop' } };
    expect(chooseScreen(here({ tabMainToken: TOKEN }))).toEqual(main);
    expect(chooseScreen(here({ tabMainToken: TOKEN, storedDeviceToken: 'dev' }))).toEqual(main);
    // The page's own rule, whatever the storage held: a LAN address never uses it.
    expect(chooseScreen(lan({ tabMainToken: TOKEN }))).toEqual({ screen: 'pair', code: '', revoked: false });
    expect(chooseScreen(here({ tabMainToken: TOKEN, hash: '#/pair/123456' }))).toEqual({ screen: 'pair', code: '123456', revoked: false });
  });

  it.each([
    ['loopback IPv4', '#main=' + TOKEN, 'http:', '127.0.0.1', { strip: true, token: TOKEN }],
    ['localhost', '#main=' + TOKEN, 'http:', 'localhost', { strip: true, token: TOKEN }],
    ['loopback IPv6', '#main=' + TOKEN, 'http:', '[::1]', { strip: true, token: TOKEN }],
    ['a LAN address: cleared, not taken', '#main=' + TOKEN, 'http:', '192.168.1.20', { strip: true, token: null }],
    ['a look-alike name', '#main=' + TOKEN, 'http:', '127.0.0.1.example.com', { strip: true, token: null }],
    ['another scheme', '#main=' + TOKEN, 'https:', '127.0.0.1', { strip: true, token: null }],
    ['a token with other characters', '#main=' + TOKEN + '&x=1', 'http:', '127.0.0.1', { strip: true, token: null }],
    ['an empty token', '#main=', 'http:', '127.0.0.1', { strip: true, token: null }],
    ['a route', '#/sell', 'http:', '127.0.0.1', { strip: false, token: null }],
    ['no fragment', '', 'http:', '127.0.0.1', { strip: false, token: null }],
  ])('main token in the address: %s', (_name, hash, protocol, hostname, want) => {
    expect(mainTokenInAddress(hash, protocol, hostname)).toEqual(want);
  });

  it('a loopback tab holding the recovery token shows the recovery page; a LAN address never does', () => {
    const recovery = { screen: 'recovery', connection: { apiBase: 'http://127.0.0.1:40123', token: TOKEN, kind: 'desktop', mode: 'recovery' } };
    expect(chooseScreen(here({ tabRecoveryToken: TOKEN }))).toEqual(recovery);
    expect(chooseScreen(lan({ tabRecoveryToken: TOKEN })).screen).toBe('pair');
  });

  it.each([
    ['loopback IPv4', '#recovery=' + TOKEN, '127.0.0.1', { strip: true, token: TOKEN }],
    ['a LAN address: cleared, not taken', '#recovery=' + TOKEN, '192.168.1.20', { strip: true, token: null }],
    ['a token with other characters', '#recovery=' + TOKEN + '/x', '127.0.0.1', { strip: true, token: null }],
    ["the main device's address", '#main=' + TOKEN, '127.0.0.1', { strip: false, token: null }],
  ])('recovery token in the address: %s', (_name, hash, hostname, want) => {
    expect(recoveryTokenInAddress(hash, 'http:', hostname)).toEqual(want);
  });

  it('no boot record and not a LAN browser: no connection', () => {
    expect(chooseScreen(lan({ protocol: 'https:' })).screen).toBe('none');
    expect(chooseScreen(lan({ protocol: 'tarvo:', boot: { apiBase: '', token: 'x' } })).screen).toBe('none');
  });

  it('reads only a six-digit pairing code', () => {
    expect(pairingCode('#/pair/654321')).toBe('654321');
    expect(pairingCode('#/pair/6543210')).toBe('');
    expect(pairingCode('#/sell')).toBe('');
  });

  it('touch density on paired devices and coarse pointers', () => {
    expect(density('device', false)).toBe('touch');
    expect(density('desktop', true)).toBe('touch');
    expect(density('desktop', false)).toBe('desktop');
  });
});
