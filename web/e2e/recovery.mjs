// Browser test of the recovery page against a fake recovery server: the
// problem, the backups found, an uploaded file, a wrong and a right
// password, and the restart.
import { join } from 'node:path';
import { launch, servePage, checkNoOverflow, test, summary, assert, shots } from './harness.mjs';

const ORIGIN = 'http://127.0.0.1:7400';
const browser = await launch();

function fakeRecovery(backups) {
  const calls = [];
  async function api(method, path, body, headers) {
    calls.push({ method, path, body, bearer: headers.authorization });
    if (headers.authorization !== 'Bearer rec-token') return { status: 401, body: { error: { code: 'unauthorized', message: 'x' } } };
    if (path === '/api/recovery')
      return { body: { problem: 'ملف البيانات بايظ.\nتفاصيل: database disk image is malformed', backups, data_folder: '/home/shop/.local/share/TarvoZemil', folders: [] } };
    if (path === '/api/recovery/upload')
      return { body: { upload: '0123456789abcdef', info: { file_name: 'tarvo-2026-12-01.vorlx', size: 2048000, created_at: '2026-11-30T22:30:00Z', kind: 'manual', shop_name: 'محل أم هاشم', counts: { invoices: 900, variants: 40 } } } };
    if (path === '/api/recovery/restore') {
      if (body.secret.value !== 'Sunrise-2025')
        return { status: 422, body: { error: { code: 'validation', message: 'كلمة السر غلط.', fields: [{ field: 'password', message: 'كلمة السر غلط.' }] } } };
      return { body: { file_name: 'x', created_at: body.upload ? '2026-11-30T22:30:00Z' : '2026-12-14T20:00:00Z', kind: 'manual', shop_name: 'محل أم هاشم', counts: {} } };
    }
    if (path === '/api/recovery/restart') return { body: { ok: true } };
    return undefined;
  }
  return { api, calls };
}

async function open(fake) {
  const context = await browser.newContext();
  await servePage(context, ORIGIN, fake.api);
  await context.addInitScript((base) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: base, token: 'rec-token', mode: 'recovery' });
  }, ORIGIN);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${ORIGIN}/`);
  return { context, page, errors };
}

await test('recovery: a listed backup, a wrong password kept in the dialog, the right one, then restart', async () => {
  const fake = fakeRecovery([
    { file_name: 'tarvo-2026-12-14.vorlx', size: 3500000, created_at: '2026-12-14T20:00:00Z', kind: 'day_close', shop_name: 'محل أم هاشم', counts: { invoices: 1200, variants: 45 }, folder: '/media/usb/backups' },
  ]);
  const { context, page, errors } = await open(fake);
  await page.getByRole('heading', { name: 'استرجاع من نسخة احتياطية' }).waitFor();
  await page.getByText('تفاصيل: database disk image is malformed').waitFor();
  await page.getByText('1,200 فاتورة · 45 صنف').waitFor();
  await page.getByText('بعد قفلة اليوم').waitFor();
  await checkNoOverflow(page);
  await page.screenshot({ path: join(shots, 'recovery.png'), fullPage: true });
  await page.getByRole('button', { name: 'استرجع دي' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('هترجّع بيانات «محل أم هاشم» زي ما كانت يوم 14/12/2026.', { exact: false }).waitFor();
  await dialog.getByLabel('كلمة السر').fill('wrong');
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await dialog.locator('.field__error', { hasText: 'كلمة السر غلط.' }).waitFor();
  await dialog.getByRole('button', { name: 'كود الاسترجاع' }).click();
  assert((await dialog.getByLabel('كود الاسترجاع').inputValue()) === '', 'value kept across the switch');
  await dialog.getByRole('button', { name: 'كلمة السر' }).click();
  await dialog.getByLabel('كلمة السر').fill('Sunrise-2025');
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await page.getByText('البيانات رجعت زي ما كانت يوم 14/12/2026. كل الأجهزة هتسجّل دخول من جديد.').waitFor();
  const sent = fake.calls.filter((c) => c.path === '/api/recovery/restore').pop().body;
  assert(sent.file_name === 'tarvo-2026-12-14.vorlx' && sent.folder === '/media/usb/backups' && sent.secret.kind === 'password', JSON.stringify(sent));
  await page.getByRole('button', { name: 'شغّل البرنامج' }).click();
  const restarting = page.getByRole('button', { name: 'بنشغّل البرنامج…' });
  await restarting.waitFor();
  assert(await restarting.isDisabled(), 'restart button active again');
  assert(fake.calls.every((c) => c.bearer === 'Bearer rec-token'), 'a call without the recovery token');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('recovery: no backups found, a file picked from a stick restores from its upload', async () => {
  const fake = fakeRecovery([]);
  const { context, page } = await open(fake);
  await page.getByText('ما لقيناش نسخ في فولدرات النسخ المعروفة. ركّب الفلاشة اللي عليها النسخ واختار الملف من «اختار ملف نسخة».').waitFor();
  await page.getByText('/home/shop/.local/share/TarvoZemil').waitFor();
  await page.locator('input[type=file]').setInputFiles({ name: 'tarvo-2026-12-01.vorlx', mimeType: 'application/octet-stream', buffer: Buffer.from('TZBK fake') });
  const dialog = page.getByRole('dialog');
  await dialog.getByText('tarvo-2026-12-01.vorlx').waitFor();
  // 22:30 UTC on 30 November is already 1 December in Cairo.
  await dialog.getByText('زي ما كانت يوم 01/12/2026', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: 'كود الاسترجاع' }).click();
  await dialog.getByLabel('كود الاسترجاع').fill('Sunrise-2025');
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await page.getByRole('button', { name: 'شغّل البرنامج' }).waitFor();
  const sent = fake.calls.filter((c) => c.path === '/api/recovery/restore').pop().body;
  assert(sent.upload === '0123456789abcdef' && sent.secret.kind === 'recovery_code' && !('file_name' in sent), JSON.stringify(sent));
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
