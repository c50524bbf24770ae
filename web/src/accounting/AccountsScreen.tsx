// The chart of accounts as a collapsible tree with each account's balance;
// an accountant adds accounts and groups, renames them and switches them off.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useApi } from '../api/context';
import { hasPermission, useMe } from '../api/query';
import { t, type TextKey } from '../i18n';
import { Link } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { AccountPicker } from '../ui/accounting';
import { displayBalance } from '../ui/balances';
import { Field, Switch, useSubmit } from '../ui/form';
import { Icon } from '../ui/icons';
import { Modal } from '../ui/Modal';
import { Badge, FormBanner, Money, Num, PageHeader, QueryState } from '../ui/page';
import { treeRows, type ChartAccount } from './accountsLogic';

function useAccounts() {
  const api = useApi();
  return useQuery({ queryKey: ['accounting', 'accounts'], queryFn: () => api.get<ChartAccount[]>('/api/accounting/accounts') });
}

export function AccountsScreen() {
  const me = useMe();
  const canWrite = hasPermission(me.data, 'manage_accounting');
  const accounts = useAccounts();
  const [collapsed, setCollapsed] = useState<Set<number>>(() => new Set());
  const [adding, setAdding] = useState<{ parent: number | null } | null>(null);
  const [editing, setEditing] = useState<ChartAccount | null>(null);
  const toggle = (id: number) =>
    setCollapsed((c) => {
      const n = new Set(c);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  const rows = accounts.data ? treeRows(accounts.data, collapsed) : [];
  return (
    <>
      <PageHeader
        title={t('accounts.title')}
        helpId="accounting"
        actions={
          canWrite && (
            <button type="button" className="btn btn--primary" onClick={() => setAdding({ parent: null })}>
              {t('accounts.add')}
            </button>
          )
        }
      />
      <div className="page-body stack">
        <p className="muted">{t('accounts.intro')}</p>
        <div className="row">
          <button type="button" className="btn btn--secondary btn--small" onClick={() => setCollapsed(new Set())}>
            {t('accounts.expandAll')}
          </button>
          <button type="button" className="btn btn--secondary btn--small" onClick={() => setCollapsed(new Set((accounts.data ?? []).filter((a) => a.is_group).map((a) => a.id)))}>
            {t('accounts.collapseAll')}
          </button>
        </div>
        <QueryState query={accounts} />
        {accounts.data && (
          <div className="table-wrap">
            <table className="table account-tree">
              <thead>
                <tr>
                  <th>{t('accounts.col.code')}</th>
                  <th>{t('accounts.col.name')}</th>
                  <th>{t('accounts.col.kind')}</th>
                  <th className="cell-num">{t('accounts.col.balance')}</th>
                  {canWrite && <th>{t('accounts.col.actions')}</th>}
                </tr>
              </thead>
              <tbody>
                {rows.map(({ account: a, depth }) => {
                  const shown = displayBalance(a.kind, a.balance);
                  const cls = [a.parent_id === null ? 'account-tree__root' : '', a.is_group ? 'account-tree__group' : '', a.active ? '' : 'is-removed'].filter(Boolean).join(' ');
                  return (
                    <tr key={a.id} className={cls}>
                      <td>
                        <Num>{a.code}</Num>
                      </td>
                      <td>
                        <span className="account-tree__name" style={{ paddingInlineStart: `${depth * 24}px` }}>
                          {a.is_group ? (
                            <>
                              <button type="button" className="icon-btn icon-btn--small" aria-label={a.name} aria-expanded={!collapsed.has(a.id)} onClick={() => toggle(a.id)}>
                                <span className={collapsed.has(a.id) ? 'account-tree__arrow' : 'account-tree__arrow account-tree__arrow--open'}>
                                  <Icon name="chevron" size={14} />
                                </span>
                              </button>
                              <strong>{a.name}</strong>
                            </>
                          ) : (
                            <Link to={`/accounting/accounts/${a.id}`}>{a.name}</Link>
                          )}
                          {a.system_key && (
                            <span title={t('accounts.system')} aria-label={t('accounts.system')}>
                              <Icon name="lock" size={14} />
                            </span>
                          )}
                          {!a.active && <Badge>{t('accounts.inactive')}</Badge>}
                        </span>
                      </td>
                      <td>{t(`account.kind.${a.kind}` as TextKey)}</td>
                      <td className="cell-num">{shown === 0 ? '—' : a.is_group ? <strong><Money piasters={shown} /></strong> : <Money piasters={shown} />}</td>
                      {canWrite && (
                        <td>
                          <span className="row row--nowrap">
                            {a.is_group && (
                              <button type="button" className="btn btn--ghost btn--small" onClick={() => setAdding({ parent: a.id })}>
                                {t('accounts.add')}
                              </button>
                            )}
                            <button type="button" className="btn btn--ghost btn--small btn--icon" title={t('accounts.edit')} aria-label={`${t('accounts.edit')} ${a.code}`} onClick={() => setEditing(a)}>
                              <Icon name="pencil" size={16} />
                            </button>
                          </span>
                        </td>
                      )}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {adding && accounts.data && <AccountDialog accounts={accounts.data} parent={adding.parent} onClose={() => setAdding(null)} />}
      {editing && <AccountEditDialog account={editing} onClose={() => setEditing(null)} />}
    </>
  );
}

function AccountDialog({ accounts, parent, onClose }: { accounts: ChartAccount[]; parent: number | null; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const submit = useSubmit();
  const [parentId, setParentId] = useState(parent);
  const [name, setName] = useState('');
  const [code, setCode] = useState('');
  const [isGroup, setIsGroup] = useState(false);
  const save = async () => {
    await api.post('/api/accounting/accounts', { parent_id: parentId, name, code, is_group: isGroup });
    void qc.invalidateQueries({ queryKey: ['accounting'] });
    onClose();
  };
  return (
    <Modal
      open
      title={t('accounts.newTitle')}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="account-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('vouchers.saving') : t('accounts.add')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="account-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <Field name="parent_id" label={t('accounts.parent')} error={submit.errorFor('parent_id')}>
          <AccountPicker accounts={accounts} groups value={parentId} onChange={setParentId} />
        </Field>
        <Field name="name" label={t('accounts.name')} error={submit.errorFor('name')}>
          <input className="input" data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field name="code" label={t('accounts.code')} hint={t('accounts.codeHint')} error={submit.errorFor('code')}>
          <input className="input input--ltr" dir="ltr" inputMode="numeric" value={code} onChange={(e) => setCode(e.target.value)} />
        </Field>
        <Switch checked={isGroup} onChange={setIsGroup} label={t('accounts.isGroup')} />
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

function AccountEditDialog({ account, onClose }: { account: ChartAccount; onClose: () => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const submit = useSubmit();
  const [name, setName] = useState(account.name);
  const [active, setActive] = useState(account.active);
  const save = async () => {
    await api.put(`/api/accounting/accounts/${account.id}`, { name, active: account.system_key ? true : active });
    void qc.invalidateQueries({ queryKey: ['accounting'] });
    onClose();
  };
  return (
    <Modal
      open
      title={`${t('accounts.edit')} ${account.code}`}
      onClose={onClose}
      actions={
        <>
          <button type="submit" form="account-edit-form" className="btn btn--primary" disabled={submit.busy}>
            {submit.busy ? t('vouchers.saving') : t('accounts.save')}
          </button>
          <button type="button" className="btn btn--ghost" onClick={onClose}>
            {t('common.back')}
          </button>
        </>
      }
    >
      <form id="account-edit-form" ref={submit.formRef} className="form" onSubmit={submit.onSubmit(save)} noValidate>
        <Field name="name" label={t('accounts.name')} error={submit.errorFor('name')}>
          <input className="input" data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        {!account.system_key && <Switch checked={active} onChange={setActive} label={t('accounts.active')} />}
        <FormBanner message={submit.formMessage} />
      </form>
    </Modal>
  );
}

registerScreen('/accounting/accounts', AccountsScreen);
