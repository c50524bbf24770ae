// Helpers of the jsdom tests: React's act() environment, letting queued
// work settle, and typing into fields the way React notices it.
import { act } from 'react';
import { vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The event loop's own timer, for the turns a test that fakes the clock
// still needs.
const realTimeout = globalThis.setTimeout;

// Lets `rounds` turns of timers and promises run inside act(). With the
// timeouts faked each turn is a millisecond: a timer of no delay set while
// the faked clock ticks is due a millisecond later.
export const flush = (rounds = 1) =>
  act(async () => {
    for (let i = 0; i < rounds; i++) {
      if (vi.isFakeTimers() && globalThis.setTimeout !== realTimeout) await vi.advanceTimersByTimeAsync(1);
      await new Promise((r) => realTimeout(r, 0));
    }
  });

// Sets the value through the element's own setter, then sends the event
// React listens for.
export function setValue(el: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}

// Animation frames run only when the test calls the function this returns:
// jsdom's come on a clock, and a slow run would see one too early. The
// caller unstubs the globals after the test.
export function manualFrames(): () => Promise<void> {
  const frames = new Map<number, FrameRequestCallback>();
  let last = 0;
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => (frames.set(++last, run), last));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => void frames.delete(id));
  return async () => {
    await act(async () => {
      const due = [...frames.values()];
      frames.clear();
      for (const run of due) run(performance.now());
    });
    await flush(2);
  };
}
