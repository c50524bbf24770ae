// Browser test of the help centre: search as you type, the question list
// opened at a question, an article with its side list, and the drawer.
import { join } from 'node:path';
import { launch, mainDevicePage, checkNoOverflow, test, summary, assert, shots } from './harness.mjs';
import { fakeApi } from './fakeApi.mjs';

const ORIGIN = 'http://shop.test:7319';
const browser = await launch();

await test('help centre: search, questions by fragment, article page, and the drawer of a screen', async () => {
  const fake = fakeApi();
  const { context, page, errors } = await mainDevicePage(browser, ORIGIN, fake.api);
  await page.goto(`${ORIGIN}/#/help`);
  await page.getByRole('radio', { name: /منى هاشم/ }).click();
  await page.getByLabel('كلمة السر', { exact: true }).fill('Sunrise-2025');
  await page.getByRole('button', { name: 'ادخل' }).click();
  await page.getByRole('heading', { name: 'المساعدة', level: 1 }).waitFor();
  await page.getByRole('link', { name: 'أسئلة بتتكرر (17)' }).waitFor();
  await page.getByRole('link', { name: 'جولة الرئيسية' }).waitFor();
  await page.getByRole('heading', { name: 'مواضيع تانية' }).waitFor();
  await checkNoOverflow(page);
  await page.screenshot({ path: join(shots, 'help-centre.png'), fullPage: true });
  const search = page.getByLabel('دوّر في المساعدة');
  assert(await search.evaluate((el) => el === document.activeElement), 'search not focused');
  await search.fill('مرتجع');
  await page.locator('.help-tile', { hasText: 'المرتجع والاستبدال' }).first().waitFor();
  await search.fill('؟؟');
  await page.getByText('مفيش نتايج لـ "؟؟". جرّب كلمة تانية أو تصفّح الأسئلة اللي بتتكرر.').waitFor();
  await page.goto(`${ORIGIN}/#/help/faq#q5`);
  await page.getByRole('heading', { name: 'أسئلة بتتكرر', level: 1 }).waitFor();
  const open = await page.locator('details.faq[open]').evaluateAll((els) => els.map((e) => e.id));
  assert(open.length === 1 && open[0] === 'q5', JSON.stringify(open));
  await page.goto(`${ORIGIN}/#/help/product-edit`);
  await page.getByRole('heading', { name: 'إضافة وتعديل منتج', level: 1 }).waitFor();
  await page.locator('.markdown pre', { hasText: '101 أحمر' }).waitFor();
  const current = await page.getByRole('navigation', { name: 'مواضيع تانية' }).locator('[aria-current="page"]').innerText();
  assert(current === 'إضافة وتعديل منتج', current);
  await page.screenshot({ path: join(shots, 'help-article.png'), fullPage: true });
  await page.goto(`${ORIGIN}/#/help/nothing-here`);
  await page.getByText('الشرح ده مش موجود. ارجع لصفحة المساعدة ودوّر على اللي محتاجه.').first().waitFor();
  await page.goto(`${ORIGIN}/#/sell/settings`);
  await page.getByRole('button', { name: 'مساعدة عن الشاشة دي' }).click();
  await page.getByRole('dialog').getByRole('heading', { name: 'الإعدادات' }).waitFor();
  assert((await page.getByRole('dialog').locator('.markdown li').count()) > 3, 'drawer shows raw text');
  assert(errors.length === 0, errors.join('\n'));
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
