import { t } from '../i18n';
import { Icon } from '../ui/icons';

// No boot record and no pairing: the page cannot reach the data at all.
export function NoConnection() {
  return (
    <div className="full-screen-state">
      <section className="empty-state">
        <div className="empty-state__icon">
          <Icon name="wifiOff" size={48} />
        </div>
        <h1>{t('boot.noConnectionTitle')}</h1>
        <p>{t('boot.noConnectionText')}</p>
        <button type="button" className="btn btn--primary" onClick={() => location.reload()}>
          {t('common.retry')}
        </button>
      </section>
    </div>
  );
}
