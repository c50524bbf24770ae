// Lines editor of the quotation and purchase-order forms: search to add,
// edit quantity, price and discount as text, remove.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { SearchBox } from './form';
import { Field } from './form';
import { Banner, Money, Num } from './page';
import { Icon } from './icons';
import { parseMoney, variantLabel } from './format';
import { addVariant, lineTotal, type ItemLine } from './itemLines';
import type { VariantRow } from './variant';

export function ItemLinesEditor({
  id,
  lines,
  onChange,
  priceField,
  priceLabel,
  defaultPrice,
  errorFor,
  discountLabel,
}: {
  id: string;
  lines: ItemLine[];
  onChange: (lines: ItemLine[]) => void;
  priceField: string;
  priceLabel: string;
  defaultPrice: (v: VariantRow) => string;
  errorFor: (field: string) => string | undefined;
  discountLabel?: string;
}) {
  const api = useApi();
  const [q, setQ] = useState('');
  const term = q.trim();
  const results = useQuery({
    queryKey: ['products', 'lines', term],
    enabled: term.length >= 2,
    queryFn: () => api.get<{ items: VariantRow[] }>(`/api/products${buildQuery({ q: term, per_page: 8, count: false })}`).then((r) => r.items),
  });

  const add = (v: VariantRow) => {
    onChange(addVariant(lines, v, defaultPrice));
    setQ('');
  };
  const update = (key: number, patch: Partial<ItemLine>) => onChange(lines.map((l) => (l.key === key ? { ...l, ...patch } : l)));
  const linesError = errorFor('lines');

  return (
    <div className="stack">
      <SearchBox
        id={`${id}-search`}
        label={t('lines.search')}
        placeholder={t('lines.search')}
        value={q}
        onChange={setQ}
        onEnter={() => {
          if (results.data?.length === 1) add(results.data[0]);
        }}
      />
      {term.length >= 2 && results.data && results.data.length > 0 && (
        <ul className="search-results list-plain">
          {results.data.map((v) => (
            <li key={v.variant_id}>
              <button type="button" className="search-result btn btn--ghost btn--block" onClick={() => add(v)}>
                <span className="grow">{variantLabel(v)}</span>
                <Num>{v.barcode ?? v.sku ?? ''}</Num>
                <Money piasters={parseMoney(defaultPrice(v)) ?? 0} currency />
              </button>
            </li>
          ))}
        </ul>
      )}
      {linesError && <Banner tone="danger">{linesError}</Banner>}
      {lines.length === 0 ? (
        <p className="muted">{t('lines.empty')}</p>
      ) : (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('lines.item')}</th>
                <th>{t('lines.qty')}</th>
                <th>{priceLabel}</th>
                {discountLabel && <th>{discountLabel}</th>}
                <th className="cell-num">{t('lines.total')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {lines.map((l, i) => (
                <tr key={l.key}>
                  <td>
                    {l.label}
                    {errorFor(`lines.${i}.variant_id`) && <small className="field__error cell-sub">{errorFor(`lines.${i}.variant_id`)}</small>}
                  </td>
                  <td>
                    <Field name={`lines.${i}.qty`} label={t('lines.qty')} hideLabel error={errorFor(`lines.${i}.qty`)}>
                      <input className="input input--small" inputMode="numeric" value={l.qty} onChange={(e) => update(l.key, { qty: e.target.value })} />
                    </Field>
                  </td>
                  <td>
                    <Field name={`lines.${i}.${priceField}`} label={priceLabel} hideLabel error={errorFor(`lines.${i}.${priceField}`)}>
                      <input className="input input--small" inputMode="decimal" value={l.price} onChange={(e) => update(l.key, { price: e.target.value })} />
                    </Field>
                  </td>
                  {discountLabel && (
                    <td>
                      <Field name={`lines.${i}.discount`} label={discountLabel} hideLabel error={errorFor(`lines.${i}.discount`)}>
                        <input className="input input--small" inputMode="decimal" value={l.discount} onChange={(e) => update(l.key, { discount: e.target.value })} />
                      </Field>
                    </td>
                  )}
                  <td className="cell-num">
                    <Money piasters={lineTotal(l)} />
                  </td>
                  <td className="cell-actions">
                    <button type="button" className="icon-btn icon-btn--danger" aria-label={t('lines.remove')} title={t('lines.remove')} onClick={() => onChange(lines.filter((x) => x.key !== l.key))}>
                      <Icon name="trash" size={18} />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
