// The catalogue and stock screens end to end against the real program
// started --headless: categories kept, a bulk price change previewed and
// applied, a raised cost reviewed, labels printed to PDF on a roll and on an
// A4 sheet, stock received and adjusted on the variant card, a markdown set,
// a count scanned, corrected and applied, the stock settings saved and the
// shop's own workbook previewed and imported. Screenshots of every screen in
// both themes land in the folder printed at the start.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, test, summary, assert, helpShot } from './harness.mjs';
import { apiCaller, ean13, startRun, themeShots } from './realProgram.mjs';
import { addDays, cairoToday, typedDay } from './cairoDay.mjs';

const { proc, boot, artifacts } = await startRun('real stock', 'real-stock', 'tarvo-stock-');
const { call, must } = apiCaller(boot, 'stk');

const PASSWORD = 'Nile-Shop-2026';
const browser = await launch();

async function signIn(page, who) {
  // With the owner alone there is no picker, only the owner's password.
  const picker = page.getByRole('radiogroup', { name: 'مين هيشتغل دلوقتي؟' });
  await page.locator('[role="radiogroup"], input[type="password"]').first().waitFor();
  if ((await picker.count()) > 0) await picker.getByRole('radio', { name: who }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

const shots = (page, name) => themeShots(page, artifacts, name);

const setup = await must('owner set-up', call(boot.token, 'POST', '/api/auth/setup', { password: PASSWORD, confirm: PASSWORD }));
const owner = setup.token;
const ownerName = (await must('me', call(owner, 'GET', '/api/me'))).user.name;
await must('no idle lock', call(owner, 'PUT', '/api/settings/security', { lock_after_minutes: '0' }));

const shampooCode = ean13('622000111222');
const shampoo = await must('shampoo', call(owner, 'POST', '/api/products', { name: 'شامبو', variants: [{ barcode: shampooCode, cost: '30', price: '50' }] }));
const balm = await must('balm', call(owner, 'POST', '/api/products', { name: 'بلسم', variants: [{ barcode: 'BAL-7', cost: '62', price: '100' }] }));
const shampooId = shampoo.variants[0].id;
const balmId = balm.variants[0].id;
// Ten shampoos that expire within the month, so the expiry tab lists them.
const soonText = typedDay(addDays(cairoToday(), 10));
await must('receive shampoo', call(owner, 'POST', `/api/variants/${shampooId}/receive`, { qty: '10', cost: '', expiry: soonText, note: '' }));

async function ownerPage(route) {
  const context = await browser.newContext();
  await context.addInitScript((b) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: b.apiBase, token: b.token });
  }, boot);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${boot.apiBase}/#${route}`);
  await signIn(page, ownerName);
  return { context, page, errors };
}

let oilId = 0;

async function onHand(id) {
  return (await must('stock card', call(owner, 'GET', `/api/variants/${id}/stock`))).variant.on_hand;
}

