// Bakes the Arabic vowel marks of a WOFF font into the letters they sit on.
//
// WebKitGTK's Skia text drawing keeps only the horizontal part of a glyph
// offset: a mark the font's GPOS lifts onto a tall letter (shadda on lam,
// tanween on alef) is drawn at its resting height, across the letter. For
// every letter and mark the GPOS 'mark' lookups place together, this adds a
// glyph made of the two at that offset, and a ligature in the 'calt' feature
// (after the font's own contextual forms) that puts it in place of the pair.
// Every engine then draws the pair as one glyph, where GPOS would have put
// the mark; the offsets are the font's own, so chromium draws as before.
//
// Only the pairs a shop's text needs are added: the marks U+064B-U+0652 and
// U+0670 (with the combined marks the font composes from them) on the
// letters U+0621-U+064A, the Persian letters Egyptian text borrows, and
// every form the font substitutes for them.
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

const MARKS = [[0x064b, 0x0652], [0x0670, 0x0670]];
const LETTERS = [[0x0621, 0x064a], [0x0671, 0x0671], [0x067e, 0x067e], [0x0686, 0x0686], [0x0698, 0x0698],
  [0x06a4, 0x06a4], [0x06a9, 0x06a9], [0x06af, 0x06af], [0x06cc, 0x06cc]];

const u16 = (b, o) => b.readUInt16BE(o);
const i16 = (b, o) => b.readInt16BE(o);
const u32 = (b, o) => b.readUInt32BE(o);

export function readWoff(buf) {
  if (buf.toString('latin1', 0, 4) !== 'wOFF') throw new Error('not a WOFF file');
  const tables = new Map();
  for (let i = 0, n = u16(buf, 12); i < n; i++) {
    const o = 44 + i * 20;
    const off = u32(buf, o + 4), comp = u32(buf, o + 8), orig = u32(buf, o + 12);
    const raw = buf.subarray(off, off + comp);
    tables.set(buf.toString('latin1', o, o + 4), Buffer.from(comp < orig ? inflateSync(raw) : raw));
  }
  return { flavor: u32(buf, 4), tables };
}

function checksum(b) {
  let sum = 0;
  const padded = Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]);
  for (let o = 0; o < padded.length; o += 4) sum = (sum + u32(padded, o)) >>> 0;
  return sum;
}

// head's checkSumAdjustment is left as it was: no engine checks it.
export function writeWoff({ flavor, tables }) {
  const tags = [...tables.keys()].sort();
  let sfntSize = 12 + 16 * tags.length;
  for (const t of tags) sfntSize += (tables.get(t).length + 3) & ~3;
  const parts = [];
  const header = Buffer.alloc(44 + 20 * tags.length);
  let offset = header.length;
  tags.forEach((t, i) => {
    const orig = tables.get(t);
    const z = deflateSync(orig, { level: 9 });
    const data = z.length < orig.length ? z : orig;
    const o = 44 + 20 * i;
    header.write(t, o, 'latin1');
    header.writeUInt32BE(offset, o + 4);
    header.writeUInt32BE(data.length, o + 8);
    header.writeUInt32BE(orig.length, o + 12);
    header.writeUInt32BE(checksum(orig), o + 16);
    const pad = Buffer.alloc((4 - (data.length % 4)) % 4);
    parts.push(data, pad);
    offset += data.length + pad.length;
  });
  header.write('wOFF', 0, 'latin1');
  header.writeUInt32BE(flavor, 4);
  header.writeUInt32BE(offset, 8);
  header.writeUInt16BE(tags.length, 12);
  header.writeUInt32BE(sfntSize, 16);
  header.writeUInt16BE(1, 20);
  return Buffer.concat([header, ...parts]);
}

function coverage(b, o) {
  const out = [];
  if (u16(b, o) === 1) {
    for (let i = 0, n = u16(b, o + 2); i < n; i++) out.push(u16(b, o + 4 + 2 * i));
  } else {
    for (let i = 0, n = u16(b, o + 2); i < n; i++) {
      const r = o + 4 + 6 * i;
      for (let g = u16(b, r); g <= u16(b, r + 2); g++) out.push(g);
    }
  }
  return out;
}

