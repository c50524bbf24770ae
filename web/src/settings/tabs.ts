// Which settings tabs a user sees and which one an address opens. The main
// device is a signed-in user whose paired flag is false.
import type { Me } from '../api/query';

export const SETTINGS_TABS = ['shop', 'users', 'printer', 'security', 'devices', 'backup', 'move'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export function isOwner(me: Me | undefined): boolean {
  return me?.user.role === 'owner';
}

export function onMainDevice(me: Me | undefined): boolean {
  return !!me && !me.paired;
}

export function visibleTabs(me: Me | undefined): SettingsTab[] {
  const owner = isOwner(me);
  const ownerMain = owner && onMainDevice(me);
  return SETTINGS_TABS.filter((tab) => {
    if (tab === 'users') return owner;
    if (tab === 'devices' || tab === 'move') return ownerMain;
    return true;
  });
}

// Tabs that moved to screens of their own.
export const REDIRECTS: Record<string, string> = { sales: '/sell/settings', stock: '/stock/settings' };

// The "tab" parameter when it names a tab, else the backup tab for an address
// ending in "#cloud" or "#backup", else the shop tab.
export function activeTab(search: string, hash: string): SettingsTab {
  const tab = new URLSearchParams(search).get('tab');
  if (tab && (SETTINGS_TABS as readonly string[]).includes(tab)) return tab as SettingsTab;
  if (hash === '#cloud' || hash === '#backup') return 'backup';
  return 'shop';
}
