// The set-up wizard for the owner on the main device: each step done, left
// for later or revisited; the server keeps which. Also the home card that
// invites the owner to continue.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { useMe } from '../api/query';
import { FolderForm, useBackupState } from '../backup/BackupTab';
import { t, type TextKey } from '../i18n';
import { Link, navigate, setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { printReceipt } from '../receipts/print';
import { renderReceipt } from '../receipts/render';
import type { Receipt } from '../receipts/blocks';
import { ShopProfileCard } from '../settings/ShopTab';
import { Field, useRequestKey, useSubmit } from '../ui/form';
import { formatMoneyWithCurrency, todayCairo, variantLabel } from '../ui/format';
import { Icon } from '../ui/icons';
import { Banner, ErrorBanner, FormBanner, LoadingLine, Money, PageHeader } from '../ui/page';
import { SettingsCard } from '../ui/settings';
import type { VariantRow } from '../ui/variant';
import { currentStep, firstNotDone, offeredSteps, stateOf, stepAfter, type StepId, type WizardState } from './wizardLogic';

const KEY = ['wizard'];

export function useWizard(enabled = true) {
  const api = useApi();
  return useQuery({ queryKey: KEY, queryFn: () => api.get<WizardState>('/api/setup/wizard'), enabled });
}

function useWizardAction() {
  const api = useApi();
  const qc = useQueryClient();
  return async (path: string, body: unknown = {}, method: 'post' | 'put' = 'post') => {
    const answer = method === 'post' ? await api.post<WizardState>(path, body) : await api.put<WizardState>(path, body);
    qc.setQueryData(KEY, answer);
    await Promise.all([qc.invalidateQueries({ queryKey: ['setup'] }), qc.invalidateQueries({ queryKey: ['backup'] })]);
    return answer;
  };
}

function useItemCount() {
  const api = useApi();
  return useQuery({
    queryKey: ['products', 'count'],
    queryFn: () => api.get<{ total: number }>(`/api/products${buildQuery({ per_page: 1 })}`).then((r) => r.total),
  });
}

interface TestSale {
  id: number;
  total: number;
  receipt: Receipt;
}

function useTestSales() {
  const api = useApi();
  return useQuery({ queryKey: ['setup', 'test-sales'], queryFn: () => api.get<TestSale[]>('/api/setup/test-sales') });
}

function StepFoot({ done, onNext, onSkip, action, noLater }: { done: boolean; onNext: () => void; onSkip: () => Promise<void>; action?: ReactNode; noLater?: boolean }) {
  const { busy, run, formMessage } = useSubmit();
  if (done)
    return (
      <div className="scard__foot">
        <button type="button" className="btn btn--primary" onClick={onNext}>
          {t('wizard.next')}
        </button>
      </div>
    );
  return (
    <div className="stack">
      <FormBanner message={formMessage} />
      <div className="scard__foot">
        {action}
        {!noLater && (
          <button type="button" className="link-button" disabled={busy} onClick={() => void run(onSkip)}>
            {t('wizard.skip')}
          </button>
        )}
      </div>
    </div>
  );
}

interface Treasury {
  partners: { id: number; name: string }[];
  net_worth: { capital_cash: number; capital_goods: number };
}

function CapitalStep({ done, onNext, onSkip, onDone }: { done: boolean; onNext: () => void; onSkip: () => Promise<void>; onDone: () => Promise<void> }) {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const today = todayCairo();
  const treasury = useQuery({ queryKey: ['treasury', today], queryFn: () => api.get<Treasury>(`/api/treasury${buildQuery({ from: today, to: today })}`) });
  const [name, setName] = useState('');
  const [share, setShare] = useState('100');
  const [amount, setAmount] = useState('');
  const [goods, setGoods] = useState('');
  const [cashDone, setCashDone] = useState(false);
  const cashKey = useRequestKey();
  const goodsKey = useRequestKey();
  const partnerKey = useRequestKey();
  // The partner the goods move goes to, kept for a retry of that move alone.
  const partner = useRef<number | undefined>(undefined);
  const { busy, run, formRef, errorFor, formMessage } = useSubmit();
  const goodsRun = useSubmit();
  if (treasury.isError)
    return (
      <>
        <ErrorBanner error={treasury.error} onRetry={() => void treasury.refetch()} />
        <StepFoot done={done} onNext={onNext} onSkip={onSkip} />
      </>
    );
  if (!treasury.data) return <LoadingLine />;
  const capital = treasury.data.net_worth.capital_cash + treasury.data.net_worth.capital_goods;
  // Once this screen recorded the cash the form stays until its goods move
  // is through: the step reads as done as soon as any capital exists, and a
  // refused goods move must keep its error and its retry.
  if (done && !cashDone) return (
    <>
      <p>{t('wizard.capitalDone', { amount: formatMoneyWithCurrency(capital) })}</p>
      <StepFoot done onNext={onNext} onSkip={onSkip} />
    </>
  );
  const partnerName = name === '' ? (me?.user.name ?? '') : name;
  const recordGoods = async () => {
    await api.post('/api/treasury/moves', { kind: 'capital_goods', amount: goods, partner_id: partner.current, note: '', date: '' }, { key: goodsKey.key });
  };
  const save = () =>
    run(async () => {
      let partnerId = treasury.data.partners[0]?.id;
      if (partnerId === undefined) {
        const made = await api.post<{ id: number }>('/api/treasury/partners', { name: partnerName, phone: '', share, note: '' }, { key: partnerKey.key });
        partnerId = made.id;
      }
      partner.current = partnerId;
      await api.post('/api/treasury/moves', { kind: 'capital_cash', amount, partner_id: partnerId, note: '', date: '' }, { key: cashKey.key });
      setCashDone(true);
      await qc.invalidateQueries({ queryKey: ['treasury'] });
      if (goods.trim() !== '') {
        // A failed goods move stays on the step with its error; only it is retried.
        let failed = false;
        await goodsRun.run(async () => {
          try {
            await recordGoods();
          } catch (e) {
            failed = true;
            throw e;
          }
        });
        if (failed) return;
      }
      await onDone();
    });
  const retryGoods = () =>
    goodsRun.run(async () => {
      await recordGoods();
      await onDone();
    });
  return (
    <form ref={formRef} noValidate onSubmit={(e) => (e.preventDefault(), void save())} className="stack">
      <FormBanner message={formMessage} />
      <Field name="name" label={t('wizard.partnerName')} error={errorFor('name')}>
        <input className="input" disabled={cashDone} value={partnerName} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field name="share" label={t('wizard.share')} error={errorFor('share')}>
        <input className="input input--small" inputMode="decimal" dir="ltr" disabled={cashDone} value={share} onChange={(e) => setShare(e.target.value)} />
      </Field>
      <Field name="amount" label={t('wizard.cash')} error={errorFor('amount')}>
        <input className="input input--medium" inputMode="decimal" dir="ltr" disabled={cashDone} value={amount} onChange={(e) => setAmount(e.target.value)} />
      </Field>
      <Field name="goods" label={t('wizard.goods')} error={cashDone ? goodsRun.errorFor('amount') : undefined}>
        <input className="input input--medium" inputMode="decimal" dir="ltr" value={goods} onChange={(e) => setGoods(e.target.value)} />
      </Field>
      {cashDone && goodsRun.error !== null && (
        <Banner tone="danger">
          {t('wizard.cashRecorded')} {goodsRun.formMessage || goodsRun.errorFor('amount')}
        </Banner>
      )}
      <Link to="/treasury#partners">{t('wizard.partners')}</Link>
      <StepFoot
        done={false}
        onNext={onNext}
        onSkip={onSkip}
        action={
          cashDone ? (
            <button type="button" className="btn btn--primary" disabled={goodsRun.busy} onClick={() => void retryGoods()}>
              {goodsRun.busy ? t('common.saving') : t('wizard.retryGoods')}
            </button>
          ) : (
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('wizard.saveCapital')}
            </button>
          )
        }
      />
    </form>
  );
}

