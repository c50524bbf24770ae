// The treasury: its balance, where the shop's money is against where it came
// from, the partners, the cash book of a period, and the move and partner
// dialogs. The numbers are the server's; the page only flips a few signs.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { useScreenRefused } from '../api/query';
import { t } from '../i18n';
import { useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { PeriodToolbar, type DatePeriod } from '../ui/PeriodToolbar';
import { Field, IdSelect, useRequestKey, useSubmit } from '../ui/form';
import { datePreset, todayCairo } from '../ui/format';
import { Icon } from '../ui/icons';
import { Badge, Banner, EmptyState, FormBanner, Money, Num, PageHeader, QueryState, Stat, When } from '../ui/page';
import { SettingsCard } from '../ui/settings';
import {
  entryAmount,
  entryTone,
  formatShare,
  holdings,
  kindWord,
  partnerFigures,
  sources,
  startPartner,
  type MoveKind,
  type Partner,
  type Treasury,
  type WorthRow,
} from './treasuryLogic';

const AFTER_TREASURY = ['treasury', 'dashboard', 'setup', 'wizard'];

export function TreasuryScreen() {
  const api = useApi();
  const qc = useQueryClient();
  const loc = useLocation();
  const [period, setPeriod] = useState<DatePeriod>(() => datePreset('month', todayCairo()));
  const [move, setMove] = useState<MoveKind | null>(null);
  const [editing, setEditing] = useState<Partner | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Partner | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const data = useQuery({
    queryKey: ['treasury', period.from, period.to],
    queryFn: () => api.get<Treasury>(`/api/treasury${buildQuery({ from: period.from, to: period.to })}`),
  });
  // "#partners" scrolls the partners card up once, after the first answer.
  const scrolled = useRef(false);
  useEffect(() => {
    if (scrolled.current || !data.data || loc.hash !== '#partners') return;
    scrolled.current = true;
    document.getElementById('partners')?.scrollIntoView({ block: 'start' });
  }, [data.data, loc.hash]);
  const refresh = () => Promise.all(AFTER_TREASURY.map((k) => qc.invalidateQueries({ queryKey: [k] })));
  const remove = async (p: Partner) => {
    setBusy(true);
    try {
      await api.del(`/api/treasury/partners/${p.id}`);
      setStatus(null);
      await refresh();
    } catch (e) {
      setStatus({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
      setDeleting(null);
    }
  };
  const d = data.data;
  // Refused for want of a permission: no period to pick either.
  const refused = useScreenRefused();
  return (
    <>
      <PageHeader
        title={t('treasury.title')}
        helpId="treasury"
        actions={
          <>
            <button type="button" className="btn btn--secondary" onClick={() => setMove('adjustment')}>
              {t('treasury.adjust')}
            </button>
            <button type="button" className="btn btn--secondary" onClick={() => setMove('withdrawal')}>
              {t('treasury.withdraw')}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => setMove('capital_cash')}>
              {t('treasury.deposit')}
            </button>
          </>
        }
      />
      <div className="page-body stack treasury">
        <p className="muted">{t('treasury.intro')}</p>
        {status && <Banner tone={status.ok ? 'success' : 'danger'} icon={status.ok ? 'check' : 'alert'}>{status.text}</Banner>}
        <QueryState query={data} />
        {d && (
          <>
            {d.balance < 0 && <Banner tone="warning">{t('treasury.negative')}</Banner>}
            <div className="stats">
              <Stat label={t('treasury.stat.balance')} value={<Money piasters={d.balance} currency />} tone={d.balance < 0 ? 'danger' : undefined} />
              <Stat label={t('treasury.stat.drawers')} value={<Money piasters={d.net_worth.drawers} currency />} />
              <Stat label={t('treasury.stat.stock')} value={<Money piasters={d.net_worth.stock} currency />} />
              <Stat label={t('treasury.stat.total')} value={<Money piasters={d.net_worth.total} currency />} />
            </div>
            <SettingsCard id="treasury-where" title={t('treasury.where')} description={t('treasury.whereText')}>
              <div className="stack">
                <div className="cols">
                  <WorthTable title={t('treasury.have')} rows={holdings(d.net_worth)} total={{ label: t('treasury.worth.total'), amount: d.net_worth.total }} />
                  <WorthTable title={t('treasury.from')} rows={sources(d.net_worth)} total={{ label: t('treasury.worth.equity'), amount: d.net_worth.equity }} />
                </div>
                {d.net_worth.unexplained !== 0 && (
                  <p className="banner banner--warning treasury__unexplained">
                    <span>
                      <strong>{t('treasury.unexplained')}</strong>: <Money piasters={d.net_worth.unexplained} currency />
                      <br />
                      {t('treasury.unexplainedText')}
                    </span>
                  </p>
                )}
              </div>
            </SettingsCard>
            <SettingsCard
              id="partners"
              title={t('treasury.partners')}
              actions={
                <button type="button" className="btn btn--secondary btn--small" onClick={() => setEditing('new')}>
                  {t('treasury.addPartner')}
                </button>
              }
            >
              {d.partners.length === 0 ? (
                <p className="muted">{t('treasury.noPartners')}</p>
              ) : (
                <div className="table-wrap">
                  <table className="table table--compact">
                    <thead>
                      <tr>
                        <th>{t('treasury.col.name')}</th>
                        <th className="cell-num">{t('treasury.col.share')}</th>
                        <th className="cell-num">{t('treasury.col.capital')}</th>
                        <th className="cell-num">{t('treasury.col.withdrawals')}</th>
                        <th className="cell-num">{t('treasury.col.profit')}</th>
                        <th className="cell-num">{t('treasury.col.balance')}</th>
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {d.partners.map((p) => {
                        const f = partnerFigures(d.net_worth, p.id);
                        return (
                          <tr key={p.id}>
                            <td>
                              <strong>{p.name}</strong>
                              {p.phone && (
                                <span className="cell-sub">
                                  <Num>{p.phone}</Num>
                                </span>
                              )}
                            </td>
                            <td className="cell-num">
                              <Num>{formatShare(p.share_bps)}</Num>
                            </td>
                            <td className="cell-num">
                              <Money piasters={p.capital} />
                            </td>
                            <td className="cell-num">
                              <Money piasters={p.withdrawals} />
                            </td>
                            <td className="cell-num">
                              <Money piasters={f.profit_share} />
                            </td>
                            <td className="cell-num">
                              <strong>
                                <Money piasters={f.balance} />
                              </strong>
                            </td>
                            <td className="cell-actions">
                              <span className="row row--nowrap">
                                <button type="button" className="icon-btn" aria-label={t('treasury.editPartner')} title={t('treasury.editPartner')} onClick={() => setEditing(p)}>
                                  <Icon name="pencil" size={18} />
                                </button>
                                <button type="button" className="icon-btn icon-btn--danger" aria-label={t('treasury.deletePartner')} title={t('treasury.deletePartner')} onClick={() => setDeleting(p)}>
                                  <Icon name="trash" size={18} />
                                </button>
                              </span>
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                </div>
              )}
            </SettingsCard>
          </>
        )}
        {!refused && (
        <SettingsCard id="treasury-ledger" title={t('treasury.ledger')}>
          <div className="stack">
            <PeriodToolbar id="treasury" value={period} onChange={setPeriod} presets={['month', 'last_month', 'last_30']} />
            {d && d.entries.length === 0 && <EmptyState icon="wallet" title={t('treasury.noEntries')} />}
            {d && d.entries.length > 0 && (
              <div className="table-wrap">
                <table className="table">
                  <thead>
                    <tr>
                      <th>{t('treasury.col.when')}</th>
                      <th>{t('treasury.col.kind')}</th>
                      <th>{t('treasury.col.party')}</th>
                      <th className="cell-num">{t('treasury.col.amount')}</th>
                      <th>{t('treasury.col.user')}</th>
                      <th>{t('treasury.col.note')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {d.entries.map((e) => (
                      <tr key={`${e.kind}-${e.id}`}>
                        <td>
                          <When time={e.at} short />
                        </td>
                        <td>
                          <Badge tone={entryTone(e.cash_delta)}>{kindWord(e.kind)}</Badge>
                        </td>
                        <td>{e.party}</td>
                        <td className="cell-num">
                          <Money piasters={entryAmount(e)} />
                        </td>
                        <td>{e.user_name}</td>
                        <td>{e.note}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </div>
        </SettingsCard>
        )}
      </div>
      {move && d && (
        <TreasuryMoveDialog
          kind={move}
          partners={d.partners}
          onClose={() => setMove(null)}
          onDone={() => {
            setMove(null);
            setStatus({ ok: true, text: t('treasury.done') });
            void refresh();
          }}
        />
      )}
      {editing && (
        <PartnerDialog
          partner={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onDone={() => {
            setEditing(null);
            void refresh();
          }}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        title={t('treasury.deleteTitle')}
        text={t('treasury.deleteText')}
        confirmLabel={t('treasury.deletePartner')}
        danger
        busy={busy}
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </>
  );
}

function WorthTable({ title, rows, total }: { title: string; rows: WorthRow[]; total: WorthRow }) {
  return (
    <div className="stack">
      <h3 className="scard__sub">{title}</h3>
      <table className="table table--compact">
        <tbody>
          {rows.map((r) => (
            <tr key={r.label}>
              <td>{r.label}</td>
              <td className="cell-num">
                <Money piasters={r.amount} />
              </td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <td>
              <strong>{total.label}</strong>
            </td>
            <td className="cell-num">
              <strong>
                <Money piasters={total.amount} />
              </strong>
            </td>
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

const SWITCHABLE: MoveKind[] = ['capital_cash', 'capital_goods', 'withdrawal'];

export function TreasuryMoveDialog({ kind: opened, partners, onClose, onDone }: { kind: MoveKind; partners: Partner[]; onClose: () => void; onDone: () => void }) {
  const api = useApi();
  const { key } = useRequestKey();
  const [kind, setKind] = useState<MoveKind>(opened);
  const [partner, setPartner] = useState<number | null>(() => startPartner(partners));
  const [amount, setAmount] = useState('');
  const [date, setDate] = useState(todayCairo);
  const [note, setNote] = useState('');
  const save = useSubmit();
  const adjustment = kind === 'adjustment';
  const submit = save.onSubmit(async () => {
    await api.post('/api/treasury/moves', { kind, amount, partner_id: adjustment ? null : partner, note, date: adjustment ? todayCairo() : date }, { key });
    onDone();
  });
  return (
    <Modal
      open
      title={t(`treasury.move.${kind}`)}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="treasury-move" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('treasury.move.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="treasury-move" ref={save.formRef} className="form stack" onSubmit={submit} noValidate>
        {!adjustment && (
          <div className="field">
            <span id="treasury-move-kind">{t('treasury.move.kind')}</span>
            <div className="segmented" role="group" aria-labelledby="treasury-move-kind">
              {SWITCHABLE.map((k) => (
                <button key={k} type="button" aria-pressed={kind === k} onClick={() => setKind(k)}>
                  {t(`treasury.move.${k}`)}
                </button>
              ))}
            </div>
            {kind === 'capital_goods' && <small className="field__hint">{t('treasury.move.goodsHint')}</small>}
          </div>
        )}
        {!adjustment && (
          <Field name="partner_id" label={t('treasury.move.partner')} error={save.errorFor('partner_id')}>
            <IdSelect entries={partners} value={partner} onChange={setPartner} emptyLabel={t('treasury.move.pickPartner')} />
          </Field>
        )}
        <Field
          name="amount"
          label={adjustment ? t('treasury.move.counted') : t('treasury.move.amount')}
          hint={adjustment ? t('treasury.move.countedHint') : undefined}
          error={save.errorFor('amount')}
        >
          <input className="input input--big input--ltr" dir="ltr" inputMode="decimal" data-autofocus value={amount} onChange={(e) => setAmount(e.target.value)} />
        </Field>
        {!adjustment && (
          <Field name="date" label={t('treasury.move.date')} error={save.errorFor('date')}>
            <input className="input" type="date" value={date} onChange={(e) => setDate(e.target.value)} />
          </Field>
        )}
        <Field name="note" label={adjustment ? t('treasury.move.reason') : t('treasury.move.note')} error={save.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={save.formMessage} />
      </form>
    </Modal>
  );
}

export function PartnerDialog({ partner, onClose, onDone }: { partner: Partner | null; onClose: () => void; onDone: () => void }) {
  const api = useApi();
  const { key } = useRequestKey();
  const [name, setName] = useState(partner?.name ?? '');
  const [share, setShare] = useState(partner ? formatShare(partner.share_bps).replace('%', '') : '');
  const [phone, setPhone] = useState(partner?.phone ?? '');
  const [note, setNote] = useState(partner?.note ?? '');
  const save = useSubmit();
  const submit = save.onSubmit(async () => {
    const body = { name, phone, share, note };
    if (partner) await api.put(`/api/treasury/partners/${partner.id}`, body);
    else await api.post('/api/treasury/partners', body, { key });
    onDone();
  });
  return (
    <Modal
      open
      title={t('treasury.partner.title')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="treasury-partner" className="btn btn--primary" disabled={save.busy}>
            {save.busy ? t('common.saving') : t('treasury.partner.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="treasury-partner" ref={save.formRef} className="form stack" onSubmit={submit} noValidate>
        <Field name="name" label={t('treasury.partner.name')} error={save.errorFor('name')}>
          <input className="input" data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field name="share" label={t('treasury.partner.share')} error={save.errorFor('share')}>
          <input className="input input--ltr" dir="ltr" inputMode="decimal" value={share} onChange={(e) => setShare(e.target.value)} />
        </Field>
        <Field name="phone" label={t('treasury.partner.phone')} error={save.errorFor('phone')}>
          <input className="input input--ltr" dir="ltr" inputMode="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
        </Field>
        <Field name="partner-note" label={t('treasury.partner.note')} error={save.errorFor('note')}>
          <input className="input" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <FormBanner message={save.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/treasury', TreasuryScreen);
