// Choosing who works now and signing in: the owner with the password, a
// cashier with the PIN (with an on-screen pad on touch devices).
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useApi } from '../api/context';
import { isApiError } from '../api/client';
import { t } from '../i18n';
import { formatDateTime, pinText } from '../ui/format';
import { fieldErrorView } from '../ui/fieldErrors';
import { Field } from '../ui/form';
import { Banner, FormBanner, Num } from '../ui/page';
import { Icon } from '../ui/icons';
import { SignInFrame } from './Frame';
import { signIn, takeSignOutNotice } from './session';
import { initial, preselectedUser, roleWord, type AuthState, type AuthUser } from './types';

function isTouch(): boolean {
  return document.documentElement.dataset.density === 'touch' || (typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches);
}

function UserButton({ user, onPick }: { user: AuthUser; onPick: () => void }) {
  const role = roleWord(user.role);
  return (
    <button type="button" role="radio" aria-checked={false} className="signin__user" disabled={!user.can_sign_in} onClick={onPick}>
      <span className="signin__avatar">{initial(user.name)}</span>
      <span className="signin__user-text">
        <strong>{user.name}</strong>
        {role !== user.name.trim() && <span className="signin__user-note">{role}</span>}
        {!user.can_sign_in && <span className="signin__user-note">{t('signin.noPin')}</span>}
        {user.locked_until && <span className="signin__user-note text-danger">{t('signin.lockedUntil', { time: formatDateTime(user.locked_until) })}</span>}
      </span>
    </button>
  );
}

export function SignInScreen({ state, onReset }: { state: AuthState; onReset: () => void }) {
  const [notice] = useState(takeSignOutNotice);
  const [selected, setSelected] = useState<AuthUser | null>(() => preselectedUser(state));
  const many = state.users.length >= 2;

  return (
    <SignInFrame shopName={state.shop_name} shopLogo={state.shop_logo}>
      {notice?.automatic && <Banner tone="warning" icon="lock">{t('signin.autoLocked')}</Banner>}
      {notice?.held !== null && notice?.held !== undefined && (
        <Banner tone="warning">{t('signin.held', { number: String(notice.held) })}</Banner>
      )}
      {selected ? (
        <SecretStep
          key={selected.id}
          user={selected}
          mainDevice={state.main_device}
          onBack={many ? () => setSelected(null) : undefined}
          onReset={onReset}
        />
      ) : (
        <div className="signin__step">
          <h1>{t('signin.who')}</h1>
          <p className="muted">{t('signin.tapName')}</p>
          <div className="signin__users" role="radiogroup" aria-label={t('signin.who')}>
            {state.users.map((u) => (
              <UserButton key={u.id} user={u} onPick={() => setSelected(u)} />
            ))}
          </div>
        </div>
      )}
    </SignInFrame>
  );
}

