// The online-copy card of the backup tab against a stand-in for the backup
// routes with a configured online service (the built program has no
// credential for the real one): the deletion warning at 31 and 30 days,
// bringing the newest copy down, an upload, and restoring an online copy
// with the owner's password. Takes the help pictures settings-cloud and
// cloud-restore.
import { launch, mainDevicePage, test, summary, assert, screenShots, helpShot, shots } from './harness.mjs';
import { fakeApi } from './fakeApi.mjs';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const ORIGIN = 'http://shop.test:7319';
const PASSWORD = 'Sunrise-2025';
const browser = await launch();
const folder = join(shots, 'cloud');
mkdirSync(folder, { recursive: true });

// Seconds since 1970 of a Cairo afternoon, for the copies' times.
const at = (iso) => Math.floor(Date.parse(iso) / 1000);

function cloudRoutes() {
  const s = {
    deleteIn: 31,
    snapshots: [
      { id: 42, size: 3_670_016, kind: 'day_close', created_at: at('2026-12-15T19:05:00Z') },
      { id: 41, size: 3_604_480, kind: 'interval', created_at: at('2026-12-15T09:00:00Z') },
    ],
    restores: [],
    downloads: [],
    uploads: 0,
  };
  const routes = (method, bare, body) => {
    const key = `${method} ${bare}`;
    switch (key) {
      case 'GET /api/backup':
        return {
          body: {
            status: {
              enabled: true,
              last_ok: { finished_at: '2026-12-15T19:04:00Z' },
              last_failed: null,
              interval_hours: 4,
              recent: [{ id: 7, finished_at: '2026-12-15T19:04:00Z', kind: 'day_close', ok: true, size: 3_670_016 }],
            },
            folder: { folder: '/media/usb/Tarvo Backups', is_default: false, missing: false, writable: true, same_disk: false, removable: true },
          },
        };
      case 'GET /api/backup/files':
        return { body: [] };
      case 'GET /api/system/data-folder':
        return { body: { path: 'C:\\Users\\Mona\\AppData\\Local\\TarvoZemil' } };
      case 'GET /api/backup/cloud':
        return {
          body: {
            state: { configured: true, quota_bytes: 1_073_741_824, used_bytes: 7_274_496, snapshots: s.snapshots, uploads_allowed: true, checked_at: '2026-12-16T08:00:00Z' },
            health: { status: 'ok', message: '', last_at: '2026-12-15T19:06:00Z', delete_in_days: s.deleteIn },
          },
        };
      case 'POST /api/backup/cloud/refresh':
        return { body: {} };
      case 'POST /api/backup/cloud/upload':
        s.uploads++;
        return { body: { result: 'uploaded', message: '' } };
      case 'POST /api/backup/cloud/download':
        s.downloads.push(body);
        return { body: { file_name: `tarvo-cloud-${body.snapshot_id}.vorlx` } };
      case 'POST /api/backup/cloud/restore':
        s.restores.push(body);
        if (body.secret?.value !== PASSWORD)
          return { status: 422, body: { error: { code: 'validation', message: 'كلمة السر غلط.', fields: [{ field: 'password', message: 'كلمة السر غلط.' }] } } };
        return { body: { restored: { created_at: '2026-12-15T19:05:00Z' } } };
      case 'GET /api/reports/dashboard':
        return { status: 403, body: { error: { code: 'permission_denied', message: 'مش مسموح.' } } };
      default:
        return undefined;
    }
  };
  return { s, routes };
}

await test('online copies: the deletion warning, download, upload and restoring one', async () => {
  const { s, routes } = cloudRoutes();
  const fake = fakeApi({ routes });
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api);
  await page.goto(`${ORIGIN}/`);
  await page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' }).getByRole('radio', { name: 'منى هاشم' }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill(fake.state.ownerPassword);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  await page.goto(`${ORIGIN}/#/settings#cloud`);
  const card = page.locator('#cloud');
  await card.getByText('النسخ على الإنترنت شغال.').waitFor();
  await card.getByText(/^آخر نسخة اترفعت: /).waitFor();
  const space = await card.getByText('المساحة').locator('..').textContent();
  assert(space.includes(' من '), space);
  const rows = card.locator('table tbody tr');
  assert((await rows.count()) === 2, `${await rows.count()} copies`);
  assert((await rows.first().textContent()).includes('بعد قفلة اليوم'), await rows.first().textContent());
  // 31 days away: no warning yet.
  assert((await card.getByText(/هتتمسح بعد/).count()) === 0, 'deletion warning at 31 days');
  await card.evaluate((el) => el.scrollIntoView({ block: 'start' }));
  await helpShot(page, 'settings-cloud');

  s.deleteIn = 30;
  await card.getByRole('button', { name: 'اتأكد دلوقتي' }).click();
  const warning = card.locator('.banner--danger', { hasText: 'نسخك على الإنترنت هتتمسح بعد 30 يوم. نزّل آخر نسخة على الجهاز عشان ما تضيعش.' });
  await warning.waitFor();
  await warning.getByRole('button', { name: 'نزّل آخر نسخة على الجهاز' }).click();
  await card.getByText('النسخة اتنزلت في فولدر النسخ: tarvo-cloud-42.vorlx').waitFor();
  assert(s.downloads.length === 1 && s.downloads[0].snapshot_id === 42, JSON.stringify(s.downloads));

  await card.getByRole('button', { name: 'ارفع نسخة على الإنترنت دلوقتي' }).click();
  await card.getByText('النسخة اترفعت واتراجعت على السيرفر.').waitFor();
  assert(s.uploads === 1, `${s.uploads} uploads`);
  await screenShots(page, folder, 'settings-cloud');

  // The older copy, opened with the owner's password.
  await rows.nth(1).getByRole('button', { name: 'استرجع دي' }).click();
  const dialog = page.getByRole('dialog', { name: 'استرجاع نسخة' });
  await dialog.getByText('#41').waitFor();
  await dialog.getByText(/^هترجّع بيانات «محل أم هاشم للتجميل» زي ما كانت يوم 15\/12\/2026\./).waitFor();
  await dialog.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await screenShots(page, folder, 'cloud-restore');
  await helpShot(page, 'cloud-restore');
  await dialog.getByLabel('كلمة السر', { exact: true }).fill('old-password');
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  await dialog.locator('.field__error', { hasText: 'كلمة السر غلط.' }).waitFor();
  await dialog.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await dialog.getByRole('button', { name: 'استرجع النسخة' }).click();
  const done = page.getByRole('dialog', { name: 'استرجاع نسخة' });
  await done.getByText('البيانات رجعت زي ما كانت يوم 15/12/2026. كل الأجهزة هتسجّل دخول من جديد.').waitFor();
  assert((await done.getByText('نسخة الأمان', { exact: false }).count()) === 0, 'a safety line after an online restore');
  const last = s.restores.at(-1);
  assert(last.snapshot_id === 41 && last.secret.kind === 'password' && last.secret.value === PASSWORD && Object.keys(last).length === 2, JSON.stringify(last));
  await done.getByRole('button', { name: 'سجّل دخول من جديد' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor({ state: 'detached' });
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
