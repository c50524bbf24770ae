// Expenses and reports end to end against the real program started
// --headless: an expense paid from the drawer is recorded on the expenses
// screen and lowers the day's expected cash; the sales report shows the day's
// sale and is exported to Excel and to PDF (read back by pdfinfo); the best
// sellers export as "best-sellers-{today}.pdf"; the treasury takes a partner
// and capital in cash and in goods. Screenshots of every screen
// in both themes land in the folder printed at the start; the help pictures
// of these screens are written beside the help articles.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot } from './harness.mjs';
import { apiCaller, startRun, themeShots } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real reports', 'real-reports', 'tarvo-reports-');
const { call, must } = apiCaller(boot, 'rep');

const PASSWORD = 'Nile-Shop-2026';
const browser = await launch();
const downloads = mkdtempSync(join(tmpdir(), 'tarvo-reports-files-'));

const shots = (page, name) => themeShots(page, artifacts, name);

const cairoToday = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Cairo', year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date());

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
const names = ['زيت زيتون', 'عسل نحل', 'بن محوج'];
const variants = [];
for (const [i, name] of names.entries()) {
  const p = await must(name, call(owner, 'POST', '/api/products', { name, variants: [{ cost: String(20 + i * 10), price: String(40 + i * 20) }] }));
  variants.push(p.variants[0].id);
}
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));
for (const [i, v] of variants.entries()) await must('item', call(owner, 'POST', '/api/sales/items', { variant_id: v, qty: i + 1 }));
// 40 + 2×60 + 3×80 = 400.00
const sale = await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '400', pin: null }));
assert(sale.total === 40000, `sale total ${sale.total}`);