function cmapGlyphs(cmap, ranges) {
  let sub = -1;
  for (let i = 0, n = u16(cmap, 2); i < n; i++) {
    const pid = u16(cmap, 4 + 8 * i), eid = u16(cmap, 6 + 8 * i), off = u32(cmap, 8 + 8 * i);
    if (((pid === 3 && eid === 1) || pid === 0) && u16(cmap, off) === 4) sub = off;
  }
  if (sub < 0) throw new Error('no format 4 cmap');
  const segs = u16(cmap, sub + 6) / 2;
  const ends = sub + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges_ = deltas + 2 * segs;
  const glyph = (c) => {
    for (let s = 0; s < segs; s++) {
      if (c > u16(cmap, ends + 2 * s)) continue;
      const start = u16(cmap, starts + 2 * s);
      if (c < start) return 0;
      const ro = u16(cmap, ranges_ + 2 * s);
      if (!ro) return (c + i16(cmap, deltas + 2 * s)) & 0xffff;
      const g = u16(cmap, ranges_ + 2 * s + ro + 2 * (c - start));
      return g ? (g + i16(cmap, deltas + 2 * s)) & 0xffff : 0;
    }
    return 0;
  };
  const out = new Set();
  for (const [a, z] of ranges) for (let c = a; c <= z; c++) { const g = glyph(c); if (g) out.add(g); }
  return out;
}

// The subtables of a lookup, extension lookups (GSUB 7, GPOS 9) unwrapped.
function subtables(t, lo, extension) {
  let type = u16(t, lo);
  const subs = [];
  for (let k = 0, n = u16(t, lo + 4); k < n; k++) {
    let so = lo + u16(t, lo + 6 + 2 * k);
    if (u16(t, lo) === extension) {
      type = u16(t, so + 2);
      so += u32(t, so + 4);
    }
    subs.push(so);
  }
  return { type, subs };
}

function lookupsOf(t) {
  const ll = u16(t, 8);
  return Array.from({ length: u16(t, ll) }, (_, i) => ll + u16(t, ll + 2 + 2 * i));
}

// Glyphs the GSUB's single and ligature substitutions make from the set.
function substituted(gsub, start) {
  const set = new Set(start);
  for (let grew = true; grew; ) {
    grew = false;
    for (const lo of lookupsOf(gsub)) {
      const { type, subs } = subtables(gsub, lo, 7);
      for (const so of subs) {
        if (type === 1) {
          const cov = coverage(gsub, so + u16(gsub, so + 2));
          const fmt = u16(gsub, so);
          cov.forEach((g, i) => {
            if (!set.has(g)) return;
            const out = fmt === 1 ? (g + i16(gsub, so + 4)) & 0xffff : u16(gsub, so + 6 + 2 * i);
            if (!set.has(out)) { set.add(out); grew = true; }
          });
        } else if (type === 4) {
          const cov = coverage(gsub, so + u16(gsub, so + 2));
          cov.forEach((g, i) => {
            if (!set.has(g)) return;
            const ls = so + u16(gsub, so + 6 + 2 * i);
            for (let k = 0, m = u16(gsub, ls); k < m; k++) {
              const lig = ls + u16(gsub, ls + 2 + 2 * k);
              const comps = Array.from({ length: u16(gsub, lig + 2) - 1 }, (_, c) => u16(gsub, lig + 4 + 2 * c));
              const out = u16(gsub, lig);
              if (comps.every((c) => set.has(c)) && !set.has(out)) { set.add(out); grew = true; }
            }
          });
        }
      }
    }
  }
  return set;
}

function featureLookups(table, tag) {
  const fl = u16(table, 6);
  const out = [];
  for (let i = 0, m = u16(table, fl); i < m; i++) {
    if (table.toString('latin1', fl + 2 + 6 * i, fl + 6 + 6 * i) !== tag) continue;
    const fo = fl + u16(table, fl + 6 + 6 * i);
    for (let k = 0, c = u16(table, fo + 2); k < c; k++) out.push(u16(table, fo + 4 + 2 * k));
  }
  return [...new Set(out)].sort((a, b) => a - b);
}

