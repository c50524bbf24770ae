// The requests that read or change the device's open invoice go out one at a
// time, each once the one before it has answered, and what an answer brings
// is taken (`take`) before the next goes. The server answers them in the
// order sent, so the page never takes an invoice older than one it holds,
// whichever connection answers first; and a change worked out from the
// page's copy when it goes (one more of a line) is worked out from the
// answer before it. Only the network waits in the lane: a request refused
// for the owner's PIN leaves it, and its repeat with the PIN queues again.
import type { ApiClient } from '../api/client';

export type Lane = <T>(send: () => Promise<T>, take?: (answer: T) => void) => Promise<T>;

const lanes = new WeakMap<ApiClient, Lane>();

function createLane(): Lane {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(send: () => Promise<T>, take?: (answer: T) => void) => {
    const run = tail.then(async () => {
      const answer = await send();
      take?.(answer);
      return answer;
    });
    tail = run.catch(() => undefined);
    return run;
  };
}

// One lane per client, the page's one connection to its server.
export function invoiceLane(api: ApiClient): Lane {
  let lane = lanes.get(api);
  if (!lane) {
    lane = createLane();
    lanes.set(api, lane);
  }
  return lane;
}
