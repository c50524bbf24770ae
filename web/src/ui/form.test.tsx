// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ApiError } from '../api/client';
import { Field, useAction, useRequestKey, useSubmit } from './form';
import { FormBanner } from './page';
import '../testing/dom';


let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

function Form({ send }: { send: () => Promise<void> }) {
  const { busy, formRef, errorFor, formMessage, onSubmit } = useSubmit();
  return (
    <form ref={formRef} onSubmit={onSubmit(send)} noValidate>
      <FormBanner message={formMessage} />
      <Field name="amount" label="المبلغ" error={errorFor('amount')}>
        <input />
      </Field>
      <button type="submit">{busy ? 'بيحفظ…' : 'احفظ'}</button>
    </form>
  );
}

async function mount(send: () => Promise<void>) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<Form send={send} />));
}
const form = () => document.querySelector('form')!;
const submitTwice = () =>
  act(async () => {
    form().requestSubmit();
    form().requestSubmit();
  });

describe('useSubmit', () => {
  it('drops a second submit while the first runs, shows busy, and clears it when done', async () => {
    let calls = 0;
    let finish = () => undefined as void;
    await mount(() => {
      calls++;
      return new Promise<void>((r) => (finish = r));
    });
    await submitTwice();
    expect(calls).toBe(1);
    expect(document.querySelector('button')!.textContent).toBe('بيحفظ…');
    await act(async () => finish());
    expect(document.querySelector('button')!.textContent).toBe('احفظ');
    await act(async () => form().requestSubmit());
    expect(calls).toBe(2);
  });

  it('puts one field error under its field with the focus, several as the form message too, and clears them on the next try', async () => {
    const answers = [
      new ApiError(422, 'validation', 'اكتب مبلغ.', [{ field: 'amount', message: 'اكتب مبلغ.' }]),
      new ApiError(409, 'conflict', 'اليوم مقفول.', []),
    ];
    let next = 0;
    await mount(async () => {
      const a = answers[next++];
      if (a) throw a;
    });
    await act(async () => form().requestSubmit());
    expect(document.getElementById('f-amount-error')?.textContent).toBe('اكتب مبلغ.');
    expect(document.querySelector('[role=alert]')).toBeNull();
    expect(document.activeElement).toBe(document.getElementById('f-amount'));
    await act(async () => form().requestSubmit());
    expect(document.getElementById('f-amount-error')).toBeNull();
    expect(document.querySelector('[role=alert]')?.textContent).toBe('اليوم مقفول.');
    await act(async () => form().requestSubmit());
    expect(document.querySelector('[role=alert]')).toBeNull();
  });
});

describe('useRequestKey', () => {
  it('keeps one key across renders and retries; renew starts a fresh one', async () => {
    const seen: string[] = [];
    let renew = () => {};
    let tick = (_: number) => {};
    function Keyed() {
      const k = useRequestKey();
      const [, setN] = useState(0);
      renew = k.renew;
      tick = setN;
      seen.push(k.key);
      return null;
    }
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<Keyed />));
    await act(async () => tick(1));
    expect(seen.length).toBe(2);
    expect(seen[1]).toBe(seen[0]);
    expect(seen[0]).toMatch(/^[0-9a-f]{32}$/);
    await act(async () => renew());
    expect(seen[seen.length - 1]).not.toBe(seen[0]);
  });
});

describe('useAction', () => {
  it('is busy while the work runs, keeps its failure as text, and clears it on the next try', async () => {
    let frame = { busy: false, error: '', act: async (_: () => Promise<void>) => {} };
    function Acting() {
      frame = useAction();
      return null;
    }
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<Acting />));
    let finish = () => undefined as void;
    let running: Promise<void> = Promise.resolve();
    await act(async () => {
      running = frame.act(() => new Promise<void>((r) => (finish = r)));
    });
    expect(frame.busy).toBe(true);
    await act(async () => {
      finish();
      await running;
    });
    expect(frame.busy).toBe(false);
    expect(frame.error).toBe('');
    await act(() => frame.act(async () => Promise.reject(new ApiError(409, 'conflict', 'الأمر اتلغى خلاص.', []))));
    expect(frame.error).toBe('الأمر اتلغى خلاص.');
    expect(frame.busy).toBe(false);
    await act(() => frame.act(async () => undefined));
    expect(frame.error).toBe('');
  });
});