// Where each mark sits on each base: the mark's origin relative to the
// base's, from the 'mark' feature's mark-to-base lookups, in lookup order.
function markOffsets(gpos) {
  const lookups = lookupsOf(gpos);
  const at = new Map();
  const anchor = (o) => [i16(gpos, o + 2), i16(gpos, o + 4)];
  for (const li of featureLookups(gpos, 'mark')) {
    const { type, subs } = subtables(gpos, lookups[li], 9);
    if (type === 5) {
      // On a ligature (lam-alef) a mark typed after it sits on its last part.
      for (const so of subs) {
        const marks = coverage(gpos, so + u16(gpos, so + 2));
        const ligs = coverage(gpos, so + u16(gpos, so + 4));
        const classes = u16(gpos, so + 6);
        const ma = so + u16(gpos, so + 8), la = so + u16(gpos, so + 10);
        ligs.forEach((l, k) => {
          const attach = la + u16(gpos, la + 2 + 2 * k);
          const parts = u16(gpos, attach);
          if (!parts) return;
          marks.forEach((m, mi) => {
            const cls = u16(gpos, ma + 2 + 4 * mi);
            const lo = u16(gpos, attach + 2 + 2 * ((parts - 1) * classes + cls));
            if (!lo) return;
            const [bx, by] = anchor(attach + lo);
            const [mx, my] = anchor(ma + u16(gpos, ma + 4 + 4 * mi));
            at.set(l * 65536 + m, [bx - mx, by - my]);
          });
        });
      }
      continue;
    }
    if (type !== 4) continue;
    for (const so of subs) {
      const marks = coverage(gpos, so + u16(gpos, so + 2));
      const bases = coverage(gpos, so + u16(gpos, so + 4));
      const classes = u16(gpos, so + 6);
      const ma = so + u16(gpos, so + 8), ba = so + u16(gpos, so + 10);
      bases.forEach((b, bi) => {
        marks.forEach((m, mi) => {
          const cls = u16(gpos, ma + 2 + 4 * mi);
          const bo = u16(gpos, ba + 2 + 2 * (bi * classes + cls));
          if (!bo) return;
          const [bx, by] = anchor(ba + bo);
          const [mx, my] = anchor(ma + u16(gpos, ma + 4 + 4 * mi));
          at.set(b * 65536 + m, [bx - mx, by - my]);
        });
      });
    }
  }
  return at;
}

function glyphData(t) {
  const head = t.get('head'), loca = t.get('loca'), glyf = t.get('glyf');
  const count = u16(t.get('maxp'), 4);
  const long = i16(head, 50) === 1;
  const off = (i) => (long ? u32(loca, 4 * i) : 2 * u16(loca, 2 * i));
  return Array.from({ length: count }, (_, i) => glyf.subarray(off(i), off(i + 1)));
}

// Points, contours and nesting of a glyph, composites followed down.
function outlineSize(glyphs, g, memo = new Map()) {
  if (memo.has(g)) return memo.get(g);
  const d = glyphs[g];
  let r = { points: 0, contours: 0, depth: 0 };
  if (d.length && i16(d, 0) >= 0) {
    const c = i16(d, 0);
    r = { points: c ? u16(d, 10 + 2 * (c - 1)) + 1 : 0, contours: c, depth: 0 };
  } else if (d.length) {
    r = { points: 0, contours: 0, depth: 0 };
    let o = 10;
    for (;;) {
      const flags = u16(d, o), child = outlineSize(glyphs, u16(d, o + 2), memo);
      r.points += child.points;
      r.contours += child.contours;
      r.depth = Math.max(r.depth, child.depth + 1);
      o += 4 + (flags & 1 ? 4 : 2) + (flags & 8 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0);
      if (!(flags & 0x20)) break;
    }
  }
  memo.set(g, r);
  return r;
}