function BackupStep({ done, onNext, onSkip, onDone }: { done: boolean; onNext: () => void; onSkip: () => Promise<void>; onDone: () => Promise<void> }) {
  const state = useBackupState();
  const { busy, run, formMessage } = useSubmit();
  if (state.isError) return <ErrorBanner error={state.error} onRetry={() => void state.refetch()} />;
  if (!state.data) return <LoadingLine />;
  const writable = state.data.folder.writable && !state.data.folder.missing;
  return (
    <>
      <FolderForm state={state.data} />
      <FormBanner message={formMessage} />
      <StepFoot
        done={done}
        onNext={onNext}
        onSkip={onSkip}
        action={
          <button type="button" className="btn btn--primary" disabled={!writable || busy} onClick={() => void run(onDone)}>
            {t('wizard.backupOk')}
          </button>
        }
      />
    </>
  );
}

function CloudStep({ wizard, done, onNext, onMoved }: { wizard: WizardState; done: boolean; onNext: () => void; onMoved: (w: WizardState) => void }) {
  const action = useWizardAction();
  const { busy, run, formMessage } = useSubmit();
  const flip = (on: boolean) =>
    run(async () => {
      onMoved(await action('/api/backup/cloud/enabled', { on }, 'put'));
    });
  return (
    <>
      <p>{t('wizard.cloudText')}</p>
      {done && <Banner tone={wizard.cloud_enabled ? 'success' : 'warning'}>{wizard.cloud_enabled ? t('wizard.cloudOn') : t('wizard.cloudOff')}</Banner>}
      <FormBanner message={formMessage} />
      <div className="scard__foot">
        <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void flip(true)}>
          {t('wizard.switchOn')}
        </button>
        <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => void flip(false)}>
          {t('wizard.notNow')}
        </button>
        {done && (
          <button type="button" className="btn btn--ghost" onClick={onNext}>
            {t('wizard.next')}
          </button>
        )}
      </div>
    </>
  );
}

