// Dunning: who is due for which letter, the letters sent with the customer's
// answer, the three levels with their days, fees and texts, and the printable
// letter with the shop's stamp.
import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { hasPermission, useMe, useShop, useInvalidate } from '../api/query';
import { t } from '../i18n';
import { Link, navigate, setQueryParam, useLocation } from '../layout/router';
import { registerScreen, type RouteProps } from '../layout/routes';
import { openLink } from '../receipts/ReceiptPanel';
import { Isolate } from '../ui/isolate';
import { Modal } from '../ui/Modal';
import { Field, Tabs, useRequestKey, useSubmit } from '../ui/form';
import { formatMoneyWithCurrency } from '../ui/format';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, LoadingLine, Money, Num, PageHeader, WaitingPage, When } from '../ui/page';
import { SaveBar, SettingsCard } from '../ui/settings';
import { canSend, channelWord, letterPath, levelName, levelTexts, levelTone, startLevel, type DueRow, type Letter, type Level, type LevelText } from './dunningLogic';

const AFTER_DUNNING = ['dunning', 'customers', 'customer', 'customer-statement'];

export function DunningLevelBadge({ level }: { level: number }) {
  return <Badge tone={levelTone(level)}>{levelName(level)}</Badge>;
}

export function DunningScreen() {
  const loc = useLocation();
  const me = useMe().data;
  const manage = hasPermission(me, 'manage_accounting');
  const asked = new URLSearchParams(loc.search).get('tab');
  const tab = asked === 'letters' || (asked === 'levels' && manage) ? asked : 'due';
  const tabs = [
    { id: 'due', label: t('dunning.tab.due') },
    { id: 'letters', label: t('dunning.tab.letters') },
    ...(manage ? [{ id: 'levels', label: t('dunning.tab.levels') }] : []),
  ];
  return (
    <>
      <PageHeader title={t('dunning.title')} helpId="dunning" />
      <div className="page-body stack dunning">
        <p className="muted">{t('dunning.intro')}</p>
        <Tabs label={t('dunning.title')} tabs={tabs} value={tab} onChange={(id) => setQueryParam(loc, 'tab', id === 'due' ? null : id)} />
        {tab === 'due' && <DueTab manage={manage} />}
        {tab === 'letters' && <LettersTab manage={manage} />}
        {tab === 'levels' && <LevelsForm />}
      </div>
    </>
  );
}

function DueTab({ manage }: { manage: boolean }) {
  const api = useApi();
  const due = useQuery({ queryKey: ['dunning', 'due'], queryFn: () => api.get<{ rows: DueRow[] }>('/api/dunning/due') });
  const [sending, setSending] = useState<DueRow | null>(null);
  if (due.isError) return <ErrorBanner error={due.error} onRetry={() => void due.refetch()} />;
  if (!due.data) return <LoadingLine />;
  const rows = due.data.rows;
  if (rows.length === 0) return <EmptyState icon="check" title={t('dunning.noDue')} />;
  return (
    <>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('dunning.col.customer')}</th>
              <th className="cell-num">{t('dunning.col.balance')}</th>
              <th>{t('dunning.col.oldest')}</th>
              <th>{t('dunning.col.level')}</th>
              <th>{t('dunning.col.last')}</th>
              {manage && <th />}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.customer.id}>
                <td>
                  <strong>
                    <Link to={`/customers/${r.customer.id}`}>
                      <Isolate text={r.customer.name} />
                    </Link>
                  </strong>
                  <span className="cell-sub">
                    <Num>{r.customer.phone}</Num>
                  </span>
                </td>
                <td className="cell-num">
                  <Money piasters={r.customer.balance} />
                </td>
                <td>{t('dunning.days', { n: r.oldest_days })}</td>
                <td>{r.due != null ? <DunningLevelBadge level={r.due} /> : <span className="muted">{t('dunning.sentAlready')}</span>}</td>
                <td>{r.last ? <>{levelName(r.last.level)} · <When time={r.last.sent_at} short /></> : '—'}</td>
                {manage && (
                  <td>
                    <button type="button" className={`btn btn--small ${r.due != null ? 'btn--primary' : 'btn--ghost'}`} onClick={() => setSending(r)}>
                      {t('dunning.send')}
                    </button>
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {sending && <SendDialog row={sending} onClose={() => setSending(null)} />}
    </>
  );
}

