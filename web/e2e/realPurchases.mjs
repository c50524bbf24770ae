// The purchasing screens end to end against the real program started
// --headless: a supplier added from the purchases home, a purchase invoice
// pre-filled from the address and posted, the invoice in the lists, the
// supplier paid from the treasury with the statement following, and a user
// who may only receive goods kept to the receipts tab. Screenshots of every
// screen in both themes land in the folder printed at the start.
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot, checkFieldsWhole } from './harness.mjs';
import { apiCaller, startRun, signInAlone as signIn, themeShots, signedInPage } from './realProgram.mjs';

const { proc, boot, artifacts } = await startRun('real purchases', 'real-purchases', 'tarvo-purchases-');
const { call, must } = apiCaller(boot, 'pur');

const PASSWORD = 'Nile-Shop-2026';
const RECEIVER_PIN = '4817';
const browser = await launch();

const shots = (page, name) => themeShots(page, artifacts, name);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));
const serum = await must('serum', call(owner, 'POST', '/api/products', { name: 'سيروم', variants: [{ cost: '20', price: '45' }] }));
const mask = await must('mask', call(owner, 'POST', '/api/products', { name: 'ماسك', variants: [{ cost: '8', price: '15' }] }));
const serumId = serum.variants[0].id;
const maskId = mask.variants[0].id;

const ownerPage = (route) => signedInPage(browser, boot, route, [ownerName, 'كلمة السر', PASSWORD]);

let supplierId = 0;
let purchaseId = 0;