function ItemSearch({ onPick }: { onPick: (v: VariantRow) => void }) {
  const api = useApi();
  const [q, setQ] = useState('');
  const term = q.trim();
  const found = useQuery({
    queryKey: ['products', 'test-search', term],
    queryFn: () => api.get<{ items: VariantRow[] }>(`/api/products${buildQuery({ q: term, per_page: 6, count: false })}`).then((r) => r.items),
    enabled: term.length >= 2,
  });
  const items = term.length >= 2 ? (found.data ?? []) : [];
  return (
    <div className="stack">
      <Field name="test-item" label={t('wizard.pickItem')}>
        <input
          className="input"
          type="search"
          value={q}
          onChange={(e) => setQ(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              if (items[0]) onPick(items[0]);
            }
          }}
        />
      </Field>
      {items.length > 0 && (
        <ul className="attention">
          {items.map((v) => (
            <li key={v.variant_id}>
              <a
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  onPick(v);
                }}
              >
                <span className="attention__text">{variantLabel(v)}</span>
                <Money piasters={v.price} currency />
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function ReceiptPreview({ receipt }: { receipt: Receipt }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void renderReceipt(receipt, receipt.paper_mm || 80).then((c) => live && setSrc(c.toDataURL('image/png')));
    return () => {
      live = false;
    };
  }, [receipt]);
  return src ? <img className="receipt-preview" src={src} alt={receipt.title} /> : null;
}

function TestSaleStep({ done, onNext, onSkip }: { done: boolean; onNext: () => void; onSkip: () => Promise<void> }) {
  const api = useApi();
  const qc = useQueryClient();
  const count = useItemCount();
  const sales = useTestSales();
  const [chosen, setChosen] = useState<VariantRow | null>(null);
  const [made, setMade] = useState<TestSale | null>(null);
  const [printing, setPrinting] = useState(false);
  const [printed, setPrinted] = useState<{ ok: boolean; text: string } | null>(null);
  const [deleted, setDeleted] = useState(false);
  const { busy, run, formMessage } = useSubmit();
  const key = useRequestKey();
  const shown = made ?? sales.data?.[0] ?? null;
  const sell = () =>
    run(async () => {
      if (!chosen) return;
      setDeleted(false);
      const sale = await api.post<TestSale>('/api/setup/test-sale', { variant_id: chosen.variant_id, qty: 1, cash_tendered: '' }, { key: key.key });
      key.renew();
      setMade(sale);
      await qc.invalidateQueries({ queryKey: ['setup', 'test-sales'] });
    });
  const print = async () => {
    if (!shown) return;
    setPrinting(true);
    setPrinted(null);
    try {
      const outcome = await printReceipt(api, shown.receipt, false);
      if (outcome === 'printed') setPrinted({ ok: true, text: t('wizard.printed') });
      else if (outcome === 'no-printer') setPrinted({ ok: false, text: t('printer.noTarget') });
    } catch (e) {
      setPrinted({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setPrinting(false);
    }
  };
  const remove = () =>
    run(async () => {
      if (!shown) return;
      await api.del(`/api/setup/test-sales/${shown.id}`);
      setMade(null);
      setPrinted(null);
      const left = await qc.fetchQuery({ queryKey: ['setup', 'test-sales'], queryFn: () => api.get<TestSale[]>('/api/setup/test-sales') });
      setDeleted(left.length === 0);
    });
  const isDone = done || !!shown;
  return (
    <>
      <p>{t('wizard.testText')}</p>
      <FormBanner message={formMessage} />
      {count.data === 0 ? (
        <p className="muted">{t('wizard.noItems')}</p>
      ) : (
        <>
          <ItemSearch onPick={setChosen} />
          {chosen && (
            <div className="row">
              <strong>{variantLabel(chosen)}</strong>
              <Money piasters={chosen.price} currency />
              <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void sell()}>
                {busy ? t('wizard.testing') : t('wizard.runTest')}
              </button>
            </div>
          )}
        </>
      )}
      {shown && (
        <div className="stack test-sale">
          <Banner tone="success" icon="check">
            {t('wizard.testOk')}
            <Money piasters={shown.total} currency />
          </Banner>
          <div className="row">
            <button type="button" className="btn btn--secondary" disabled={printing} onClick={() => void print()}>
              {printing ? t('wizard.printing') : t('wizard.print')}
            </button>
            <button type="button" className="btn btn--danger" disabled={busy} onClick={() => void remove()}>
              {t('wizard.deleteTest')}
            </button>
          </div>
          {printed && <p className={printed.ok ? 'text-success' : 'text-danger'}>{printed.text}</p>}
          <ReceiptPreview receipt={shown.receipt} />
        </div>
      )}
      {deleted && <p className="muted">{t('wizard.deleted')}</p>}
      <StepFoot done={isDone} onNext={onNext} onSkip={onSkip} />
    </>
  );
}

function Stepper({ wizard, current, onPick, doneOf }: { wizard: WizardState; current: StepId | 'ready'; onPick: (s: StepId) => void; doneOf: (s: StepId) => boolean }) {
  return (
    <ol className="stepper" aria-label={t('wizard.stepper')}>
      {offeredSteps(wizard).map((s, i) => {
        const state = doneOf(s) ? 'done' : stateOf(wizard, s);
        return (
          <li key={s}>
            <button type="button" aria-current={current === s ? 'step' : undefined} onClick={() => onPick(s)}>
              <Icon name={state === 'done' ? 'check' : state === 'skipped' ? 'chevron' : 'inbox'} size={16} />
              <span>
                {i + 1}. {t(`wizard.step.${s}` as TextKey)}
              </span>
              <span className="muted">{t(`wizard.state.${state}`)}</span>
            </button>
          </li>
        );
      })}
    </ol>
  );
}

export function WizardScreen() {
  const loc = useLocation();
  const wizard = useWizard();
  const action = useWizardAction();
  const count = useItemCount();
  const sales = useTestSales();
  const param = new URLSearchParams(loc.search).get('step');
  useEffect(() => {
    if (!param && wizard.data) setQueryParam(loc, 'step', wizard.data.next ?? 'ready');
  }, [param, wizard.data, loc]);
  if (wizard.isError)
    return (
      <>
        <PageHeader title={t('wizard.title')} helpId="first-run" />
        <div className="page-body">
          <ErrorBanner error={wizard.error} onRetry={() => void wizard.refetch()} />
        </div>
      </>
    );
  if (!wizard.data) return <LoadingLine />;
  const w = wizard.data;
  const current = currentStep(param, w);
  const doneOf = (s: StepId) =>
    stateOf(w, s) === 'done' || (s === 'products' && (count.data ?? 0) > 0) || (s === 'test_sale' && (sales.data?.length ?? 0) > 0);
  const go = (s: StepId | 'ready') => setQueryParam(loc, 'step', s);
  const moveOn = (from: StepId, state: WizardState = w) =>
    go(stepAfter(from, state, (s) => stateOf(state, s) === 'done' || (s === 'products' && (count.data ?? 0) > 0) || (s === 'test_sale' && (sales.data?.length ?? 0) > 0)));
  const finish = async (to: string) => {
    await action('/api/setup/wizard/finish');
    navigate(to);
  };
  const stepProps = (s: StepId) => ({
    done: doneOf(s),
    onNext: () => moveOn(s),
    onSkip: async () => moveOn(s, await action(`/api/setup/wizard/${s}/skip`)),
    onDone: async () => moveOn(s, await action(`/api/setup/wizard/${s}/done`)),
  });
  let body: ReactNode;
  if (current === 'ready') {
    body = (
      <SettingsCard id="wizard-ready" icon="check" title={t('wizard.ready')} description={t('wizard.readyText')}>
        <div className="scard__foot">
          <button type="button" className="btn btn--primary" onClick={() => void finish('/sell')}>
            {t('wizard.goSell')}
          </button>
          <button type="button" className="btn btn--secondary" onClick={() => void finish('/')}>
            {t('wizard.goHome')}
          </button>
        </div>
      </SettingsCard>
    );
  } else {
    const p = stepProps(current);
    let inner: ReactNode;
    switch (current) {
      case 'shop':
        inner = (
          <>
            <p>{t('wizard.shopText')}</p>
            <ShopProfileCard onSaved={() => void p.onDone()} />
            <StepFoot done={p.done} onNext={p.onNext} onSkip={p.onSkip} />
          </>
        );
        break;
      case 'capital':
        inner = (
          <>
            <p>{t('wizard.capitalText')}</p>
            <CapitalStep {...p} />
          </>
        );
        break;
      case 'backup':
        inner = (
          <>
            <p>{t('wizard.backupText')}</p>
            <BackupStep {...p} />
          </>
        );
        break;
      case 'cloud':
        inner = <CloudStep wizard={w} done={p.done} onNext={p.onNext} onMoved={(state) => moveOn('cloud', state)} />;
        break;
      case 'openings':
        inner = (
          <>
            <p>{t('wizard.openingsText')}</p>
            <Link to="/settings?tab=move">{t('wizard.moveLink')}</Link>
            <StepFoot
              done={p.done}
              onNext={p.onNext}
              onSkip={p.onSkip}
              action={
                <Link to="/setup/opening" className="btn btn--primary">
                  {t('wizard.openings')}
                </Link>
              }
            />
          </>
        );
        break;
      case 'products':
        inner = (
          <>
            <p>{t('wizard.productsText')}</p>
            <Link to="/settings?tab=move">{t('wizard.moveLink')}</Link>
            {(count.data ?? 0) > 0 && <p>{t('wizard.itemCount', { n: count.data ?? 0 })}</p>}
            <StepFoot
              done={p.done}
              onNext={p.onNext}
              onSkip={p.onSkip}
              action={
                <>
                  <button type="button" className="btn btn--primary" onClick={() => navigate('/products/new', { state: { from: '/setup' } })}>
                    {t('wizard.addProduct')}
                  </button>
                  <button type="button" className="btn btn--secondary" onClick={() => navigate('/products/import', { state: { from: '/setup' } })}>
                    {t('wizard.import')}
                  </button>
                </>
              }
            />
          </>
        );
        break;
      case 'test_sale':
        inner = <TestSaleStep done={p.done} onNext={p.onNext} onSkip={p.onSkip} />;
        break;
    }
    body = (
      <SettingsCard id={`wizard-${current}`} icon="grid" title={t(`wizard.step.${current}` as TextKey)}>
        {inner}
      </SettingsCard>
    );
  }
  return (
    <>
      <PageHeader title={t('wizard.title')} helpId="first-run" />
      <div className="page-body stack">
        <p className="muted">{t('wizard.text')}</p>
        <Stepper wizard={w} current={current} onPick={go} doneOf={doneOf} />
        {body}
        {current !== 'ready' && (
          <div className="row">
            <button type="button" className="link-button" onClick={() => void finish('/')}>
              {t('wizard.later')}
            </button>
          </div>
        )}
      </div>
    </>
  );
}

// The home card while steps remain.
export function SetupCard() {
  const wizard = useWizard();
  const action = useWizardAction();
  const w = wizard.data;
  if (!w || !w.show_card) return null;
  const left = offeredSteps(w).filter((s) => stateOf(w, s) !== 'done');
  const first = firstNotDone(w);
  return (
    <SettingsCard id="setup-card" icon="check" title={t('wizard.card')} description={t('wizard.cardText')}>
      <p>
        {left.map((s, i) => (
          <span key={s}>
            {i > 0 && ' · '}
            <Link to={`/setup?step=${s}`}>{t(`wizard.step.${s}` as TextKey)}</Link>
          </span>
        ))}
      </p>
      <div className="scard__foot">
        <Link to={`/setup?step=${first}`} className="btn btn--primary">
          {t('wizard.continue')}
        </Link>
        <button type="button" className="btn btn--ghost" onClick={() => void action('/api/setup/wizard/hide-card')}>
          {t('wizard.hideCard')}
        </button>
      </div>
    </SettingsCard>
  );
}

registerScreen('/setup', WizardScreen);
