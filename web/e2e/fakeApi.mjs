// A small stand-in for the program's API with the answers the sign-in,
// pairing and layout screens read, keyed by the bearer token they send.
export function fakeApi(options = {}) {
  const s = {
    ownerReady: options.ownerReady ?? true,
    ownerPassword: 'Sunrise-2025',
    cashierPin: '1234',
    lockMinutes: options.lockMinutes ?? 0,
    mode: options.mode ?? 'simple',
    shopName: options.shopName ?? 'محل أم هاشم للتجميل',
    devices: new Map([['main-token', 'الجهاز الرئيسي']]),
    sessions: new Map(),
    held: options.held ?? null,
    calls: [],
    next: 1,
  };
  const users = () => [
    { id: 1, name: 'منى هاشم', role: 'owner', can_sign_in: s.ownerReady, locked_until: null },
    { id: 2, name: 'كريم', role: 'cashier', can_sign_in: true, locked_until: null },
    { id: 3, name: 'سارة', role: 'cashier', can_sign_in: false, locked_until: null },
  ];
  const err = (status, code, message, fields) => ({ status, body: { error: fields ? { code, message, fields } : { code, message } } });
  const unauthorized = () => err(401, 'unauthorized', 'الجهاز ده مش متسجل. افتح البرنامج من جديد أو اربط الجهاز تاني.');

  async function api(method, path, body, headers, raw) {
    const bearer = (headers.authorization ?? '').replace(/^Bearer /, '');
    s.calls.push({ method, path, body, bearer, key: headers['idempotency-key'] });
    const bare = path.split('?')[0];
    const device = s.devices.get(bearer);
    const sess = s.sessions.get(bearer);

    if (bare === '/api/health') return { status: 200, body: { ok: true } };
    if (bare === '/api/pair' && method === 'POST') {
      if (body?.code !== '123456') return err(422, 'validation', 'الكود غلط أو خلص وقته.', [{ field: 'code', message: 'الكود غلط أو خلص وقته.' }]);
      s.devices.set('tablet-token', 'تابلت الكاشير');
      return { body: { token: 'tablet-token' } };
    }
    if (bare.startsWith('/api/auth/') && bare !== '/api/auth/sign-out') {
      if (!device) return unauthorized();
      const main = bearer === 'main-token';
      if (bare === '/api/auth/state') {
        return {
          body: {
            owner_needs_setup: !s.ownerReady,
            main_device: main,
            shop_name: s.shopName,
            shop_logo: null,
            usual_user_id: null,
            users: s.ownerReady ? users() : [],
          },
        };
      }
      if (bare === '/api/auth/setup') {
        if (!main) return err(403, 'permission_denied', 'الجهاز الرئيسي بس.');
        const fields = [];
        if ((body.password ?? '').length < 8) fields.push({ field: 'password', message: 'كلمة السر لازم تكون 8 حروف أو أرقام على الأقل.' });
        else if (body.password !== body.confirm) fields.push({ field: 'confirm', message: 'الكلمتين مش زي بعض.' });
        if (fields.length) return err(422, 'validation', fields[0].message, fields);
        s.ownerReady = true;
        s.ownerPassword = body.password;
        const token = `sess-${s.next++}`;
        s.sessions.set(token, 1);
        return { body: { recovery_code: 'K7Q2-M9XD-4HTP-WR8C-3NFV-J6LB', token } };
      }
      if (bare === '/api/auth/sign-in') {
        const u = users().find((x) => x.id === body.user_id);
        const good = u && (u.role === 'owner' ? body.secret === s.ownerPassword : body.secret === s.cashierPin);
        if (!good) {
          const field = u?.role === 'owner' ? 'password' : 'pin';
          return err(422, 'validation', 'الرقم السري غلط.', [{ field, message: u?.role === 'owner' ? 'كلمة السر غلط.' : 'الرقم السري غلط.' }]);
        }
        const token = `sess-${s.next++}`;
        s.sessions.set(token, u.id);
        return { body: { token } };
      }
      return undefined;
    }
    if (!sess) return unauthorized();
    const user = users().find((u) => u.id === sess);
    if (options.routes) {
      const answer = await options.routes(method, bare, body, path, { headers, raw, user });
      if (answer !== undefined) return answer;
    }
    switch (bare) {
      case '/api/me':
        return {
          body: {
            user: { name: user.name, role: user.role },
            permissions: user.role === 'owner' ? ['manage_settings', 'view_reports'] : (options.cashierPermissions ?? []),
            paired: bearer !== 'main-token' && false,
            device: 'الجهاز الرئيسي',
            lock_after_minutes: s.lockMinutes,
          },
        };
      case '/api/shop':
        return {
          body: {
            name: s.shopName,
            activity: '',
            phone: '',
            phone2: '',
            address: '',
            commercial_register: '',
            tax_registration_number: '',
            receipt_footer: '',
            mode: s.mode,
          },
        };
      case '/api/settings/branding':
        return { body: { logo: null, stamp: null } };
      case '/api/shifts/drawer':
        return { body: { handover_on: false, shift_open: false, holder_id: null, holder_name: null, mine: false, must_receive: false } };
      case '/api/auth/sign-out': {
        s.sessions.delete(bearer);
        const held = s.held;
        s.held = null;
        return { body: { held: held === null ? null : { number: held } } };
      }
      default:
        return undefined;
    }
  }
  return { api, state: s };
}
