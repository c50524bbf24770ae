import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import { OverrideFlow, type OverrideState } from './overrideFlow';
import { fieldErrorView, fieldId } from './fieldErrors';

const needOwner = () => new ApiError(403, 'override_required', 'الخصم أكبر من المسموح للكاشير.');
const wrongPin = () => new ApiError(422, 'validation', 'الرقم السري غلط.', [{ field: 'pin', message: 'الرقم السري غلط.' }]);

function flow(script: ((pin?: string) => unknown)[]) {
  const pins: (string | undefined)[] = [];
  const states: OverrideState[] = [];
  const f = new OverrideFlow(async (pin?: string) => {
    pins.push(pin);
    const step = script.shift()!;
    return step(pin);
  }, (s) => states.push(s));
  return { f, pins, states };
}

const fail = (make: () => Error) => () => {
  throw make();
};

describe('owner approval flow', () => {
  it('succeeds at once without asking', async () => {
    const { f, pins, states } = flow([() => 'done']);
    expect(await f.start()).toBe('done');
    expect(pins).toEqual([undefined]);
    expect(states).toEqual([]);
  });

  it('asks on override_required, keeps the dialog open on a wrong PIN, then resends with the PIN', async () => {
    const { f, pins } = flow([fail(needOwner), fail(wrongPin), () => ({ id: 7 })]);
    const result = f.start();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.current).toMatchObject({ open: true, reason: 'الخصم أكبر من المسموح للكاشير.', error: '' });
    expect(await f.submit('')).toBe(false);
    expect(await f.submit('1111')).toBe(false);
    expect(f.current).toMatchObject({ open: true, busy: false, error: 'الرقم السري غلط.' });
    expect(await f.submit('2468')).toBe(true);
    expect(f.current.open).toBe(false);
    await expect(result).resolves.toEqual({ id: 7 });
    expect(pins).toEqual([undefined, '1111', '2468']);
  });

  it('giving up resolves with nothing and is not a failure', async () => {
    const { f } = flow([fail(needOwner)]);
    const result = f.start();
    await new Promise((r) => setTimeout(r, 0));
    f.cancel();
    await expect(result).resolves.toBeUndefined();
  });

  it('passes any other first error to the caller', async () => {
    const { f, states } = flow([fail(() => new ApiError(409, 'conflict', 'x'))]);
    await expect(f.start()).rejects.toMatchObject({ code: 'conflict' });
    expect(states).toEqual([]);
  });
});

describe('field errors', () => {
  it('a single field error shows only under its field', () => {
    const v = fieldErrorView(new ApiError(422, 'validation', 'الكمية غلط', [{ field: 'lines.0.qty', message: 'الكمية غلط' }]));
    expect(v.errorFor('lines.0.qty')).toBe('الكمية غلط');
    expect(v.formMessage).toBe('');
    expect(v.count).toBe(1);
  });

  it('several field errors also give the form message; the first per field wins', () => {
    const v = fieldErrorView(
      new ApiError(422, 'validation', 'راجع البيانات', [
        { field: 'name', message: 'الاسم مطلوب' },
        { field: 'name', message: 'تاني' },
        { field: 'phone', message: 'رقم غلط' },
      ]),
    );
    expect(v.errorFor('name')).toBe('الاسم مطلوب');
    expect(v.errorFor('missing')).toBeUndefined();
    expect(v.formMessage).toBe('راجع البيانات');
  });

  it('an error without fields is the form message; no error is nothing', () => {
    expect(fieldErrorView(new ApiError(409, 'conflict', 'موجود')).formMessage).toBe('موجود');
    expect(fieldErrorView(null).formMessage).toBe('');
  });

  it('makes input ids from field names', () => {
    expect(fieldId('lines.0.qty')).toBe('f-lines-0-qty');
    expect(fieldId('pin_confirm')).toBe('f-pin_confirm');
    expect(fieldId('اسم المحل')).toBe('f-اسم-المحل');
  });
});
