import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { createOnlineFlag } from '../api/stores';
import { createLane } from './lane';

// A request the test answers when it chooses.
function request(log: string[], name: string) {
  let answer!: (v: string) => void;
  const answered = new Promise<string>((r) => (answer = r));
  return {
    send: () => {
      log.push(`sent ${name}`);
      return answered;
    },
    answer: () => answer(name),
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
});
