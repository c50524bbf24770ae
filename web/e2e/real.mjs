// End-to-end run against the real program started --headless with a fresh
// data folder: owner set-up, sign-in, idle lock and unlock, and the owner
// adding a product. A program that is not built, prints no boot
// record or does not serve the sign-in routes fails the run.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, test, summary, assert, shots } from './harness.mjs';
import { program, startProgram } from './realProgram.mjs';

if (!existsSync(program)) {
  console.error(`real program: ${program} is not built`);
  process.exit(1);
}
const proc = startProgram();
const boot = await proc.boot;
if (!boot) {
  await proc.stop();
  console.error('real program: no headless boot record');
  process.exit(1);
}
const health = await fetch(`${boot.apiBase}/api/health`).catch(() => null);
const state = await fetch(`${boot.apiBase}/api/auth/state`, { headers: { Authorization: `Bearer ${boot.token}` } }).catch(() => null);
if (!health?.ok || !state?.ok) {
  await proc.stop();
  console.error('real program: health or sign-in state not answered');
  process.exit(1);
}

const browser = await launch();
const PASSWORD = 'Nile-Shop-2026';

async function mainDevice() {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

async function ownerSignIn(page) {
  await page.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).or(page.getByLabel('كلمة السر', { exact: true })).first().waitFor();
  if (await page.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).isVisible()) {
    await page.getByRole('radio').first().click();
  }
  await page.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

async function call(page, method, path, body) {
  return page.evaluate(
    async ({ base, method, path, body }) => {
      const res = await fetch(base + path, {
        method,
        headers: { Authorization: `Bearer ${sessionStorage.getItem('tarvo.session') ?? ''}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },
    { base: boot.apiBase, method, path, body },
  );
}

const { context, page } = await mainDevice();
await page.clock.install();

await test('real program: owner set-up, recovery code, then the layout', async () => {
  await page.goto(`${boot.apiBase}/`);
  await page.getByRole('heading', { name: 'أهلًا بيك في تارفو زيميل' }).waitFor();
  await page.getByLabel('كلمة السر الجديدة').fill(PASSWORD);
  await page.getByLabel('اكتبها تاني').fill(PASSWORD);
  await page.getByRole('button', { name: 'احفظ كلمة السر' }).click();
  await page.getByRole('heading', { name: 'كود الاسترجاع بتاعك' }).waitFor();
  await page.getByLabel('كتبت الكود وشيلته في مكان أمين').check();
  await page.getByRole('button', { name: 'كمّل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  await page.screenshot({ path: join(shots, 'real-layout.png') });
});

await test('real program: sign out and sign in with the password', async () => {
  await page.getByRole('button', { name: 'تغيير الكاشير' }).click();
  await ownerSignIn(page);
});

await test('real program: idle lock after one minute, then unlock', async () => {
  const r = await call(page, 'PUT', '/api/settings/security', { lock_after_minutes: '1' });
  assert(r.status === 200, JSON.stringify(r));
  const meRead = page.waitForResponse((a) => new URL(a.url()).pathname === '/api/me' && a.ok());
  await page.reload();
  await meRead;
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  // The lock's timer starts once the page has rendered what /api/me said;
  // on a busy machine that can come after the first minute was run, so the
  // clock moves on a minute at a time until the page locks.
  const locked = page.getByText('الجهاز اتقفل لوحده عشان محدش استخدمه فترة. ادخل تاني.');
  for (let minute = 0; minute < 5; minute++) {
    await page.clock.runFor(61_000);
    if (await locked.waitFor({ timeout: 5_000 }).then(() => true, () => false)) break;
  }
  await locked.waitFor();
  await ownerSignIn(page);
});

await test('real program: owner adds a product with two shades, fixes a missing price, finds it in the list', async () => {
  const off = await call(page, 'PUT', '/api/settings/security', { lock_after_minutes: '0' });
  assert(off.status === 200, JSON.stringify(off));
  await page.goto(`${boot.apiBase}/#/products/new`);
  await page.reload();
  await page.getByLabel('اسم المنتج').fill('روج مات');
  await page.getByRole('button', { name: 'أضف درجات كتير مرة واحدة' }).click();
  await page.getByLabel('اكتب كل لون أو درجة في سطر').fill('101 أحمر\n102 وردي');
  await page.getByRole('button', { name: 'أضف السطور دي' }).click();
  await page.getByLabel('سعر البيع — النوع 1').fill('85');
  await page.getByLabel('سعر الشراء — النوع 1').fill('50');
  await page.getByRole('button', { name: 'اعمل باركود' }).first().click();
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.locator('.field__error', { hasText: 'اكتب سعر البيع.' }).waitFor();
  await page.getByLabel('سعر البيع — النوع 2').fill('٨٥٫٥٠');
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.getByText('اتحفظ «روج مات». اكتب المنتج اللي بعده.').waitFor();
  const list = await call(page, 'GET', '/api/products?q=%D8%B1%D9%88%D8%AC');
  assert(list.status === 200 && list.body.total === 2, JSON.stringify(list));
  const prices = list.body.items.map((r) => r.price).sort();
  assert(prices[0] === 8500 && prices[1] === 8550, JSON.stringify(prices));
  assert(list.body.items.some((r) => r.barcode_internal === true), 'no internal barcode given');
  await page.goto(`${boot.apiBase}/#/products`);
  await page.getByRole('cell', { name: /روج مات 101 أحمر/ }).waitFor();
  await page.screenshot({ path: join(shots, 'real-products.png'), fullPage: true });
  await page.getByRole('link', { name: 'عدّل' }).first().click();
  await page.getByRole('heading', { name: 'تعديل منتج', level: 1 }).waitFor();
  // The form shows empty until the product comes, then is filled from it.
  await page.waitForFunction((el) => el.value !== '', await page.getByLabel('اسم المنتج').elementHandle());
  assert((await page.getByLabel('سعر الشراء — النوع 1').inputValue()) === '50.00', 'cost not shown to the owner');
});

await test('real program: pairing a second browser with a code', async () => {
  const me = await call(page, 'GET', '/api/me');
  assert(me.status === 200, JSON.stringify(me));
  const r = await call(page, 'POST', '/api/devices', { name: 'تابلت الكاشير', user_id: me.body.user.id });
  assert(r.status === 200 && r.body?.pairing?.code, JSON.stringify(r));
  const tablet = await browser.newContext({ hasTouch: true });
  const tpage = tablet.pages()[0] ?? (await tablet.newPage());
  await tpage.goto(`${boot.apiBase}/#/pair/${r.body.pairing.code}`);
  await tpage.getByRole('button', { name: 'اربط الجهاز' }).click();
  await tpage.getByRole('heading', { name: 'مين هيشتغل دلوقتي؟' }).or(tpage.getByLabel('كلمة السر', { exact: true })).first().waitFor();
  assert((await tpage.evaluate(() => localStorage.getItem('tarvo.deviceToken'))) !== null, 'no device token stored');
  await tpage.screenshot({ path: join(shots, 'real-tablet-signin.png') });
  await tablet.close();
});

await context.close();
await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
