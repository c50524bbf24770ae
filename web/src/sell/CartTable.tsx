// The open invoice's lines. Each answer is a fresh copy of the whole
// invoice; a row renders again only when its own line, its buying price or
// the columns changed, so a scan on a long cart costs what it costs on a
// short one.
import { memo, useLayoutEffect, useMemo, useRef, type CSSProperties, type MouseEvent } from 'react';
import type { ValueStore } from '../api/stores';
import { t } from '../i18n';
import { ImageIcon } from '../ui/icons';
import { Badge, Money, Num } from '../ui/page';
import { figureWidth, isMarkdown, lineProfit, lineTotal, sameJson, type InvoiceLine } from './cart';
import { formatCount } from '../ui/format';

// Stable for the screen's life: rows compare them by identity.
export interface RowActions {
  edit(line: InvoiceLine): void;
  // one more or one less of the line as the invoice stands when it is sent
  step(line: InvoiceLine, by: 1 | -1): void;
  remove(line: InvoiceLine): void;
}

interface RowProps {
  line: InvoiceLine;
  // undefined while the line's buying price is not known yet
  buying: number | null | undefined;
  showProfit: boolean;
  actions: RowActions;
}

// A press on a line's quantity or removal button leaves the focus in the
// scan box (a reader's next code still goes there): the action would give
// it back anyway, and taking it away and back costs a slow tablet a style
// pass and a frame before the answer's.
const keepFocus = (e: MouseEvent) => e.preventDefault();

const CartRow = memo(
  function CartRow({ line: l, buying, showProfit, actions }: RowProps) {
    const bp = buying ?? null;
    const lp = lineProfit(l, bp);
    const shortfall = l.stock?.shortfall ?? 0;
    return (
      <tr role="row">
        <td role="cell">
          <button type="button" className="link-button" onClick={() => actions.edit(l)}>{l.description}</button>
          <div className="muted"><Num>{l.item_code}</Num></div>
          {shortfall > 0 && <Badge tone="warning">{t('sell.shortfall', { n: shortfall })}</Badge>}
          {l.allow_expired && <Badge tone="danger">{t('sell.expired', { name: l.expired_approved_by ?? '' })}</Badge>}
        </td>
        <td role="cell">
          <div className="row row--nowrap">
            <button type="button" className="btn btn--ghost btn--small" disabled={l.qty <= 1}
              aria-label={t('sell.less', { description: l.description })} onMouseDown={keepFocus} onClick={() => actions.step(l, -1)}>−</button>
            <Num>{formatCount(l.qty)}</Num>
            <button type="button" className="btn btn--ghost btn--small"
              aria-label={t('sell.more', { description: l.description })} onMouseDown={keepFocus} onClick={() => actions.step(l, 1)}>+</button>
          </div>
        </td>
        {showProfit && (
          <td role="cell" className={bp !== null && bp > l.unit_price ? 'text-danger' : undefined}>
            {bp === null ? '—' : <Money piasters={bp} />}
          </td>
        )}
        <td role="cell"><Money piasters={l.unit_price} /></td>
        <td role="cell">
          {l.line_discount === 0 ? '—' : <Money piasters={-l.line_discount} />}
          {isMarkdown(l) && <> <Badge tone="warning">{t('sell.markdown')}</Badge></>}
        </td>
        <td role="cell"><strong><Money piasters={lineTotal(l)} /></strong></td>
        {showProfit && (
          <td role="cell" className={lp === null ? undefined : lp < 0 ? 'text-danger' : 'text-success'}>
            {lp === null ? '—' : <Money piasters={lp} />}
          </td>
        )}
        <td role="cell">
          <div className="row row--nowrap">
            {!showProfit && (
              <button type="button" className="btn btn--ghost btn--small"
                aria-label={t('sell.edit', { description: l.description })} title={t('sell.edit', { description: l.description })}
                onClick={() => actions.edit(l)}><ImageIcon name="pencil" /></button>
            )}
            <button type="button" className="btn btn--ghost btn--small"
              aria-label={t('sell.remove', { description: l.description })} title={t('sell.remove', { description: l.description })}
              onMouseDown={keepFocus} onClick={() => actions.remove(l)}><ImageIcon name="trash" /></button>
          </div>
        </td>
      </tr>
    );
  },
  (a, b) => a.buying === b.buying && a.showProfit === b.showProfit && a.actions === b.actions && sameJson(a.line, b.line),
);

