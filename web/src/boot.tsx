// The page's start: apply the stored look, find the connection, set the
// density and show the one top-level screen the boot rules choose.
import type { Root } from 'react-dom/client';
import './styles/fonts';
import './styles/app.css';
import { chooseScreen, density, type BootRecord } from './api/boot';
import { deviceToken } from './api/stores';
import { applyStoredLook } from './layout/prefs';
import { NoConnection } from './auth/NoConnection';

declare global {
  interface Window {
    __TARVO_BOOT__?: BootRecord;
  }
}

export function start(root: Root): void {
  applyStoredLook();
  const env = {
    boot: window.__TARVO_BOOT__,
    protocol: location.protocol,
    origin: location.origin,
    hash: location.hash,
    storedDeviceToken: deviceToken.get(),
  };
  const top = chooseScreen(env);
  const kind = top.screen === 'app' || top.screen === 'recovery' ? top.connection.kind : env.boot ? 'desktop' : 'device';
  const coarse = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  document.documentElement.dataset.density = density(top.screen === 'none' ? undefined : kind, coarse);
  root.render(<NoConnection />);
}