const bbox = (d) => (d.length ? [i16(d, 2), i16(d, 4), i16(d, 6), i16(d, 8)] : null);

function composite(glyphs, base, mark, [dx, dy]) {
  const b = bbox(glyphs[base]), m = bbox(glyphs[mark]);
  const boxes = [b, m && [m[0] + dx, m[1] + dy, m[2] + dx, m[3] + dy]].filter(Boolean);
  const d = Buffer.alloc(10 + 16);
  d.writeInt16BE(-1, 0);
  d.writeInt16BE(Math.min(...boxes.map((x) => x[0])), 2);
  d.writeInt16BE(Math.min(...boxes.map((x) => x[1])), 4);
  d.writeInt16BE(Math.max(...boxes.map((x) => x[2])), 6);
  d.writeInt16BE(Math.max(...boxes.map((x) => x[3])), 8);
  // ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES, the base with MORE_COMPONENTS
  // and USE_MY_METRICS so the pair keeps the base's advance.
  d.writeUInt16BE(0x0001 | 0x0002 | 0x0020 | 0x0200, 10);
  d.writeUInt16BE(base, 12);
  d.writeInt16BE(0, 14);
  d.writeInt16BE(0, 16);
  d.writeUInt16BE(0x0001 | 0x0002, 18);
  d.writeUInt16BE(mark, 20);
  d.writeInt16BE(dx, 22);
  d.writeInt16BE(dy, 24);
  return d;
}

// LigatureSubst subtables (format 1) for base+mark pairs, split so every
// 16-bit offset inside a subtable stays in range.
function ligatureSubtables(pairs) {
  const byBase = new Map();
  for (const p of pairs) {
    if (!byBase.has(p.base)) byBase.set(p.base, []);
    byBase.get(p.base).push(p);
  }
  const bases = [...byBase.keys()].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < bases.length; ) {
    const chunk = [];
    let size = 6 + 4;
    while (i < bases.length && size < 50000) {
      const ps = byBase.get(bases[i]);
      size += 2 + 2 + 2 + ps.length * 8 + 2;
      chunk.push(bases[i++]);
    }
    const setsAt = 6 + 2 * chunk.length;
    const parts = [];
    let o = setsAt;
    const head = Buffer.alloc(setsAt);
    head.writeUInt16BE(1, 0);
    head.writeUInt16BE(chunk.length, 4);
    chunk.forEach((b, k) => {
      const ps = byBase.get(b);
      const set = Buffer.alloc(2 + 2 * ps.length + 6 * ps.length);
      set.writeUInt16BE(ps.length, 0);
      ps.forEach((p, j) => {
        const lo = 2 + 2 * ps.length + 6 * j;
        set.writeUInt16BE(lo, 2 + 2 * j);
        set.writeUInt16BE(p.glyph, lo);
        set.writeUInt16BE(2, lo + 2);
        set.writeUInt16BE(p.mark, lo + 4);
      });
      head.writeUInt16BE(o, 6 + 2 * k);
      parts.push(set);
      o += set.length;
    });
    const cov = Buffer.alloc(4 + 2 * chunk.length);
    cov.writeUInt16BE(1, 0);
    cov.writeUInt16BE(chunk.length, 2);
    chunk.forEach((b, k) => cov.writeUInt16BE(b, 4 + 2 * k));
    head.writeUInt16BE(o, 2);
    out.push(Buffer.concat([head, ...parts, cov]));
  }
  return out;
}

