// The frame of the screens before sign-in: the shop's side panel with the
// theme switch and a Cairo clock, and the main card.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { t } from '../i18n';
import { formatClock, greeting } from '../ui/format';
import { Icon } from '../ui/icons';
import { setTheme, storedTheme } from '../layout/prefs';

function subscribeLook(fn: () => void) {
  window.addEventListener('tarvo-look', fn);
  return () => window.removeEventListener('tarvo-look', fn);
}

export function useTheme() {
  return useSyncExternalStore(subscribeLook, storedTheme);
}

export function ThemeSwitch({ className }: { className: string }) {
  const theme = useTheme();
  return (
    <button
      type="button"
      className={className}
      aria-pressed={theme === 'dark'}
      title={t('layout.darkMode')}
      aria-label={t('layout.darkMode')}
      onClick={() => setTheme(theme === 'dark' ? 'light' : 'dark')}
    >
      <Icon name={theme === 'dark' ? 'sun' : 'moon'} />
    </button>
  );
}

function Clock() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const id = setInterval(() => setNow(new Date()), 15_000);
    return () => clearInterval(id);
  }, []);
  const { time, date } = formatClock(now);
  return (
    <div className="signin__clock">
      <span className="signin__greeting">{greeting(now)}</span>
      <span className="signin__time num">{time}</span>
      <span className="signin__date">{date}</span>
    </div>
  );
}

export function SignInFrame({
  shopName,
  shopLogo,
  title,
  wide,
  children,
}: {
  shopName?: string;
  shopLogo?: string | null;
  title?: string;
  wide?: boolean;
  children: ReactNode;
}) {
  const name = shopName?.trim() || t('app.name');
  return (
    <div className="signin">
      <aside className="signin__side">
        <div className="signin__shop">
          <img className="signin__logo" src={shopLogo || '/logo.svg'} alt="" />
          <span className="signin__shop-name">{name}</span>
          <ThemeSwitch className="signin__theme" />
        </div>
        <Clock />
        <div className="signin__brand">
          <img src="/logo.svg" alt="" />
          <span>{t('app.name')}</span>
        </div>
      </aside>
      <main className="signin__main">
        <div className={`signin__card${wide ? ' signin__card--wide' : ''}`}>
          {title && <h1>{title}</h1>}
          {children}
        </div>
      </main>
    </div>
  );
}
