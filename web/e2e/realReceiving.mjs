// Goods receipts, purchase edits, supplier returns and the reorder list end
// to end against the real program started --headless: a user who may only
// receive goods records a receipt without prices, the owner completes it
// into a purchase, edits that purchase paying more from the treasury,
// returns a batch near its expiry to the supplier, and reads the reorder
// list. Screenshots of every screen in both themes land in the folder
// printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert } from './harness.mjs';
import { apiCaller, startRun, themeShots, signedInPage } from './realProgram.mjs';
import { addDays, cairoToday, typedDay } from './cairoDay.mjs';

const { proc, boot, artifacts } = await startRun('real receiving', 'real-receiving', 'tarvo-receiving-');
const { call, must } = apiCaller(boot, 'rcv');

const PASSWORD = 'Nile-Shop-2026';
const RECEIVER_PIN = '5182';
const browser = await launch();

const shots = (page, name) => themeShots(page, artifacts, name);

// A date n days from today, as typed in the forms (DD/MM/YYYY).
function daysAhead(n) {
  return typedDay(addDays(cairoToday(), n));
}

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
const serum = await must('serum', call(owner, 'POST', '/api/products', { name: 'سيروم فيتامين', variants: [{ cost: '20', price: '45' }] }));
const toner = await must('toner', call(owner, 'POST', '/api/products', { name: 'تونر ورد', variants: [{ cost: '9', price: '20', min_stock: '6' }] }));
const serumId = serum.variants[0].id;
const tonerId = toner.variants[0].id;
const supplier = await must('supplier', call(owner, 'POST', '/api/suppliers', { name: 'مخازن الدلتا', phone: '01044433322', note: '' }));
await must('receiver', call(owner, 'POST', '/api/users', { name: 'سامح', pin: RECEIVER_PIN, pin_confirm: RECEIVER_PIN }));
const users = await must('users', call(owner, 'GET', '/api/users'));
const receiver = (Array.isArray(users) ? users : users.items).find((u) => u.name === 'سامح');
await must('receive right', call(owner, 'PUT', `/api/users/${receiver.id}/permissions`, { permissions: ['receive_goods'] }));

const pageAs = (route, who, field, secret) => signedInPage(browser, boot, route, [who, field, secret]);
const ownerPage = (route) => pageAs(route, ownerName, 'كلمة السر', PASSWORD);

let receiptId = 0;
let purchaseId = 0;
const nearExpiry = daysAhead(60);

