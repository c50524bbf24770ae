// Browser tests of the page shell and the screens before and around sign-in,
// against the fake API. Screenshots land in the run's temporary folder
// (printed).
import { launch, servePage, test, summary, assert, shots, checkLayout, dist } from './harness.mjs';
import { fakeApi } from './fakeApi.mjs';
import { fakeSales } from './fakeSales.mjs';
import { join } from 'node:path';
import { readdirSync } from 'node:fs';

const ORIGIN = 'http://shop.test:7319';
const browser = await launch();

async function desktop(fake, options = {}) {
  const context = await browser.newContext(options);
  await servePage(context, ORIGIN, fake.api);
  await context.addInitScript((base) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: base, token: 'main-token' });
  }, ORIGIN);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

await test('owner set-up shows the recovery code once and signs in; layout in both themes', async () => {
  const fake = fakeApi({ ownerReady: false });
  const { context, page, errors } = await desktop(fake);
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('heading', { name: 'أهلًا بيك في تارفو زيميل' }).waitFor();
  await page.screenshot({ path: join(shots, 'setup-light.png') });
  await page.getByLabel('كلمة السر الجديدة').fill('123');
  await page.getByRole('button', { name: 'احفظ كلمة السر' }).click();
  await page.getByText('كلمة السر لازم تكون 8 حروف أو أرقام على الأقل.').waitFor();
  const focused = await page.evaluate(() => document.activeElement?.getAttribute('name'));
  assert(focused === 'password', `focus on ${focused}`);
  await page.getByLabel('كلمة السر الجديدة').fill('Sunrise-2025');
  await page.getByLabel('اكتبها تاني').fill('Sunrise-2025');
  await page.getByRole('button', { name: 'احفظ كلمة السر' }).click();
  await page.getByRole('heading', { name: 'كود الاسترجاع بتاعك' }).waitFor();
  const code = await page.locator('.recovery-code').innerText();
  assert(code.replace(/\s+/g, ' ').trim() === 'K7Q2 M9XD 4HTP WR8C 3NFV J6LB', code);
  const go = page.getByRole('button', { name: 'كمّل' });
  assert(await go.isDisabled(), 'continue enabled before the check box');
  await page.screenshot({ path: join(shots, 'recovery-code.png'), fullPage: true });
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: join(shots, 'recovery-card-print.png') });
  await page.emulateMedia({ media: 'screen' });
  await page.getByLabel('كتبت الكود وشيلته في مكان أمين').check();
  await go.click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  await page.locator('.sidebar__name', { hasText: 'محل أم هاشم للتجميل' }).waitFor();
  await checkLayout(page);
  await page.screenshot({ path: join(shots, 'layout-light.png') });
  await page.getByRole('button', { name: 'الوضع الغامق' }).first().click();
  const theme = await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('tarvo.theme')]);
  assert(theme[0] === 'dark' && theme[1] === 'dark', String(theme));
  await page.getByRole('button', { name: 'المبيعات' }).waitFor();
  await page.screenshot({ path: join(shots, 'layout-dark.png') });
  await page.reload();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  assert((await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark', 'theme not kept over reload');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('sign-in: user list, cashier PIN with Arabic digits, wrong PIN under the field, then the app', async () => {
  const fake = fakeApi();
  const { context, page, errors } = await desktop(fake);
  await page.goto(`${ORIGIN}/#/sell`);
  await page.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
  await page.getByText('لسه مالوش رقم سري. صاحب المحل يعمله من «المستخدمين».').waitFor();
  assert(await page.getByRole('radio', { name: /سارة/ }).isDisabled(), 'user without PIN is enabled');
  await page.screenshot({ path: join(shots, 'signin-light.png') });
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'dark';
  });
  await page.screenshot({ path: join(shots, 'signin-dark.png') });
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'light';
  });
  await page.getByRole('radio', { name: /كريم/ }).click();
  const pin = page.getByLabel('الرقم السري');
  await pin.waitFor();
  assert(await pin.evaluate((el) => el === document.activeElement), 'PIN field not focused');
  await pin.fill('١٢٣٤٥٦٧٨٩');
  assert((await pin.inputValue()) === '12345678', await pin.inputValue());
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.locator('.field__error', { hasText: 'الرقم السري غلط.' }).waitFor();
  assert((await pin.inputValue()) === '', 'field not emptied');
  await page.getByRole('button', { name: 'لوحة الأرقام' }).click();
  for (const d of ['1', '2', '3', '4']) await page.locator('.pinpad__key', { hasText: d }).first().click();
  assert((await pin.inputValue()) === '1234', await pin.inputValue());
  await page.screenshot({ path: join(shots, 'signin-pin.png') });
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  const current = await page.locator('.nav-link[aria-current="page"]').innerText();
  assert(current.includes('شاشة البيع'), current);
  // The menu shows everything until the signed-in user is known; the PIN
  // button says the cashier's record has arrived.
  await page.getByRole('button', { name: 'غيّر رقمي السري' }).waitFor();
  const items = await page.locator('.sidebar__nav').innerText();
  assert(!items.includes('الإعدادات'), 'cashier sees settings');
  await checkLayout(page);
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('a back-office screen comes when opened; a fetch that fails says so and a reload brings it', async () => {
  const fake = fakeApi();
  const { context, page, errors } = await desktop(fake);
  const scripts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('.js')) scripts.push(new URL(r.url()).pathname);
  });
  await page.goto(`${ORIGIN}/#/sell`);
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.getByLabel('الرقم السري').fill('1234');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByLabel('امسح الباركود أو اكتب اسم الصنف').waitFor();
  const built = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  const help = built.find((f) => f.startsWith('HelpPages-'));
  assert(help, `no help chunk among ${built.join(' ')}`);
  assert(!scripts.some((s) => s.includes('HelpPages-')), `the sell screen fetched the help screen: ${scripts.join(' ')}`);
  assert(scripts.length < built.length / 2, `the sell screen fetched ${scripts.length} of ${built.length} scripts`);

  // As after an update of the program: the file the page names is gone.
  const gone = `${ORIGIN}/assets/${help}`;
  await context.route(gone, (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' }));
  await page.evaluate(() => {
    location.hash = '#/help';
  });
  await page.getByRole('heading', { name: 'الشاشة دي ما اتفتحتش' }).waitFor();
  await page.getByText('ممكن يكون البرنامج اتحدّث من ساعة ما فتحت الصفحة').waitFor();
  await page.screenshot({ path: join(shots, 'screen-fetch-failed.png') });
  await context.unroute(gone);
  await page.getByRole('button', { name: 'حمّل الصفحة من جديد' }).click();
  await page.getByRole('heading', { name: 'المساعدة', level: 1 }).waitFor();
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('idle lock signs out after its minutes even while the mouse moves, and says so', async () => {
  const fake = fakeApi({ lockMinutes: 1 });
  const { context, page } = await desktop(fake);
  await page.clock.install();
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('radio', { name: /منى هاشم/ }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  await page.getByRole('button', { name: 'ادخل' }).click();
  // The lock's minutes come with the signed-in user: their name in the
  // sidebar shows they have come (and the lock's timer is set) before the
  // clock runs; the navigation alone can come first.
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).getByText('منى هاشم').first().waitFor();
  await page.clock.runFor(30_000);
  await page.mouse.move(400, 300);
  await page.mouse.move(500, 320);
  await page.clock.runFor(31_000);
  await page.getByText('الجهاز اتقفل لوحده عشان محدش استخدمه فترة. ادخل تاني.').waitFor();
  const out = fake.state.calls.find((c) => c.path === '/api/auth/sign-out');
  assert(out && out.body.automatic === true, JSON.stringify(out));
  await context.close();
});

await test('change of cashier parks the open invoice and the sign-in screen says so once', async () => {
  const fake = fakeApi({ held: 17 });
  const { context, page } = await desktop(fake);
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.getByLabel('الرقم السري').fill('1234');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('button', { name: 'تغيير الكاشير' }).click();
  await page.getByText('الفاتورة اللي كانت مفتوحة اتعلّقت (رقم 17). هتلاقيها في «الفواتير المعلّقة».').waitFor();
  const out = fake.state.calls.find((c) => c.path === '/api/auth/sign-out');
  assert(out.body.automatic === false, JSON.stringify(out.body));
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.getByLabel('الرقم السري').fill('1234');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('button', { name: 'تغيير الكاشير' }).click();
  await page.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
  assert((await page.getByText('اتعلّقت').count()) === 0, 'held notice shown twice');
  await context.close();
});

await test('pairing a second browser with the six-digit code from a link', async () => {
  const fake = fakeApi();
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
  await servePage(context, ORIGIN, fake.api);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('heading', { name: 'اربط الجهاز ده بالمحل' }).waitFor();
  await page.screenshot({ path: join(shots, 'pair.png') });
  await page.getByLabel('كود الربط').fill('654321');
  await page.getByRole('button', { name: 'اربط الجهاز' }).click();
  await page.locator('.field__error', { hasText: 'الكود غلط أو خلص وقته.' }).waitFor();
  await page.goto(`${ORIGIN}/#/pair/123456`);
  await page.reload();
  const code = page.getByLabel('كود الربط');
  assert((await code.inputValue()) === '123456', await code.inputValue());
  await page.getByRole('button', { name: 'اربط الجهاز' }).click();
  await page.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).waitFor();
  const stored = await page.evaluate(() => [localStorage.getItem('tarvo.deviceToken'), location.hash, document.documentElement.dataset.density]);
  assert(stored[0] === 'tablet-token' && stored[1] === '#/sell' && stored[2] === 'touch', String(stored));
  const state = fake.state.calls.filter((c) => c.path === '/api/auth/state').pop();
  assert(state.bearer === 'tablet-token', state.bearer);
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.locator('.pinpad').waitFor();
  await page.screenshot({ path: join(shots, 'signin-touch.png') });
  // A revoked tablet goes back to pairing with the notice.
  fake.state.devices.delete('tablet-token');
  await page.reload();
  await page.getByText('الجهاز ده اتلغى ربطه أو الكود القديم مبقاش شغال. اطلب من صاحب المحل كود جديد.').waitFor();
  assert((await page.evaluate(() => localStorage.getItem('tarvo.deviceToken'))) === null, 'token kept');
  await context.close();
});

await test('narrow window: icon-only sidebar, a group opens it as a peek layer', async () => {
  const fake = fakeApi();
  const { context, page } = await desktop(fake, { viewport: { width: 960, height: 720 } });
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('radio', { name: /منى هاشم/ }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  const width = await page.locator('.sidebar').evaluate((el) => el.getBoundingClientRect().width);
  assert(Math.round(width) === 72, `sidebar ${width}px`);
  await page.screenshot({ path: join(shots, 'layout-narrow.png') });
  const mainBefore = await page.locator('.main').evaluate((el) => el.getBoundingClientRect().left);
  await page.locator('.nav-group__head').first().click();
  await page.locator('.sidebar--peek').waitFor();
  const peekWidth = await page.locator('.sidebar').evaluate((el) => el.getBoundingClientRect().width);
  const mainAfter = await page.locator('.main').evaluate((el) => el.getBoundingClientRect().left);
  assert(Math.round(peekWidth) === 248 && mainAfter === mainBefore, `peek ${peekWidth}, main ${mainBefore} -> ${mainAfter}`);
  await page.screenshot({ path: join(shots, 'layout-peek.png') });
  await page.keyboard.press('Escape');
  await page.locator('.sidebar--peek').waitFor({ state: 'detached' });
  await context.close();
});

await test('large font and touch density change the sizes they should', async () => {
  const fake = fakeApi();
  const { context, page } = await desktop(fake);
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('radio', { name: /منى هاشم/ }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('button', { name: 'تكبير الخط' }).click();
  const sizes = await page.evaluate(() => {
    document.documentElement.dataset.density = 'touch';
    return {
      body: getComputedStyle(document.body).fontSize,
      tool: document.querySelector('.sidebar__tool').getBoundingClientRect().height,
      control: getComputedStyle(document.documentElement).getPropertyValue('--control-h').trim(),
    };
  });
  assert(sizes.body === '18px' && Math.round(sizes.tool) === 40 && sizes.control === '48px', JSON.stringify(sizes));
  await context.close();
});

await test('sell screen: scan, pick by name, quantity, owner-approved removal, totals from the server', async () => {
  const sales = fakeSales();
  // This shop lets its cashiers see the profit while selling.
  const fake = fakeApi({ routes: sales.routes, cashierPermissions: ['view_profit_on_sale'] });
  const { context, page, errors } = await desktop(fake);
  await page.goto(`${ORIGIN}/#/sell`);
  await page.getByRole('radio', { name: /كريم/ }).click();
  await page.getByLabel('الرقم السري').fill('1234');
  await page.getByRole('button', { name: 'ادخل' }).click();
  const scan = page.getByLabel('امسح الباركود أو اكتب اسم الصنف');
  await page.getByText('الفاتورة فاضية. امسح أول صنف عشان تبدأ.').waitFor();
  assert(await scan.evaluate((el) => el === document.activeElement), 'scan box not focused');
  await scan.fill('999');
  await scan.press('Enter');
  await page.getByRole('alert').filter({ hasText: 'مفيش صنف بالكود 999.' }).waitFor();
  await scan.fill('622200');
  await scan.press('Enter');
  await page.getByRole('status').filter({ hasText: 'اتضاف: كريم مرطب — 50 مل' }).waitFor();
  assert((await scan.inputValue()) === '', 'scan box not cleared');
  await page.getByText('1 مش في المخزون (هيتسجل بالسالب)').waitFor();
  // A name with one result: Enter adds it.
  await scan.fill('روج');
  await page.getByRole('listbox', { name: 'اختار الصنف' }).getByText('روج مات — أحمر').waitFor();
  await scan.press('Enter');
  await page.getByRole('cell', { name: 'روج مات — أحمر 622100' }).waitFor();
  await page.getByRole('button', { name: 'زوّد واحد من روج مات — أحمر' }).click();
  await page.locator('.sell__amount', { hasText: '290.00' }).waitFor();
  const qty = sales.state.calls.find((c) => c.path.endsWith('/qty'));
  assert(qty.body.qty === '2' && !('pin' in qty.body), JSON.stringify(qty.body));
  assert(await page.getByRole('button', { name: 'قلّل واحد من كريم مرطب — 50 مل' }).isDisabled(), 'minus enabled at 1');
  // The profit is a read of its own after the change: waited for, not raced.
  await page.locator('.sell__facts', { hasText: '60.00' }).waitFor();
  const facts = await page.locator('.sell__facts').innerText();
  assert(facts.includes('فاتورة رقم 1041') && facts.includes('3 قطعة') && facts.includes('ربحك في الفاتورة دي') && facts.includes('60.00'), facts);
  await page.getByText('اليوم مفتوح من').waitFor();
  const box = await page.getByRole('button', { name: 'شيل روج مات — أحمر من الفاتورة' }).boundingBox();
  const wrap = await page.locator('.sell__cart').evaluate((el) => { const r = el.parentElement.getBoundingClientRect(); return { left: r.left, right: r.right, sw: el.parentElement.scrollWidth, cw: el.parentElement.clientWidth }; });
  assert(box && box.x >= wrap.left && wrap.sw <= wrap.cw, `remove button outside the cart: ${JSON.stringify({ box, wrap })}`);
  await page.screenshot({ path: join(shots, 'sell.png') });
  // Removal needs the owner: a wrong PIN keeps the dialog, the right one removes.
  await page.getByRole('button', { name: 'شيل كريم مرطب — 50 مل من الفاتورة' }).click();
  const pin = page.getByRole('dialog').locator('input[type=password]');
  await pin.fill('1111');
  await pin.press('Enter');
  await page.getByText('الرقم السري للموافقات غلط.').waitFor();
  await pin.fill('4321');
  await pin.press('Enter');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.locator('.sell__amount', { hasText: '170.00' }).waitFor();
  assert((await page.getByRole('cell', { name: /كريم مرطب/ }).count()) === 0, 'line still shown');
  await page.getByRole('button', { name: 'جملة', exact: true }).click();
  await page.getByText('فاتورة جملة').waitFor();
  assert((await page.getByRole('button', { name: 'جملة', exact: true }).getAttribute('aria-pressed')) === 'true', 'tier not pressed');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('without a boot record or pairing on https the page says it cannot reach the data', async () => {
  const context = await browser.newContext();
  await servePage(context, 'https://shop.test', () => undefined);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto('https://shop.test/');
  await page.getByRole('heading', { name: 'مش قادرين نوصل لقاعدة البيانات' }).waitFor();
  await page.screenshot({ path: join(shots, 'no-connection.png') });
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
