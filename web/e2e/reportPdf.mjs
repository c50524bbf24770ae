// The report PDF drawn by Debian's chromium: the writer is bundled on its own,
// run inside the built page (so the Arabic face is the page's), and the file
// it makes is checked page by page; poppler, when installed, renders page 1
// to a picture for a person to look at.
import { build } from 'vite';
import { execFileSync } from 'node:child_process';
import { writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, servePage, test, summary, assert, shots } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ORIGIN = 'http://shop.test:7319';
const bundle = await build({
  configFile: false,
  logLevel: 'warn',
  build: {
    write: false,
    lib: { entry: join(here, '..', 'src', 'reports', 'reportPdf.ts'), formats: ['iife'], name: 'ReportPdf' },
  },
});
const code = (Array.isArray(bundle) ? bundle[0] : bundle).output[0].code;
const browser = await launch();

await test('report PDF: pages of 19 and 22 rows, closing page, images readable, page count in the file', async () => {
  const context = await browser.newContext();
  await servePage(context, ORIGIN, () => undefined);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${ORIGIN}/`);
  await page.addScriptTag({ content: code });
  const out = await page.evaluate(async () => {
    const R = window.ReportPdf;
    const table = {
      title: 'المبيعات حسب الصنف',
      subtitle: 'من 01/12/2026 لحد 15/12/2026',
      columns: [
        { label: 'الصنف', kind: 'text' },
        { label: 'الباركود', kind: 'qty' },
        { label: 'الكمية', kind: 'qty' },
        { label: 'نسبة الربح', kind: 'percent' },
        { label: 'المبيعات', kind: 'money' },
      ],
      rows: Array.from({ length: 41 }, (_, i) => [
        i === 3 ? 'كريم مرطب للبشرة الجافة جدًا بزيت الأرجان وفيتامين هـ عبوة كبيرة للاستعمال اليومي في الشتا والصيف وكل المواسم' : `روج مات — درجة ${i + 1}`,
        `622100${String(i).padStart(4, '0')}`,
        i + 1,
        2500 + i * 10,
        150000 + i * 1234,
      ]),
      total: ['الإجمالي', null, 861, null, 7162014],
      notes: ['صنفين من غير تكلفة، فالربح ناقص.'],
    };
    const images = await R.renderReportPages(table, { shop: 'محل أم هاشم للتجميل', printedAt: '15/12/2026 10:30' });
    const sizes = [];
    for (const img of images) {
      const bmp = await createImageBitmap(new Blob([img.jpeg], { type: 'image/jpeg' }));
      sizes.push([bmp.width, bmp.height, img.jpeg[0], img.jpeg[1]]);
    }
    const pdf = R.writeImagePdf(images);
    let bin = '';
    for (const b of pdf) bin += String.fromCharCode(b);
    return { sizes, pdf: btoa(bin) };
  });
  assert(out.sizes.length === 3, `pages ${out.sizes.length}`);
  for (const s of out.sizes) assert(s[0] === 1754 && s[1] === 1240 && s[2] === 0xff && s[3] === 0xd8, JSON.stringify(s));
  const file = join(shots, 'report.pdf');
  writeFileSync(file, Buffer.from(out.pdf, 'base64'));
  // poppler's reader checks the file on its own (scripts/setup installs it).
  assert(existsSync('/usr/bin/pdfinfo'), 'pdfinfo not found: run scripts/setup');
  const info = execFileSync('/usr/bin/pdfinfo', [file], { encoding: 'utf8' });
  assert(/Pages:\s+3\b/.test(info) && /Page size:\s+842 x 595 pts/.test(info), info);
  execFileSync('/usr/bin/pdftoppm', ['-png', '-r', '60', file, join(shots, 'report-page')]);
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
