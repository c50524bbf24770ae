// The shop tab: the profile and receipt cards, the logo and stamp, the mode;
// and the data-folder card the backup tab shows. The page always sends the
// whole profile: the cached one with the user's edits applied.
import { useRef, useState, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe, useShop, type Me, type Shop } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { Field, useSubmit } from '../ui/form';
import { ErrorBanner, FormBanner, LoadingLine, Ltr, QueryState } from '../ui/page';
import { CardFoot, ChoiceCards, FormGrid, InfoList, MediaRow, SettingsCard, SettingsRows, ToggleRow, TwoColumn } from '../ui/settings';
import { onMainDevice } from './tabs';

type Edits = Partial<Shop>;

interface Branding {
  logo: string | null;
  stamp: string | null;
  usage: { on_statements: boolean };
}

// The profile to send: the loaded one, the mode normalised, the edits over it.
export function profileToSend(shop: Shop, edits: Edits): Shop {
  const base: Shop = { ...shop, mode: shop.mode === 'advanced' ? 'advanced' : 'simple' };
  return { ...base, ...edits };
}

function useSaveShop() {
  const api = useApi();
  const qc = useQueryClient();
  return async (profile: Shop) => {
    const answer = await api.put<Shop>('/api/shop', profile);
    qc.setQueryData(['shop'], answer);
    return answer;
  };
}

function ShopForm({
  id,
  title,
  description,
  saveLabel,
  onSaved,
  children,
}: {
  id: string;
  title: string;
  description: string;
  saveLabel: string;
  onSaved?: () => void;
  children: (props: { value: (k: keyof Shop) => string; set: (k: keyof Shop, v: string) => void; disabled: boolean; errorFor: (f: string) => string | undefined }) => ReactNode;
}) {
  const me = useMe().data;
  const shop = useShop();
  const save = useSaveShop();
  const canEdit = hasPermission(me, 'manage_settings');
  const [edits, setEdits] = useState<Edits>({});
  const [saved, setSaved] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  if (shop.isError) return <ErrorBanner error={shop.error} onRetry={() => void shop.refetch()} />;
  if (!shop.data) return <LoadingLine />;
  const data = shop.data;
  const value = (k: keyof Shop) => String(edits[k] ?? data[k] ?? '');
  const set = (k: keyof Shop, v: string) => {
    setSaved(false);
    setEdits((e) => ({ ...e, [k]: v }));
  };
  const submit = onSubmit(async () => {
    setSaved(false);
    await save(profileToSend(data, edits));
    setEdits({});
    setSaved(true);
    onSaved?.();
  });
  return (
    <form ref={formRef} onSubmit={submit} noValidate>
      <SettingsCard id={id} icon="text" title={title} description={description}>
        <FormBanner message={formMessage} />
        {children({ value, set, disabled: !canEdit, errorFor })}
        <CardFoot
          buttons={
            canEdit ? (
              <button type="submit" className="btn btn--primary" disabled={busy}>
                {busy ? t('common.saving') : saveLabel}
              </button>
            ) : undefined
          }
          status={canEdit ? (saved ? { ok: true, text: t('shop.saved') } : null) : { ok: false, text: t('shop.ownerOnly') }}
        />
      </SettingsCard>
    </form>
  );
}

