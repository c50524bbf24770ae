// Work a dialog or panel need not do before it is first on screen (a read
// whose answer shows later) starts in the task after that frame: starting a
// request costs a slow tablet a few milliseconds each, which would hold the
// frame back.
import { useEffect, useState } from 'react';

export function afterPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A hidden page gets no frames: there the work waits for nothing.
  if (document.visibilityState === 'hidden') {
    timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  }
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

// False until the task after the component's first frame, then true; for a
// part kept on the page while hidden, counted from each time it is shown.
export function usePainted(shown = true): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    if (!shown) {
      setPainted(false);
      return;
    }
    return afterPaint(() => setPainted(true));
  }, [shown]);
  return painted && shown;
}
