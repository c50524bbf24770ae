// Paired devices for the owner on the main device: the list (read again
// every 15 s), pairing with a one-time code and QR, a new code, revoking, each
// device's printer, and the main device's address on the shop network.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { registerSettingsPanel } from '../settings/SettingsScreen';
import { isOwner, onMainDevice } from '../settings/tabs';
import type { User } from '../users/usersLogic';
import { tx } from '../ui/isolate';
import { ConfirmDialog, Modal } from '../ui/Modal';
import { Field, Switch, useSubmit } from '../ui/form';
import { formatDateTime } from '../ui/format';
import { Badge, Banner, EmptyState, ErrorBanner, FormBanner, Num, PageHeader, QueryState, When } from '../ui/page';
import { InfoList, SettingsCard, TwoColumn } from '../ui/settings';
import {
  STATUS_TONE,
  baseAddress,
  codeStopped,
  codeText,
  deviceStatus,
  printerCell,
  qrImageSource,
  withPaperMm,
  type Device,
  type DevicePrinter,
  type Pairing,
} from './devicesLogic';

const KEY = ['devices'];

interface Network {
  url?: string | null;
  public_network?: boolean | null;
  firewall_rule?: boolean | null;
}

type Dialog =
  | { kind: 'add' }
  | { kind: 'edit' | 'printer' | 'revoke'; device: Device }
  | { kind: 'pairing'; id: number; name: string; pairing: Pairing }
  | null;

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function DeviceForm({ device, onClose, onPaired, onSaved }: { device: Device | null; onClose: () => void; onPaired: (id: number, name: string, p: Pairing) => void; onSaved: () => void }) {
  const api = useApi();
  const users = useQuery({ queryKey: ['users'], queryFn: () => api.get<User[]>('/api/users') });
  const [name, setName] = useState(device?.name ?? '');
  const [userId, setUserId] = useState<string>(device?.user_id ? String(device.user_id) : '');
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const body = () => ({ name, user_id: userId ? Number(userId) : null });
  const submit = onSubmit(async () => {
    if (device) {
      await api.put(`/api/devices/${device.id}`, body());
      onSaved();
    } else {
      const made = await api.post<{ device: { id: number; name: string }; pairing: Pairing }>('/api/devices', body());
      onPaired(made.device.id, made.device.name, made.pairing);
    }
  });
  return (
    <Modal open title={device ? tx('devices.editTitle', { name: device.name }) : t('devices.add')} onClose={onClose}>
      <form ref={formRef} noValidate onSubmit={submit} className="stack">
        <FormBanner message={formMessage} />
        <Field name="name" label={t('devices.name')} hint={t('devices.nameHint')} error={errorFor('name')}>
          <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field name="user_id" label={t('devices.who')} error={errorFor('user_id')}>
          <select className="input" value={userId} onChange={(e) => setUserId(e.target.value)}>
            <option value="">—</option>
            {users.data
              ?.filter((u) => u.active)
              .map((u) => (
                <option key={u.id} value={u.id}>
                  {u.name}
                </option>
              ))}
          </select>
        </Field>
        <div className="modal__actions">
          <button type="submit" className="btn btn--primary" disabled={busy}>
            {busy ? t('common.saving') : device ? t('common.save') : t('devices.makeCode')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

// The list is read often while the code is shown: a code stopped by wrong
// guesses from the network shows at once, with a new one a click away.
export function PairingDialog({ id, name, pairing: first, onClose }: { id: number; name: string; pairing: Pairing; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const [pairing, setPairing] = useState(first);
  const [issuedAt, setIssuedAt] = useState(() => Date.now());
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');
  const devices = useQuery({ queryKey: KEY, queryFn: () => api.get<Device[]>('/api/devices'), refetchInterval: 3_000 });
  const stopped = codeStopped(devices.data, id, devices.dataUpdatedAt, issuedAt);
  const newCode = async () => {
    setBusy(true);
    setFailure('');
    try {
      const answer = await api.post<{ pairing: Pairing }>(`/api/devices/${id}/code`, {});
      setPairing(answer.pairing);
      setIssuedAt(Date.now());
    } catch (e) {
      setFailure(errorText(e));
    }
    setBusy(false);
    await qc.invalidateQueries({ queryKey: KEY });
  };
  if (stopped)
    return (
      <Modal
        open
        title={t('devices.pairTitle', { name })}
        onClose={onClose}
        actions={
          <>
            <button type="button" className="btn btn--primary" data-autofocus disabled={busy} onClick={() => void newCode()}>
              {t('devices.newCode')}
            </button>
            <button type="button" className="btn btn--ghost" onClick={onClose}>
              {t('common.back')}
            </button>
          </>
        }
      >
        <div className="stack">
          <Banner tone="danger">{t('devices.codeStopped')}</Banner>
          {failure && <Banner tone="danger">{failure}</Banner>}
        </div>
      </Modal>
    );
  return (
    <Modal
      open
      wide
      title={t('devices.pairTitle', { name })}
      onClose={onClose}
      actions={
        <button type="button" className="btn btn--primary" data-autofocus onClick={onClose}>
          {t('devices.done')}
        </button>
      }
    >
      <div className="stack">
        <p>{t('devices.pairText')}</p>
        {pairing.qr_svg ? (
          <img className="pair-qr" src={qrImageSource(pairing.qr_svg)} alt={pairing.url ?? ''} />
        ) : (
          <Banner tone="warning">{t('devices.noNetwork')}</Banner>
        )}
        <InfoList
          items={[
            { label: t('devices.code'), value: <Num className="pair-code">{codeText(pairing.code)}</Num> },
            ...(pairing.url ? [{ label: t('devices.addressRow'), value: <Num>{baseAddress(pairing.url)}</Num> }] : []),
          ]}
        />
        <p className="muted">{t('devices.codeUntil', { time: formatDateTime(pairing.expires_at) })}</p>
      </div>
    </Modal>
  );
}

function PrinterDialog({ device, onClose, onSaved }: { device: Device; onClose: () => void; onSaved: () => void }) {
  const api = useApi();
  const printers = useQuery({ queryKey: ['printers'], queryFn: () => api.get<{ printers: string[] }>('/api/printers') });
  const [p, setP] = useState<DevicePrinter>(device.printer);
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  const list = printers.data?.printers ?? [];
  const submit = onSubmit(async () => {
    await api.put(`/api/devices/${device.id}/printer`, p);
    onSaved();
  });
  return (
    <Modal open title={t('devices.printerTitle', { name: device.name })} onClose={onClose}>
      <form ref={formRef} noValidate onSubmit={submit} className="stack">
        <p className="muted">{t('devices.printerText')}</p>
        <FormBanner message={formMessage} />
        <fieldset className="stack">
          <legend>{t('devices.printerKind')}</legend>
          {(['none', 'system', 'network'] as const).map((k) => (
            <label key={k} className="row">
              <input type="radio" name="device-printer-kind" checked={p.kind === k} onChange={() => setP({ ...p, kind: k })} />
              {t(`devices.kind.${k}`)}
            </label>
          ))}
        </fieldset>
        {p.kind === 'system' && (
          <Field name="name" label={t('printer.pick')} hint={list.length === 0 ? t('printer.noPrinters') : undefined} error={errorFor('name')}>
            <select className="input" value={p.name} onChange={(e) => setP({ ...p, name: e.target.value })}>
              <option value="">—</option>
              {list.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </Field>
        )}
        {p.kind === 'network' && (
          <Field name="address" label={t('printer.address')} hint={t('printer.addressHint')} error={errorFor('address')}>
            <input className="input" dir="ltr" value={p.address} onChange={(e) => setP({ ...p, address: e.target.value })} />
          </Field>
        )}
        {p.kind !== 'none' && (
          <>
            <Field name="paper_mm" label={t('printer.width')} error={errorFor('paper_mm')}>
              <select className="input input--small" value={p.paper_mm === 58 ? '58' : '80'} onChange={(e) => setP(withPaperMm(p, e.target.value))}>
                <option value="80">{t('printer.mm80')}</option>
                <option value="58">{t('printer.mm58')}</option>
              </select>
            </Field>
            <Switch label={t('printer.autoPrint')} checked={p.auto_print} onChange={(v) => setP({ ...p, auto_print: v })} />
            <Switch label={t('devices.openDrawer')} checked={p.open_drawer} onChange={(v) => setP({ ...p, open_drawer: v })} />
          </>
        )}
        <div className="modal__actions">
          <button type="submit" className="btn btn--primary" disabled={busy}>
            {t('common.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function AddressCard() {
  const api = useApi();
  const net = useQuery({ queryKey: ['network'], queryFn: () => api.get<Network>('/api/network') });
  const help = <Link to="/help/network-private">{t('devices.howPrivate')}</Link>;
  return (
    <SettingsCard id="devices-address" icon="grid" title={t('devices.address')} description={t('devices.addressText')}>
      {net.isError && <ErrorBanner error={net.error} onRetry={() => void net.refetch()} />}
      <InfoList
        items={[
          {
            label: t('devices.addressRow'),
            value: net.isPending ? '…' : net.data?.url ? <Num>{net.data.url}</Num> : t('devices.noNetwork'),
          },
        ]}
      />
      {net.data?.public_network === true && (
        <Banner tone="danger">
          {t('devices.publicNetwork')} {help}
        </Banner>
      )}
      {net.data?.firewall_rule === false && (
        <Banner tone="warning">
          {t('devices.noFirewall')} {help}
        </Banner>
      )}
    </SettingsCard>
  );
}

function DevicesContent({ inSettings }: { inSettings: boolean }) {
  const api = useApi();
  const qc = useQueryClient();
  const devices = useQuery({ queryKey: KEY, queryFn: () => api.get<Device[]>('/api/devices'), refetchInterval: 15_000 });
  const [dialog, setDialog] = useState<Dialog>(null);
  const [failure, setFailure] = useState('');
  const [revoking, setRevoking] = useState(false);
  const refresh = () => qc.invalidateQueries({ queryKey: KEY });
  const add = () => setDialog({ kind: 'add' });
  const newCode = async (d: Device) => {
    setFailure('');
    try {
      const answer = await api.post<{ pairing: Pairing }>(`/api/devices/${d.id}/code`, {});
      setDialog({ kind: 'pairing', id: d.id, name: d.name, pairing: answer.pairing });
    } catch (e) {
      setFailure(errorText(e));
    }
    await refresh();
  };
  const addButton = (
    <button type="button" className={`btn btn--primary${inSettings ? ' btn--small' : ''}`} onClick={add}>
      {t('devices.add')}
    </button>
  );
  const list = devices.data ?? [];
  const table = (
    <SettingsCard id="devices-list" icon="grid" title={t('devices.list')} description={t('devices.listText')} actions={inSettings ? addButton : undefined}>
      {failure && <Banner tone="danger">{failure}</Banner>}
      <QueryState query={devices} />
      {devices.data && list.length === 0 && <EmptyState icon="grid" text={t('devices.empty')} />}
      {list.length > 0 && (
        <div className="table-wrap">
          <table className="table">
            <thead>
              <tr>
                <th>{t('devices.col.name')}</th>
                <th>{t('devices.col.user')}</th>
                <th>{t('devices.col.status')}</th>
                <th>{t('devices.col.seen')}</th>
                <th>{t('devices.col.ip')}</th>
                <th>{t('devices.col.printer')}</th>
                <th>
                  <span className="visually-hidden">{t('devices.col.actions')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.map((d) => {
                const status = deviceStatus(d);
                return (
                  <tr key={d.id} className={status === 'revoked' ? 'row--removed' : undefined}>
                    <td>
                      <strong>{d.name}</strong>
                    </td>
                    <td>{d.user_name ?? '—'}</td>
                    <td>
                      <Badge tone={STATUS_TONE[status]}>{t(`devices.status.${status}`)}</Badge>
                    </td>
                    <td>{d.last_seen_at ? <When time={d.last_seen_at} short /> : t('devices.never')}</td>
                    <td>{d.last_ip ? <Num>{d.last_ip}</Num> : '—'}</td>
                    <td>{printerCell(d.printer)}</td>
                    <td>
                      {status !== 'revoked' && (
                        <div className="cell-actions">
                          <button type="button" className="btn btn--small btn--secondary" onClick={() => setDialog({ kind: 'edit', device: d })}>
                            {t('devices.edit')}
                          </button>
                          <button type="button" className="btn btn--small btn--secondary" onClick={() => setDialog({ kind: 'printer', device: d })}>
                            {t('devices.printer')}
                          </button>
                          <button type="button" className="btn btn--small btn--secondary" onClick={() => void newCode(d)}>
                            {t('devices.newCode')}
                          </button>
                          <button type="button" className="btn btn--small btn--danger" onClick={() => setDialog({ kind: 'revoke', device: d })}>
                            {t('devices.revoke')}
                          </button>
                        </div>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </SettingsCard>
  );
  const dialogs = (
    <>
      {(dialog?.kind === 'add' || dialog?.kind === 'edit') && (
        <DeviceForm
          device={dialog.kind === 'edit' ? dialog.device : null}
          onClose={() => setDialog(null)}
          onSaved={() => (setDialog(null), void refresh())}
          onPaired={(id, name, pairing) => (setDialog({ kind: 'pairing', id, name, pairing }), void refresh())}
        />
      )}
      {dialog?.kind === 'pairing' && <PairingDialog id={dialog.id} name={dialog.name} pairing={dialog.pairing} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'printer' && <PrinterDialog device={dialog.device} onClose={() => setDialog(null)} onSaved={() => (setDialog(null), void refresh())} />}
      {dialog?.kind === 'revoke' && (
        <ConfirmDialog
          open
          danger
          busy={revoking}
          title={t('devices.revokeTitle', { name: dialog.device.name })}
          text={t('devices.revokeText')}
          confirmLabel={t('devices.revoke')}
          onCancel={() => setDialog(null)}
          onConfirm={async () => {
            setRevoking(true);
            setFailure('');
            try {
              await api.post(`/api/devices/${dialog.device.id}/revoke`, {});
            } catch (e) {
              setFailure(errorText(e));
            }
            setRevoking(false);
            setDialog(null);
            await refresh();
          }}
        />
      )}
    </>
  );
  const body = (
    <>
      <TwoColumn main={table} side={<AddressCard />} />
      {dialogs}
    </>
  );
  if (inSettings) return body;
  return (
    <>
      <PageHeader title={t('devices.title')} helpId="devices" actions={addButton} />
      <div className="page-body stack">
        <Link to="/settings">{t('devices.backToSettings')}</Link>
        {body}
      </div>
    </>
  );
}

export function DevicesScreen() {
  const me = useMe().data;
  if (me && !(isOwner(me) && onMainDevice(me)))
    return (
      <>
        <PageHeader title={t('devices.title')} helpId="devices" />
        <div className="page-body">
          <Banner tone="warning">{t('users.ownerOnly')}</Banner>
        </div>
      </>
    );
  return <DevicesContent inSettings={false} />;
}

registerScreen('/settings/devices', DevicesScreen);
registerSettingsPanel('devices', () => <DevicesContent inSettings />);