export function ShopProfileCard({ onSaved }: { onSaved?: () => void }) {
  return (
    <ShopForm id="shop-identity" title={t('shop.identity')} description={t('shop.identityText')} saveLabel={t('shop.save')} onSaved={onSaved}>
      {({ value, set, disabled, errorFor }) => {
        const text = (k: keyof Shop, extra: Record<string, string> = {}) => (
          <input className="input" disabled={disabled} value={value(k)} onChange={(e) => set(k, e.target.value)} {...extra} />
        );
        return (
          <FormGrid>
            <Field name="name" label={t('shop.name')} error={errorFor('name')}>
              {text('name', { autoComplete: 'organization' })}
            </Field>
            <Field name="activity" label={t('shop.activity')} hint={t('shop.activityHint')} error={errorFor('activity')}>
              {text('activity')}
            </Field>
            <Field name="phone" label={t('shop.phone')} hint={t('shop.phoneHint')} error={errorFor('phone')}>
              {text('phone', { dir: 'ltr', type: 'tel', inputMode: 'tel' })}
            </Field>
            <Field name="phone2" label={t('shop.phone2')} error={errorFor('phone2')}>
              {text('phone2', { dir: 'ltr', type: 'tel', inputMode: 'tel' })}
            </Field>
            <Field name="address" label={t('shop.address')} error={errorFor('address')} className="fgrid__wide">
              {text('address')}
            </Field>
            <Field name="commercial_register" label={t('shop.register')} error={errorFor('commercial_register')}>
              {text('commercial_register', { dir: 'ltr' })}
            </Field>
            <Field name="tax_registration_number" label={t('shop.taxNumber')} error={errorFor('tax_registration_number')}>
              {text('tax_registration_number', { dir: 'ltr' })}
            </Field>
          </FormGrid>
        );
      }}
    </ShopForm>
  );
}

function ReceiptCard() {
  return (
    <ShopForm id="shop-receipt" title={t('shop.receipt')} description={t('shop.receiptText')} saveLabel={t('shop.saveReceipt')}>
      {({ value, set, disabled, errorFor }) => (
        <Field name="receipt_footer" label={t('shop.footer')} hint={t('shop.footerHint')} error={errorFor('receipt_footer')}>
          <textarea className="input" rows={3} disabled={disabled} value={value('receipt_footer')} onChange={(e) => set('receipt_footer', e.target.value)} />
        </Field>
      )}
    </ShopForm>
  );
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function ImagePick({ label, accept, disabled, onFile }: { label: string; accept: string; disabled: boolean; onFile: (f: File) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className="btn btn--secondary btn--small" disabled={disabled} onClick={() => ref.current?.click()}>
        {label}
      </button>
      <input
        ref={ref}
        type="file"
        accept={accept}
        hidden
        aria-label={label}
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) onFile(f);
        }}
      />
    </>
  );
}

function BrandingCard({ me }: { me: Me | undefined }) {
  const api = useApi();
  const qc = useQueryClient();
  const canEdit = hasPermission(me, 'manage_settings');
  const branding = useQuery({ queryKey: ['branding'], queryFn: () => api.get<Branding>('/api/settings/branding') });
  const [busy, setBusy] = useState<'' | 'logo' | 'stamp' | 'usage'>('');
  const [errors, setErrors] = useState<{ logo?: string; stamp?: string; usage?: string }>({});
  const send = async (what: 'logo' | 'stamp' | 'usage', path: string, body: unknown) => {
    setBusy(what);
    setErrors((e) => ({ ...e, [what]: undefined }));
    try {
      await api.put(path, body);
    } catch (e) {
      setErrors((x) => ({ ...x, [what]: e instanceof Error ? e.message : String(e) }));
    } finally {
      setBusy('');
      await qc.invalidateQueries({ queryKey: ['branding'] });
      if (what === 'logo') await qc.invalidateQueries({ queryKey: ['settings', 'printer'] });
    }
  };
  const pick = async (what: 'logo' | 'stamp', file: File) => {
    const url = await readDataUrl(file);
    await send(what, what === 'logo' ? '/api/settings/receipt-logo' : '/api/settings/stamp', what === 'logo' ? { logo: url } : { stamp: url });
  };
  const b = branding.data;
  return (
    <SettingsCard id="shop-branding" icon="print" title={t('shop.branding')} description={t('shop.brandingText')}>
      <QueryState query={branding} />
      {b && (
        <div className="stack">
          <MediaRow
            title={t('shop.logo')}
            hint={t('shop.logoHint')}
            image={b.logo}
            error={errors.logo}
            buttons={
              canEdit && (
                <>
                  <ImagePick label={t('shop.pickLogo')} accept="image/png,image/jpeg" disabled={busy !== ''} onFile={(f) => void pick('logo', f)} />
                  {b.logo && (
                    <button type="button" className="btn btn--ghost btn--small" disabled={busy !== ''} onClick={() => void send('logo', '/api/settings/receipt-logo', { logo: null })}>
                      {t('shop.removeLogo')}
                    </button>
                  )}
                </>
              )
            }
          />
          <MediaRow
            title={t('shop.stamp')}
            hint={t('shop.stampHint')}
            image={b.stamp}
            error={errors.stamp}
            buttons={
              canEdit && (
                <>
                  <ImagePick label={t('shop.pickStamp')} accept="image/png" disabled={busy !== ''} onFile={(f) => void pick('stamp', f)} />
                  {b.stamp && (
                    <button type="button" className="btn btn--ghost btn--small" disabled={busy !== ''} onClick={() => void send('stamp', '/api/settings/stamp', { stamp: null })}>
                      {t('shop.removeStamp')}
                    </button>
                  )}
                </>
              )
            }
          />
          <SettingsRows>
            <ToggleRow
              label={t('shop.stampOnStatements')}
              description={t('shop.stampOnStatementsText')}
              checked={b.usage.on_statements}
              disabled={!canEdit || busy !== ''}
              onChange={(v) => void send('usage', '/api/settings/stamp-usage', { on_statements: v })}
            />
          </SettingsRows>
          {errors.usage && <FormBanner message={errors.usage} />}
        </div>
      )}
    </SettingsCard>
  );
}

