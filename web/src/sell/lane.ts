// The requests that read or change the device's open invoice go out one at a
// time, each once the one before it has answered, and what an answer brings
// is taken (`take`) before the next goes. The server answers them in the
// order sent, so the page never takes an invoice older than one it holds,
// whichever connection answers first; and a change worked out from the
// page's copy when it goes (one more of a line) is worked out from the
// answer before it. Only the network waits in the lane: a request refused
// for the owner's PIN leaves it, and its repeat with the PIN queues again.
import type { ApiClient } from '../api/client';
import { online, type OnlineFlag } from '../api/stores';

export type Lane = <T>(send: () => Promise<T>, take?: (answer: T) => void) => Promise<T>;

const lanes = new WeakMap<ApiClient, Lane>();

export function createLane(flag: OnlineFlag): Lane {
  let tail: Promise<unknown> = Promise.resolve();
  let sent = 0;
  let taken = 0;
  // A request out when the main device was lost may stay unanswered for
  // minutes: the lane is cut then, so nothing waits for it, and its answer,
  // should it come after a later one, is not taken. The requests waiting
  // their turn are kept here only until it comes, and the tail carries no
  // answer: the lane holds nothing of an invoice it has moved past.
  const waiting = new Set<() => void>();
  flag.subscribe(() => {
    if (flag.get()) return;
    for (const go of [...waiting]) go();
    tail = Promise.resolve();
  });
  return <T>(send: () => Promise<T>, take?: (answer: T) => void) => {
    const n = ++sent;
    const before = tail;
    const turn = new Promise<void>((resolve) => {
      const go = () => {
        waiting.delete(go);
        resolve();
      };
      waiting.add(go);
      void before.then(go);
    });
    const run = turn.then(async () => {
      const answer = await send();
      if (n > taken) {
        taken = n;
        take?.(answer);
      }
      return answer;
    });
    tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  };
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