await test('real purchases: a supplier added, an invoice posted from the address prefill', async () => {
  const { context, page, errors } = await ownerPage('/purchases?tab=suppliers');
  await page.getByRole('heading', { name: 'الموردين والمشتريات' }).waitFor();
  await page.getByText('مفيش موردين لسه. ضيف أول مورد عشان تسجل فواتير الشراء.').waitFor();
  await page.getByRole('button', { name: 'ضيف مورد' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'مورد جديد' });
  await dialog.getByRole('button', { name: 'احفظ المورد' }).click();
  await dialog.locator('.field__error').waitFor();
  await dialog.getByLabel('اسم المورد').fill('شركة النيل للتجميل');
  await dialog.getByLabel('التليفون (اختياري)').fill('01055544433');
  await checkFieldsWhole(page, '[role="dialog"] input');
  await dialog.getByRole('button', { name: 'احفظ المورد' }).click();
  await page.getByRole('heading', { name: 'شركة النيل للتجميل' }).waitFor();
  supplierId = Number(/suppliers\/(\d+)/.exec(page.url())[1]);
  await page.getByText('مفيش حركات مع المورد ده لسه.').waitFor();
  assert(await page.getByRole('button', { name: 'ادفع للمورد' }).isDisabled(), 'pay offered with nothing owed');

  // 3 serums at 25.00 from the address, the mask at its last cost, 0 dropped.
  await page.goto(`${boot.apiBase}/#/purchases/new?supplier=${supplierId}&items=${serumId}:3:2500,${maskId}:0,${maskId}:2`);
  await page.getByRole('heading', { name: 'فاتورة شراء جديدة' }).waitFor();
  const cost = page.getByLabel('سعر شراء الوحدة من سيروم');
  await cost.waitFor();
  assert((await cost.inputValue()) === '25.00', `serum cost ${await cost.inputValue()}`);
  assert((await page.getByLabel('سعر شراء الوحدة من ماسك').inputValue()) === '8.00', 'mask cost is not its last cost');
  assert((await page.getByLabel('الكمية من ماسك').inputValue()) === '2', 'mask qty');
  await page.getByText('91.00').first().waitFor();
  await page.getByLabel('رقم فاتورة المورد').fill('NS-100');
  await page.getByLabel('اتدفع دلوقتي (بالجنيه)').fill('40');
  // No source chosen: the server's refusal lands under the choice.
  await page.getByRole('button', { name: 'سجّل الفاتورة ودخّل البضاعة' }).click();
  await page.locator('[data-field="paid_source"][aria-invalid="true"]').waitFor();
  await page.getByRole('button', { name: 'من الخزنة (فلوس المحل بره الدرج)' }).click();
  await shots(page, 'purchase-form');
  await page.getByRole('button', { name: 'سجّل الفاتورة ودخّل البضاعة' }).click();
  await page.getByRole('heading', { name: /^فاتورة شراء رقم / }).waitFor();
  await page.getByText(/^اتسجلت فاتورة الشراء رقم .* والبضاعة دخلت المخزن\.$/).waitFor();
  purchaseId = Number(/purchases\/(\d+)/.exec(page.url())[1]);
  assert(page.url().includes('saved=1'), page.url());
  // 91.00 in all, 40.00 paid, 51.00 owed; the serum's cost rose (20 -> 25).
  await page.locator('.info__row', { hasText: 'على الحساب' }).getByText('51.00').waitFor();
  await page.getByText('صنف واحد في الفاتورة دي تكلفته زادت عن آخر مرة.').waitFor();
  await shots(page, 'purchase');
  const card = await must('serum card', call(owner, 'GET', `/api/variants/${serumId}/stock`));
  assert(card.variant.on_hand === 3, `serum on hand ${card.variant.on_hand}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real purchases: the invoice listed with what is left, the supplier paid from the treasury', async () => {
  const { context, page, errors } = await ownerPage('/purchases');
  const row = page.locator('tbody tr', { hasText: 'NS-100' });
  await row.waitFor();
  await row.locator('.badge--warning', { hasText: '51.00' }).waitFor();
  await shots(page, 'purchases');
  await helpShot(page, 'purchases');
  await page.getByRole('tab', { name: 'الموردين' }).click();
  assert(page.url().includes('tab=suppliers'), page.url());
  await page.locator('tbody tr', { hasText: 'شركة النيل للتجميل' }).getByText('علينا 51.00').waitFor();
  await page.locator('tbody tr', { hasText: 'شركة النيل للتجميل' }).click();
  await page.getByRole('heading', { name: 'شركة النيل للتجميل' }).waitFor();
  await page.getByRole('link', { name: /^فاتورة شراء \d+ \(NS-100\)$/ }).waitFor();
  await page.getByRole('button', { name: 'ادفع للمورد' }).click();
  const dialog = page.getByRole('dialog', { name: 'دفعة للمورد' });
  await dialog.getByRole('button', { name: 'كل المبلغ (51.00 ج.م)' }).click();
  assert((await dialog.getByLabel('المبلغ').inputValue()) === '51.00', 'the full amount chip');
  await dialog.getByRole('button', { name: 'من الخزنة (فلوس المحل بره الدرج)' }).click();
  await dialog.getByLabel('ملاحظة').fill('تسوية الفاتورة');
  await dialog.getByRole('button', { name: 'سجّل الدفعة' }).click();
  await dialog.waitFor({ state: 'detached' });
  // The 40.00 paid with the invoice and this payment, both from the treasury.
  const payments = page.getByRole('cell', { name: 'دفعة من الخزنة (فلوس المحل بره الدرج)' });
  await payments.nth(1).waitFor();
  assert((await payments.count()) === 2, `payments ${await payments.count()}`);
  await page.getByText('خالص').first().waitFor();
  assert(await page.getByRole('button', { name: 'ادفع للمورد' }).isDisabled(), 'pay still offered after settling');
  await shots(page, 'supplier');
  const s = await must('supplier', call(owner, 'GET', `/api/suppliers/${supplierId}`));
  assert(s.balance === 0, `balance ${s.balance}`);
  const statement = await must('statement', call(owner, 'GET', `/api/suppliers/${supplierId}/statement`));
  assert(statement.entries.some((e) => e.source === 'treasury' && e.credit === 5100), JSON.stringify(statement.entries));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real purchases: an order saved, sent by WhatsApp and received into a purchase', async () => {
  const { context, page, errors } = await ownerPage(`/purchases/orders/new?supplier=${supplierId}&items=${maskId}:4`);
  await page.getByRole('heading', { name: 'أمر شراء جديد' }).waitFor();
  const qty = page.getByRole('region', { name: 'الأصناف' }).getByLabel('الكمية');
  await qty.waitFor();
  assert((await qty.inputValue()) === '4', `order qty ${await qty.inputValue()}`);
  // Adding the same item again raises its quantity instead of a new line.
  const search = page.getByLabel('ضيف صنف (اكتب الاسم أو امسح الباركود)');
  await search.fill('ماسك');
  await page.locator('.search-result', { hasText: 'ماسك' }).click();
  assert((await qty.inputValue()) === '5', `order qty after adding again ${await qty.inputValue()}`);
  await page.getByRole('button', { name: 'احفظ الأمر' }).click();
  await page.getByRole('heading', { name: /^أمر شراء رقم / }).waitFor();
  const orderId = Number(/orders\/(\d+)/.exec(page.url())[1]);
  const popup = context.waitForEvent('page', { timeout: 5000 }).catch(() => null);
  await page.getByRole('button', { name: 'ابعته واتساب' }).click();
  await popup;
  await page.locator('.badge', { hasText: 'اتبعت' }).waitFor();
  await shots(page, 'purchase-order');
  await helpShot(page, 'purchase-order');
  await page.getByRole('link', { name: 'اطبع' }).click();
  await page.locator('.doc-sheet').getByText('المورد: شركة النيل للتجميل · 01055544433').waitFor();
  await page.goBack();
  await page.getByRole('link', { name: 'حوّله لفاتورة شراء' }).click();
  await page.getByRole('heading', { name: 'فاتورة شراء جديدة' }).waitFor();
  const cost = page.getByLabel('سعر شراء الوحدة من ماسك');
  await cost.waitFor();
  assert((await cost.inputValue()) === '8.00' && (await page.getByLabel('الكمية من ماسك').inputValue()) === '5', 'order lines not carried');
  await page.getByRole('button', { name: 'سجّل الفاتورة ودخّل البضاعة' }).click();
  await page.getByText(/^اتسجلت فاتورة الشراء رقم /).waitFor();
  const received = await must('order', call(owner, 'GET', `/api/purchase-orders/${orderId}`));
  assert(received.status === 'received' && received.purchase_id, JSON.stringify(received).slice(0, 300));
  await page.goto(`${boot.apiBase}/#/purchases/orders/${orderId}`);
  await page.getByText('الأمر ده اتاستلم أو اتلغى، مينفعش يتعدّل.').waitFor();
  await page.getByRole('link', { name: /^اتاستلم بفاتورة شراء رقم / }).waitFor();
  assert((await page.getByRole('button', { name: 'الغي الأمر' }).count()) === 0, 'cancel offered on a received order');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real purchases: a user who may only receive goods sees the receipts tab alone', async () => {
  const made = await must('receiver', call(owner, 'POST', '/api/users', { name: 'سامح', pin: RECEIVER_PIN, pin_confirm: RECEIVER_PIN }));
  const users = await must('users', call(owner, 'GET', '/api/users'));
  const receiver = (Array.isArray(users) ? users : users.items).find((u) => u.name === 'سامح') ?? made;
  await must('receive right', call(owner, 'PUT', `/api/users/${receiver.id}/permissions`, { permissions: ['receive_goods'] }));
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${boot.apiBase}/#/purchases?tab=purchases`);
  await signIn(page, 'سامح', 'الرقم السري', RECEIVER_PIN);
  await page.getByRole('heading', { name: 'الموردين والمشتريات' }).waitFor();
  const tabs = page.getByRole('tab');
  await tabs.first().waitFor();
  assert((await tabs.count()) === 1 && (await tabs.first().textContent()).startsWith('استلامات مستنية الفاتورة'), 'receiver tabs');
  assert((await page.getByRole('link', { name: 'فاتورة شراء جديدة' }).count()) === 0, 'receiver offered a new invoice');
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