// Scrolls the cart's own area (it scrolls apart from the page) just enough
// that the row is wholly in view; the page itself is never scrolled, so the
// scan box and the total stay where they are.
// Whether it scrolled.
function bringIntoView(area: HTMLElement, row: HTMLElement): boolean {
  if (area.scrollHeight <= area.clientHeight) return false;
  const top = area.getBoundingClientRect().top + area.clientTop;
  const r = row.getBoundingClientRect();
  if (r.top < top) area.scrollTop -= top - r.top;
  else if (r.bottom > top + area.clientHeight) area.scrollTop += Math.min(r.bottom - top - area.clientHeight, r.top - top);
  else return false;
  return true;
}

export const CartTable = memo(function CartTable({
  lines,
  buying,
  showProfit,
  actions,
  reveal,
}: {
  lines: InvoiceLine[];
  buying: Map<number, number | null>;
  showProfit: boolean;
  actions: RowActions;
  // the line to show, taken (set back to null) once shown
  reveal: ValueStore<number | null>;
}) {
  const areaRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  // After the answer that added or changed it, in the same frame. A row
  // drawn only in view has a guessed height until its first frame has been
  // laid out: one brought into view is measured once more in the frame
  // after.
  useLayoutEffect(() => {
    const id = reveal.get();
    if (id === null) return;
    reveal.set(null);
    const at = lines.findIndex((l) => l.id === id);
    const row = bodyRef.current?.children[at] as HTMLElement | undefined;
    const area = areaRef.current;
    if (!row || !area) return;
    if (!bringIntoView(area, row)) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => bringIntoView(area, row));
    });
    return () => cancelAnimationFrame(frame);
  }, [lines, reveal]);
  // The money columns are as wide as the widest figure they show: they
  // change only when a longer figure comes, and then every row follows.
  const figures = useMemo(() => {
    let widest = 4;
    const fit = (p: number | null | undefined) => {
      if (p !== null && p !== undefined) widest = Math.max(widest, figureWidth(p));
    };
    for (const l of lines) {
      fit(l.unit_price);
      fit(-l.line_discount);
      fit(lineTotal(l));
      if (showProfit) {
        const bp = buying.get(l.id);
        fit(bp);
        fit(lineProfit(l, bp));
      }
    }
    return widest;
  }, [lines, buying, showProfit]);
  // A table to every reader (the roles hold it, as the rows are laid out as
  // grids): each row's columns are fixed by the frame's width, not by the
  // other rows, so a row out of view is neither laid out nor painted.
  return (
    <div ref={areaRef} className="table-wrap table-wrap--apart" data-tour="lines">
      <table role="table" className={`table sell__cart${showProfit ? ' sell__cart--profit' : ''}`} style={{ '--figures': figures } as CSSProperties}>
        <thead role="rowgroup">
          <tr role="row">
            <th role="columnheader">{t('sell.col.item')}</th>
            <th role="columnheader">{t('sell.col.qty')}</th>
            {showProfit && <th role="columnheader">{t('sell.col.buying')}</th>}
            <th role="columnheader">{showProfit ? t('sell.col.selling') : t('sell.col.price')}</th>
            <th role="columnheader">{t('sell.col.discount')}</th>
            <th role="columnheader">{t('sell.col.total')}</th>
            {showProfit && <th role="columnheader">{t('sell.col.profit')}</th>}
            <th role="columnheader"><span className="visually-hidden">{t('sell.col.actions')}</span></th>
          </tr>
        </thead>
        <tbody ref={bodyRef} role="rowgroup">
          {lines.map((l) => (
            <CartRow key={l.id} line={l} buying={buying.get(l.id)} showProfit={showProfit} actions={actions} />
          ))}
        </tbody>
      </table>
    </div>
  );
});
