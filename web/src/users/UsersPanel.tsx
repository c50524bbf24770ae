// The owner's management of the cashiers, with the owner approvals PIN card
// beside it; shown on the settings' users tab and as the "users" page, each
// with the audit log as a second tab.
import { useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { registerSettingsPanel } from '../settings/SettingsScreen';
import { tx } from '../ui/isolate';
import { Modal, ConfirmDialog } from '../ui/Modal';
import { Field, Switch, Tabs, useSubmit } from '../ui/form';
import { formatDateTime, pinText } from '../ui/format';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, LoadingLine, PageHeader } from '../ui/page';
import { CardFoot, SettingsCard, TwoColumn } from '../ui/settings';
import { AuditLog } from './AuditLog';
import { PERMISSION_GROUPS, permissionLabel, permissionsCell, permissionsPayload, userActions, userBadges, type User, type UserAction } from './usersLogic';

const KEY = ['users'];

type Dialog = { kind: 'add' } | { kind: 'rename' | 'pin' | 'permissions' | 'stop'; user: User } | null;

// Field hands its id, name and error links to the input, so they are passed on.
function PinInput({
  value,
  onChange,
  autoComplete = 'off',
  ...bound
}: { value: string; onChange: (v: string) => void; autoComplete?: string } & Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'>) {
  return (
    <input
      {...bound}
      className="input pin-input"
      type="password"
      inputMode="numeric"
      dir="ltr"
      autoComplete={autoComplete}
      value={value}
      onChange={(e) => onChange(pinText(e.target.value))}
    />
  );
}

function DialogButtons({ busy, label, onClose }: { busy: boolean; label: string; onClose: () => void }) {
  return (
    <div className="modal__actions">
      <button type="submit" className="btn btn--primary" disabled={busy}>
        {busy ? t('common.saving') : label}
      </button>
      <button type="button" className="btn btn--ghost" onClick={onClose}>
        {t('common.back')}
      </button>
    </div>
  );
}

function UserDialog({ dialog, onClose, onDone }: { dialog: Exclude<Dialog, null | { kind: 'stop' }>; onClose: () => void; onDone: () => void }) {
  const api = useApi();
  const user = dialog.kind === 'add' ? null : dialog.user;
  const [name, setName] = useState(user?.name ?? '');
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [on, setOn] = useState(() => new Set(user?.permissions ?? []));
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const submit = onSubmit(async () => {
    if (dialog.kind === 'add') await api.post('/api/users', { name, pin, pin_confirm: confirm });
    else if (dialog.kind === 'rename') await api.put(`/api/users/${user!.id}/name`, { name });
    else if (dialog.kind === 'pin') await api.put(`/api/users/${user!.id}/pin`, { pin, pin_confirm: confirm });
    else await api.put(`/api/users/${user!.id}/permissions`, { permissions: permissionsPayload(on) });
    onDone();
  });
  const title =
    dialog.kind === 'add'
      ? t('users.add')
      : dialog.kind === 'rename'
        ? tx('users.renameTitle', { name: user!.name })
        : dialog.kind === 'pin'
          ? tx('users.pinTitle', { name: user!.name })
          : tx('users.permTitle', { name: user!.name });
  const pins = (
    <>
      <Field name="pin" label={t('users.pin')} hint={t('users.pinHint')} error={errorFor('pin')}>
        <PinInput value={pin} onChange={setPin} autoComplete="new-password" />
      </Field>
      <Field name="pin_confirm" label={t('users.pinConfirm')} error={errorFor('pin_confirm')}>
        <PinInput value={confirm} onChange={setConfirm} autoComplete="new-password" />
      </Field>
    </>
  );
  return (
    <Modal open title={title} onClose={onClose}>
      <form ref={formRef} noValidate onSubmit={submit} className="stack">
        <FormBanner message={dialog.kind === 'permissions' && errorFor('permissions') ? undefined : formMessage} />
        {(dialog.kind === 'add' || dialog.kind === 'rename') && (
          <Field name="name" label={t('users.name')} error={errorFor('name')}>
            <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
        )}
        {(dialog.kind === 'add' || dialog.kind === 'pin') && pins}
        {dialog.kind === 'permissions' && (
          <>
            <p className="muted">{t('users.permText')}</p>
            {PERMISSION_GROUPS.map((g) => (
              <fieldset key={g.label} className="stack">
                <legend>
                  <strong>{t(g.label)}</strong>
                </legend>
                {g.keys.map((k) => (
                  <Switch
                    key={k}
                    label={permissionLabel(k)}
                    checked={on.has(k)}
                    onChange={(v) =>
                      setOn((s) => {
                        const next = new Set(s);
                        if (v) next.add(k);
                        else next.delete(k);
                        return next;
                      })
                    }
                  />
                ))}
              </fieldset>
            ))}
            {errorFor('permissions') && <Banner tone="danger">{errorFor('permissions')}</Banner>}
          </>
        )}
        <DialogButtons busy={busy} label={dialog.kind === 'add' ? t('users.addSubmit') : t('common.save')} onClose={onClose} />
      </form>
    </Modal>
  );
}

