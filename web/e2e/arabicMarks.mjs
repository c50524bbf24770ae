// The Arabic faces with the vowel marks baked into their letters draw, in
// chromium, as the package's own faces do: every mark where the font's
// mark positioning puts it. Each word is drawn on a canvas in both faces of
// a weight, with and without its marks, and the centres of the marks' ink
// compared; a pair baked with a wrong offset moves its mark and fails.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { launch, test, summary, assert, dist } from './harness.mjs';

const pkg = dirname(createRequire(import.meta.url).resolve('@fontsource/ibm-plex-sans-arabic/package.json'));
const assets = readdirSync(join(dist, 'assets'));
const WORDS = ['علّق الفاتورة', 'الفواتير المتعلّقة', 'تمّ الدفع', 'مثلاً', 'أولاً', 'علَّق', 'شُكرًا', 'كمّل الإعداد بعدين', 'جرّب تاني'];
const ORIGIN = 'http://fonts.test';

const browser = await launch();

await test('baked Arabic faces draw every mark where the package faces put it', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route(`${ORIGIN}/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    if (name === 'index.html') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><body dir="rtl">' });
    const [, kind, w] = name.match(/^(package|baked)-(\d+)\.woff$/) ?? [];
    if (!kind) return route.fulfill({ status: 404 });
    const base = `ibm-plex-sans-arabic-arabic-${w}-normal`;
    const file = kind === 'package'
      ? join(pkg, 'files', `${base}.woff`)
      : join(dist, 'assets', assets.find((a) => a.startsWith(`${base}-marked-`) && a.endsWith('.woff')));
    return route.fulfill({ contentType: 'font/woff', body: readFileSync(file) });
  });
  await page.goto(`${ORIGIN}/index.html`);
  const result = await page.evaluate(async (words) => {
    const out = [];
    for (const w of [400, 500, 600, 700]) {
      const faces = ['package', 'baked'].map((kind) => new FontFace(`${kind}${w}`, `url(/${kind}-${w}.woff)`, { weight: String(w) }));
      for (const f of faces) document.fonts.add(await f.load());
      for (const word of words) {
        const draw = (family, text) => {
          const c = new OffscreenCanvas(900, 120);
          const g = c.getContext('2d');
          g.font = `${w} 64px ${family}`;
          g.direction = 'rtl';
          g.textAlign = 'right';
          g.fillText(text, 880, 84);
          return g.getImageData(0, 0, 900, 120).data;
        };
        // The marks' ink: what the word has that the word without them has not.
        const marks = faces.map((f) => {
          const with_ = draw(f.family, word), bare = draw(f.family, word.replace(/[\u064b-\u0652\u0670]/g, ''));
          let n = 0, x = 0, y = 0;
          for (let i = 3; i < with_.length; i += 4) {
            if (with_[i] > 128 && bare[i] < 64) {
              n++;
              x += ((i - 3) / 4) % 900;
              y += Math.floor((i - 3) / 4 / 900);
            }
          }
          return { n, x: x / n, y: y / n };
        });
        out.push({ w, word, package: marks[0], baked: marks[1] });
      }
    }
    return out;
  }, WORDS);
  let apart = 0;
  for (const { w, word, package: p, baked: b } of result) {
    assert(p.n > 40, `${w} ${word}: no marks drawn`);
    assert(Math.abs(b.n - p.n) <= p.n * 0.3, `${w} ${word}: ${b.n} mark pixels against ${p.n}`);
    const d = Math.hypot(b.x - p.x, b.y - p.y);
    apart = Math.max(apart, d);
    // A mark one pixel off is hinting; a wrong offset moves it by many.
    assert(d <= 1.5, `${w} ${word}: the marks moved by ${d.toFixed(2)} px (${b.x.toFixed(1)},${b.y.toFixed(1)} against ${p.x.toFixed(1)},${p.y.toFixed(1)})`);
  }
  console.log(`     marks at most ${apart.toFixed(2)} px from where the package faces draw them`);
  await context.close();
});

await browser.close();
process.exit(summary() ? 0 : 1);