// A new last lookup (an extension lookup over the ligature subtables) and
// a copy of every 'calt' feature table that also lists it. The lookup list
// grows by one offset, and the lookup header, its extension records and the
// feature copies go in the gap right after it, so every existing offset to
// a lookup moves by the gap and no 16-bit offset runs out of range.
function withLigatures(gsub, subs) {
  if (u16(gsub, 0) !== 1 || u16(gsub, 2) !== 0) throw new Error('unexpected GSUB version');
  const fl = u16(gsub, 6), ll = u16(gsub, 8);
  const lookupCount = u16(gsub, ll);
  const gapAt = ll + 2 + 2 * lookupCount;
  if (u16(gsub, 4) >= gapAt || fl >= gapAt) throw new Error('unexpected GSUB layout');
  const features = [];
  for (let i = 0, m = u16(gsub, fl); i < m; i++) {
    if (gsub.toString('latin1', fl + 2 + 6 * i, fl + 6 + 6 * i) === 'calt') features.push(i);
  }
  if (!features.length) throw new Error('no calt feature');

  const lookupHead = 6 + 2 * subs.length;
  const lookup = Buffer.alloc(lookupHead + 8 * subs.length);
  lookup.writeUInt16BE(7, 0);
  lookup.writeUInt16BE(subs.length, 4);
  const featureCopies = features.map((i) => {
    const fo = fl + u16(gsub, fl + 6 + 6 * i);
    const c = u16(gsub, fo + 2);
    const f = Buffer.alloc(4 + 2 * (c + 1));
    gsub.copy(f, 0, fo, fo + 4 + 2 * c);
    f.writeUInt16BE(c + 1, 2);
    f.writeUInt16BE(lookupCount, 4 + 2 * c);
    return f;
  });
  const gap = 2 + lookup.length + featureCopies.reduce((s, f) => s + f.length, 0);
  const tail = gsub.length + gap;

  const out = Buffer.concat([gsub.subarray(0, gapAt), Buffer.alloc(gap), gsub.subarray(gapAt), ...subs]);
  out.writeUInt16BE(lookupCount + 1, ll);
  for (let i = 0; i < lookupCount; i++) out.writeUInt16BE(u16(gsub, ll + 2 + 2 * i) + gap, ll + 2 + 2 * i);
  const lookupAt = gapAt + 2;
  out.writeUInt16BE(lookupAt - ll, gapAt);
  let subAt = tail;
  subs.forEach((s, k) => {
    const ext = lookupHead + 8 * k;
    lookup.writeUInt16BE(ext, 6 + 2 * k);
    lookup.writeUInt16BE(1, ext);
    lookup.writeUInt16BE(4, ext + 2);
    lookup.writeUInt32BE(subAt - (lookupAt + ext), ext + 4);
    subAt += s.length;
  });
  lookup.copy(out, lookupAt);
  let fAt = lookupAt + lookup.length;
  features.forEach((i, k) => {
    featureCopies[k].copy(out, fAt);
    out.writeUInt16BE(fAt - fl, fl + 6 + 6 * i);
    fAt += featureCopies[k].length;
  });
  return out;
}

