// Small stores the client shares with the screens: the signed-in session
// (session storage, so a reload keeps it and closing the tab ends it), the
// paired device's token (local storage), the main device's token of a
// loopback tab (session storage) and the online flag. Storage that
// the browser refuses reads as empty; the session then lives in memory only.

type Listener = () => void;

function safeStorage(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function readStorage(kind: 'local' | 'session', key: string): string | null {
  try {
    return safeStorage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(kind: 'local' | 'session', key: string, value: string | null): void {
  try {
    const s = safeStorage(kind);
    if (!s) return;
    if (value === null || value === '') s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // refused storage: nothing to keep
  }
}

export interface SessionStore {
  get(): string | null;
  set(token: string | null): void;
  subscribe(fn: Listener): () => void;
}

export const SESSION_KEY = 'tarvo.session';
export const DEVICE_TOKEN_KEY = 'tarvo.deviceToken';

export function createSessionStore(): SessionStore {
  let token: string | null = readStorage('session', SESSION_KEY);
  const listeners = new Set<Listener>();
  return {
    get: () => token,
    set(next) {
      token = next === '' ? null : next;
      writeStorage('session', SESSION_KEY, token);
      listeners.forEach((l) => l());
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

// The main device's token a loopback tab took from its address; this tab's
// alone, never the stored device token.
export const MAIN_TOKEN_KEY = 'tarvo.mainDeviceTab';

export const mainToken = {
  get: (): string | null => readStorage('session', MAIN_TOKEN_KEY),
  set: (value: string | null): void => writeStorage('session', MAIN_TOKEN_KEY, value),
};

export const RECOVERY_TOKEN_KEY = 'tarvo.recoveryTab';

// Recovery mode's token, for this tab alone, as the main device's.
export const recoveryToken = {
  get: (): string | null => readStorage('session', RECOVERY_TOKEN_KEY),
  set: (value: string | null): void => writeStorage('session', RECOVERY_TOKEN_KEY, value),
};

export const deviceToken = {
  get: (): string | null => readStorage('local', DEVICE_TOKEN_KEY),
  set: (value: string | null): void => writeStorage('local', DEVICE_TOKEN_KEY, value),
};

// One value shared with the screens; subscribers are told only when it changes.
export interface ValueStore<T> {
  get(): T;
  set(value: T): void;
  subscribe(fn: Listener): () => void;
}

export function createValueStore<T>(initial: T): ValueStore<T> {
  let current = initial;
  const listeners = new Set<Listener>();
  return {
    get: () => current,
    set(value) {
      if (value === current) return;
      current = value;
      listeners.forEach((l) => l());
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

export type OnlineFlag = ValueStore<boolean>;

export function createOnlineFlag(): OnlineFlag {
  return createValueStore(true);
}

// The page's own instances.
export const session = createSessionStore();
export const online = createOnlineFlag();
