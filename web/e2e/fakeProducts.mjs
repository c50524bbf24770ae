// The catalogue routes as the products list and the product form read them,
// over a small in-memory shop. Money and quantities arrive as typed text and
// are checked here the way the server refuses them, with field errors by
// position in the sent rows.
export function fakeProducts(options = {}) {
  const s = {
    categories: [{ id: 1, name: 'مكياج' }],
    brands: [{ id: 1, name: 'فلورمار' }],
    products: new Map(),
    variants: new Map(),
    history: new Set(options.history ?? []),
    calls: [],
    nextId: 100,
    nextBarcode: 1,
    sees: options.seesCosts ?? true,
  };
  const err = (status, code, message, fields) => ({ status, body: { error: fields ? { code, message, fields } : { code, message } } });
  const money = (text) => {
    const m = /^([0-9]{1,9})(?:\.([0-9]{1,2}))?$/.exec(String(text).trim().replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660)));
    return m ? Number(m[1]) * 100 + Number((m[2] ?? '').padEnd(2, '0')) : null;
  };
  const checkDigit = (body) => {
    let sum = 0;
    for (let i = 0; i < body.length; i++) sum += Number(body[body.length - 1 - i]) * (i % 2 === 0 ? 3 : 1);
    return String((10 - (sum % 10)) % 10);
  };
  const internal = () => {
    const body = `20${String(s.nextBarcode++).padStart(10, '0')}`;
    return body + checkDigit(body);
  };
  const nameOf = (list, id) => list.find((e) => e.id === id)?.name ?? null;
  const row = (v) => {
    const p = s.products.get(v.product_id);
    return {
      variant_id: v.id, product_id: p.id, product_name: p.name, brand_name: nameOf(s.brands, p.brand_id),
      category_name: nameOf(s.categories, p.category_id), shade: v.shade, size: v.size, sku: v.sku, barcode: v.barcode,
      barcode_internal: v.barcode_internal, price: v.price, wholesale: v.wholesale, half_wholesale: v.half_wholesale,
      ...(s.sees ? { cost: v.cost } : {}), min_stock: v.min_stock, on_hand: v.on_hand, needs_count: false, active: v.active,
      next_expiry: v.next_expiry ?? null, expired_qty: v.expired_qty ?? 0, expiring_qty: 0, has_expiry: p.has_expiry,
    };
  };
  const cmp = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const detail = (p) => ({
    id: p.id, name: p.name, category_id: p.category_id, category_name: nameOf(s.categories, p.category_id), brand_id: p.brand_id,
    brand_name: nameOf(s.brands, p.brand_id), notes: p.notes, has_expiry: p.has_expiry,
    variants: [...s.variants.values()]
      .filter((v) => v.product_id === p.id)
      // As the server answers: active first, then by shade, size and id.
      .sort((a, b) => Number(b.active) - Number(a.active) || cmp(a.shade, b.shade) || cmp(a.size, b.size) || a.id - b.id)
      .map((v) => ({
        id: v.id, product_id: p.id, shade: v.shade, size: v.size, sku: v.sku, barcode: v.barcode, barcode_internal: v.barcode_internal,
        ...(s.sees ? { cost: v.cost } : {}), price: v.price, wholesale: v.wholesale, half_wholesale: v.half_wholesale,
        min_stock: v.min_stock, on_hand: v.on_hand, needs_count: false, active: v.active, cost_missing: v.cost_missing,
      })),
  });

  function save(body, id) {
    const fields = [];
    if (!String(body.name ?? '').trim()) fields.push({ field: 'name', message: 'اكتب اسم المنتج، مثلًا: روج مات.' });
    const kept = (body.variants ?? []).map((v, i) => [v, i]).filter(([v]) => !v.remove);
    if (kept.length === 0) fields.push({ field: 'variants', message: 'المنتج لازم يكون له نوع واحد على الأقل (لون أو مقاس أو الأساسي).' });
    for (const [v, i] of kept) {
      for (const k of ['cost', 'price', 'wholesale', 'half_wholesale', 'min_stock', 'shade', 'size', 'sku', 'barcode']) {
        if (typeof v[k] !== 'string') return { status: 422, body: `Failed to deserialize the JSON body into the target type: variants[${i}].${k}` };
      }
      if (!v.price.trim()) fields.push({ field: `variants.${i}.price`, message: 'اكتب سعر البيع.' });
      else if (money(v.price) === null) fields.push({ field: `variants.${i}.price`, message: `المبلغ "${v.price}" مش مكتوب صح. اكتبه بالشكل ده: 125.50` });
      const clash = [...s.variants.values()].find((o) => v.barcode && o.barcode === v.barcode.trim() && o.id !== v.id);
      if (clash && !v.generate_barcode) fields.push({ field: `variants.${i}.barcode`, message: 'الباركود ده متسجل على صنف تاني. امسح الباركود الصح أو سيبه فاضي.' });
    }
    if (fields.length) {
      return err(422, 'validation', fields.length === 1 ? fields[0].message : `فيه ${fields.length} حاجات محتاجة تتصلح. شوف الرسايل اللي باللون الأحمر.`, fields);
    }
    const p = id ? s.products.get(id) : { id: s.nextId++ };
    Object.assign(p, { name: body.name.trim(), category_id: body.category_id, brand_id: body.brand_id, notes: body.notes.trim(), has_expiry: body.has_expiry });
    s.products.set(p.id, p);
    for (const [v] of kept) {
      const old = v.id ? s.variants.get(v.id) : null;
      const nv = old ?? { id: s.nextId++, product_id: p.id, on_hand: 0, active: true, barcode_internal: false };
      const cost = v.cost.trim() === '' ? (old?.cost ?? 0) : money(v.cost);
      Object.assign(nv, {
        shade: v.shade.trim(), size: v.size.trim(), sku: v.sku.trim() || `TZ-${String(nv.id).padStart(6, '0')}`,
        cost, cost_missing: v.cost.trim() === '' && !old, price: money(v.price), wholesale: money(v.wholesale) ?? 0,
        half_wholesale: money(v.half_wholesale) ?? 0, min_stock: Number(v.min_stock || 0),
      });
      if (v.generate_barcode) Object.assign(nv, { barcode: internal(), barcode_internal: true });
      else if (!old || v.barcode.trim() !== (old.barcode ?? '')) Object.assign(nv, { barcode: v.barcode.trim() || null, barcode_internal: false });
      s.variants.set(nv.id, nv);
    }
    for (const v of body.variants ?? []) if (v.remove && v.id) s.variants.delete(v.id);
    return { body: detail(p) };
  }

  function list(query) {
    const q = (query.get('q') ?? '').trim().toLowerCase();
    const filter = query.get('filter');
    if (filter === '') return { status: 400, body: 'Failed to deserialize query string: filter: unknown variant ``' };
    const cat = query.get('category_id');
    const brand = query.get('brand_id');
    const per = Number(query.get('per_page') ?? 50);
    const page = Math.max(1, Number(query.get('page') ?? 1));
    const rows = [...s.variants.values()]
      .filter((v) => (filter === 'inactive' ? !v.active : v.active))
      .filter((v) => filter !== 'no_barcode' || !v.barcode)
      .filter((v) => filter !== 'out_of_stock' || v.on_hand <= 0)
      .filter((v) => !cat || s.products.get(v.product_id).category_id === Number(cat))
      .filter((v) => !brand || s.products.get(v.product_id).brand_id === Number(brand))
      .map(row)
      .filter((r) => !q || q.split(/\s+/).every((w) => `${r.product_name} ${r.shade} ${r.size} ${r.barcode ?? ''} ${r.sku}`.toLowerCase().includes(w)))
      .sort((a, b) => (a.product_name + a.shade).localeCompare(b.product_name + b.shade) || a.variant_id - b.variant_id);
    return { body: { items: rows.slice((page - 1) * per, page * per), total: rows.length, page, per_page: per } };
  }

  async function routes(method, path, body, full) {
    const query = new URLSearchParams(full.includes('?') ? full.slice(full.indexOf('?') + 1) : '');
    const own = /^\/api\/(products|categories|brands|variants|barcodes)(\/|$)/.test(path);
    if (!own) return undefined;
    s.calls.push({ method, path: full, body });
    if (path === '/api/categories' || path === '/api/brands') {
      const listOf = path === '/api/categories' ? s.categories : s.brands;
      if (method === 'GET') return { body: listOf.map((e) => ({ ...e, product_count: 0 })) };
      const name = String(body.name ?? '').trim();
      const label = path === '/api/categories' ? 'الفئة' : 'الماركة';
      if (!name) return err(422, 'validation', `اكتب اسم ${label}.`, [{ field: 'name', message: `اكتب اسم ${label}.` }]);
      const same = listOf.find((e) => e.name === name);
      if (same) return err(422, 'validation', `${label} "${same.name}" موجودة بالفعل.`, [{ field: 'name', message: `${label} "${same.name}" موجودة بالفعل.` }]);
      const entry = { id: s.nextId++, name };
      listOf.push(entry);
      return { body: { ...entry, product_count: 0 } };
    }
    if (path === '/api/products' && method === 'GET') return list(query);
    if (path === '/api/products' && method === 'POST') return save(body, null);
    if (path === '/api/products/export') {
      return { raw: Buffer.from('PK\u0003\u0004fake'), type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        headers: { 'content-disposition': `attachment; filename="tarvo-zemil-products-2026-12-15.xlsx"; filename*=UTF-8''${encodeURIComponent('الأصناف-2026-12-15.xlsx')}` } };
    }
    const one = /^\/api\/products\/(\d+)(\/restore)?$/.exec(path);
    if (one) {
      const p = s.products.get(Number(one[1]));
      if (!p) return err(404, 'not_found', 'المنتج ده مش موجود.');
      if (one[2]) {
        for (const v of s.variants.values()) if (v.product_id === p.id) v.active = true;
        return { body: detail(p) };
      }
      if (method === 'GET') return { body: detail(p) };
      if (method === 'PUT') return save(body, p.id);
      if (method === 'DELETE') {
        const mine = [...s.variants.values()].filter((v) => v.product_id === p.id);
        if (mine.some((v) => s.history.has(v.id))) {
          for (const v of mine) v.active = false;
          return { body: { outcome: 'stopped' } };
        }
        for (const v of mine) s.variants.delete(v.id);
        s.products.delete(p.id);
        return { body: { outcome: 'deleted' } };
      }
    }
    if (path === '/api/variants/lookup') {
      const code = (query.get('code') ?? '').replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660)).replace(/\s/g, '');
      const v = [...s.variants.values()].find((x) => x.active && code && (x.barcode === code || x.sku.toLowerCase() === code.toLowerCase()));
      return { body: v ? row(v) : null };
    }
    if (path === '/api/barcodes/generate') {
      let generated = 0;
      for (const id of body.ids) {
        const v = s.variants.get(id);
        if (!v) return err(404, 'not_found', 'الصنف ده مش موجود.');
        if (v.barcode || !v.active) continue;
        Object.assign(v, { barcode: internal(), barcode_internal: true });
        generated++;
      }
      return { body: { generated } };
    }
    if (path === '/api/variants/delete') {
      let deleted = 0;
      let stopped = 0;
      for (const id of body.ids) {
        const v = s.variants.get(id);
        if (!v) continue;
        if (s.history.has(id)) {
          v.active = false;
          stopped++;
        } else {
          s.variants.delete(id);
          deleted++;
        }
      }
      return { body: { deleted, stopped } };
    }
    return undefined;
  }

  // A product made straight in the store, for tests that start from one.
  function seed(name, variants, extra = {}) {
    const p = { id: s.nextId++, name, category_id: extra.category_id ?? null, brand_id: extra.brand_id ?? null, notes: '', has_expiry: false };
    s.products.set(p.id, p);
    const ids = variants.map((v) => {
      const nv = {
        id: s.nextId++, product_id: p.id, shade: '', size: '', sku: '', barcode: null, barcode_internal: false, cost: 0,
        cost_missing: false, price: 0, wholesale: 0, half_wholesale: 0, min_stock: 0, on_hand: 0, active: true, ...v,
      };
      nv.sku ||= `TZ-${String(nv.id).padStart(6, '0')}`;
      s.variants.set(nv.id, nv);
      return nv.id;
    });
    return { id: p.id, variants: ids };
  }

  return { routes, state: s, seed };
}