export function bakeMarks(woff) {
  const font = readWoff(woff);
  const t = font.tables;
  if (!t.has('glyf') || !t.has('GSUB') || !t.has('GPOS')) throw new Error('needs glyf, GSUB and GPOS');
  const gsub = t.get('GSUB'), gpos = t.get('GPOS');
  const marks = substituted(gsub, cmapGlyphs(t.get('cmap'), MARKS));
  const letters = substituted(gsub, cmapGlyphs(t.get('cmap'), LETTERS));
  const offsets = markOffsets(gpos);
  const glyphs = glyphData(t);
  const first = glyphs.length;
  const pairs = [];
  for (const base of [...letters].sort((a, b) => a - b)) {
    for (const mark of [...marks].sort((a, b) => a - b)) {
      const at = offsets.get(base * 65536 + mark);
      if (at) pairs.push({ base, mark, at, glyph: first + pairs.length });
    }
  }
  if (first + pairs.length > 65535) throw new Error('too many glyphs');

  const added = pairs.map((p) => composite(glyphs, p.base, p.mark, p.at));
  const all = [...glyphs, ...added];
  const loca = Buffer.alloc(4 * (all.length + 1));
  let o = 0;
  all.forEach((g, i) => {
    loca.writeUInt32BE(o, 4 * i);
    o += (g.length + 3) & ~3;
  });
  loca.writeUInt32BE(o, 4 * all.length);
  t.set('glyf', Buffer.concat(all.map((g) => Buffer.concat([g, Buffer.alloc(((g.length + 3) & ~3) - g.length)]))));
  t.set('loca', loca);
  t.get('head').writeInt16BE(1, 50);

  const hhea = t.get('hhea'), hmtx = t.get('hmtx');
  const metrics = u16(hhea, 34);
  const advance = (g) => u16(hmtx, 4 * Math.min(g, metrics - 1));
  const lsb = (g) => (g < metrics ? i16(hmtx, 4 * g + 2) : i16(hmtx, 4 * metrics + 2 * (g - metrics)));
  const h = Buffer.alloc(4 * all.length);
  for (let g = 0; g < first; g++) { h.writeUInt16BE(advance(g), 4 * g); h.writeInt16BE(lsb(g), 4 * g + 2); }
  pairs.forEach((p, k) => {
    h.writeUInt16BE(advance(p.base), 4 * (first + k));
    h.writeInt16BE(i16(added[k], 2), 4 * (first + k) + 2);
  });
  t.set('hmtx', h);
  hhea.writeUInt16BE(all.length, 34);

  const maxp = t.get('maxp');
  const memo = new Map();
  let points = u16(maxp, 10), contours = u16(maxp, 12), depth = u16(maxp, 30);
  pairs.forEach((p) => {
    const s = outlineSize(all, p.glyph, memo);
    points = Math.max(points, s.points);
    contours = Math.max(contours, s.contours);
    depth = Math.max(depth, s.depth);
  });
  maxp.writeUInt16BE(all.length, 4);
  maxp.writeUInt16BE(points, 10);
  maxp.writeUInt16BE(contours, 12);
  maxp.writeUInt16BE(Math.max(u16(maxp, 28), 2), 28);
  maxp.writeUInt16BE(depth, 30);

  // Version 3 keeps no glyph names, so the new glyphs need none.
  const post = Buffer.from(t.get('post').subarray(0, 32));
  post.writeUInt32BE(0x00030000, 0);
  t.set('post', post);

  t.set('GSUB', withLigatures(gsub, ligatureSubtables(pairs)));
  return { woff: writeWoff(font), pairs: pairs.length };
}

// The family's stylesheet for weights 400-700 as the package writes it, with
// the Arabic faces swapped for baked copies. Written into web/generated/ when
// a build or the dev server starts, and again only when the package or this
// file is newer than what is there.
export function arabicMarksPlugin() {
  const generate = () => {
    const require = createRequire(import.meta.url);
    const pkg = dirname(require.resolve('@fontsource/ibm-plex-sans-arabic/package.json'));
    const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'generated');
    mkdirSync(out, { recursive: true });
    const self = statSync(fileURLToPath(import.meta.url)).mtimeMs;
    const stale = (file, ...from) => !existsSync(file) || from.some((f) => Math.max(statSync(f).mtimeMs, self) > statSync(file).mtimeMs);
    const toPkg = relative(out, pkg).split(sep).join('/');
    let css = '';
    for (const w of [400, 500, 600, 700]) {
      const name = `ibm-plex-sans-arabic-arabic-${w}-normal`;
      const source = join(pkg, 'files', `${name}.woff`);
      const baked = join(out, `${name}-marked.woff`);
      if (stale(baked, source)) writeFileSync(baked, bakeMarks(readFileSync(source)).woff);
      const text = readFileSync(join(pkg, `${w}.css`), 'utf8');
      const src = `src: url(./files/${name}.woff2) format('woff2'), url(./files/${name}.woff) format('woff');`;
      if (!text.includes(src)) throw new Error(`${w}.css no longer names ${name}`);
      css += text.replace(src, `src: url(./${name}-marked.woff) format('woff');`).replaceAll('url(./files/', `url(${toPkg}/files/`) + '\n';
    }
    const sheet = join(out, 'fonts.css');
    if (!existsSync(sheet) || readFileSync(sheet, 'utf8') !== css) writeFileSync(sheet, css);
  };
  return { name: 'arabic-marks', buildStart: generate };
}
