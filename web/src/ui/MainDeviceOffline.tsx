// Shown over every screen while the API cannot be reached. A paired device
// also pings every 5 s while online, since it may sit idle on a dead link;
// while offline every device pings every 2 s, and the first answer marks all
// shown data stale.
import { useEffect } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useApi, useOnline } from '../api/context';
import { t } from '../i18n';
import { Icon } from './icons';

export function MainDeviceOffline() {
  const api = useApi();
  const online = useOnline();
  const qc = useQueryClient();

  useEffect(() => {
    if (online && api.kind !== 'device') return;
    const every = online ? 5000 : 2000;
    const id = setInterval(() => {
      void api.ping().then((ok) => {
        if (ok && !online) void qc.invalidateQueries();
      });
    }, every);
    return () => clearInterval(id);
  }, [online, api, qc]);

  if (online) return null;
  return (
    <div className="offline" role="alertdialog" aria-modal="true" aria-labelledby="offline-title">
      <div className="offline__box">
        <Icon name="wifiOff" size={40} />
        <h2 id="offline-title">{t('offline.title')}</h2>
        <p>{t('offline.text')}</p>
        <ul className="offline__checks">
          <li>{t('offline.check1')}</li>
          <li>{t('offline.check2')}</li>
          <li>{t('offline.check3')}</li>
        </ul>
        <p>{t('offline.note')}</p>
        <p className="offline__waiting" aria-live="polite">
          {t('offline.waiting')}
        </p>
      </div>
    </div>
  );
}
