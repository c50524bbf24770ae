// The receipt printer of the main device, with a test receipt printed the
// way a real sale prints.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useShop } from '../api/query';
import { t } from '../i18n';
import { printReceipt } from '../receipts/print';
import { Field, useSubmit } from '../ui/form';
import { ErrorBanner, FormBanner, LoadingLine } from '../ui/page';
import { CardFoot, ChoiceCards, SettingsCard, SettingsRows, ToggleRow } from '../ui/settings';
import { printerFields, testReceipt, withPaper, withWidth, type Area, type Paper, type Printer, type PrinterKind } from './printer';

interface PrinterSettings {
  printer: Printer;
  logo: string | null;
}

const KEY = ['settings', 'printer'];
const KINDS: PrinterKind[] = ['none', 'system', 'network', 'driver'];
const PAPERS: Paper[] = ['roll', 'a4', 'a5'];
const AREAS: Area[] = ['full', 'half', 'quarter'];

export function PrinterTab() {
  const api = useApi();
  const qc = useQueryClient();
  const me = useMe().data;
  const shop = useShop().data;
  const canEdit = hasPermission(me, 'manage_settings');
  const settings = useQuery({ queryKey: KEY, queryFn: () => api.get<PrinterSettings>('/api/settings/printer') });
  const printers = useQuery({ queryKey: ['printers'], queryFn: () => api.get<{ printers: string[] }>('/api/printers') });
  const [form, setForm] = useState<Printer | null>(null);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const { busy, run, formRef, errorFor, formMessage } = useSubmit();

  useEffect(() => {
    if (settings.data && !form) setForm(settings.data.printer);
  }, [settings.data, form]);

  if (settings.isError) return <ErrorBanner error={settings.error} onRetry={() => void settings.refetch()} />;
  if (!form) return <LoadingLine />;

  const f = printerFields(form);
  const edit = (p: Printer) => {
    setStatus(null);
    setForm(p);
  };
  const save = async () => {
    const answer = await api.put<Printer>('/api/settings/printer', form);
    setForm(answer);
    await Promise.all([qc.invalidateQueries({ queryKey: KEY }), qc.invalidateQueries({ queryKey: ['print-target'] })]);
    return answer;
  };
  const onSave = () =>
    run(async () => {
      setStatus(null);
      await save();
      setStatus({ ok: true, text: t('printer.saved') });
    });
  const onTest = () =>
    run(async () => {
      setStatus(null);
      const saved = await save();
      const fresh = await qc.fetchQuery({ queryKey: KEY, queryFn: () => api.get<PrinterSettings>('/api/settings/printer') });
      try {
        const outcome = await printReceipt(api, testReceipt(shop, fresh.logo, saved.paper_mm), false);
        setStatus(outcome === 'no-printer' ? { ok: false, text: t('printer.noTarget') } : { ok: true, text: t('printer.testSent') });
      } catch (e) {
        setStatus({ ok: false, text: e instanceof Error ? e.message : String(e) });
      }
    });
  const list = printers.data?.printers ?? [];

  return (
    <form ref={formRef} noValidate onSubmit={(e) => (e.preventDefault(), void onSave())}>
      <SettingsCard id="printer" icon="print" title={t('printer.title')} description={t('printer.text')}>
        <FormBanner message={formMessage} />
        <div className="field">
          <span>{t('printer.kind')}</span>
          <ChoiceCards
            label={t('printer.kind')}
            value={form.kind}
            disabled={!canEdit}
            options={KINDS.map((k) => ({ id: k, label: t(`printer.kind.${k}`), description: t(`printer.kind.${k}Text`) }))}
            onChange={(k) => edit({ ...form, kind: k as PrinterKind })}
          />
        </div>
        {f.systemName && (
          <Field name="system_name" label={t('printer.pick')} hint={list.length === 0 ? t('printer.noPrinters') : undefined} error={errorFor('system_name')}>
            <select className="input" disabled={!canEdit} value={form.system_name} onChange={(e) => edit({ ...form, system_name: e.target.value })}>
              <option value="">—</option>
              {list.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </Field>
        )}
        {f.address && (
          <Field name="network_address" label={t('printer.address')} hint={t('printer.addressHint')} error={errorFor('network_address')}>
            <input className="input" dir="ltr" disabled={!canEdit} value={form.network_address} onChange={(e) => edit({ ...form, network_address: e.target.value })} />
          </Field>
        )}
        {f.paper && (
          <div className="field">
            <span>{t('printer.paper')}</span>
            <ChoiceCards
              label={t('printer.paper')}
              value={form.paper ?? 'roll'}
              disabled={!canEdit}
              options={PAPERS.map((p) => ({ id: p, label: t(`printer.paper.${p}`), description: t(`printer.paper.${p}Text`) }))}
              onChange={(p) => edit(withPaper(form, p as Paper))}
            />
            {errorFor('paper') && <small className="field__error">{errorFor('paper')}</small>}
          </div>
        )}
        {f.area && (
          <div className="field">
            <span>{t('printer.area')}</span>
            <ChoiceCards
              label={t('printer.area')}
              value={form.area ?? 'full'}
              disabled={!canEdit}
              options={AREAS.map((a) => ({ id: a, label: t(`printer.area.${a}`), description: t(`printer.area.${a}Text`) }))}
              onChange={(a) => edit({ ...form, area: a as Area })}
            />
          </div>
        )}
        {f.width && (
          <Field name="paper_mm" label={t('printer.width')} error={errorFor('paper_mm')}>
            <select className="input input--small" disabled={!canEdit} value={form.paper_mm === 58 ? '58' : '80'} onChange={(e) => edit(withWidth(form, e.target.value))}>
              <option value="80">{t('printer.mm80')}</option>
              <option value="58">{t('printer.mm58')}</option>
            </select>
          </Field>
        )}
        {f.autoPrint && (
          <SettingsRows>
            <ToggleRow label={t('printer.autoPrint')} checked={form.auto_print} disabled={!canEdit} onChange={(v) => edit({ ...form, auto_print: v })} />
            {f.cutAndDrawer && (
              <>
                <ToggleRow label={t('printer.cut')} checked={form.cut} disabled={!canEdit} onChange={(v) => edit({ ...form, cut: v })} />
                <ToggleRow
                  label={t('printer.drawer')}
                  checked={form.open_drawer_on_cash}
                  disabled={!canEdit}
                  onChange={(v) => edit({ ...form, open_drawer_on_cash: v })}
                />
              </>
            )}
          </SettingsRows>
        )}
        <CardFoot
          buttons={
            canEdit && (
              <>
                <button type="submit" className="btn btn--primary" disabled={busy}>
                  {busy ? t('common.saving') : t('printer.save')}
                </button>
                {f.test && (
                  <button type="button" className="btn btn--secondary" disabled={busy} onClick={() => void onTest()}>
                    {t('printer.test')}
                  </button>
                )}
              </>
            )
          }
          status={status}
        />
      </SettingsCard>
    </form>
  );
}
