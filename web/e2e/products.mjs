// Browser tests of the products list and the product form against the fake
// catalogue. Screenshots land in the run's temporary folder (printed).
import { join } from 'node:path';
import { launch, mainDevicePage, checkNoOverflow, checkFieldsWhole, checkTablesAtMinimum, test, summary, assert, shots } from './harness.mjs';
import { fakeApi } from './fakeApi.mjs';
import { fakeProducts } from './fakeProducts.mjs';

const ORIGIN = 'http://shop.test:7319';
const browser = await launch();

async function signIn(page, who) {
  if (who === 'owner') {
    await page.getByRole('radio', { name: /منى هاشم/ }).click();
    await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  } else {
    await page.getByRole('radio', { name: /كريم/ }).click();
    await page.getByLabel('الرقم السري').fill('1234');
  }
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('navigation', { name: 'التنقل الرئيسي' }).waitFor();
}

function shop(productOptions) {
  const products = fakeProducts(productOptions);
  const fake = fakeApi({ routes: products.routes });
  return { products, fake };
}

await test('owner adds a product with shades from the empty list, fixes a missing price, and starts the next one', async () => {
  const { products, fake } = shop();
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api);
  await page.goto(`${ORIGIN}/#/products`);
  await signIn(page, 'owner');
  await page.getByRole('heading', { name: 'مفيش أصناف لسه' }).waitFor();
  await page.getByText('ضيف أول منتج بإيدك، أو استورد الأصناف كلها مرة واحدة من ملف إكسل.').waitFor();
  await page.locator('.empty-state').getByRole('link', { name: 'منتج جديد' }).click();
  await page.getByRole('heading', { name: 'منتج جديد', level: 1 }).waitFor();
  const name = page.getByLabel('اسم المنتج');
  assert(await name.evaluate((el) => el === document.activeElement), 'name not focused');
  await name.fill('روج مات');
  // A category made on the spot becomes the chosen one; Enter in its box does not save.
  await page.getByRole('button', { name: 'فئة جديدة' }).click();
  const box = page.getByLabel('فئة جديدة');
  await box.fill('شفايف');
  await box.press('Enter');
  await page.getByLabel('الفئة').locator('option:checked', { hasText: 'شفايف' }).waitFor({ state: 'attached' });
  assert(!products.state.calls.some((c) => c.path === '/api/products' && c.method === 'POST'), 'Enter in the name box saved the form');
  await page.getByRole('button', { name: 'أضف درجات كتير مرة واحدة' }).click();
  await page.getByLabel('اكتب كل لون أو درجة في سطر').fill('101 أحمر\n\n102 وردي\n');
  await page.getByRole('button', { name: 'أضف السطور دي' }).click();
  const rows = page.locator('.variant-grid tbody tr');
  assert((await rows.count()) === 2, `rows ${await rows.count()}`);
  await page.getByLabel('سعر البيع — النوع 1').fill('85');
  await page.getByLabel('سعر الشراء — النوع 1').fill('50');
  // A scanner's Enter in the barcode cell fills it and saves nothing.
  const barcode = page.getByLabel('الباركود — النوع 1');
  await barcode.fill('6221000000017');
  await barcode.press('Enter');
  assert(!products.state.calls.some((c) => c.method === 'POST' && c.path === '/api/products'), 'scanner Enter saved the form');
  await page.getByRole('button', { name: 'اعمل باركود' }).click();
  await page.getByText('هيتعمل باركود داخلي').waitFor();
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.locator('.field__error', { hasText: 'اكتب سعر البيع.' }).waitFor();
  const focused = await page.evaluate(() => document.activeElement?.getAttribute('name'));
  assert(focused === 'variants.1.price', `focus on ${focused}`);
  await page.screenshot({ path: join(shots, 'product-form-error.png'), fullPage: true });
  await page.getByLabel('سعر البيع — النوع 2').fill('85');
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.getByText('اتحفظ «روج مات». اكتب المنتج اللي بعده.').waitFor();
  const sent = products.state.calls.filter((c) => c.method === 'POST' && c.path === '/api/products').pop().body;
  assert(sent.category_id !== null && sent.has_expiry === true, JSON.stringify(sent));
  assert(sent.variants[0].barcode === '6221000000017' && sent.variants[1].generate_barcode === true, JSON.stringify(sent.variants));
  // Rows made from the shades box copied the row above as it was then (empty).
  assert(sent.variants[1].cost === '' && sent.variants[1].price === '85', JSON.stringify(sent.variants[1]));
  assert((await name.inputValue()) === '' && (await rows.count()) === 1, 'form not cleared for the next product');
  assert(await name.evaluate((el) => el === document.activeElement), 'name not focused after save');
  assert((await page.getByLabel('الفئة').locator('option:checked').innerText()) === 'شفايف', 'category not kept');
  await checkNoOverflow(page);
  await page.screenshot({ path: join(shots, 'product-form.png'), fullPage: true });
  await page.getByRole('link', { name: 'ارجع للأصناف' }).click();
  await page.getByRole('cell', { name: /روج مات 101 أحمر/ }).waitFor();
  assert((await page.locator('tbody tr').count()) === 2, 'list rows');
  await page.getByText('داخلي').first().waitFor();
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('list: search in the address, codes looked up, selection over pages, barcodes, delete and export', async () => {
  const { products, fake } = shop({ history: [] });
  const lip = products.seed('روج مات', [
    { shade: 'أحمر', price: 8500, barcode: '6221000000017', on_hand: 0 },
    { shade: 'وردي', price: 8500, on_hand: 3, min_stock: 5 },
  ]);
  for (let i = 0; i < 55; i++) products.seed(`كريم ${String(i).padStart(2, '0')}`, [{ price: 1000 + i, on_hand: 10 }]);
  products.state.history.add(lip.variants[1]);
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api);
  await page.goto(`${ORIGIN}/#/products`);
  await signIn(page, 'owner');
  await page.getByText('1–50 من 57').waitFor();
  const search = page.getByLabel('دوّر على صنف');
  assert(await search.evaluate((el) => el === document.activeElement), 'search not focused');
  assert((await page.getByRole('group', { name: 'فلاتر الأصناف' }).getByRole('button').count()) === 10, 'owner chips');
  // Select on page 1, page on, select more: both stay selected.
  await page.getByLabel('حدد الكل في الصفحة').check();
  await page.getByText('50 محدد').waitFor();
  await page.getByRole('button', { name: 'اللي بعد' }).click();
  await page.getByText('51–57 من 57').waitFor();
  assert(page.url().includes('page=2'), page.url());
  assert(!(await page.getByLabel('حدد الكل في الصفحة').isChecked()), 'header box checked on a fresh page');
  await page.getByLabel('حدد الصنف ده').first().check();
  await page.getByText('51 محدد').waitFor();
  // A filter goes back to page 1.
  await page.getByRole('button', { name: 'خلصان' }).click();
  await page.getByText('1–1 من 1').waitFor();
  assert(!page.url().includes('page='), page.url());
  await page.getByRole('button', { name: 'الكل', exact: true }).click();
  await page.getByText('1–50 من 57').waitFor();
  assert(!page.url().includes('filter'), page.url());
  // Five digits are text; six Arabic-Indic digits are a code, a miss says so and searches.
  await search.fill('٦٢٢١٩٩');
  await search.press('Enter');
  await page.getByText('مفيش صنف بالباركود ٦٢٢١٩٩.').waitFor();
  await page.getByText('مفيش نتايج').waitFor();
  assert(page.url().includes('q='), page.url());
  await search.fill('روج');
  await page.getByText('1–2 من 2').waitFor();
  // Both rows were picked on page 1, so the header box shows them chosen.
  assert(await page.getByLabel('حدد الكل في الصفحة').isChecked(), 'header box ignores the kept selection');
  await page.screenshot({ path: join(shots, 'products-list.png'), fullPage: true });
  await page.getByRole('button', { name: 'اعمل باركود للي ملوش' }).click();
  await page.getByText('اتعمل باركود لـ 50 صنف.').waitFor();
  const gen = products.state.calls.find((c) => c.path === '/api/barcodes/generate');
  assert(gen.body.ids.length === 51, `generate sent ${gen.body.ids.length}`);
  const labels = await page.getByRole('link', { name: 'اطبع ليبل للمحدد' }).getAttribute('href');
  assert(/^#\/products\/labels\?ids=\d+(,\d+){50}$/.test(labels), labels);
  await page.getByRole('button', { name: 'امسح المحدد' }).click();
  await page.getByRole('dialog').getByText('تمسح 51 صنف؟').waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'امسح' }).click();
  await page.getByText('اتمسح 50 صنف، واتوقف 1 (ليهم فواتير أو مخزون).').waitFor();
  assert((await page.locator('.selection-bar').count()) === 0, 'selection kept after delete');
  await page.getByRole('button', { name: 'تصدير لإكسل' }).click();
  await page.getByText('اتحفظ الملف "الأصناف-2026-12-15.xlsx" في فولدر التنزيلات.').waitFor();
  // A scanned code that exists opens its stock page.
  products.seed('مسكرة', [{ barcode: '6223000000019', price: 9000 }]);
  await search.fill('6223000000019');
  await search.press('Enter');
  await page.waitForURL(/#\/stock\/variant\/\d+$/);
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('edit: removal marks, scanner Enter, delete that stops, restore', async () => {
  const { products, fake } = shop();
  const p = products.seed('كحل', [
    { shade: 'فحمي', size: 'S', price: 4000, cost: 2500, wholesale: 3500, barcode: '6221111111113', on_hand: 4 },
    { shade: 'بني', size: 'S', price: 4000, cost: 2500, on_hand: 2 },
  ]);
  products.state.history.add(p.variants[0]);
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api);
  await page.goto(`${ORIGIN}/#/products/${p.id}`);
  await signIn(page, 'owner');
  await page.getByRole('heading', { name: 'تعديل منتج', level: 1 }).waitFor();
  // The form shows empty until the product comes, then is filled from it.
  await page.waitForFunction((el) => el.value === 'كحل', await page.getByLabel('اسم المنتج').elementHandle());
  const cost = page.getByLabel('سعر الشراء — النوع 1');
  assert((await cost.inputValue()) === '25.00', await cost.inputValue());
  assert((await page.getByLabel('سعر الجملة — النوع 1').inputValue()) === '35.00', 'wholesale');
  assert((await page.getByLabel('سعر نص الجملة — النوع 1').inputValue()) === '', 'zero half wholesale shown');
  // The rows read as they were entered, a barcode's thirteen digits whole,
  // and the grid with every column fits the window without scrolling.
  assert((await page.getByLabel('اللون / الدرجة — النوع 1').inputValue()) === 'فحمي', 'rows out of their entry order');
  await checkFieldsWhole(page, '.variant-grid .input--code');
  const sideways = await page.locator('.variant-grid').evaluate((t) => t.parentElement.scrollWidth - t.parentElement.clientWidth);
  assert(sideways <= 0, `the variant grid scrolls sideways by ${sideways}px at 1280`);
  // At the smallest window too: the trade prices, the stock and the row's
  // buttons in view, no heading cut.
  await checkTablesAtMinimum(page, page.locator('.variant-grid'));
  await page.getByRole('button', { name: 'شيل النوع ده' }).nth(1).click();
  assert(await page.getByLabel('سعر البيع — النوع 2').isDisabled(), 'removed row still editable');
  await page.getByRole('button', { name: 'رجّعه' }).waitFor();
  await page.getByRole('button', { name: 'أضف لون أو مقاس' }).click();
  assert((await page.getByLabel('المقاس — النوع 3').inputValue()) === 'S', 'size not copied');
  await page.getByRole('button', { name: 'شيل النوع ده' }).nth(1).click();
  assert((await page.locator('.variant-grid tbody tr').count()) === 2, 'unsaved row not dropped');
  await page.getByLabel('اسم المنتج').press('Enter');
  await page.getByText('اتحفظ المنتج.').waitFor();
  const put = products.state.calls.find((c) => c.method === 'PUT');
  assert(put.body.variants.length === 2 && put.body.variants[1].remove === true && put.body.variants[1].id === p.variants[1], JSON.stringify(put.body.variants));
  assert((await page.locator('.variant-grid tbody tr').count()) === 1, 'form not refilled from the answer');
  await page.getByLabel('سعر البيع — النوع 1').fill('42');
  assert((await page.getByText('اتحفظ المنتج.').count()) === 0, 'saved banner kept after an edit');
  await page.getByRole('button', { name: 'امسح المنتج' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'امسح' }).click();
  await page.getByText('المنتج ليه فواتير أو مخزون، فاتوقف بدل ما يتمسح. مش هيظهر في البيع ولا في قايمة الأصناف.').waitFor();
  await page.getByText('المنتج ده موقوف: مش بيظهر في البيع ولا الأصناف.').waitFor();
  assert((await page.getByRole('button', { name: 'امسح المنتج' }).count()) === 0, 'delete shown on a stopped product');
  await page.screenshot({ path: join(shots, 'product-stopped.png'), fullPage: true });
  await page.getByRole('button', { name: 'رجّع المنتج' }).click();
  await page.getByText('رجع المنتج وبقى بيتباع تاني.').waitFor();
  await page.getByRole('button', { name: 'امسح المنتج' }).waitFor();
  // A product nothing refers to is deleted and the list says so.
  const clean = products.seed('بودرة', [{ price: 1000 }]);
  await page.goto(`${ORIGIN}/#/products/${clean.id}`);
  await page.getByLabel('سعر البيع — النوع 1').waitFor();
  await page.getByRole('button', { name: 'امسح المنتج' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'امسح' }).click();
  await page.getByText('اتمسح «بودرة».').waitFor();
  await page.getByRole('heading', { name: 'الأصناف', level: 1 }).waitFor();
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await test('a cashier without the right to see costs gets eight chips and no cost columns', async () => {
  const { products, fake } = shop({ seesCosts: false });
  const p = products.seed('شامبو', [{ size: '400 مل', price: 12000, cost: 9000, wholesale: 11000 }]);
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api, { viewport: { width: 1024, height: 768 } });
  await page.goto(`${ORIGIN}/#/products`);
  await signIn(page, 'cashier');
  await page.getByRole('cell', { name: /شامبو/ }).waitFor();
  assert((await page.getByRole('group', { name: 'فلاتر الأصناف' }).getByRole('button').count()) === 8, 'cashier chips');
  await page.getByLabel('حدد الصنف ده').check();
  assert((await page.getByRole('button', { name: 'امسح المحدد' }).count()) === 0, 'delete offered without the right');
  await page.getByRole('link', { name: 'عدّل' }).click();
  await page.getByLabel('سعر البيع — النوع 1').waitFor();
  const heads = await page.locator('.variant-grid thead').innerText();
  assert(!heads.includes('سعر الشراء') && !heads.includes('الجملة'), heads);
  await page.getByRole('button', { name: 'احفظ المنتج' }).click();
  await page.getByText('اتحفظ المنتج.').waitFor();
  const put = products.state.calls.find((c) => c.method === 'PUT');
  assert(put.body.variants[0].cost === '' && put.body.variants[0].wholesale === '110.00', JSON.stringify(put.body.variants[0]));
  await page.screenshot({ path: join(shots, 'product-form-cashier.png'), fullPage: true });
  await checkNoOverflow(page);
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
  void p;
});

await browser.close();
process.exit(summary() ? 0 : 1);
