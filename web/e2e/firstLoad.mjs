// The page's first load in a fresh browser (an empty cache) from the real
// program on loopback: the time from the navigation to the sign-in screen,
// and to a usable sell screen for a tab already signed in (the barcode
// field focused), with the bytes the page's scripts and stylesheets took
// on the wire. A measurement, not a test: it prints its figures and the
// load. Builds given side by side are measured in alternating turns.
// CPU_SLOWDOWN=N has chromium run the page N times slower, as on a till's
// slower processor; NET_KBPS=K and NET_RTT_MS=M hold its network to K
// kilobits a second each way and M ms of round trip, as a shop's Wi-Fi.
//   node e2e/firstLoad.mjs [RUNS] [PROGRAM ...]   (default: 5, build/bin/tarvo-zemil)
import { execFileSync } from 'node:child_process';
import { launch } from './harness.mjs';
import { program, startOwnedPrograms } from './realProgram.mjs';

const runs = Number(process.argv[2] ?? 5) || 5;
const programs = process.argv.length > 3 ? process.argv.slice(3) : [program];
const PASSWORD = 'Nile-Shop-2026';
const SCAN_LABEL = 'امسح الباركود أو اكتب اسم الصنف';
const slowdown = Number(process.env.CPU_SLOWDOWN ?? 1) || 1;
const kbps = Number(process.env.NET_KBPS ?? 0) || 0;
const rttMs = Number(process.env.NET_RTT_MS ?? 0) || 0;

const started = (await startOwnedPrograms(programs, 'tarvo-load-', 'first load', PASSWORD)).map((p) => ({
  ...p, signIn: [], sell: [], bytes: 0, files: 0,
}));

const browser = await launch();

// One first load of route; resolves to the time of the mark and the bytes
// of the scripts and stylesheets.
async function firstLoad(run, route, session, mark) {
  const context = await browser.newContext();
  await context.addInitScript(
    ({ boot, session, label }) => {
      window.__TARVO_BOOT__ = Object.freeze({ apiBase: boot.apiBase, token: boot.token });
      if (session) sessionStorage.setItem('tarvo.session', session);
      const marks = (window.__marks = {});
      const at = (k) => {
        if (!(k in marks)) marks[k] = performance.now();
      };
      new MutationObserver(() => {
        if (document.querySelector('input[type="password"]')) at('signIn');
      }).observe(document, { subtree: true, childList: true });
      document.addEventListener(
        'focusin',
        (e) => {
          const el = e.target;
          if (el instanceof HTMLInputElement && el.id === 'sell-scan' && !el.disabled && el.labels?.[0]?.textContent === label) at('sell');
        },
        true,
      );
    },
    { boot: run.boot, session, label: SCAN_LABEL },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  const cdp = await context.newCDPSession(page);
  if (slowdown > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  if (kbps > 0 || rttMs > 0) {
    const bytes = kbps > 0 ? (kbps * 1000) / 8 : -1;
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: rttMs, downloadThroughput: bytes, uploadThroughput: bytes });
  }
  const sized = [];
  page.on('requestfinished', (req) => {
    if (/\.(js|css)$/.test(new URL(req.url()).pathname)) sized.push(req.sizes().then((s) => s.responseBodySize));
  });
  await page.goto(`${run.boot.apiBase}/#${route}`);
  await page.waitForFunction((k) => window.__marks && k in window.__marks, mark, { timeout: 30_000 });
  const ms = await page.evaluate((k) => window.__marks[k], mark);
  const sizes = await Promise.all(sized);
  await context.close();
  return { ms, bytes: sizes.reduce((a, b) => a + b, 0), files: sizes.length };
}

const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim().replace(/^.*load average: /, '');
console.log(`first load: ${runs} runs, CPU slowdown ${slowdown}, network ${kbps || 'unlimited'} kbit/s ${rttMs} ms, load ${load()}`);
try {
  for (let i = 0; i < runs; i++) {
    // Alternate which build goes first.
    const order = i % 2 === 0 ? started : started.slice().reverse();
    for (const run of order) {
      const a = await firstLoad(run, '/', null, 'signIn');
      const b = await firstLoad(run, '/sell', run.owner, 'sell');
      run.signIn.push(a.ms);
      run.sell.push(b.ms);
      run.bytes = b.bytes;
      run.files = b.files;
      console.log(`  ${run.bin}: sign-in ${a.ms.toFixed(0)} ms, sell ${b.ms.toFixed(0)} ms (${b.files} files, ${b.bytes} bytes), load ${load()}`);
    }
  }
} finally {
  await browser.close();
  for (const s of started) await s.proc.stop();
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const span = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)} ms (median ${median(xs).toFixed(0)})`;
for (const run of started) {
  console.log(`${run.bin}: sign-in screen ${span(run.signIn)}; usable sell screen ${span(run.sell)}; scripts and stylesheets ${run.files} files, ${run.bytes} bytes on the wire`);
}
console.log(`first load: done, load ${load()}`);
