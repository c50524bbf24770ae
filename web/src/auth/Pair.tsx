// Pairing a LAN browser with the shop: the six-digit code from the main
// device gives this browser its own device token.
import { useRef, useState, type FormEvent } from 'react';
import { ApiError, errorFromBody, networkMessage } from '../api/client';
import { deviceToken } from '../api/stores';
import { t } from '../i18n';
import { useFieldErrors, Field } from '../ui/form';
import { Banner, FormBanner } from '../ui/page';

export async function pairDevice(origin: string, code: string, fetcher: typeof fetch = fetch): Promise<string> {
  let res: Response;
  try {
    res = await fetcher(`${origin}/api/pair`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
    });
  } catch {
    throw new ApiError(0, 'network', networkMessage());
  }
  let body: unknown = null;
  const text = await res.text().catch(() => '');
  if (text !== '') {
    try {
      body = JSON.parse(text);
    } catch {
      throw new ApiError(res.status, 'bad_response', networkMessage());
    }
  }
  if (!res.ok) throw errorFromBody(res.status, body);
  const token = (body as { token?: unknown } | null)?.token;
  if (typeof token !== 'string' || token === '') throw new ApiError(res.status, 'bad_response', networkMessage());
  return token;
}

export function PairScreen({ initialCode, revoked }: { initialCode: string; revoked: boolean }) {
  const [code, setCode] = useState(initialCode);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const { errorFor, formMessage } = useFieldErrors(error, formRef);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || code.trim().length < 6) return;
    setBusy(true);
    setError(null);
    try {
      const token = await pairDevice(location.origin, code.trim());
      deviceToken.set(token);
      location.replace(`${location.origin}/#/sell`);
      location.reload();
    } catch (err) {
      setError(err);
      setBusy(false);
    }
  };

  return (
    <div className="pair">
      <form className="pair__card" ref={formRef} onSubmit={submit} noValidate>
        <img src="/logo.svg" alt="" />
        <h1>{t('pair.title')}</h1>
        {revoked && <Banner tone="warning">{t('pair.revoked')}</Banner>}
        <ol className="pair__steps">
          <li>{t('pair.step1')}</li>
          <li>{t('pair.step2')}</li>
        </ol>
        <FormBanner message={formMessage} />
        <Field name="code" label={t('pair.code')} error={errorFor('code')}>
          <input
            className="input pair__code"
            inputMode="numeric"
            maxLength={6}
            autoComplete="one-time-code"
            autoFocus
            value={code}
            onChange={(e) => setCode(e.target.value)}
          />
        </Field>
        <button type="submit" className="btn btn--primary btn--big" disabled={busy || code.trim().length < 6}>
          {busy ? t('common.saving') : t('pair.submit')}
        </button>
        <p className="muted">{t('pair.moved')}</p>
      </form>
    </div>
  );
}
