// Renders public/logo.svg into the favicon and touch-icon PNGs with Debian's
// chromium, and wraps the 32 and 16 px PNGs into favicon.ico. Run by hand
// when the logo changes: node tools/icons.mjs
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const pub = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
const svg = readFileSync(join(pub, 'logo.svg'), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'tarvo-icons-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = ctx.pages()[0] ?? (await ctx.newPage());
const png = {};
for (const size of [16, 32, 180]) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block;width:${size}px;height:${size}px}</style>${svg}`);
  png[size] = await page.screenshot({ omitBackground: true });
}
await ctx.close();
rmSync(profile, { recursive: true, force: true });
writeFileSync(join(pub, 'favicon-16.png'), png[16]);
writeFileSync(join(pub, 'favicon-32.png'), png[32]);
writeFileSync(join(pub, 'apple-touch-icon.png'), png[180]);

// ICO with PNG entries: header, one 16-byte directory entry per image, data.
const images = [png[16], png[32]];
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = 6 + 16 * images.length;
const dir = images.map((img, i) => {
  const e = Buffer.alloc(16);
  const size = i === 0 ? 16 : 32;
  e.writeUInt8(size, 0);
  e.writeUInt8(size, 1);
  e.writeUInt16LE(1, 4);
  e.writeUInt16LE(32, 6);
  e.writeUInt32LE(img.length, 8);
  e.writeUInt32LE(offset, 12);
  offset += img.length;
  return e;
});
writeFileSync(join(pub, 'favicon.ico'), Buffer.concat([header, ...dir, ...images]));
