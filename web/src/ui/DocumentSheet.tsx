// A printable document (quotation, purchase order): the shop's heading, the
// party line, the lines table and the totals.
import type { ReactNode } from 'react';
import { useShop } from '../api/query';
import { t } from '../i18n';
import { formatDate, formatCount } from './format';
import { Money, Num } from './page';

export interface DocLine {
  description: string;
  qty: number | string;
  price: number;
  total: number;
}

// The shop's name, phone and address at the head of a printed sheet.
export function ShopHeading() {
  const shop = useShop();
  return (
    <div className="stack">
      <strong>{shop.data?.name?.trim() || t('app.name')}</strong>
      {shop.data?.phone && <Num>{shop.data.phone}</Num>}
      {shop.data?.address && <span>{shop.data.address}</span>}
    </div>
  );
}

export function DocumentSheet({
  title,
  party,
  date,
  lines,
  totals,
  dated,
  note,
}: {
  title: string;
  party?: ReactNode;
  date: string;
  lines: DocLine[];
  totals: { label: string; amount: number; bold?: boolean }[];
  // Under the totals: a line about a date (valid until, expected on) and the
  // free note, each only when there is one.
  dated?: string;
  note?: string;
}) {
  return (
    <article className="doc-sheet">
      <header className="doc-sheet__head row row--between align-start">
        <ShopHeading />
        <div className="stack">
          <h1 className="doc-sheet__title">{title}</h1>
          <Num>{formatDate(date)}</Num>
        </div>
      </header>
      {party && <p className="doc-sheet__text">{party}</p>}
      <table className="table">
        <thead>
          <tr>
            <th>{t('doc.item')}</th>
            <th className="cell-num">{t('doc.qty')}</th>
            <th className="cell-num">{t('doc.price')}</th>
            <th className="cell-num">{t('doc.total')}</th>
          </tr>
        </thead>
        <tbody>
          {lines.map((l, i) => (
            <tr key={i}>
              <td>{l.description}</td>
              <td className="cell-num">
                <Num>{formatCount(l.qty)}</Num>
              </td>
              <td className="cell-num">
                <Money piasters={l.price} />
              </td>
              <td className="cell-num">
                <Money piasters={l.total} />
              </td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          {totals.map((x, i) => (
            <tr key={i}>
              <td colSpan={3}>{x.bold ? <strong>{x.label}</strong> : x.label}</td>
              <td className="cell-num">{x.bold ? <strong><Money piasters={x.amount} /></strong> : <Money piasters={x.amount} />}</td>
            </tr>
          ))}
        </tfoot>
      </table>
      {(dated || note) && (
        <div className="doc-sheet__text">
          {dated && <p>{dated}</p>}
          {note && <p className="pre-line">{note}</p>}
        </div>
      )}
    </article>
  );
}
