import { launch, servePage, test, summary, assert, shots } from './harness.mjs';
import { join } from 'node:path';

const ORIGIN = 'http://shop.test:7319';
const browser = await launch();

await test('without a boot record or pairing on https the page says it cannot reach the data', async () => {
  const context = await browser.newContext();
  await servePage(context, 'https://shop.test', () => undefined);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto('https://shop.test/');
  await page.getByRole('heading', { name: 'مش قادرين نوصل لقاعدة البيانات' }).waitFor();
  const dir = await page.evaluate(() => document.documentElement.dir);
  assert(dir === 'rtl', `dir ${dir}`);
  await page.screenshot({ path: join(shots, 'no-connection.png') });
  await context.close();
});

void ORIGIN;
await browser.close();
process.exit(summary() ? 0 : 1);
