// @vitest-environment jsdom
import { describe, expect, it, beforeEach } from 'vitest';
import { act, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ApiError } from '../api/client';
import { useOverrideGuard } from './OverrideGuard';
import { Field, useFieldErrors } from './form';
import { flush, setValue } from '../testing/dom';


let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  document.body.innerHTML = '';
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

describe('OverrideGuard dialog', () => {
  it('asks for the PIN, shows a wrong PIN under the field, resends with "pin" and hands back the result', async () => {
    const sent: (string | undefined)[] = [];
    const results: unknown[] = [];
    function Screen() {
      const { guard, dialog } = useOverrideGuard();
      return (
        <>
          <button
            id="go"
            onClick={async () => {
              const r = await guard(async (pin) => {
                sent.push(pin);
                if (pin === undefined) throw new ApiError(403, 'override_required', 'الخصم أكبر من المسموح ليك.');
                if (pin !== '2468') throw new ApiError(422, 'validation', 'الرقم السري غلط.', [{ field: 'pin', message: 'الرقم السري غلط.' }]);
                return { ok: pin };
              });
              results.push(r);
            }}
          />
          {dialog}
        </>
      );
    }
    await act(async () => root.render(<Screen />));
    await act(async () => document.getElementById('go')!.click());
    await flush();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain('موافقة صاحب المحل');
    expect(dialog.textContent).toContain('الخصم أكبر من المسموح ليك.');
    const pin = dialog.querySelector<HTMLInputElement>('input[name="pin"]')!;
    expect(document.activeElement).toBe(pin);
    const approve = Array.from(dialog.querySelectorAll('button')).find((b) => b.textContent === 'وافق')!;
    expect(approve.disabled).toBe(true);

    await act(async () => setValue(pin, '1111'));
    await act(async () => approve.click());
    await flush();
    expect(document.querySelector('.field__error')?.textContent).toBe('الرقم السري غلط.');
    expect(pin.value).toBe('');
    expect(pin.getAttribute('aria-invalid')).toBe('true');

    await act(async () => setValue(pin, '2468'));
    await act(async () => approve.click());
    await flush();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(sent).toEqual([undefined, '1111', '2468']);
    expect(results).toEqual([{ ok: '2468' }]);
  });

  it('Escape abandons: the caller gets nothing', async () => {
    const results: unknown[] = [];
    function Screen() {
      const { guard, dialog } = useOverrideGuard();
      return (
        <>
          <button
            id="go"
            onClick={async () => {
              results.push(
                await guard(async () => {
                  throw new ApiError(403, 'override_required', 'محتاج موافقة.');
                }),
              );
            }}
          />
          {dialog}
        </>
      );
    }
    await act(async () => root.render(<Screen />));
    await act(async () => document.getElementById('go')!.click());
    await flush();
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await flush();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(results).toEqual([undefined]);
  });
});

describe('fields and field errors', () => {
  it('binds label, error and focus to the first invalid input', async () => {
    function Form({ error }: { error: unknown }) {
      const ref = useRef<HTMLFormElement>(null);
      const { errorFor, formMessage } = useFieldErrors(error, ref);
      const [a, setA] = useState('');
      return (
        <form ref={ref}>
          <p id="banner">{formMessage}</p>
          <Field name="name" label="الاسم" hint="اسم العميل" error={errorFor('name')}>
            <input value={a} onChange={(e) => setA(e.target.value)} />
          </Field>
          <Field name="lines.0.qty" label="الكمية" error={errorFor('lines.0.qty')}>
            <input />
          </Field>
        </form>
      );
    }
    await act(async () => root.render(<Form error={null} />));
    const name = document.getElementById('f-name') as HTMLInputElement;
    expect(name.getAttribute('aria-describedby')).toBe('f-name-hint');
    const err = new ApiError(422, 'validation', 'الكمية لازم تكون رقم صحيح.', [{ field: 'lines.0.qty', message: 'الكمية لازم تكون رقم صحيح.' }]);
    await act(async () => root.render(<Form error={err} />));
    const qty = document.getElementById('f-lines-0-qty')!;
    expect(qty.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById('f-lines-0-qty-error')?.textContent).toBe('الكمية لازم تكون رقم صحيح.');
    expect(document.activeElement).toBe(qty);
    expect(document.getElementById('banner')!.textContent).toBe('');
    expect(document.querySelector('label[for="f-lines-0-qty"]')?.textContent).toBe('الكمية');
  });
});
