// Quotations and dunning end to end against the real program started
// --headless: a quote made on its editor for a registered customer is saved,
// printed, converted into the open sale and paid; a customer with an old
// debt is due for a letter, which is sent for print (the letter page opens)
// and answered. Screenshots of every screen in both themes land in the folder
// printed at the start; the help pictures of these screens are written beside
// the help articles.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot } from './harness.mjs';
import { apiCaller, startRun, themeShots } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real quotes', 'real-quotes', 'tarvo-quotes-');
const { call, must } = apiCaller(boot, 'quote');

const PASSWORD = 'Nile-Shop-2026';
const browser = await launch();

const shots = (page, name) => themeShots(page, artifacts, name);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
await must('advanced mode', call(owner, 'PUT', '/api/shop', {
  name: 'عطارة النيل', phone: '0502223333', address: 'المنصورة', receipt_footer: '', tax_enabled: false, tax_rate_bps: 0, tax_registration_number: '', mode: 'advanced',
}));
await must('product', call(owner, 'POST', '/api/products', { name: 'شاي أخضر', variants: [{ cost: '30', price: '45' }] }));
const customer = await must('customer', call(owner, 'POST', '/api/customers', { name: 'سلمى', phone: '01098765432', credit_limit: '', note: '', price_tier: 'retail' }));
await must('old debt', call(owner, 'POST', `/api/customers/${customer.id}/opening`, { amount: '350', as_of: '01/01/2025', note: 'الكشكول', direction: 'owes_us' }));
await must('open the day', call(owner, 'POST', '/api/shifts/open', { opening_float: '500' }));