function ModeCard({ me }: { me: Me | undefined }) {
  const shop = useShop();
  const save = useSaveShop();
  const canEdit = hasPermission(me, 'manage_settings');
  const { busy, run, formMessage } = useSubmit();
  if (!shop.data) return null;
  const data = shop.data;
  const mode = data.mode === 'advanced' ? 'advanced' : 'simple';
  return (
    <SettingsCard id="shop-mode" icon="grid" title={t('shop.mode')} description={t('shop.modeText')}>
      <FormBanner message={formMessage} />
      <ChoiceCards
        label={t('shop.mode')}
        value={mode}
        disabled={!canEdit || busy}
        options={[
          { id: 'simple', label: t('shop.mode.simple'), description: t('shop.mode.simpleText') },
          { id: 'advanced', label: t('shop.mode.advanced'), description: t('shop.mode.advancedText') },
        ]}
        onChange={(id) => {
          if (id === mode) return;
          void run(async () => {
            await save(profileToSend(data, { mode: id as Shop['mode'] }));
          });
        }}
      />
    </SettingsCard>
  );
}

export function ShopTab() {
  const me = useMe().data;
  return (
    <TwoColumn
      main={
        <>
          <ShopProfileCard />
          <ReceiptCard />
        </>
      }
      side={
        <>
          <BrandingCard me={me} />
          <ModeCard me={me} />
        </>
      }
    />
  );
}

export function DataFolderCard() {
  const api = useApi();
  const me = useMe().data;
  const show = hasPermission(me, 'manage_settings') && onMainDevice(me);
  const folder = useQuery({
    queryKey: ['system', 'data-folder'],
    queryFn: () => api.get<{ path: string }>('/api/system/data-folder'),
    enabled: show,
  });
  const [failed, setFailed] = useState(false);
  if (!show || !folder.data?.path) return null;
  const open = async () => {
    setFailed(false);
    try {
      await api.post('/api/system/data-folder/open', {});
    } catch {
      setFailed(true);
    }
  };
  return (
    <SettingsCard id="data-folder" icon="box" title={t('shop.dataFolder')} description={t('shop.dataFolderText')}>
      <InfoList items={[{ label: t('shop.dataPlace'), value: <Ltr>{folder.data.path}</Ltr> }]} />
      <div className="row">
        <button type="button" className="btn btn--secondary" onClick={() => void open()}>
          {t('shop.openFolder')}
        </button>
        <Link to="/help/empty-app">{t('shop.emptyApp')}</Link>
      </div>
      {failed && (
        <p className="text-danger" role="alert">
          {t('shop.openFolderFailed')}
        </p>
      )}
    </SettingsCard>
  );
}
