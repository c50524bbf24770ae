// The requests that read or change the device's open invoice go out one at a
// time, each once the one before it has answered, and what an answer brings
// is taken (`take`) before the next goes. The server answers them in the
// order sent, so the page never takes an invoice older than one it holds,
// whichever connection answers first; and a change worked out from the
// page's copy when it goes (one more of a line) is worked out from the
// answer before it. Only the network waits in the lane: a request refused
// for the owner's PIN leaves it, and its repeat with the PIN queues again.
import { ApiError, networkMessage, type ApiClient } from '../api/client';
import { online, type OnlineFlag } from '../api/stores';

// A request with no answer after this long is given up, as a lost
// connection is: a tablet's connection dropped in a Wi-Fi handover, or a
// handler that never returns, would otherwise hold every later one.
export const GIVE_UP_MS = 10_000;

export type Send<T> = (signal: AbortSignal) => Promise<T>;

export interface Lane {
  // `readBack`, for a write that may stand though given up (the pay): what
  // is read back in the lane, before anything else is sent.
  <T>(send: Send<T>, take?: (answer: T) => void, readBack?: Send<unknown>): Promise<T>;
  // What reads the invoice again after a request given up, before the next
  // change is worked out.
  readAgain<T>(send: Send<T>, take: (answer: T) => void): void;
}

const lanes = new WeakMap<ApiClient, Lane>();
const nothing = () => undefined;

export function createLane(flag: OnlineFlag, limit = GIVE_UP_MS): Lane {
  let tail: Promise<unknown> = Promise.resolve();
  let sent = 0;
  let taken = 0;
  let again: { send: Send<unknown>; take: (answer: unknown) => void } | null = null;
  // A request out when the main device was lost may stay unanswered for
  // minutes: the lane is cut then, so nothing waits for it, and its answer,
  // should it come after a later one, is not taken. The requests waiting
  // their turn are kept here only until it comes, and the tail carries no
  // answer: the lane holds nothing of an invoice it has moved past.
  const waiting = new Set<() => void>();
  // Nothing out nor waiting: a request then goes in the caller's own task,
  // ahead of the render its caller's state changes queue (a pay sent behind
  // its dialog's render of "busy" went a render later).
  let idle = true;
  flag.subscribe(() => {
    if (flag.get()) return;
    for (const go of [...waiting]) go();
    tail = Promise.resolve();
    idle = true;
  });

  // One request in its turn: its answer taken unless a later one was, or
  // given up after `limit` (aborted, its late answer never taken).
  const attempt = <T>(n: number, send: Send<T>, take?: (answer: T) => void) =>
    new Promise<T>((resolve, reject) => {
      const abort = new AbortController();
      let open = true;
      const timer = setTimeout(() => {
        open = false;
        abort.abort();
        reject(new ApiError(0, 'timeout', networkMessage()));
      }, limit);
      send(abort.signal).then(
        (answer) => {
          if (!open) return;
          open = false;
          clearTimeout(timer);
          if (n > taken) {
            taken = n;
            take?.(answer);
          }
          resolve(answer);
        },
        (e: unknown) => {
          if (!open) return;
          open = false;
          clearTimeout(timer);
          reject(e);
        },
      );
    });

  // After request n is given up: its read-back, then the invoice read
  // again in its place (taken as its answer would have been), each in the
  // lane's turn and bounded as any request.
  const recover = async (n: number, readBack?: Send<unknown>) => {
    if (readBack) await attempt(0, readBack).catch(nothing);
    if (again) await attempt(n, again.send, again.take).catch(nothing);
  };

  const lane = (<T>(send: Send<T>, take?: (answer: T) => void, readBack?: Send<unknown>) => {
    const n = ++sent;
    let recovering: Promise<void> | undefined;
    const go = () =>
      attempt(n, send, take).catch((e: unknown) => {
        if (e instanceof ApiError && e.code === 'timeout') recovering = recover(n, readBack);
        throw e;
      });
    let run: Promise<T>;
    if (idle) {
      run = go();
    } else {
      const before = tail;
      const turn = new Promise<void>((resolve) => {
        const mine = () => {
          waiting.delete(mine);
          resolve();
        };
        waiting.add(mine);
        void before.then(mine);
      });
      run = turn.then(go);
    }
    idle = false;
    const done = run.then(nothing, () => recovering);
    tail = done;
    void done.then(() => {
      if (tail === done) idle = true;
    });
    return run;
  }) as Lane;
  lane.readAgain = (send, take) => {
    again = { send, take } as typeof again;
  };
  return lane;
}

// One lane per client, the page's one connection to its server.
export function invoiceLane(api: ApiClient): Lane {
  let lane = lanes.get(api);
  if (!lane) {
    lane = createLane(online);
    lanes.set(api, lane);
  }
  return lane;
}