const context = await browser.newContext();
await context.addInitScript((b) => {
  window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
}, boot);
const page = context.pages()[0] ?? (await context.newPage());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
await page.goto(`${boot.apiBase}/#/quotes`);
{
  // With the owner alone there is no one to pick.
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await picker.or(page.getByLabel('كلمة السر', { exact: true })).first().waitFor();
  if (await picker.count()) await picker.getByRole('radio', { name: ownerName }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

await test('real quotes: a quote saved, printed, converted and paid', async () => {
  await page.getByText('مفيش عروض أسعار لسه.').waitFor();
  await page.getByRole('link', { name: 'عرض سعر جديد' }).click();
  await page.getByRole('heading', { name: 'عرض سعر جديد' }).waitFor();
  await page.getByLabel('عميل مسجّل (اختياري)').fill('سل');
  await page.getByRole('option', { name: /سلمى/ }).click();
  assert((await page.getByLabel('الموبايل').inputValue()) === '01098765432', 'the phone was not copied');
  await page.getByLabel('ضيف صنف (اكتب الاسم أو امسح الباركود)').fill('شاي');
  await page.locator('.search-result', { hasText: 'شاي أخضر' }).click();
  await page.getByRole('textbox', { name: 'الكمية' }).fill('4');
  await page.getByLabel('خصم على العرض').fill('10');
  await page.locator('.info__row', { hasText: 'الإجمالي قبل الخصم' }).getByText('180.00').waitFor();
  await page.locator('.info__row', { hasText: 'الإجمالي' }).last().getByText('170.00').waitFor();
  await page.getByLabel('ملاحظة تظهر للعميل').fill('الأسعار شاملة التوصيل');
  await page.getByRole('button', { name: 'احفظ العرض' }).click();
  await page.getByRole('heading', { name: /^عرض سعر رقم \d+$/ }).waitFor();
  await page.locator('.badge', { hasText: 'مسودة' }).waitFor();
  await shots(page, 'quote-edit');
  await helpShot(page, 'quote-edit');
  const quoteId = Number(/quotes\/(\d+)/.exec(page.url())[1]);

  await page.getByRole('link', { name: 'اطبع' }).click();
  const sheet = page.locator('.doc-sheet');
  await sheet.getByText('العميل: سلمى · 01098765432').waitFor();
  await sheet.getByText('عطارة النيل').waitFor();
  await sheet.getByText('الأسعار شاملة التوصيل').waitFor();
  await sheet.locator('tfoot tr', { hasText: 'خصم على العرض' }).getByText('-10.00').waitFor();
  await shots(page, 'quote-print');
  await page.getByRole('link', { name: 'ارجع' }).click();

  await page.getByRole('button', { name: 'حوّله لفاتورة' }).click();
  await page.waitForURL(/#\/sell$/);
  const sale = await must('open sale', call(owner, 'GET', '/api/sales/current'));
  assert(sale && sale.total === 17000 && sale.lines.length === 1 && sale.lines[0].qty === 4, `open sale ${JSON.stringify(sale).slice(0, 300)}`);
  const paid = await must('pay', call(owner, 'POST', '/api/sales/pay', { payments: [], cash_tendered: '170', pin: null }));
  assert(paid.status === 'completed' && paid.total === 17000, JSON.stringify(paid).slice(0, 200));
  const q = await must('quote after', call(owner, 'GET', `/api/quotes/${quoteId}`));
  assert(q.status === 'converted', JSON.stringify(q).slice(0, 200));

  await page.goto(`${boot.apiBase}/#/quotes/${quoteId}`);
  await page.locator('.badge', { hasText: 'اتحوّل لفاتورة' }).first().waitFor();
  await page.getByText('العرض ده اتحوّل لفاتورة أو اتلغى، مينفعش يتعدّل.').waitFor();
  assert(await page.getByLabel('الاسم', { exact: true }).isDisabled(), 'a converted quote can be edited');
  assert((await page.getByRole('button', { name: 'حوّله لفاتورة' }).count()) === 0, 'converted twice');
  await page.goto(`${boot.apiBase}/#/quotes`);
  await page.locator('table tbody tr').first().waitFor();
  await shots(page, 'quotes');
  await helpShot(page, 'quotes');
});

await test('real quotes: a letter due for an old debt, sent for print and answered', async () => {
  await page.goto(`${boot.apiBase}/#/accounting/dunning`);
  const row = page.locator('table tbody tr', { hasText: 'سلمى' });
  await row.waitFor();
  await row.getByText('350.00').waitFor();
  await shots(page, 'dunning');
  await helpShot(page, 'dunning');
  await row.getByRole('button', { name: 'ابعت' }).click();
  const dialog = page.getByRole('dialog', { name: 'خطاب لـ سلمى' });
  const text = dialog.getByLabel('نص الخطاب');
  await dialog.locator('textarea').waitFor();
  await page.waitForFunction(() => (document.querySelector('[role=dialog] textarea')?.value ?? '') !== '');
  const first = await text.inputValue();
  assert(first.includes('سلمى'), `the preview is not filled: ${first}`);
  await text.fill('   ');
  assert(await dialog.getByRole('button', { name: 'اطبعه' }).isDisabled(), 'a blank letter can be sent');
  // Another level brings its own text back.
  await dialog.getByRole('button', { name: 'تذكير ودّي' }).click();
  await page.waitForFunction(() => (document.querySelector('[role=dialog] textarea')?.value ?? '').trim() !== '');
  await shots(page, 'dunning-send');
  await dialog.getByRole('button', { name: 'اطبعه' }).click();
  await page.getByRole('heading', { name: 'خطاب مطالبة: سلمى' }).waitFor();
  await page.locator('.letter-sheet').getByText('خطاب مطالبة · تذكير ودّي').waitFor();
  await page.locator('.letter-sheet .doc-sheet__head strong', { hasText: 'عطارة النيل' }).waitFor();
  await shots(page, 'dunning-letter');
  await page.getByRole('link', { name: 'رجوع للخطابات' }).click();
  const letter = page.locator('table tbody tr', { hasText: 'سلمى' });
  await letter.getByText('مطبوع').waitFor();
  await letter.getByRole('button', { name: 'سجّل الرد' }).click();
  const answer = page.getByRole('dialog', { name: 'رد العميل: سلمى' });
  await answer.getByLabel('رد العميل').fill('وعد يدفع يوم الخميس');
  await answer.getByRole('button', { name: 'احفظ' }).click();
  await letter.getByText('وعد يدفع يوم الخميس').waitFor();
  await shots(page, 'dunning-letters');
  await page.getByRole('tab', { name: 'المستويات والنصوص' }).click();
  await page.getByRole('button', { name: 'احفظ المستويات' }).click();
  await page.getByText('اتحفظت.').waitFor();
  await shots(page, 'dunning-levels');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});

await context.close();
await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
