// The recovery code, shown once: copy, print a card, and confirm it was kept
// before going on. The card also serves a renewed code in the security
// settings.
import { useState } from 'react';
import { t } from '../i18n';
import { formatDateTime } from '../ui/format';
import { Icon } from '../ui/icons';
import { SignInFrame } from './Frame';
import { cardLines, codeGroups } from './types';

async function copyText(text: string): Promise<void> {
  // Paired browsers on plain http have no clipboard API; fall back to a
  // selected text area.
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}

export function RecoveryCodeCard({ code, shopName }: { code: string; shopName: string }) {
  const [copied, setCopied] = useState(false);
  const [made] = useState(() => formatDateTime(new Date().toISOString()));
  const [line1, line2] = cardLines(code);
  return (
    <div className="stack">
      <p>{t('recovery.text')}</p>
      <div className="recovery-code" dir="ltr">
        {codeGroups(code).map((g, i) => (
          <span key={i}>{g}</span>
        ))}
      </div>
      <p className="banner banner--warning">
        {t('recovery.warn')} {t('recovery.secret')}
      </p>
      <div className="row">
        <button
          type="button"
          className="btn btn--secondary"
          onClick={() => {
            void copyText(code).then(() => setCopied(true));
          }}
        >
          <Icon name="copy" />
          {copied ? t('recovery.copied') : t('recovery.copy')}
        </button>
        <button type="button" className="btn btn--secondary" onClick={() => window.print()}>
          <Icon name="print" />
          {t('recovery.print')}
        </button>
      </div>
      <section className="recovery-card" aria-hidden="true">
        <h2>{t('recovery.cardTitle')}</h2>
        <p>
          {t('recovery.cardShop')}: {shopName.trim() || '____________________'}
        </p>
        <div className="recovery-card__code">
          <span>{line1}</span>
          <span>{line2}</span>
        </div>
        <p>
          {t('recovery.cardMade')}: {made}
        </p>
        <p>{t('recovery.card1')}</p>
        <p>{t('recovery.card2')}</p>
        <p>{t('recovery.card3')}</p>
      </section>
    </div>
  );
}

export function RecoveryCodeScreen({
  code,
  shopName,
  shopLogo,
  onContinue,
}: {
  code: string;
  shopName: string;
  shopLogo: string | null;
  onContinue: () => void;
}) {
  const [kept, setKept] = useState(false);
  return (
    <SignInFrame shopName={shopName} shopLogo={shopLogo} title={t('recovery.title')} wide>
      <div className="signin__step">
        <RecoveryCodeCard code={code} shopName={shopName} />
        <label className="check">
          <input type="checkbox" checked={kept} onChange={(e) => setKept(e.target.checked)} />
          {t('recovery.stored')}
        </label>
        <button type="button" className="btn btn--primary btn--big" disabled={!kept} onClick={onContinue}>
          {t('recovery.continue')}
        </button>
      </div>
    </SignInFrame>
  );
}
