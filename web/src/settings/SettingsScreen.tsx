// The settings screen: vertical tabs by role and device, the active one in
// the "tab" query parameter (replacing the history entry).
import { useEffect, type ComponentType } from 'react';
import { useMe } from '../api/query';
import { t } from '../i18n';
import { navigate, setQueryParam, useLocation } from '../layout/router';
import { registerScreen } from '../layout/routes';
import { Tabs } from '../ui/form';
import { EmptyState, LoadingLine, PageHeader } from '../ui/page';
import { PrinterTab } from './PrinterTab';
import { SecurityTab } from './SecurityTab';
import { ShopTab } from './ShopTab';
import { REDIRECTS, activeTab, isOwner, onMainDevice, visibleTabs, type SettingsTab } from './tabs';

// Tab bodies that live in other areas plug in here.
const panels = new Map<SettingsTab, ComponentType>();
export function registerSettingsPanel(tab: SettingsTab, panel: ComponentType) {
  panels.set(tab, panel);
}

function Pending() {
  return <EmptyState icon="box" text={t('pending.text')} />;
}

export function SettingsScreen() {
  const loc = useLocation();
  const me = useMe();
  const requested = new URLSearchParams(loc.search).get('tab');
  const redirect = requested ? REDIRECTS[requested] : undefined;
  useEffect(() => {
    if (redirect) navigate(redirect, { replace: true });
  }, [redirect]);
  if (redirect) return null;
  const tab = activeTab(loc.search, loc.hash);
  const tabs = visibleTabs(me.data);
  const owner = isOwner(me.data);
  const ownerMain = owner && onMainDevice(me.data);
  let body;
  if (!me.data) body = <LoadingLine />;
  else if (tab === 'shop') body = <ShopTab />;
  else if (tab === 'printer') body = <PrinterTab />;
  else if (tab === 'security') body = owner ? <SecurityTab /> : null;
  else if (tab === 'move' && !ownerMain) body = <p className="muted">{t('settings.moveMainOnly')}</p>;
  else if ((tab === 'users' && !owner) || ((tab === 'devices' || tab === 'backup') && !ownerMain)) body = null;
  else {
    const Panel = panels.get(tab) ?? Pending;
    body = <Panel />;
  }
  return (
    <>
      <PageHeader title={t('settings.title')} helpId={tab === 'move' ? 'move-data' : 'settings'} />
      <div className="page-body settings-page">
        <Tabs
          side
          label={t('settings.tabs')}
          value={tab}
          tabs={tabs.map((id) => ({ id, label: t(`settings.tab.${id}`) }))}
          onChange={(id) => setQueryParam(loc, 'tab', id)}
        />
        <div className="settings-page__body stack">{body}</div>
      </div>
    </>
  );
}

registerScreen('/settings', SettingsScreen);