function SendDialog({ row, onClose }: { row: DueRow; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(AFTER_DUNNING);
  const [level, setLevel] = useState(() => startLevel(row));
  const [text, setText] = useState('');
  const preview = useQuery({
    queryKey: ['dunning', 'preview', row.customer.id, level],
    queryFn: () => api.get<{ text: string; fee: number }>(`/api/dunning/preview${buildQuery({ customer_id: row.customer.id, level })}`),
    staleTime: 0,
  });
  // Each arriving preview replaces the text, so switching the level drops edits.
  useEffect(() => {
    if (preview.data) setText(preview.data.text);
  }, [preview.data, preview.dataUpdatedAt]);
  const save = useSubmit();
  // One key while the dialog is open: a repeated send books one letter and one fee.
  const { key } = useRequestKey();
  const send = (channel: 'whatsapp' | 'print') =>
    save.run(async () => {
      const sent = await api.post<{ whatsapp: { url: string } | null; letter: { id: number } }>('/api/dunning/send', { customer_id: row.customer.id, level, text, channel }, { key });
      stale();
      onClose();
      if (sent.whatsapp) await openLink(api, sent.whatsapp.url);
      else navigate(letterPath(sent.letter.id));
    });
  const ok = canSend(text, save.busy);
  return (
    <Modal
      open
      wide
      title={t('dunning.dialogTitle', { name: row.customer.name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="dunning-send" className="btn btn--primary" disabled={!ok}>
            {t('dunning.sendWhatsapp')}
          </button>
          <button type="button" className="btn btn--secondary" disabled={!ok} onClick={() => void send('print')}>
            {t('dunning.sendPrint')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form
        id="dunning-send"
        ref={save.formRef}
        className="form stack"
        onSubmit={(e) => {
          e.preventDefault();
          if (ok) void send('whatsapp');
        }}
      >
        <div className="field">
          <span id="dunning-level">{t('dunning.level')}</span>
          <div className="segmented" role="group" aria-labelledby="dunning-level">
            {[1, 2, 3].map((n) => (
              <button key={n} type="button" aria-pressed={level === n} onClick={() => setLevel(n)}>
                {levelName(n)}
              </button>
            ))}
          </div>
        </div>
        {preview.isError && <ErrorBanner error={preview.error} onRetry={() => void preview.refetch()} />}
        <Field name="dunning-text" label={t('dunning.text')} hint={t('dunning.textHint')} error={save.errorFor('text')}>
          <textarea className="input" rows={8} value={text} onChange={(e) => setText(e.target.value)} />
        </Field>
        {preview.data && preview.data.fee > 0 && <Banner tone="warning">{t('dunning.fee', { fee: formatMoneyWithCurrency(preview.data.fee) })}</Banner>}
        <FormBanner message={save.errorFor('channel') ?? save.formMessage} />
      </form>
    </Modal>
  );
}

function LettersTab({ manage }: { manage: boolean }) {
  const api = useApi();
  const letters = useQuery({ queryKey: ['dunning', 'letters'], queryFn: () => api.get<Letter[]>('/api/dunning/letters') });
  const [answering, setAnswering] = useState<Letter | null>(null);
  if (letters.isError) return <ErrorBanner error={letters.error} onRetry={() => void letters.refetch()} />;
  if (!letters.data) return <LoadingLine />;
  if (letters.data.length === 0) return <EmptyState icon="text" title={t('dunning.noLetters')} />;
  return (
    <>
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('dunning.col.sent')}</th>
              <th>{t('dunning.col.customer')}</th>
              <th>{t('dunning.col.level')}</th>
              <th className="cell-num">{t('dunning.col.balance')}</th>
              <th className="cell-num">{t('dunning.col.fee')}</th>
              <th>{t('dunning.col.channel')}</th>
              <th>{t('dunning.col.response')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {letters.data.map((l) => (
              <tr key={l.id}>
                <td>
                  <When time={l.sent_at} short />
                </td>
                <td>
                  <strong>
                    <Link to={`/customers/${l.customer_id}`}>{l.customer_name}</Link>
                  </strong>
                </td>
                <td>
                  <DunningLevelBadge level={l.level} />
                </td>
                <td className="cell-num">
                  <Money piasters={l.balance} />
                </td>
                <td className="cell-num">{l.fee === 0 ? '—' : <Money piasters={l.fee} />}</td>
                <td>{channelWord(l.channel)}</td>
                <td>{l.response.trim() || '—'}</td>
                <td>
                  <span className="row row--nowrap">
                    {manage && (
                      <button type="button" className="btn btn--secondary btn--small" onClick={() => setAnswering(l)}>
                        {t('dunning.respond')}
                      </button>
                    )}
                    <Link className="btn btn--ghost btn--small" to={letterPath(l.id)}>
                      {t('dunning.printLetter')}
                    </Link>
                  </span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {answering && <ResponseDialog letter={answering} onClose={() => setAnswering(null)} />}
    </>
  );
}

function ResponseDialog({ letter, onClose }: { letter: Letter; onClose: () => void }) {
  const api = useApi();
  const stale = useInvalidate(AFTER_DUNNING);
  const [response, setResponse] = useState(letter.response);
  const save = useSubmit();
  const submit = save.onSubmit(async () => {
    await api.put(`/api/dunning/letters/${letter.id}/response`, { response });
    stale();
    onClose();
  });
  return (
    <Modal
      open
      title={t('dunning.responseTitle', { name: letter.customer_name })}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="dunning-response" className="btn btn--primary" disabled={save.busy}>
            {t('dunning.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="dunning-response" ref={save.formRef} className="form stack" onSubmit={submit}>
        <Field name="dunning-response-text" label={t('dunning.response')} hint={t('dunning.responseHint')} error={save.errorFor('response')}>
          <input className="input" data-autofocus value={response} onChange={(e) => setResponse(e.target.value)} />
        </Field>
        <FormBanner message={save.formMessage} />
      </form>
    </Modal>
  );
}

function LevelsForm() {
  const api = useApi();
  const stale = useInvalidate(AFTER_DUNNING);
  const levels = useQuery({ queryKey: ['dunning', 'levels'], queryFn: () => api.get<Level[]>('/api/dunning/levels') });
  const [form, setForm] = useState<LevelText[] | null>(null);
  const [saved, setSaved] = useState(false);
  const filled = useRef(false);
  useEffect(() => {
    if (filled.current || !levels.data) return;
    filled.current = true;
    setForm(levelTexts(levels.data));
  }, [levels.data]);
  const save = useSubmit();
  if (levels.isError) return <ErrorBanner error={levels.error} onRetry={() => void levels.refetch()} />;
  if (!form) return <LoadingLine />;
  const change = (i: number, patch: Partial<LevelText>) => {
    setSaved(false);
    setForm(form.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  };
  const submit = save.onSubmit(async () => {
    await api.put('/api/dunning/levels', { levels: form });
    stale();
    setSaved(true);
  });
  return (
    <form ref={save.formRef} className="stack" onSubmit={submit} noValidate>
      <p className="muted">{t('dunning.placeholders')}</p>
      {form.map((l, i) => (
        <SettingsCard key={i} id={`dunning-level-${i + 1}`} title={levelName(i + 1)}>
          <div className="stack">
            <div className="form-grid">
              <Field name={`levels.${i}.days`} label={t('dunning.levelDays')} error={save.errorFor(`levels.${i}.days`)}>
                <input className="input input--ltr" dir="ltr" inputMode="numeric" value={l.days} onChange={(e) => change(i, { days: e.target.value })} />
              </Field>
              <Field name={`levels.${i}.fee`} label={t('dunning.levelFee')} hint={t('dunning.levelFeeHint')} error={save.errorFor(`levels.${i}.fee`)}>
                <input className="input input--ltr" dir="ltr" inputMode="decimal" value={l.fee} onChange={(e) => change(i, { fee: e.target.value })} />
              </Field>
            </div>
            <Field name={`levels.${i}.text`} label={t('dunning.levelText')} error={save.errorFor(`levels.${i}.text`)}>
              <textarea className="input" rows={5} value={l.text} onChange={(e) => change(i, { text: e.target.value })} />
            </Field>
          </div>
        </SettingsCard>
      ))}
      <FormBanner message={save.formMessage} />
      <SaveBar
        buttons={
          <button type="submit" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('dunning.saveLevels')}
          </button>
        }
        status={saved ? { ok: true, text: t('dunning.levelsSaved') } : null}
      />
    </form>
  );
}

export function DunningLetterScreen({ params }: RouteProps) {
  const api = useApi();
  const shop = useShop().data;
  const letter = useQuery({ queryKey: ['dunning', 'letter', params.id], queryFn: () => api.get<Letter>(`/api/dunning/letters/${encodeURIComponent(params.id)}`) });
  const branding = useQuery({ queryKey: ['branding'], queryFn: () => api.get<{ stamp: string | null }>('/api/settings/branding') });
  const l = letter.data;
  if (!l) {
    return <WaitingPage title={t('dunning.letterTitle')} helpId="dunning" query={letter} />;
  }
  const stamp = branding.data?.stamp;
  return (
    <>
      <PageHeader
        title={t('dunning.letterHeader', { name: l.customer_name })}
        helpId="dunning"
        actions={
          <button type="button" className="btn btn--primary" onClick={() => window.print()}>
            {t('dunning.printLetter')}
          </button>
        }
      />
      <style>{'@page { size: A4; margin: 14mm; }'}</style>
      <div className="page-body stack">
        <div className="no-print">
          <Link className="btn btn--ghost" to="/accounting/dunning?tab=letters">
            {t('dunning.backToLetters')}
          </Link>
        </div>
        <article className="doc-sheet letter-sheet">
          <header className="doc-sheet__head stack">
            <strong>{shop?.name?.trim() || t('app.name')}</strong>
            {shop?.phone && <Num>{shop.phone}</Num>}
            {shop?.address && <span>{shop.address}</span>}
          </header>
          <h2 className="doc-sheet__title">{`${t('dunning.letterTitle')} · ${levelName(l.level)}`}</h2>
          <p>
            {t('dunning.date')}: <When time={l.sent_at} />
          </p>
          <p>
            {t('dunning.to')}: <strong>{l.customer_name}</strong>
          </p>
          <p className="letter-sheet__text">{l.text}</p>
          {stamp && <img className="letter-sheet__stamp" src={stamp} alt="" />}
        </article>
      </div>
    </>
  );
}

registerScreen('/accounting/dunning', DunningScreen);
registerScreen('/accounting/dunning/letters/:id', DunningLetterScreen);