const context = await browser.newContext({ acceptDownloads: true });
await context.addInitScript((b) => {
  window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
}, boot);
const page = context.pages()[0] ?? (await context.newPage());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
await page.goto(`${boot.apiBase}/#/expenses`);
{
  // With the owner alone there is no one to pick.
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await picker.or(page.getByLabel('كلمة السر', { exact: true })).first().waitFor();
  if (await picker.count()) await picker.getByRole('radio', { name: ownerName }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

await test('real reports: an expense paid from the drawer', async () => {
  await page.getByRole('heading', { name: 'المصاريف', level: 1 }).waitFor();
  await page.getByText('مفيش مصاريف في الفترة دي.').waitFor();
  await page.locator('.stat', { hasText: 'إجمالي الفترة' }).getByText('0.00').waitFor();
  const before = await must('drawer before', call(owner, 'GET', '/api/shifts/current'));
  await page.getByRole('button', { name: 'سجّل مصروف' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'مصروف جديد' });
  await dialog.getByLabel('المبلغ (بالجنيه)').fill('35');
  await dialog.getByRole('button', { name: 'نضافة' }).click();
  await dialog.getByRole('button', { name: 'من درج الكاشير' }).click();
  assert((await dialog.getByLabel('التاريخ').count()) === 0, 'the date shows for the drawer');
  await dialog.getByRole('button', { name: 'سجّل المصروف' }).click();
  await page.getByText('اتسجل مصروف 35.00 ج.م.').waitFor();
  const row = page.locator('table tbody tr', { hasText: 'نضافة' });
  await row.locator('.badge', { hasText: 'من الدرج' }).waitFor();
  await page.locator('.stat', { hasText: 'إجمالي الفترة' }).getByText('35.00').waitFor();
  await shots(page, 'expenses');
  await helpShot(page, 'expenses');
  const after = await must('drawer after', call(owner, 'GET', '/api/shifts/current'));
  const e0 = before?.summary?.expected_cash;
  const e1 = after?.summary?.expected_cash;
  assert(typeof e0 === 'number' && e0 - e1 === 3500, `expected cash ${e0} -> ${e1}`);
  // The owner deletes it and the period is empty again.
  await row.getByRole('button', { name: 'امسح' }).click();
  await page.getByRole('dialog', { name: 'تمسح المصروف ده؟' }).getByRole('button', { name: 'امسح' }).click();
  await page.getByText('مفيش مصاريف في الفترة دي.').waitFor();
});

await test('real reports: the sales report exported to Excel and to PDF', async () => {
  await page.goto(`${boot.apiBase}/#/reports`);
  await page.getByRole('heading', { name: 'التقارير', level: 1 }).waitFor();
  await page.locator('.stat', { hasText: 'صافي المبيعات' }).getByText('400.00').waitFor();
  await page.locator('.stat', { hasText: 'صافي المبيعات' }).getByText('عدد الفواتير: 1').waitFor();
  await page.getByRole('region', { name: 'يوم بيوم' }).locator('tbody tr').first().waitFor();
  await page.getByRole('button', { name: 'التاريخ (بتوقيت القاهرة)' }).click();
  assert((await page.getByRole('button', { name: 'النهارده' }).getAttribute('aria-pressed')) === 'true', 'the basis changed the preset');
  await shots(page, 'reports-sales');
  await helpShot(page, 'reports-sales');

  const xlsx = page.waitForEvent('download');
  await page.getByRole('button', { name: 'صدّر Excel' }).first().click();
  const x = await xlsx;
  assert(x.suggestedFilename().endsWith('.xlsx'), x.suggestedFilename());
  const xpath = join(downloads, 'sales.xlsx');
  await x.saveAs(xpath);
  assert(readFileSync(xpath).subarray(0, 2).toString() === 'PK', 'the workbook is not a zip');
  await page.getByText(/^اتحفظ الملف .*\.xlsx\.$/).first().waitFor();

  const pdf = page.waitForEvent('download');
  await page.getByRole('button', { name: 'صدّر PDF' }).first().click();
  const p = await pdf;
  assert(p.suggestedFilename() === `sales-${cairoToday}.pdf`, p.suggestedFilename());
  const ppath = join(downloads, 'sales.pdf');
  await p.saveAs(ppath);
  assert(existsSync('/usr/bin/pdfinfo'), 'pdfinfo not found: run scripts/setup');
  const info = execFileSync('/usr/bin/pdfinfo', [ppath], { encoding: 'utf8' });
  assert(/Pages:\s+1\b/.test(info) && /842 x 595/.test(info), info);
  await page.getByText(`اتحفظ الملف sales-${cairoToday}.pdf.`).waitFor();

  await page.getByRole('tab', { name: 'الأكتر بيعًا' }).click();
  assert(page.url().includes('tab=items'), page.url());
  await page.locator('table tbody tr', { hasText: 'بن محوج' }).waitFor();
  const best = page.waitForEvent('download');
  await page.getByRole('button', { name: 'صدّر PDF' }).first().click();
  const b = await best;
  assert(b.suggestedFilename() === `best-sellers-${cairoToday}.pdf`, b.suggestedFilename());
  await shots(page, 'reports-items');

  for (const [tab, text] of [['حسب الفئة والماركة', 'من غير فئة'], ['المخزون', 'قيمة المخزون'], ['الديون', 'ديون العملاء']]) {
    await page.getByRole('tab', { name: tab }).click();
    await page.getByText(text).first().waitFor();
    await shots(page, `reports-${tab === 'المخزون' ? 'stock' : tab === 'الديون' ? 'debts' : 'groups'}`);
  }
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

await test('real reports: the treasury with a partner, capital in cash and in goods', async () => {
  await page.goto(`${boot.apiBase}/#/treasury#partners`);
  await page.getByRole('heading', { name: 'الخزنة', level: 1 }).waitFor();
  await page.getByText('لسه ما سجلتش شركا. لو المحل بتاعك لوحدك ضيف نفسك بنسبة 100%.').waitFor();
  await page.getByRole('button', { name: 'ضيف شريك' }).click();
  const pd = page.getByRole('dialog', { name: 'بيانات الشريك' });
  await pd.getByLabel('الاسم').fill('حسن');
  await pd.getByLabel('نسبته %').fill('100');
  await pd.getByRole('button', { name: 'احفظ الشريك' }).click();
  const partner = page.locator('#partners tbody tr', { hasText: 'حسن' });
  await partner.getByText('100%').waitFor();

  await page.getByRole('button', { name: 'إيداع رأس مال' }).click();
  const md = page.getByRole('dialog', { name: 'إيداع رأس مال' });
  assert((await md.getByLabel('الشريك').inputValue()) !== '', 'the only partner is not preselected');
  await md.getByLabel('المبلغ (بالجنيه)').fill('1000');
  await md.getByRole('button', { name: 'سجّل الحركة' }).click();
  await page.getByText('اتسجلت.').waitFor();
  await page.locator('#treasury-ledger tbody tr', { hasText: 'إيداع رأس مال' }).locator('.badge--success').waitFor();

  await page.getByRole('button', { name: 'إيداع رأس مال' }).click();
  const gd = page.getByRole('dialog', { name: 'إيداع رأس مال' });
  await gd.getByRole('button', { name: 'بضاعة كرأس مال' }).click();
  await page.getByRole('dialog', { name: 'بضاعة كرأس مال' }).getByText('قيمة البضاعة اللي دخلت المحل', { exact: false }).waitFor();
  const goods = page.getByRole('dialog', { name: 'بضاعة كرأس مال' });
  await goods.getByLabel('المبلغ (بالجنيه)').fill('250');
  await goods.getByRole('button', { name: 'سجّل الحركة' }).click();
  const goodsRow = page.locator('#treasury-ledger tbody tr', { hasText: 'رأس مال بضاعة' });
  await goodsRow.locator('.badge--neutral').waitFor();
  await goodsRow.getByText('250.00').waitFor();
  const worth = page.locator('#treasury-where');
  await worth.locator('tr', { hasText: 'رأس مال كاش' }).getByText('1,000.00').waitFor();
  await shots(page, 'treasury');
  await helpShot(page, 'treasury');
  const r = await must('treasury', call(owner, 'GET', '/api/treasury'));
  assert(r.net_worth.capital_cash === 100000 && r.net_worth.capital_goods === 25000, JSON.stringify(r.net_worth));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

await test('real reports: a negative treasury reads its minus on the same side in the summary and the moves', async () => {
  // A withdrawal beyond what the treasury holds leaves it 1,234.56 short.
  const before = await must('treasury', call(owner, 'GET', '/api/treasury'));
  const take = before.balance + 123456;
  await page.getByRole('button', { name: 'سحب شريك' }).click();
  const wd = page.getByRole('dialog', { name: 'سحب شريك' });
  await wd.getByLabel('المبلغ (بالجنيه)').fill(`${Math.floor(take / 100)}.${String(take % 100).padStart(2, '0')}`);
  await wd.getByRole('button', { name: 'سجّل الحركة' }).click();
  await wd.waitFor({ state: 'detached' });
  const balance = page.locator('.stat--danger .stat__value');
  await balance.getByText('-1,234.56').waitFor();
  const move = page.locator('#treasury-ledger tbody tr', { hasText: 'سحب شريك' }).locator('td.cell-num');
  await move.waitFor();
  // Where the minus is drawn against the first digit, read from the
  // characters' positions on screen.
  const sign = (locator) =>
    locator.evaluate((el) => {
      const text = [...el.querySelectorAll('bdi')].map((b) => b.firstChild).find((n) => n && n.nodeType === 3 && n.data.startsWith('-'));
      if (!text) return null;
      const at = (i) => {
        const r = document.createRange();
        r.setStart(text, i);
        r.setEnd(text, i + 1);
        return r.getBoundingClientRect();
      };
      const minus = at(0);
      const digit = at(1);
      return { left: minus.right <= digit.left + 0.5, touching: digit.left - minus.right < 4, text: text.data };
    });
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 680 }]) {
    await page.setViewportSize(size);
    const s = await sign(balance);
    const m = await sign(move);
    assert(s && s.left && s.touching && s.text === '-1,234.56', `summary at ${size.width}: ${JSON.stringify(s)}`);
    assert(m && m.left && m.touching, `moves at ${size.width}: ${JSON.stringify(m)}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await shots(page, 'treasury-negative');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

await context.close();
await browser.close();
rmSync(downloads, { recursive: true, force: true });
await proc.stop();
process.exit(summary() ? 0 : 1);
