import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createOnlineFlag } from '../api/stores';
import { GIVE_UP_MS, createLane } from './lane';

// A request the test answers when it chooses.
function request(log: string[], name: string) {
  let answer!: (v: string) => void;
  const answered = new Promise<string>((r) => (answer = r));
  const seen: { signal: AbortSignal | null } = { signal: null };
  return {
    send: (signal: AbortSignal) => {
      seen.signal = signal;
      log.push(`sent ${name}`);
      return answered;
    },
    answer: () => answer(name),
    seen,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// A full collection on demand, to see what the lane still holds.
setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc') as () => void;

describe('the open invoice\'s lane', () => {
  it('sends a request once the one before it has answered and its answer was taken', async () => {
    const log: string[] = [];
    const lane = createLane(createOnlineFlag());
    const a = request(log, 'a');
    const b = request(log, 'b');
    const done = [lane(a.send, (v) => log.push(`took ${v}`)), lane(b.send, (v) => log.push(`took ${v}`))];
    await settle();
    expect(log).toEqual(['sent a']);
    a.answer();
    await settle();
    expect(log).toEqual(['sent a', 'took a', 'sent b']);
    b.answer();
    expect(await Promise.all(done)).toEqual(['a', 'b']);
    expect(log).toEqual(['sent a', 'took a', 'sent b', 'took b']);
  });

  // Sent in the caller's own task, ahead of any render its state changes
  // queued; behind another request, once that one's answer was taken.
  it('sends at once when nothing is out, and the next only after the lane is free again', async () => {
    const log: string[] = [];
    const lane = createLane(createOnlineFlag());
    const a = request(log, 'a');
    void lane(a.send);
    expect(log).toEqual(['sent a']);
    const b = request(log, 'b');
    void lane(b.send);
    expect(log).toEqual(['sent a']);
    a.answer();
    b.answer();
    await settle();
    expect(log).toEqual(['sent a', 'sent b']);
    void lane(request(log, 'c').send);
    expect(log).toEqual(['sent a', 'sent b', 'sent c']);
  });

  it('goes on after a failed request', async () => {
    const lane = createLane(createOnlineFlag());
    const failed = lane(() => Promise.reject(new Error('مفيش اتصال')));
    await expect(failed).rejects.toThrow('مفيش اتصال');
    expect(await lane(() => Promise.resolve('b'))).toBe('b');
  });

  // A request out when the main device went away may be answered minutes
  // later, or never: the till does not wait for it once it is back.
  it('is cut when the page goes offline: what waited goes, and a late older answer is not taken', async () => {
    const log: string[] = [];
    const flag = createOnlineFlag();
    const lane = createLane(flag);
    const lost = request(log, 'lost');
    const queued = request(log, 'queued');
    void lane(lost.send, (v) => log.push(`took ${v}`));
    void lane(queued.send, (v) => log.push(`took ${v}`));
    await settle();
    expect(log).toEqual(['sent lost']);
    flag.set(false);
    await settle();
    expect(log).toEqual(['sent lost', 'sent queued']);
    flag.set(true);
    const after = request(log, 'after');
    void lane(after.send, (v) => log.push(`took ${v}`));
    await settle();
    expect(log).toEqual(['sent lost', 'sent queued', 'sent after']);
    after.answer();
    await settle();
    lost.answer();
    queued.answer();
    await settle();
    expect(log).toEqual(['sent lost', 'sent queued', 'sent after', 'took after']);
  });

  // A till takes thousands of answers a day, each a whole invoice: the lane
  // holds none of them once it has moved past it.
  it('holds no answer once the next requests have gone', async () => {
    const lane = createLane(createOnlineFlag());
    let first!: WeakRef<object>;
    await (async () => {
      const invoice = { lines: Array.from({ length: 60 }, (_, i) => ({ id: i })) };
      first = new WeakRef(invoice);
      await lane(() => Promise.resolve(invoice));
    })();
    await lane(() => Promise.resolve({}));
    await lane(() => Promise.resolve({}));
    await settle();
    collect();
    expect(first.deref()).toBeUndefined();
  });

  // An answer that never comes (a connection lost in a handover, a handler
  // that never returns) with the page online all along.
  describe('a request with no answer', () => {
    afterEach(() => vi.useRealTimers());
    const answered = (name: string) => (signal: AbortSignal) => {
      void signal;
      return Promise.resolve(name);
    };

    it.each([
      ['a change', false, false, ['sent lost', 'read again', 'took again', 'sent next', 'took next']],
      ['a pay, read back first', true, false, ['sent lost', 'read back', 'read again', 'took again', 'sent next', 'took next']],
      ['a pay whose read-back never comes either', true, true, ['sent lost', 'read back', 'read again', 'took again', 'sent next', 'took next']],
    ])('%s: given up in its time, the invoice read again, then the next goes; the late answer is not taken', async (_what, pay, readBackLost, want) => {
      vi.useFakeTimers();
      const log: string[] = [];
      const lane = createLane(createOnlineFlag());
      lane.readAgain((signal) => (log.push('read again'), answered('again')(signal)), (v) => log.push(`took ${v}`));
      const lost = request(log, 'lost');
      const next = request(log, 'next');
      const readBack = (signal: AbortSignal) => {
        log.push('read back');
        return readBackLost ? new Promise(() => undefined) : answered('back')(signal);
      };
      const first = lane(lost.send, (v) => log.push(`took ${v}`), pay ? readBack : undefined);
      const failed = expect(first).rejects.toMatchObject({ code: 'timeout', message: 'مش قادرين نوصل للبرنامج. اتأكد إنه شغال وجرّب تاني.' });
      void lane(next.send, (v) => log.push(`took ${v}`));
      await vi.advanceTimersByTimeAsync(GIVE_UP_MS - 1);
      expect(log).toEqual(['sent lost']);
      expect(lost.seen.signal!.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await failed;
      expect(lost.seen.signal!.aborted).toBe(true);
      if (readBackLost) {
        await vi.advanceTimersByTimeAsync(GIVE_UP_MS - 1);
        expect(log).toEqual(['sent lost', 'read back']);
        await vi.advanceTimersByTimeAsync(1);
      }
      next.answer();
      await vi.waitFor(() => expect(log).toContain('took next'));
      lost.answer();
      await vi.advanceTimersByTimeAsync(0);
      expect(log).toEqual(want);
    });
  });
});
