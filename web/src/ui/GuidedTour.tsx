// A short guided tour over the elements marked data-tour="name". Started by
// "tour=1" in the route's query, or from the offer strip until it was
// finished or dismissed once.
import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import { t, type TextKey } from '../i18n';
import { setQueryParam, useLocation } from '../layout/router';
import { cardTop, markTourDone, tourDone } from './tour';

export interface TourStep {
  target: string;
  title: string;
  body: string;
}

const sellKeys: [string, TextKey, TextKey][] = [
  ['scan', 'tour.sell.scan.title', 'tour.sell.scan.body'],
  ['lines', 'tour.sell.lines.title', 'tour.sell.lines.body'],
  ['total', 'tour.sell.total.title', 'tour.sell.total.body'],
  ['pay', 'tour.sell.pay.title', 'tour.sell.pay.body'],
  ['help', 'tour.sell.help.title', 'tour.sell.help.body'],
];

export const SELL_TOUR: TourStep[] = sellKeys.map(([target, title, body]) => ({ target, title: t(title), body: t(body) }));

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function find(target: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-tour="${CSS.escape(target)}"]`);
}

export function GuidedTour({ id, steps }: { id: string; steps: TourStep[] }) {
  const loc = useLocation();
  const fromUrl = new URLSearchParams(loc.search).get('tour') === '1';
  const [step, setStep] = useState<number | null>(fromUrl ? 0 : null);
  const [offer, setOffer] = useState(() => !fromUrl && !tourDone(id, storage()));
  const [rect, setRect] = useState<DOMRect | null>(null);
  const [el, setEl] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (fromUrl && step === null) setStep(0);
  }, [fromUrl, step]);

  const finish = useCallback(() => {
    markTourDone(id, storage());
    setStep(null);
    setOffer(false);
    setEl(null);
    if (new URLSearchParams(loc.search).get('tour') === '1') setQueryParam(loc, 'tour', null);
  }, [id, loc]);

  // Find the step's element, looking again every 200 ms (25 times) before
  // the step is skipped.
  useEffect(() => {
    if (step === null) return;
    if (step >= steps.length) {
      finish();
      return;
    }
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const look = () => {
      const found = find(steps[step].target);
      if (found) {
        found.scrollIntoView?.({ block: 'center' });
        setEl(found);
        return;
      }
      if (++tries >= 25) setStep(step + 1);
      else timer = setTimeout(look, 200);
    };
    look();
    return () => clearTimeout(timer);
  }, [step, steps, finish]);

  useLayoutEffect(() => {
    if (!el) return;
    const measure = () => setRect(el.getBoundingClientRect());
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [el]);

  useEffect(() => {
    if (step === null) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && finish();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [step, finish]);

  if (step === null || step >= steps.length) {
    if (!offer) return null;
    return (
      <div className="tour-offer banner no-print" role="status">
        <span className="banner__body">{t('tour.offer')}</span>
        <button type="button" className="btn btn--primary btn--small" onClick={() => { setOffer(false); setStep(0); }}>
          {t('tour.start')}
        </button>
        <button type="button" className="btn btn--ghost btn--small" onClick={finish}>
          {t('tour.later')}
        </button>
      </div>
    );
  }

  const s = steps[step];
  const last = step === steps.length - 1;
  const top = cardTop(el && rect ? rect : null, window.innerHeight);
  return (
    <div className="tour no-print">
      {el && rect && (
        <div
          className="tour__ring"
          ref={(node) => {
            // Placed through the CSS object model: the page allows no inline style attributes.
            if (!node) return;
            node.style.top = `${rect.top - 6}px`;
            node.style.left = `${rect.left - 6}px`;
            node.style.width = `${rect.width + 12}px`;
            node.style.height = `${rect.height + 12}px`;
          }}
        />
      )}
      <div
        className="tour__card"
        role="dialog"
        aria-label={s.title}
        ref={(node) => {
          if (node) node.style.top = `${top}px`;
        }}
      >
        <h2>{s.title}</h2>
        <p>{s.body}</p>
        <div className="row row--between">
          <span className="muted">{t('tour.of', { i: step + 1, n: steps.length })}</span>
          <div className="row">
            <button type="button" className="btn btn--ghost btn--small" onClick={finish}>
              {t('tour.close')}
            </button>
            <button type="button" className="btn btn--primary btn--small" onClick={() => (last ? finish() : setStep(step + 1))}>
              {last ? t('tour.done') : t('tour.next')}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
