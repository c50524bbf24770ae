// Drives Debian's chromium against the built page. The page's files are
// answered from web/dist through request interception, and the API by a
// small in-test fake, so no server and no downloaded browser is needed.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = join(here, '..', 'dist');
// What a run leaves to look at afterwards (screenshots, receipts, files
// the program wrote), in one folder under the system's temporary folder:
// E2E_OUT when all.mjs made it for every suite, else one of this run's own,
// made when first written to.
export const out = process.env.E2E_OUT || join(tmpdir(), `tarvo-e2e-${process.pid}-${Date.now().toString(36)}`);
export const shots = join(out, 'test-results');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

// Under scripts/faketime-check libfaketime fakes the clock of node and the
// program by an offset (FAKETIME="+N" or "-N" seconds); chromium hangs with
// it, so it starts without it and its pages' Date is moved by the same
// offset. (Playwright's clock cannot do it: it times its own steps on
// node's clock, which is the faked one.)
const faketime = (process.env.LD_PRELOAD ?? '').includes('faketime');
const fakeOffsetMs = faketime ? Number(process.env.FAKETIME) * 1000 : 0;
if (faketime && !Number.isFinite(fakeOffsetMs)) throw new Error(`FAKETIME is not an offset: ${process.env.FAKETIME}`);
// Chromium puts its single-instance socket in a folder of its own under
// TMPDIR; a socket's path holds at most 107 bytes, and with a longer one it
// aborts at start. Its temporary files then go under /tmp, whatever the
// machine's TMPDIR is called.
const SOCKET_PATH_MAX = 107;
const chromiumSocket = (tmp) => join(tmp, 'org.chromium.Chromium.XXXXXX', 'SingletonSocket');
const browserTmp = Buffer.byteLength(chromiumSocket(tmpdir())) <= SOCKET_PATH_MAX ? tmpdir() : '/tmp';
function browserEnv() {
  const env = { ...process.env, TMPDIR: browserTmp };
  if (faketime) for (const k of Object.keys(env)) if (k === 'LD_PRELOAD' || k.startsWith('FAKETIME')) delete env[k];
  return env;
}

