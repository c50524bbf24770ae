// The scan box owns what is typed and the name search that follows it; the
// screen hears only the Enter and a pick. So a key renders the box at most,
// never the cart, the figures or the page header.
import { memo, useState, useSyncExternalStore, type RefObject } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { createValueStore, type ValueStore } from '../api/stores';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Money, Num } from '../ui/page';
import { variantLabel, formatCount } from '../ui/format';
import { scanStep, searchesFor, type SearchItem } from './cart';

export interface Feedback {
  tone: 'success' | 'error';
  text: string;
}

// The feedback line under the scan box: the screen's actions set it, a key
// clears it, and only the line itself renders for either.
export type FeedbackStore = ValueStore<Feedback | null>;

export function createFeedback(): FeedbackStore {
  return createValueStore<Feedback | null>(null);
}

// Keeps its height whether it shows a message or not, so the cart below
// stays where it is at every scan.
const FeedbackLine = memo(function FeedbackLine({ store }: { store: FeedbackStore }) {
  const feedback = useSyncExternalStore(store.subscribe, store.get);
  return (
    <div className="feedback-line">
      {feedback &&
        (feedback.tone === 'success' ? (
          <p className="text-success" role="status">{feedback.text}</p>
        ) : (
          <p className="text-danger" role="alert">{feedback.text}</p>
        ))}
    </div>
  );
});

export const ScanBox = memo(function ScanBox({
  inputRef,
  feedback,
  onScan,
  onAdd,
}: {
  inputRef: RefObject<HTMLInputElement | null>;
  feedback: FeedbackStore;
  onScan: (code: string) => void;
  onAdd: (variantId: number) => void;
}) {
  const api = useApi();
  const hint = t('sell.scanPlaceholder');
  // The field keeps what is typed; React hears of it only while it is a
  // name (the search follows it), so a barcode's digits render nothing.
  const [name, setName] = useState('');
  const q = name.trim();
  const searching = searchesFor(name);
  // Keyed by the text only while it is a name: a barcode's prefixes are no
  // searches and fill no cache.
  const search = useQuery({
    queryKey: ['sales', 'search', searching ? q : null],
    queryFn: () => api.get<{ items: SearchItem[] }>(`/api/products${buildQuery({ q, per_page: 8, count: false })}`),
    enabled: searching,
  });
  const results: SearchItem[] | undefined = searching ? search.data?.items : undefined;

  const clear = () => {
    const box = inputRef.current;
    if (box) {
      box.value = '';
      box.placeholder = hint;
    }
    setName('');
  };
  const add = (variantId: number) => {
    clear();
    onAdd(variantId);
  };

  return (
    <>
      <div className="field sell__scan" data-tour="scan">
        <label htmlFor="sell-scan">{t('sell.scanLabel')}</label>
        <input
          id="sell-scan"
          ref={inputRef}
          className="input input--big"
          autoComplete="off"
          placeholder={hint}
          defaultValue=""
          onChange={(e) => {
            const text = e.target.value;
            // The placeholder is there only while the box is empty: the
            // browser restyles a placeholder's box at every key, even hidden,
            // a style pass a digit.
            if (text === '') e.target.placeholder = hint;
            else if (e.target.placeholder !== '') e.target.removeAttribute('placeholder');
            setName(searchesFor(text) ? text : '');
            feedback.set(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              const step = scanStep(e.currentTarget.value, results);
              if (step.kind === 'add') add(step.variantId);
              else if (step.kind === 'scan') {
                clear();
                onScan(step.code);
              }
            } else if (e.key === 'Escape') {
              clear();
            }
          }}
        />
      </div>
      <FeedbackLine store={feedback} />
      {results && results.length > 0 && (
        <ul className="sell__results card" role="listbox" aria-label={t('sell.pick')}>
          {results.map((r) => (
            <li key={r.variant_id} role="option" aria-selected={false} onClick={() => add(r.variant_id)}>
              <span>{variantLabel(r)}</span>
              <span className="muted"><Num>{formatCount(r.on_hand)}</Num> {t('common.pieces')}</span>
              <span><Money piasters={r.price} currency /></span>
            </li>
          ))}
        </ul>
      )}
      {results && results.length === 0 && <p className="muted">{t('sell.noResults')}</p>}
    </>
  );
});