function UsersTable({ onAdd, dialog, setDialog }: { onAdd: () => void; dialog: Dialog; setDialog: (d: Dialog) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const users = useQuery({ queryKey: KEY, queryFn: () => api.get<User[]>('/api/users') });
  const [failure, setFailure] = useState('');
  const [stopping, setStopping] = useState(false);
  const refresh = () => qc.invalidateQueries({ queryKey: KEY });
  const act = async (work: () => Promise<unknown>) => {
    setFailure('');
    try {
      await work();
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    }
    await refresh();
  };
  const onAction = (u: User, a: UserAction) => {
    if (a === 'restore') void act(() => api.put(`/api/users/${u.id}/active`, { active: true }));
    else if (a === 'unlock') void act(() => api.post(`/api/users/${u.id}/unlock`, {}));
    else if (a === 'stop') setDialog({ kind: 'stop', user: u });
    else setDialog({ kind: a, user: u });
  };
  if (users.isError) return <ErrorBanner error={users.error} onRetry={() => void users.refetch()} />;
  if (!users.data) return <LoadingLine />;
  const now = new Date();
  const list = users.data;
  const cashiers = list.filter((u) => u.role === 'cashier');
  return (
    <>
      {failure && <Banner tone="danger">{failure}</Banner>}
      <div className="table-wrap">
        <table className="table">
          <thead>
            <tr>
              <th>{t('users.col.name')}</th>
              <th>{t('users.col.permissions')}</th>
              <th>
                <span className="visually-hidden">{t('users.col.actions')}</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {list.map((u) => (
              <tr key={u.id}>
                <td>
                  <div className="row">
                    <strong>{u.name}</strong>
                    {userBadges(u, now, formatDateTime).map((b) => (
                      <Badge key={b.text} tone={b.tone}>
                        {b.text}
                      </Badge>
                    ))}
                  </div>
                </td>
                <td>{permissionsCell(u)}</td>
                <td>
                  <div className="cell-actions">
                    {userActions(u, now).map((a) => (
                      <button
                        key={a}
                        type="button"
                        className={`btn btn--small ${a === 'stop' ? 'btn--danger' : 'btn--secondary'}`}
                        onClick={() => onAction(u, a)}
                      >
                        {t(`users.action.${a}`)}
                      </button>
                    ))}
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {cashiers.length === 0 && (
        <EmptyState
          icon="people"
          text={t('users.empty')}
          action={
            <button type="button" className="btn btn--primary" onClick={onAdd}>
              {t('users.add')}
            </button>
          }
        />
      )}
      {dialog && dialog.kind !== 'stop' && <UserDialog dialog={dialog} onClose={() => setDialog(null)} onDone={() => (setDialog(null), void refresh())} />}
      {dialog?.kind === 'stop' && (
        <ConfirmDialog
          open
          danger
          busy={stopping}
          title={t('users.stopTitle', { name: dialog.user.name })}
          text={t('users.stopText')}
          confirmLabel={t('users.action.stop')}
          onCancel={() => setDialog(null)}
          onConfirm={async () => {
            setStopping(true);
            await act(() => api.put(`/api/users/${dialog.user.id}/active`, { active: false }));
            setStopping(false);
            setDialog(null);
          }}
        />
      )}
    </>
  );
}

function OwnerPinCard() {
  const api = useApi();
  const qc = useQueryClient();
  const state = useQuery({ queryKey: ['settings', 'owner-pin'], queryFn: () => api.get<{ set: boolean }>('/api/settings/owner-pin') });
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [saved, setSaved] = useState(false);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const set = state.data?.set ?? false;
  const submit = onSubmit(async () => {
    setSaved(false);
    await api.put('/api/settings/owner-pin', { pin, confirm });
    setPin('');
    setConfirm('');
    setSaved(true);
    await qc.invalidateQueries({ queryKey: ['settings', 'owner-pin'] });
  });
  return (
    <form ref={formRef} noValidate onSubmit={submit}>
      <SettingsCard
        id="owner-pin"
        icon="key"
        title={t('ownerPin.title')}
        description={t('ownerPin.text')}
        actions={state.data && <Badge tone={set ? 'success' : 'warning'}>{set ? t('ownerPin.set') : t('ownerPin.notSet')}</Badge>}
      >
        {state.data && !set && <Banner tone="warning">{t('ownerPin.warning')}</Banner>}
        <FormBanner message={formMessage} />
        <Field name="owner_pin" label={set ? t('ownerPin.newPin') : t('ownerPin.pin')} error={errorFor('pin')}>
          <PinInput value={pin} onChange={(v) => (setSaved(false), setPin(v))} autoComplete="new-password" />
        </Field>
        <Field name="owner_pin_confirm" label={t('ownerPin.confirm')} error={errorFor('confirm')}>
          <PinInput value={confirm} onChange={(v) => (setSaved(false), setConfirm(v))} autoComplete="new-password" />
        </Field>
        <CardFoot
          buttons={
            <button type="submit" className="btn btn--primary" disabled={busy}>
              {busy ? t('common.saving') : t('ownerPin.save')}
            </button>
          }
          status={saved ? { ok: true, text: t('ownerPin.saved') } : null}
        />
      </SettingsCard>
    </form>
  );
}

function UsersContent({ tab, onTab, inSettings }: { tab: 'users' | 'audit'; onTab: (tab: 'users' | 'audit') => void; inSettings: boolean }) {
  const [dialog, setDialog] = useState<Dialog>(null);
  const add = () => setDialog({ kind: 'add' });
  const tabs = (
    <Tabs
      label={t('users.tabs')}
      value={tab}
      tabs={[
        { id: 'users', label: t('users.tab.users') },
        { id: 'audit', label: t('users.tab.audit') },
      ]}
      onChange={(id) => onTab(id as 'users' | 'audit')}
    />
  );
  const table = <UsersTable onAdd={add} dialog={dialog} setDialog={setDialog} />;
  if (inSettings) {
    return (
      <TwoColumn
        main={
          <SettingsCard
            id="users"
            icon="people"
            title={t('users.title')}
            description={t('users.text')}
            actions={
              <button type="button" className="btn btn--primary btn--small" onClick={add}>
                {t('users.add')}
              </button>
            }
          >
            {tabs}
            {tab === 'users' ? table : <AuditLog />}
          </SettingsCard>
        }
        side={<OwnerPinCard />}
      />
    );
  }
  return (
    <>
      <PageHeader
        title={t('users.title')}
        helpId={tab === 'audit' ? 'audit' : 'users'}
        actions={
          <button type="button" className="btn btn--primary" onClick={add}>
            {t('users.add')}
          </button>
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('users.text')}</p>
        {tabs}
        {tab === 'users' ? <TwoColumn main={table} side={<OwnerPinCard />} /> : <AuditLog />}
      </div>
    </>
  );
}

function OwnerOnly({ children }: { children: ReactNode }) {
  const me = useMe().data;
  if (!me) return <LoadingLine />;
  if (me.user.role !== 'owner') return <Banner tone="warning">{t('users.ownerOnly')}</Banner>;
  return <>{children}</>;
}

function SettingsUsers() {
  const [tab, setTab] = useState<'users' | 'audit'>('users');
  return (
    <OwnerOnly>
      <UsersContent tab={tab} onTab={setTab} inSettings />
    </OwnerOnly>
  );
}

export function UsersScreen() {
  const loc = useLocation();
  const tab = new URLSearchParams(loc.search).get('tab') === 'audit' ? 'audit' : 'users';
  const me = useMe().data;
  if (me && me.user.role !== 'owner')
    return (
      <>
        <PageHeader title={t('users.title')} helpId="users" />
        <div className="page-body">
          <Banner tone="warning">{t('users.ownerOnly')}</Banner>
        </div>
      </>
    );
  return <UsersContent tab={tab} onTab={(id) => setQueryParam(loc, 'tab', id)} inSettings={false} />;
}

registerScreen('/users', UsersScreen);
registerSettingsPanel('users', SettingsUsers);
