// The import from another program end to end against the real program
// started --headless: the owner uploads a customer CSV exported from another
// program, reviews what was understood and its columns, answers what a
// balance's sign means, reads the preview and moves the customers in with
// their balances after a backup; the same file then shows as imported before.
// Screenshots of every step in both themes land in the folder printed at the
// start.
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { launch, test, summary, assert, helpShot } from './harness.mjs';
import { apiCaller, startRun, themeShots } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real legacy', 'real-legacy', 'tarvo-legacy-');
const { call, must } = apiCaller(boot, 'leg');

const PASSWORD = 'Nile-Shop-2026';
const browser = await launch();

const shots = (page, name) => themeShots(page, artifacts, name);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));

// Another program's customer list: a positive balance is what the customer owes.
const csv = join(artifacts, 'عملاء البرنامج القديم.csv');
writeFileSync(csv, 'اسم العميل,الموبايل,الرصيد\nمنى عادل,01001234567,150\nسارة فؤاد,,-20\nكريم سامي,01009999999,30\n');

async function ownerPage(route) {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${boot.apiBase}/#${route}`);
  await page.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
  return { context, page, errors };
}

await test('real legacy: a customer CSV from another program moved in with its balances', async () => {
  const { context, page, errors } = await ownerPage('/settings?tab=move');
  await page.getByRole('heading', { name: 'انقل بياناتك من برنامج تاني' }).waitFor();
  await page.getByText('لسه مارفعتش ملفات.').waitFor();
  assert(await page.getByRole('button', { name: 'كمّل' }).isDisabled(), 'next without files');
  // The same file picked twice is two uploads; one of them is removed.
  await page.locator('input[type="file"]').setInputFiles([csv, csv]);
  await page.getByRole('button', { name: 'شيل الملف' }).nth(1).waitFor();
  await page.getByRole('button', { name: 'شيل الملف' }).nth(1).click();
  await page.locator('li', { hasText: 'عملاء البرنامج القديم.csv' }).locator('.badge', { hasText: 'عملاء' }).waitFor();
  await shots(page, 'legacy-upload');
  await page.getByRole('button', { name: 'كمّل' }).click();

  const card = page.getByRole('region', { name: 'عملاء البرنامج القديم.csv' });
  await card.getByText('الصفوف اللي اتقرت').waitFor();
  await shots(page, 'legacy-reading');
  await page.getByRole('button', { name: 'كمّل' }).click();

  await page.getByRole('heading', { name: 'راجع الأعمدة — عملاء البرنامج القديم.csv' }).waitFor();
  const balanceColumn = page.getByLabel('العمود الرصيد');
  assert((await balanceColumn.inputValue()) === 'balance', `balance column read as ${await balanceColumn.inputValue()}`);
  const sign = page.getByRole('region', { name: 'الرصيد في الملف معناه إيه؟ — عملاء البرنامج القديم.csv' });
  await sign.getByText(/^يعني اللي هيتنقل من الملف ده: العملاء عليهم للمحل/).waitFor();
  // Until the meaning is confirmed the step does not go on.
  const next = page.getByRole('button', { name: 'كمّل' });
  assert(await next.isDisabled(), 'next before the sign confirmation');
  const example = (await sign.locator('.banner').first().textContent()) ?? '';
  const owesShop = example.includes('-') ? /^المحل عليه .* للعميل ده/ : /^العميل ده عليه .* للمحل/;
  await sign.getByRole('radio', { name: owesShop }).check();
  await sign.getByText(/^يعني اللي هيتنقل من الملف ده: العملاء عليهم للمحل 180\.00، والمحل عليه لهم 20\.00\.$/).waitFor();
  await sign.getByRole('switch', { name: 'اتأكدت من معنى الرصيد' }).check();
  await page.getByLabel('تاريخ الأرصدة').fill('31/10/2026');
  await helpShot(page, 'move-columns');
  await shots(page, 'legacy-columns');
  await next.click();

  const preview = page.getByRole('region', { name: 'المعاينة — عملاء البرنامج القديم.csv' });
  await preview.getByText('فلوس ليك عند الناس').waitFor();
  await preview.getByText('180.00 ج.م').waitFor();
  await preview.getByText('ليهم فلوس عند المحل · 1').waitFor();
  await shots(page, 'legacy-preview');
  await page.getByRole('button', { name: 'كمّل' }).click();

  await page.getByRole('heading', { name: 'انقل', exact: true }).waitFor();
  await page.getByRole('button', { name: 'انقل البيانات' }).click();
  await page.getByRole('heading', { name: 'خلصنا' }).waitFor();
  await page.getByText('اتنقل ملف واحد.').waitFor();
  await page.getByText('اتضاف 3 جديد · الرصيد الموجب اتقرا: العميل عليه للمحل').waitFor();
  await page.getByText('النسخة الاحتياطية اللي اتعملت قبل النقل:').waitFor();
  await shots(page, 'legacy-done');

  const list = await must('customers', call(owner, 'GET', '/api/customers'));
  const rows = Array.isArray(list) ? list : list.items;
  const balance = (name) => rows.find((c) => c.name === name)?.balance;
  assert(rows.length === 3, `customers ${rows.length}`);
  assert(balance('منى عادل') === 15000 && balance('سارة فؤاد') === -2000, JSON.stringify(rows).slice(0, 400));

  // The same bytes again are refused as imported before.
  await page.getByRole('button', { name: 'انقل ملفات تانية' }).click();
  await page.locator('input[type="file"]').setInputFiles(csv);
  await page.getByRole('button', { name: 'شيل الملف' }).waitFor();
  await page.getByRole('button', { name: 'كمّل' }).click();
  await page.getByRole('button', { name: 'كمّل' }).click();
  const again = page.getByRole('region', { name: 'الرصيد في الملف معناه إيه؟ — عملاء البرنامج القديم.csv' });
  await again.getByRole('switch', { name: 'اتأكدت من معنى الرصيد' }).check();
  await page.getByRole('button', { name: 'كمّل' }).click();
  await page.getByText(/^الملف ده اتنقل قبل كده يوم \d\d\/\d\d\/\d{4}\. نقله تاني هيتمنع\.$/).waitFor();
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
