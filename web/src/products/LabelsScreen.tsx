// Barcode labels drawn by the page as SVG bars and printed through the
// browser's own print dialog, on a roll (one label per page) or A4 sheets.
import { memo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useShop } from '../api/query';
import { t } from '../i18n';
import { useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Field } from '../ui/form';
import { Banner, EmptyState, ErrorBanner, LoadingLine, PageHeader } from '../ui/page';
import { formatMoney } from '../ui/format';
import { Icon } from '../ui/icons';
import {
  LABEL_SIZES,
  SIZE_SPECS,
  barsHeight,
  clampCopies,
  labelBars,
  labelIds,
  labelName,
  labelRun,
  printRules,
  readLabelSize,
  storeLabelSize,
  type LabelItem,
  type LabelSize,
} from './labels';

export function LabelsScreen() {
  const api = useApi();
  const loc = useLocation();
  const ids = labelIds(loc.search);
  const shop = useShop().data;
  const [size, setSize] = useState<LabelSize>(() => readLabelSize());
  const [copies, setCopies] = useState('1');
  const [withName, setWithName] = useState(true);
  const [withPrice, setWithPrice] = useState(true);
  const rows = useQuery({
    queryKey: ['variant-rows', ids.join(',')],
    queryFn: () => api.post<LabelItem[]>('/api/variants/rows', { ids }),
    enabled: ids.length > 0,
  });

  if (ids.length === 0) {
    return (
      <>
        <PageHeader title={t('labels.title')} helpId="labels" />
        <div className="page-body">
          <EmptyState icon="print" text={t('labels.none')} />
        </div>
      </>
    );
  }

  const { labels, missing } = labelRun(rows.data ?? [], clampCopies(copies));
  const dims = SIZE_SPECS[size];
  return (
    <>
      <PageHeader
        title={t('labels.title')}
        helpId="labels"
        actions={
          <button type="button" className="btn btn--primary" disabled={labels.length === 0} onClick={() => window.print()}>
            <Icon name="print" />
            {t('labels.print')}
          </button>
        }
      />
      <style>{printRules(size)}</style>
      <div className="page-body stack">
        <div className="toolbar no-print">
          <Field name="label-size" label={t('labels.size')}>
            <select
              className="input"
              value={size}
              onChange={(e) => {
                const next = e.target.value as LabelSize;
                setSize(next);
                storeLabelSize(next);
              }}
            >
              {LABEL_SIZES.map((s) => (
                <option key={s} value={s}>
                  {t(`labels.size.${s}`)}
                </option>
              ))}
            </select>
          </Field>
          <Field name="label-copies" label={t('labels.copies')}>
            <input className="input input--small input--ltr" dir="ltr" inputMode="numeric" value={copies} onChange={(e) => setCopies(e.target.value)} />
          </Field>
          <label className="check">
            <input type="checkbox" checked={withName} onChange={(e) => setWithName(e.target.checked)} />
            <span className="check__text">{t('labels.printName')}</span>
          </label>
          <label className="check">
            <input type="checkbox" checked={withPrice} onChange={(e) => setWithPrice(e.target.checked)} />
            <span className="check__text">{t('labels.printPrice')}</span>
          </label>
        </div>
        <p className="muted no-print">{t('labels.hint')}</p>
        {rows.isError && (
          <div className="no-print">
            <ErrorBanner error={rows.error} onRetry={() => void rows.refetch()} />
          </div>
        )}
        {rows.isPending && <LoadingLine />}
        {missing > 0 && (
          <div className="no-print">
            <Banner tone="danger">{t('labels.noBarcode', { n: missing })}</Banner>
          </div>
        )}
        <div className={`labels${dims.columns ? ' labels--sheet' : ''}`} data-size={size}>
          {labelKeys(labels).map(([l, key]) => (
            <Label key={key} item={l} size={size} withName={withName} withPrice={withPrice} shopName={shop?.name ?? ''} />
          ))}
        </div>
      </div>
    </>
  );
}

// Each label keyed by its item and its copy's number, so a changed count of
// copies adds or takes labels and leaves the others as they are.
function labelKeys(labels: LabelItem[]): [LabelItem, string][] {
  const seen = new Map<number, number>();
  return labels.map((l) => {
    const n = seen.get(l.variant_id) ?? 0;
    seen.set(l.variant_id, n + 1);
    return [l, `${l.variant_id}-${n}`];
  });
}

const Label = memo(function Label({ item, size, withName, withPrice, shopName }: { item: LabelItem; size: LabelSize; withName: boolean; withPrice: boolean; shopName: string }) {
  const dims = SIZE_SPECS[size];
  const code = item.barcode ?? '';
  const bars = labelBars(code);
  return (
    <div className="label" title={shopName} style={{ width: `${dims.width}mm`, height: `${dims.height}mm` }}>
      {withName && <div className="label__name">{labelName(item)}</div>}
      {bars && (
        <svg
          className="label__bars"
          data-kind={bars.kind}
          viewBox={`0 0 ${bars.width} 40`}
          preserveAspectRatio="none"
          style={{ width: '100%', height: `${barsHeight(size)}mm` }}
          aria-hidden="true"
        >
          {bars.runs.map((r) => (
            <rect key={r.x} x={r.x} y={0} width={r.w} height={40} fill="currentColor" />
          ))}
        </svg>
      )}
      <bdi className="label__code" dir="ltr">
        {code}
      </bdi>
      {withPrice && (
        <div className="label__price">
          <bdi dir="ltr">{formatMoney(item.price)}</bdi> {t('common.currency')}
        </div>
      )}
    </div>
  );
});

registerScreen('/products/labels', LabelsScreen);