// Each context is its own chromium with a fresh profile folder, so two
// contexts are two independent browsers (a main device and a tablet).
export async function launch() {
  const open = [];
  mkdirSync(shots, { recursive: true });
  if (!process.env.E2E_OUT) console.log(`screenshots in ${shots}`);
  return {
    async newContext(options = {}) {
      const profile = mkdtempSync(join(tmpdir(), 'tarvo-chromium-'));
      const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: [
          '--headless',
          '--no-sandbox',
          '--disable-gpu',
          '--disable-quic',
          '--no-first-run',
          '--disable-background-networking',
          '--disable-component-update',
          '--disable-sync',
        ],
        locale: 'ar-EG',
        timezoneId: 'Africa/Cairo',
        viewport: { width: 1280, height: 800 },
        env: browserEnv(),
        ...options,
      });
      if (faketime) {
        await context.addInitScript((offset) => {
          const RealDate = Date;
          class ShiftedDate extends RealDate {
            constructor(...args) {
              if (args.length === 0) super(RealDate.now() + offset);
              else super(...args);
            }
            static now() {
              return RealDate.now() + offset;
            }
          }
          globalThis.Date = ShiftedDate;
        }, fakeOffsetMs);
      }
      const entry = { context, profile };
      open.push(entry);
      const closeOne = context.close.bind(context);
      context.close = async () => {
        await closeOne();
        rmSync(profile, { recursive: true, force: true });
      };
      return context;
    },
    async close() {
      for (const { context, profile } of open) {
        await context.close().catch(() => undefined);
        rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

// Serves dist for every non-API path of origin; api(method, path, body, headers)
// answers API calls: it returns {status, body} or undefined for a 404.
export async function servePage(context, origin, api) {
  await context.route(`${origin}/**`, async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    if (url.pathname.startsWith('/api/')) {
      let body = null;
      const raw = req.postData();
      if (raw) {
        try {
          body = JSON.parse(raw);
        } catch {
          body = raw;
        }
      }
      const answer = (await api(req.method(), url.pathname + url.search, body, req.headers(), req.postDataBuffer())) ?? {
        status: 404,
        body: { error: { code: 'not_found', message: 'الصفحة دي مش موجودة.' } },
      };
      if (answer.abort) return route.abort('connectionrefused');
      // Downloads and plain-text refusals carry their own bytes and type.
      if (answer.raw !== undefined || typeof answer.body === 'string') {
        return route.fulfill({
          status: answer.status ?? 200,
          contentType: answer.type ?? 'text/plain; charset=utf-8',
          body: answer.raw ?? answer.body,
          headers: { 'access-control-allow-origin': '*', 'access-control-expose-headers': 'content-disposition', ...(answer.headers ?? {}) },
        });
      }
      return route.fulfill({
        status: answer.status ?? 200,
        contentType: 'application/json',
        body: answer.body === undefined ? '' : JSON.stringify(answer.body),
        headers: { 'access-control-allow-origin': '*' },
      });
    }
    let file = join(dist, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!existsSync(file) || !extname(file)) file = join(dist, 'index.html');
    return route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' });
  });
}

let failures = 0;
let passes = 0;
export async function test(name, fn) {
  try {
    await fn();
    passes++;
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}\n     ${e && e.stack ? e.stack.split('\n').slice(0, 4).join('\n     ') : e}`);
  }
}

export function summary() {
  console.log(`browser: ${passes} passed, ${failures} failed`);
  return failures === 0;
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// A main-device browser on the fake API with the boot record in place; the
// page's errors are collected for the test to check.
export async function mainDevicePage(browser, origin, api, options = {}) {
  const context = await browser.newContext(options);
  await servePage(context, origin, api);
  await context.addInitScript((base) => {
    window.__TARVO_BOOT__ = Object.freeze({ apiBase: base, token: 'main-token' });
  }, origin);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { context, page, errors };
}

// The finished answer to the first GET of pathname the page asks after this
// call: a screen that reads itself again on a timer is waited for by that
// read, never by a window around its interval. timeout bounds a read that
// never comes (a few of its intervals).
export async function nextRead(page, pathname, timeout) {
  const request = await page.waitForEvent('request', { predicate: (r) => r.method() === 'GET' && new URL(r.url()).pathname === pathname, timeout });
  const response = await request.response();
  await response?.finished();
  return response;
}

// Nothing on the page is wider than the window or cut off at its sides.
export async function checkNoOverflow(page) {
  const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert(over <= 0, `page wider than the window by ${over}px`);
}

// The window's smallest size: every screen must still fit it.
export const MIN_WINDOW = { width: 1024, height: 680 };

// A browser that draws its scrollbars, as one on another of the shop's
// devices does (headless chromium hides them): a page that scrolls then
// gives up their width. Options of launch().newContext.
export const WITH_SCROLLBARS = { ignoreDefaultArgs: ['--hide-scrollbars'] };

// The same check with the window at its smallest, then back as it was; no
// table shown there keeps columns behind a sideways scroll in its frame.
export async function checkNoOverflowAtMinimum(page) {
  const size = page.viewportSize();
  await page.setViewportSize(MIN_WINDOW);
  try {
    const { over, tables } = await page.evaluate(
      () =>
        new Promise((done) =>
          requestAnimationFrame(() =>
            done({
              over: document.documentElement.scrollWidth - document.documentElement.clientWidth,
              tables: [...document.querySelectorAll('.table-wrap')]
                .filter((w) => w.offsetParent !== null && w.scrollWidth > w.clientWidth)
                .map((w) => `${w.scrollWidth}px of columns in ${w.clientWidth}px (${[...w.querySelectorAll('thead th')].map((h) => h.textContent.trim()).join(' | ')})`),
            }),
          ),
        ),
    );
    assert(over <= 0, `page wider than the ${MIN_WINDOW.width} px window by ${over}px`);
    assert(tables.length === 0, `at ${MIN_WINDOW.width} px: ${tables.join('; ')}`);
  } finally {
    if (size) await page.setViewportSize(size);
  }
}

// check(at) at the window's size and then at its smallest; the size is put
// back after.
async function atWindowAndSmallest(page, check) {
  const size = page.viewportSize();
  for (const at of [size, MIN_WINDOW]) {
    if (at) await page.setViewportSize(at);
    await check(at);
  }
  if (size) await page.setViewportSize(size);
}

// The actions of a dialog are in view without scrolling, at the window's
// size and at its smallest.
export async function checkDialogActionsInView(page, dialog) {
  await atWindowAndSmallest(page, async (at) => {
    const out = await dialog.evaluate(
      (d) =>
        new Promise((done) =>
          requestAnimationFrame(() => {
            const h = window.innerHeight;
            const w = window.innerWidth;
            done(
              [...d.querySelectorAll('.modal__actions button, .modal__actions a')]
                .map((b) => ({ name: b.textContent.trim(), r: b.getBoundingClientRect() }))
                .filter(({ r }) => r.top < 0 || r.bottom > h || r.left < 0 || r.right > w)
                .map(({ name, r }) => `«${name}» at ${Math.round(r.top)}..${Math.round(r.bottom)} of ${h}`),
            );
          }),
        ),
    );
    assert(out.length === 0, `dialog actions out of view at ${at?.width}×${at?.height}: ${out.join(', ')}`);
  });
}

// Every figure (a date, a number) inside selector sits on one line, at the
// window's size and at its smallest.
export async function checkFiguresWhole(page, selector) {
  await atWindowAndSmallest(page, async (at) => {
    const broken = await page.locator(selector).evaluate(
      (root) =>
        new Promise((done) =>
          requestAnimationFrame(() =>
            done([...root.querySelectorAll('.num')].filter((n) => new Set([...n.getClientRects()].map((r) => Math.round(r.top))).size > 1).map((n) => n.textContent)),
          ),
        ),
    );
    assert(broken.length === 0, `figures broken across lines at ${at?.width}px: ${broken.join(', ')}`);
  });
}

// The fields of selector show their whole text, at the window's size and at
// its smallest: none scrolls part of what it holds out of sight.
export async function checkFieldsWhole(page, selector) {
  await atWindowAndSmallest(page, async (at) => {
    const cut = await page.locator(selector).evaluateAll((fields) =>
      fields.filter((f) => f.scrollWidth > f.clientWidth).map((f) => `${f.name || f.id}: ${f.scrollWidth} > ${f.clientWidth}`),
    );
    assert(cut.length === 0, `fields cut at ${at?.width}px: ${cut.join(', ')}`);
  });
}

// The table of selector shows every column inside its frame, at the window's
// size and at its smallest: nothing is left behind a sideways scroll.
export async function checkTableWhole(page, selector) {
  await atWindowAndSmallest(page, async (at) => {
    const fit = await page.locator(selector).evaluate(
      (table) =>
        new Promise((done) =>
          requestAnimationFrame(() => {
            const wrap = table.closest('.table-wrap') ?? table.parentElement;
            done({ scroll: wrap.scrollWidth, client: wrap.clientWidth });
          }),
        ),
    );
    assert(fit.scroll <= fit.client, `${selector} at ${at?.width}px: ${fit.scroll}px of columns in ${fit.client}px`);
  });
}

// At the window's smallest (1024×680): the page no wider than the window,
// and each table of tables (a locator) with every cell (its amounts, its
// buttons) whole, inside its frame and the window, nothing behind a sideways
// scroll; the cells of the columns numbered in dates (from 0: a date, an
// invoice's number with its sale's) each on one line.
export async function checkTablesAtMinimum(page, tables, { dates = [] } = {}) {
  const size = page.viewportSize();
  await page.setViewportSize(MIN_WINDOW);
  try {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const found = await tables.evaluateAll(
      (all, dates) => {
        const faults = [];
        const doc = document.documentElement;
        if (doc.scrollWidth > doc.clientWidth) faults.push(`page ${doc.scrollWidth}px wide in ${doc.clientWidth}px`);
        if (all.length === 0) faults.push('no table');
        for (const [n, table] of all.entries()) {
          const wrap = table.closest('.table-wrap') ?? table.parentElement;
          if (wrap.scrollWidth > wrap.clientWidth) faults.push(`table ${n}: ${wrap.scrollWidth}px of columns in ${wrap.clientWidth}px`);
          const frame = wrap.getBoundingClientRect();
          const left = Math.max(0, frame.left) - 0.5;
          const right = Math.min(window.innerWidth, frame.right) + 0.5;
          for (const cell of table.querySelectorAll('th, td')) {
            const r = cell.getBoundingClientRect();
            const name = cell.textContent.trim().slice(0, 30);
            if (r.width > 0 && (r.left < left || r.right > right))
              faults.push(`table ${n}: «${name}» at ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(left)}..${Math.round(right)}`);
            if (cell.scrollWidth > cell.clientWidth + 1) faults.push(`table ${n}: «${name}» cut, ${cell.scrollWidth}px in ${cell.clientWidth}px`);
          }
          for (const row of table.querySelectorAll('tbody tr')) {
            for (const i of dates) {
              const cell = row.cells[i];
              const text = cell?.textContent.trim() ?? '';
              if (text === '' || text === '—') continue;
              const range = document.createRange();
              range.selectNodeContents(cell);
              const style = getComputedStyle(cell);
              const line = parseFloat(style.lineHeight) || 1.5 * parseFloat(style.fontSize);
              const lines = Math.round(range.getBoundingClientRect().height / line);
              if (lines > 1) faults.push(`table ${n}: «${text}» on ${lines} lines`);
            }
          }
        }
        return faults;
      },
      dates,
    );
    assert(found.length === 0, `at ${MIN_WINDOW.width}×${MIN_WINDOW.height}: ${found.join('; ')}`);
  } finally {
    if (size) await page.setViewportSize(size);
  }
}

// Right to left, the sidebar on the right of the content, nothing wider than
// the window, and the Arabic face in use and loaded.
export async function checkLayout(page) {
  const m = await page.evaluate(() => {
    const side = document.querySelector('.sidebar')?.getBoundingClientRect();
    const main = document.querySelector('.main')?.getBoundingClientRect();
    return {
      dir: document.documentElement.dir,
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      sideLeft: side?.left ?? -1,
      mainRight: main?.right ?? -1,
      font: getComputedStyle(document.body).fontFamily,
    };
  });
  assert(m.dir === 'rtl', `dir ${m.dir}`);
  assert(m.overflow <= 0, `page wider than the window by ${m.overflow}px`);
  assert(m.sideLeft >= m.mainRight - 1, `sidebar not on the right: ${JSON.stringify(m)}`);
  assert(m.font.includes('IBM Plex Sans Arabic'), m.font);
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return document.fonts.check('16px "IBM Plex Sans Arabic"', 'مرحبا');
  });
  assert(loaded, 'Arabic font face not loaded');
}

// The checks and pictures of one screen: layout and overflow, then a full
// screenshot in each theme into the run's artifacts folder.
export async function screenShots(page, folder, name) {
  await checkLayout(page);
  await checkNoOverflow(page);
  await checkNoOverflowAtMinimum(page);
  await shotInBothThemes(page, folder, name);
}

// A sheet's way back, as the app draws it: a link-styled control at the
// start of the line (the right, in Arabic), as wide as its words, not a
// caption stretched across the column.
export async function checkBackLink(control) {
  const box = await control.evaluate((el) => {
    const r = el.getBoundingClientRect(), column = el.parentElement.getBoundingClientRect(), s = getComputedStyle(el);
    const c = getComputedStyle(el.parentElement);
    const columnRight = column.right - parseFloat(c.paddingRight) - parseFloat(c.borderRightWidth);
    return { width: r.width, right: r.right, columnWidth: column.width, columnRight, underline: s.textDecorationLine, border: s.borderTopWidth };
  });
  assert(box.width < box.columnWidth / 3 && Math.abs(box.right - box.columnRight) < 2, `the way back is a caption across the column: ${JSON.stringify(box)}`);
  assert(box.underline === 'underline' && box.border === '0px', `the way back is not drawn as a link: ${JSON.stringify(box)}`);
}

// The page shot light and dark as {name}-{theme}.png, left light.
export async function shotInBothThemes(page, folder, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((th) => {
      document.documentElement.dataset.theme = th;
    }, theme);
    await page.screenshot({ path: join(folder, `${name}-${theme}.png`), fullPage: true });
  }
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'light';
  });
}

// A help screenshot under its article's picture name, taken from the built
// program in the light theme once the screen has settled (no fade still
// running). A test run writes it among its own results; scripts/help-pictures
// sets TARVO_HELP_PICTURES=1 and the same runs then write the help's own
// pictures beside the articles. A test never changes a tracked file.
export const helpImages = join(here, '..', 'src', 'help', 'content', 'images');
const makingHelpPictures = process.env.TARVO_HELP_PICTURES === '1';
export async function helpShot(page, name) {
  // The help's pictures are never retaken on a faked clock: they would show
  // its dates.
  if (faketime && makingHelpPictures) throw new Error('the help pictures are not made on a faked clock');
  const folder = makingHelpPictures ? helpImages : join(shots, 'help');
  mkdirSync(folder, { recursive: true });
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: join(folder, `${name}.png`), animations: 'disabled' });
}