await test('real receiving: goods received without prices by a user who may only receive', async () => {
  const { context, page, errors } = await pageAs('/stock/receive', 'سامح', 'الرقم السري', RECEIVER_PIN);
  await page.getByRole('heading', { name: 'استلام بضاعة' }).waitFor();
  const search = page.getByLabel('دوّر على الصنف أو امسح الباركود');
  // Enter adds the single match; the same item twice makes two lines of one.
  for (let i = 0; i < 2; i++) {
    await search.fill('سيروم');
    await page.locator('.link-list button', { hasText: 'سيروم فيتامين' }).waitFor();
    await search.press('Enter');
    await page.getByLabel('الكمية من سيروم فيتامين').nth(i).waitFor();
  }
  const qty = page.getByLabel('الكمية من سيروم فيتامين');
  assert((await qty.count()) === 2 && (await qty.nth(0).inputValue()) === '1' && (await qty.nth(1).inputValue()) === '1', 'two lines of one piece');
  assert((await page.getByText('ج.م').count()) === 0, 'the receive search shows costs');
  await qty.nth(0).fill('4');
  await page.getByLabel('الصلاحية من سيروم فيتامين').nth(1).fill(nearExpiry);
  await page.getByLabel('رقم التشغيلة من سيروم فيتامين').nth(1).fill('B-77');
  // No supplier yet: the refusal lands under the select.
  await page.getByRole('button', { name: 'سجّل الاستلام' }).click();
  await page.locator('#f-supplier_id[aria-invalid="true"]').waitFor();
  await page.getByLabel('المورد').selectOption({ label: 'مخازن الدلتا' });
  await page.getByLabel('رقم الإذن (لو موجود)').fill('DN-5');
  await shots(page, 'receive');
  await page.getByRole('button', { name: 'سجّل الاستلام' }).click();
  await page.getByText(/^اتسجل إذن الاستلام رقم .+\. البضاعة بقت في المخزون\.$/).waitFor();
  await shots(page, 'receive-done');
  await page.getByRole('button', { name: 'استلام تاني' }).click();
  await page.getByText('لسه ما ضفتش أصناف. دوّر على الصنف أو امسح الباركود.').waitFor();
  assert((await page.getByLabel('رقم الإذن (لو موجود)').inputValue()) === '', 'reference kept after another receipt');
  const card = await must('serum card', call(owner, 'GET', `/api/variants/${serumId}/stock`));
  assert(card.variant.on_hand === 5, `serum on hand ${card.variant.on_hand}`);
  const pending = await must('pending', call(owner, 'GET', '/api/receipts?pending=true'));
  assert(pending.length === 1 && pending[0].lines.length === 2, JSON.stringify(pending).slice(0, 300));
  receiptId = pending[0].id;
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real receiving: the owner completes the receipt into a purchase', async () => {
  const { context, page, errors } = await ownerPage('/purchases?tab=receipts');
  await page.getByRole('tab', { name: /استلامات مستنية الفاتورة/ }).locator('.badge', { hasText: '1' }).waitFor();
  const row = page.locator('tbody tr', { hasText: 'مخازن الدلتا' });
  await row.getByText('2 صنف').waitFor();
  await shots(page, 'receipts-tab');
  await row.getByRole('link', { name: 'كمّل الفاتورة' }).click();
  await page.getByRole('heading', { name: /^فاتورة إذن الاستلام رقم / }).waitFor();
  assert((await page.getByLabel('رقم فاتورة المورد').inputValue()) === 'DN-5', 'the receipt reference not carried');
  const costs = page.getByLabel('سعر شراء الوحدة من سيروم فيتامين');
  // Twelve and a half in Arabic-Indic digits with the Arabic decimal sign.
  await costs.nth(0).fill('١٢٫٥');
  await costs.nth(1).fill('12.50');
  await page.locator('tbody tr').nth(0).getByText('50.00').waitFor();
  await page.getByText('62.50').waitFor();
  await page.getByLabel('اتدفع دلوقتي (بالجنيه)').fill('20');
  await page.getByRole('button', { name: 'من الخزنة (فلوس المحل بره الدرج)' }).click();
  await shots(page, 'receipt-complete');
  await page.getByRole('button', { name: 'احفظ الفاتورة' }).click();
  await page.getByText(/^اتسجلت فاتورة الشراء رقم .* والبضاعة دخلت المخزن\.$/).waitFor();
  purchaseId = Number(/purchases\/(\d+)/.exec(page.url())[1]);
  const p = await must('purchase', call(owner, 'GET', `/api/purchases/${purchaseId}`));
  assert(p.total === 6250 && p.paid === 2000, `purchase ${p.total} ${p.paid}`);
  // Opened again, the receipt only links to its purchase, under its number.
  await page.goto(`${boot.apiBase}/#/purchases/receipts/${receiptId}`);
  await page.getByRole('link', { name: `فاتورة شراء رقم ${p.number}` }).waitFor();
  assert((await page.getByRole('button', { name: 'احفظ الفاتورة' }).count()) === 0, 'a completed receipt offers its form');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real receiving: the purchase edited, the higher paid amount from the treasury', async () => {
  const { context, page, errors } = await ownerPage(`/purchases/${purchaseId}`);
  await page.getByRole('link', { name: 'عدّل الفاتورة' }).click();
  await page.getByRole('heading', { name: /^تعديل فاتورة الشراء رقم / }).waitFor();
  const paid = page.getByLabel('المدفوع مع الفاتورة (إجمالي)');
  await paid.waitFor();
  assert((await paid.inputValue()) === '20.00', `paid ${await paid.inputValue()}`);
  assert((await page.getByText('الفرق اتدفع منين').count()) === 0, 'source asked with the paid amount unchanged');
  const qty = page.getByLabel('الكمية من سيروم فيتامين');
  assert((await qty.count()) === 2 && (await qty.nth(0).inputValue()) === '4', 'edit lines');
  await page.getByLabel('الصلاحية من سيروم فيتامين').nth(1).inputValue().then((v) => assert(v === nearExpiry, `expiry ${v}`));
  await paid.fill('30');
  await page.getByText('الفرق اتدفع منين').waitFor();
  await page.getByRole('button', { name: 'من الخزنة (فلوس المحل بره الدرج)' }).click();
  await page.getByLabel('سبب التعديل (اختياري)').fill('دفعة زيادة');
  await shots(page, 'purchase-edit');
  await page.getByRole('button', { name: 'احفظ التعديل' }).click();
  await page.getByText('فاتورة الشراء اتعدّلت.').waitFor();
  assert(page.url().includes('edited=1'), page.url());
  const p = await must('purchase', call(owner, 'GET', `/api/purchases/${purchaseId}`));
  assert(p.paid === 3000 && p.lines.length === 2, `edited purchase ${p.paid} ${p.lines.length}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real receiving: a batch near its expiry returned to the supplier', async () => {
  const { context, page, errors } = await ownerPage(`/purchases/suppliers/${supplier.id}`);
  await page.getByRole('link', { name: 'رجّعله بضاعة' }).click();
  await page.getByRole('heading', { name: 'رجّع بضاعة للمورد' }).waitFor();
  const input = page.getByLabel('هترجع كام من سيروم فيتامين');
  await input.waitFor();
  assert((await input.count()) === 1, `listed batches ${await input.count()}`);
  await input.fill('1');
  await page.getByText('12.50 ج.م').first().waitFor();
  await shots(page, 'supplier-return');
  await page.getByRole('button', { name: 'رجّع البضاعة للمورد' }).click();
  await page.getByRole('heading', { name: 'مخازن الدلتا' }).waitFor();
  await page.getByText('سيروم فيتامين × 1').waitFor();
  const s = await must('supplier', call(owner, 'GET', `/api/suppliers/${supplier.id}`));
  assert(s.balance === 6250 - 3000 - 1250, `balance ${s.balance}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real receiving: the reorder list by supplier, and the old stock settings address', async () => {
  const { context, page, errors } = await ownerPage('/purchases/reorder');
  await page.getByRole('heading', { name: 'قايمة الطلبية' }).waitFor();
  const group = page.getByRole('region', { name: 'من غير مورد' });
  await group.getByRole('link', { name: 'تونر ورد' }).waitFor();
  await group.getByText('ما اتباعش').waitFor();
  assert((await group.getByRole('button', { name: 'ابعت الطلبية واتساب' }).count()) === 0, 'WhatsApp offered without a supplier');
  assert((await group.getByRole('link', { name: 'اعمل أمر شراء' }).count()) === 0, 'an order offered without a supplier');
  const invoice = await group.getByRole('link', { name: 'اعمل فاتورة شراء' }).getAttribute('href');
  assert(invoice.endsWith(`/purchases/new?items=${tonerId}:6`), invoice);
  const asked = page.waitForRequest((r) => r.url().includes('/api/reorder?') && r.url().includes('days=90'));
  await page.getByRole('button', { name: '90 يوم' }).click();
  await asked;
  await group.getByRole('link', { name: 'تونر ورد' }).waitFor();
  await shots(page, 'reorder');
  await page.goto(`${boot.apiBase}/#/settings?tab=stock`);
  await page.getByRole('heading', { name: 'إعدادات المخزون' }).waitFor();
  assert(page.url().endsWith('#/stock/settings'), page.url());
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