await test('real stock: categories added, a clash refused under the input, an empty one deleted', async () => {
  const { context, page, errors } = await ownerPage('/products/catalog');
  await page.getByRole('heading', { name: 'الفئات والماركات' }).waitFor();
  const cats = page.getByRole('region', { name: 'الفئات' });
  await cats.getByText('مفيش لسه. ضيف أول واحدة من فوق.').waitFor();
  for (const name of ['عناية بالشعر', 'مكياج']) {
    await cats.getByLabel('اسم جديد').fill(name);
    await cats.getByRole('button', { name: 'أضف' }).click();
    await cats.getByText(name, { exact: true }).waitFor();
  }
  assert((await cats.getByLabel('اسم جديد').inputValue()) === '', 'the add field is not emptied');
  await cats.getByText('(0 منتج)').first().waitFor();
  // Renaming onto the other name keeps the inline form open with the message.
  await cats.getByRole('button', { name: 'غيّر الاسم' }).nth(1).click();
  const rename = cats.getByRole('button', { name: 'احفظ الاسم' });
  await cats.getByRole('textbox', { name: 'غيّر الاسم' }).fill('عناية بالشعر');
  await rename.click();
  await cats.locator('.field__error').waitFor();
  assert(await rename.isVisible(), 'the rename form closed on a refusal');
  await cats.getByRole('button', { name: 'ارجع' }).click();
  await shots(page, 'catalog');
  await helpShot(page, 'catalog');
  // A category holding a product cannot be deleted; an empty one can.
  const list = await must('categories', call(owner, 'GET', '/api/categories'));
  const hair = list.find((c) => c.name === 'عناية بالشعر');
  const oil = await must('oil in hair', call(owner, 'POST', '/api/products', { name: 'زيت شعر', category_id: hair.id, variants: [{ cost: '10', price: '20' }] }));
  oilId = oil.variants[0].id;
  await page.reload();
  await cats.getByText('(1 منتج)').waitFor();
  const hairLine = cats.locator('li', { hasText: 'عناية بالشعر' });
  assert(await hairLine.getByRole('button', { name: 'امسح' }).isDisabled(), 'delete offered for a category with products');
  await cats.locator('li', { hasText: 'مكياج' }).getByRole('button', { name: 'امسح' }).click();
  const confirm = page.getByRole('dialog', { name: 'تمسح "مكياج"؟' });
  await confirm.getByRole('button', { name: 'امسح' }).click();
  await confirm.waitFor({ state: 'detached' });
  await cats.getByText('مكياج', { exact: true }).waitFor({ state: 'detached' });
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: a 10% rise of one category previewed, a stale preview dropped, then applied', async () => {
  const { context, page, errors } = await ownerPage('/products/prices');
  await page.getByRole('heading', { name: 'تغيير الأسعار' }).waitFor();
  // Without any filter the server refuses under the category.
  await page.getByLabel('قد إيه').fill('10');
  await page.getByRole('button', { name: 'شوف الأسعار الجديدة' }).click();
  await page.locator('#f-category_id-error').waitFor();
  await page.getByLabel('الفئة').selectOption({ label: 'عناية بالشعر' });
  await page.getByLabel('قد إيه').fill('10');
  await page.getByRole('button', { name: 'شوف الأسعار الجديدة' }).click();
  const head = page.getByRole('heading', { name: /سعرهم هيتغير$/ });
  await head.waitFor();
  assert((await head.textContent()) === '1 صنف من 1 سعرهم هيتغير', await head.textContent());
  await page.getByText('22.00').waitFor();
  await shots(page, 'prices-preview');
  await helpShot(page, 'prices-preview');
  // A change of mode drops the preview: nothing stale can be applied.
  await page.getByRole('button', { name: 'مبلغ بالجنيه' }).click();
  assert((await page.getByRole('button', { name: 'طبّق الأسعار الجديدة' }).count()) === 0, 'stale preview kept');
  await page.getByText('5 = زيادة 5 جنيه، و -2.50 = تخفيض جنيهين ونص').waitFor();
  await page.getByRole('button', { name: 'نسبة %' }).click();
  await page.getByRole('button', { name: 'شوف الأسعار الجديدة' }).click();
  await page.getByRole('button', { name: 'طبّق الأسعار الجديدة' }).click();
  const dialog = page.getByRole('dialog', { name: 'تطبّق الأسعار الجديدة؟' });
  await dialog.getByText('هيتغير سعر 1 صنف. التغيير بيتسجل في تاريخ الأسعار.').waitFor();
  await dialog.getByRole('button', { name: 'طبّق الأسعار الجديدة' }).click();
  await page.getByText('اتغير سعر 1 صنف.').waitFor();
  const rows = await must('rows', call(owner, 'POST', '/api/variants/rows', { ids: [balmId, oilId] }));
  const price = (id) => rows.find((r) => r.variant_id === id).price;
  assert(price(oilId) === 2200 && price(balmId) === 10000, JSON.stringify(rows));
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: a cost raised by a purchase is reviewed and its price updated', async () => {
  const supplier = await must('supplier', call(owner, 'POST', '/api/suppliers', { name: 'مورد الشعر', phone: '', note: '' }));
  await must(
    'purchase',
    call(owner, 'POST', '/api/purchases', {
      supplier_id: supplier.id,
      lines: [{ variant_id: balmId, qty: '2', unit_cost: '80', expiry: '' }],
      discount: { kind: 'amount', value: '' },
      paid_now: '',
      paid_source: 'treasury',
    }),
  );
  const { context, page, errors } = await ownerPage('/products/prices/review');
  await page.getByRole('heading', { name: 'راجع الأسعار' }).waitFor();
  const row = page.locator('tbody tr', { hasText: 'بلسم' });
  await row.getByText('كانت 62.00 ج.م وبقت 80.00 ج.م (زيادة 29%)').waitFor();
  const input = page.getByLabel('السعر الجديد لـ بلسم');
  await input.fill('140');
  await row.getByRole('button', { name: 'حدّث السعر' }).click();
  await page.getByText('اتحدّث سعر بلسم لـ 140.').waitFor();
  await page.getByText('كل الأسعار مظبوطة: مفيش صنف تكلفته زادت من غير ما سعره يتراجع.').waitFor();
  const card = await must('balm card', call(owner, 'GET', `/api/variants/${balmId}/stock`));
  assert(card.variant.price === 14000, `balm price ${card.variant.price}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

function pdfInfo(file) {
  assert(existsSync('/usr/bin/pdfinfo'), 'pdfinfo not found: run scripts/setup');
  const info = execFileSync('/usr/bin/pdfinfo', [file], { encoding: 'utf8' });
  const pages = Number(/Pages:\s+(\d+)/.exec(info)?.[1]);
  const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  return { pages, width: Number(size?.[1]), height: Number(size?.[2]) };
}

await test('real stock: labels printed to PDF, one per page on a roll and on one A4 sheet', async () => {
  const { context, page, errors } = await ownerPage(`/products/labels?ids=${shampooId},abc,-2,${balmId}`);
  await page.getByRole('heading', { name: 'طباعة ليبل باركود' }).waitFor();
  await page.locator('.label').nth(1).waitFor();
  assert((await page.locator('.label__bars[data-kind="ean13"]').count()) === 1, 'the shampoo is not EAN-13');
  assert((await page.locator('.label__bars[data-kind="code128"]').count()) === 1, 'the balm is not Code 128');
  await page.getByLabel('عدد النسخ من كل صنف').fill('2');
  assert((await page.locator('.label').count()) === 4, `labels ${await page.locator('.label').count()}`);
  await page.getByLabel('مقاس الليبل').selectOption('50x25');
  await shots(page, 'labels');
  await helpShot(page, 'labels');
  const roll = join(artifacts, 'labels-roll.pdf');
  await page.emulateMedia({ media: 'print' });
  await page.pdf({ path: roll, preferCSSPageSize: true, printBackground: true });
  const r = pdfInfo(roll);
  // 50 x 25 mm is 141.7 x 70.9 points.
  assert(r.pages === 4 && Math.abs(r.width - 141.7) < 1 && Math.abs(r.height - 70.9) < 1, `roll ${JSON.stringify(r)}`);
  await page.emulateMedia({ media: 'screen' });
  await page.getByLabel('مقاس الليبل').selectOption('a4_24');
  await page.reload();
  await page.locator('.label').first().waitFor();
  assert((await page.getByLabel('مقاس الليبل').inputValue()) === 'a4_24', 'the size is not remembered');
  const sheet = join(artifacts, 'labels-sheet.pdf');
  await page.emulateMedia({ media: 'print' });
  await page.pdf({ path: sheet, preferCSSPageSize: true, printBackground: true });
  const s = pdfInfo(sheet);
  assert(s.pages === 1 && Math.abs(s.width - 595) < 2 && Math.abs(s.height - 842) < 2, `sheet ${JSON.stringify(s)}`);
  assert(readFileSync(sheet).length > 1000, 'empty sheet');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: the variant card receives and adjusts, its movements follow', async () => {
  const { context, page, errors } = await ownerPage(`/stock/variant/${balmId}`);
  await page.getByRole('heading', { name: 'بلسم' }).waitFor();
  const receive = page.getByRole('form', { name: 'استلام بضاعة' });
  await receive.getByLabel('الكمية').fill('5');
  await receive.getByLabel('تاريخ الصلاحية').fill('12/2027');
  await receive.getByRole('button', { name: 'سجّل الاستلام' }).click();
  await page.getByText('اتسجل الاستلام.').waitFor();
  assert((await receive.getByLabel('الكمية').inputValue()) === '', 'the receive form is not emptied');
  const adjust = page.getByRole('region', { name: 'تسوية مخزون' });
  await adjust.getByLabel('الكمية').fill('1');
  await adjust.getByLabel('السبب').selectOption('damaged');
  await adjust.getByLabel('ملاحظة').fill('اتكسرت');
  await adjust.getByRole('button', { name: 'سجّل التسوية' }).click();
  await page.getByText('اتسجلت التسوية.').waitFor();
  const moves = page.getByRole('region', { name: 'آخر الحركات' });
  await moves.getByText('تسوية — تالف').waitFor();
  await moves.getByText('اتكسرت').waitFor();
  await moves.getByText('-1').waitFor();
  await shots(page, 'variant-stock');
  await helpShot(page, 'variant-stock');
  // 2 bought + 5 received - 1 damaged.
  const left = await onHand(balmId);
  assert(left === 6, `balm on hand ${left}`);
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: a markdown set on an expiring batch; a count scanned, corrected and applied', async () => {
  const { context, page, errors } = await ownerPage('/stock');
  await page.getByRole('heading', { name: 'المخزون والصلاحية' }).waitFor();
  const row = page.locator('tbody tr', { hasText: 'شامبو' });
  await row.waitFor();
  const select = page.getByLabel('خصم التصفية لـ شامبو');
  await select.selectOption('20');
  await row.getByText('تصفية').waitFor();
  const rows = await must('expiry', call(owner, 'GET', '/api/stock/expiry?scope=all'));
  assert(rows.find((r) => r.variant_id === shampooId)?.markdown_bps === 2000, JSON.stringify(rows));
  // Price 50.00, cost 30.00: margin 40, suggestion 40.
  assert((await select.locator('option', { hasText: 'مقترح' }).textContent()) === '40% (مقترح: يرجّع التكلفة)', 'suggestion');
  await shots(page, 'stock');
  await helpShot(page, 'stock');

  await page.getByRole('tab', { name: 'الجرد' }).click();
  await page.getByRole('button', { name: 'ابدأ جرد' }).click();
  await page.getByRole('heading', { name: /^جرد رقم \d+$/ }).waitFor();
  const scan = page.getByLabel('امسح الباركود');
  for (let i = 0; i < 3; i++) {
    await scan.fill(shampooCode);
    await scan.press('Enter');
    await page.getByText(`شامبو: ${i + 1}`).waitFor();
  }
  const counted = page.getByLabel('العدد الفعلي لـ شامبو');
  await page.waitForFunction(() => document.querySelector('input[aria-label="العدد الفعلي لـ شامبو"]')?.value === '3');
  await counted.fill('2');
  await counted.press('Enter');
  await page.locator('tbody tr', { hasText: 'شامبو' }).getByText('-8').waitFor();
  await page.getByRole('button', { name: 'فيه فرق' }).click();
  assert((await page.locator('tbody tr').count()) === 1, 'the diff filter keeps uncounted lines');
  await page.getByRole('button', { name: 'الكل', exact: true }).click();
  await shots(page, 'stock-count');
  await helpShot(page, 'stock-count');
  await page.getByLabel('ملاحظة على الجرد').fill('جرد الرف');
  await page.getByRole('button', { name: 'طبّق الجرد' }).click();
  const dialog = page.getByRole('dialog', { name: 'تطبّق الجرد؟' });
  await dialog.getByText('الرصيد هيتغير لـ 1 صنف حسب العدد الفعلي. 2 صنف ما اتعدّوش وهيفضلوا زي ما هم.').waitFor();
  await dialog.getByRole('button', { name: 'طبّق الجرد' }).click();
  await page.getByText('اتطبق الجرد واتظبط الرصيد.').waitFor();
  // The count reads back as applied: closed inputs, no scan box.
  await page.waitForFunction(() => document.querySelector('input[aria-label="العدد الفعلي لـ شامبو"]')?.disabled === true);
  assert((await page.getByLabel('امسح الباركود').count()) === 0, 'an applied count still scans');
  assert((await onHand(shampooId)) === 2, 'the shampoo was not set to its count');
  assert((await onHand(balmId)) === 6, 'an uncounted line changed');
  await page.getByRole('link', { name: 'ارجع للجرد' }).click();
  await page.locator('tbody tr', { hasText: 'اتطبق' }).waitFor();
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: the expiry alert windows saved and a refused one shown on its input', async () => {
  const { context, page, errors } = await ownerPage('/stock/settings');
  await page.getByRole('heading', { name: 'إعدادات المخزون' }).waitFor();
  await page.getByLabel('المدة 3 (يوم)').waitFor();
  await page.getByLabel('المدة 1 (يوم)').fill('7');
  await page.getByLabel('المدة 2 (يوم)').fill('30');
  await page.getByLabel('المدة 3 (يوم)').fill('60');
  await page.getByRole('button', { name: 'احفظ مدد التنبيه' }).click();
  await page.getByText('اتحفظت مدد التنبيه.').waitFor();
  const s = await must('stock settings', call(owner, 'GET', '/api/settings/stock'));
  assert(JSON.stringify([...s.expiry_alert_days].sort((a, b) => a - b)) === '[7,30,60]', JSON.stringify(s));
  // The inputs are refilled from the answer.
  const shown = await Promise.all([1, 2, 3].map((i) => page.getByLabel(`المدة ${i} (يوم)`).inputValue()));
  assert(JSON.stringify(shown) === JSON.stringify(s.expiry_alert_days.map(String)), JSON.stringify(shown));
  await page.getByLabel('المدة 2 (يوم)').fill('abc');
  await page.getByRole('button', { name: 'احفظ مدد التنبيه' }).click();
  await page.locator('.field__error, .banner--danger').first().waitFor();
  await shots(page, 'stock-settings');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await test('real stock: the shop workbook previewed row by row, then imported', async () => {
  const res = await fetch(`${boot.apiBase}/api/products/export`, { headers: { Authorization: `Bearer ${owner}` } });
  assert(res.status === 200, `export ${res.status}`);
  const workbook = Buffer.from(await res.arrayBuffer());
  const { context, page, errors } = await ownerPage('/products/import');
  await page.getByRole('heading', { name: 'استيراد الأصناف من إكسل' }).waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'نزّل النموذج' }).click()]);
  assert(/\.xlsx$/.test(download.suggestedFilename()), download.suggestedFilename());
  await page.locator('#item-import-file').setInputFiles({ name: 'items.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: workbook });
  await page.getByRole('heading', { name: 'المعاينة: مفيش حاجة اتحفظت لسه' }).waitFor();
  await page.getByRole('button', { name: 'استورد 3 سطر سليم' }).waitFor();
  assert((await page.getByRole('button', { name: 'كل السطور' }).getAttribute('aria-pressed')) === 'true', 'filter should start on all rows');
  await shots(page, 'import-preview');
  await helpShot(page, 'import-preview');
  await page.getByRole('button', { name: 'استورد 3 سطر سليم' }).click();
  await page.getByRole('heading', { name: 'خلص الاستيراد' }).waitFor();
  await page.getByRole('link', { name: 'روح للأصناف' }).waitFor();
  // A broken file is refused under the picker and leaves no preview.
  await page.getByRole('button', { name: 'اختار ملف تاني' }).click();
  await page.locator('#item-import-file').setInputFiles({ name: 'bad.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('not a workbook') });
  await page.locator('.field__error').waitFor();
  assert((await page.getByRole('heading', { name: 'المعاينة: مفيش حاجة اتحفظت لسه' }).count()) === 0, 'a failed preview left a preview');
  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
  await context.close();
});

await browser.close();
await proc.stop();
process.exit(summary() ? 0 : 1);
