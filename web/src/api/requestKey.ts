// One request key for the life of a money form: a retried or repeated send
// of the same form is answered once by the server.
import { useState } from 'react';
import { newIdempotencyKey } from './client';

export function useRequestKey(): string {
  const [key] = useState(() => newIdempotencyKey());
  return key;
}

// The same for a form that starts afresh after each success (receive, adjust):
// renew() begins the next form's life with a new key.
export function useFormKey(): { key: string; renew: () => void } {
  const [key, setKey] = useState(() => newIdempotencyKey());
  return { key, renew: () => setKey(newIdempotencyKey()) };
}
