// One request key for the life of a money form: a retried or repeated send
// of the same form is answered once by the server.
import { useState } from 'react';
import { newIdempotencyKey } from './client';

export function useRequestKey(): string {
  const [key] = useState(() => newIdempotencyKey());
  return key;
}