function SecretStep({
  user,
  mainDevice,
  onBack,
  onReset,
}: {
  user: AuthUser;
  mainDevice: boolean;
  onBack?: () => void;
  onReset: () => void;
}) {
  const api = useApi();
  const owner = user.role === 'owner';
  const [secret, setSecret] = useState('');
  const [reveal, setReveal] = useState(false);
  const [caps, setCaps] = useState(false);
  const [pad, setPad] = useState(() => !owner && isTouch());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    inputRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!onBack) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onBack();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onBack]);

  const ownField = owner ? 'password' : 'pin';
  const view = fieldErrorView(error);
  const fieldError = view.errorFor(ownField) ?? view.errorFor('secret');
  const bannerMessage = !error ? '' : fieldError ? view.formMessage : isApiError(error) || error instanceof Error ? (error as Error).message : '';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || secret === '') return;
    setBusy(true);
    setError(null);
    try {
      const r = await api.post<{ token: string }>('/api/auth/sign-in', { user_id: user.id, secret });
      signIn(r.token);
    } catch (err) {
      setError(err);
      setSecret('');
      setBusy(false);
      inputRef.current?.focus();
    }
  };

  const press = (key: string) => {
    if (key === 'clear') setSecret('');
    else if (key === 'back') setSecret((s) => s.slice(0, -1));
    else setSecret((s) => (s.length < 8 ? s + key : s));
  };

  const role = roleWord(user.role);
  return (
    <form className="signin__step" onSubmit={submit} noValidate>
      <div className="signin__selected">
        <span className="signin__avatar signin__avatar--big">{initial(user.name)}</span>
        <div className="grow">
          <strong>{user.name}</strong>
          {role !== user.name.trim() && <div className="muted">{role}</div>}
        </div>
        {onBack && (
          <button type="button" className="btn btn--ghost btn--small" onClick={onBack}>
            {t('signin.notYou')}
          </button>
        )}
      </div>
      {user.locked_until && <Banner tone="danger" icon="lock">{t('signin.lockedUntil', { time: formatDateTime(user.locked_until) })}</Banner>}
      <FormBanner message={bannerMessage} />
      {owner ? (
        <Field name="password" label={t('signin.password')} error={fieldError}>
          <PasswordInput
            inputRef={inputRef}
            value={secret}
            reveal={reveal}
            onReveal={() => setReveal((r) => !r)}
            onChange={setSecret}
            onCaps={setCaps}
            autoComplete="current-password"
          />
        </Field>
      ) : (
        <Field name="pin" label={t('signin.pin')} error={fieldError}>
          <input
            ref={inputRef}
            className="input pin-input"
            type="password"
            inputMode="numeric"
            autoComplete="off"
            value={secret}
            onChange={(e) => setSecret(pinText(e.target.value))}
          />
        </Field>
      )}
      {owner && caps && <p className="signin__caps" role="status">{t('signin.caps')}</p>}
      {!owner && (
        <>
          <button
            type="button"
            className="link-button"
            onClick={() => {
              setPad((p) => !p);
              inputRef.current?.focus();
            }}
          >
            {pad ? t('signin.hidePad') : t('signin.showPad')}
          </button>
          {pad && <PinPad onKey={press} />}
        </>
      )}
      <button type="submit" className="btn btn--primary btn--big" disabled={busy || secret === ''}>
        {busy ? t('common.loading') : t('signin.submit')}
      </button>
      {owner && mainDevice && (
        <button type="button" className="link-button" onClick={onReset}>
          {t('signin.forgot')}
        </button>
      )}
    </form>
  );
}

export function PasswordInput({
  inputRef,
  value,
  reveal,
  onReveal,
  onChange,
  onCaps,
  autoComplete,
  ...rest
}: {
  inputRef?: React.Ref<HTMLInputElement>;
  value: string;
  reveal: boolean;
  onReveal: () => void;
  onChange: (v: string) => void;
  onCaps?: (on: boolean) => void;
  autoComplete: string;
  id?: string;
  name?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string;
}) {
  return (
    <div className="signin__pin">
      <input
        {...rest}
        ref={inputRef}
        className="input"
        type={reveal ? 'text' : 'password'}
        autoComplete={autoComplete}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyUp={(e) => onCaps?.(e.getModifierState('CapsLock'))}
      />
      <button
        type="button"
        className="signin__reveal"
        role="switch"
        aria-checked={reveal}
        aria-label={reveal ? t('signin.hidePassword') : t('signin.showPassword')}
        title={reveal ? t('signin.hidePassword') : t('signin.showPassword')}
        onClick={onReveal}
      >
        <Icon name={reveal ? 'eyeOff' : 'eye'} />
      </button>
    </div>
  );
}

export function PinPad({ onKey }: { onKey: (key: string) => void }) {
  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'clear', '0', 'back'];
  return (
    <div className="pinpad">
      {keys.map((k) => (
        <button
          key={k}
          type="button"
          className={`pinpad__key${k === 'clear' ? ' pinpad__key--small' : ''}`}
          aria-label={k === 'back' ? t('signin.padBackspace') : undefined}
          title={k === 'back' ? t('signin.padBackspace') : undefined}
          onClick={() => onKey(k)}
        >
          {k === 'clear' ? t('signin.padClear') : k === 'back' ? <Icon name="backspace" /> : <Num>{k}</Num>}
        </button>
      ))}
    </div>
  );
}
