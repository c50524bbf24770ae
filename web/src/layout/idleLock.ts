// The idle lock: a timer of the user's minutes restarts on every pointer-down,
// key-down, wheel and touch-start; mouse movement alone keeps nothing alive.
import { useEffect, useRef } from 'react';

export const IDLE_EVENTS = ['pointerdown', 'keydown', 'wheel', 'touchstart'] as const;

export function useIdleLock(minutes: number | null | undefined, onIdle: () => void): void {
  const idle = useRef(onIdle);
  idle.current = onIdle;
  useEffect(() => {
    if (!minutes || minutes <= 0) return;
    const ms = minutes * 60_000;
    let timer = setTimeout(() => idle.current(), ms);
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(() => idle.current(), ms);
    };
    for (const e of IDLE_EVENTS) window.addEventListener(e, restart, { capture: true, passive: true });
    return () => {
      clearTimeout(timer);
      for (const e of IDLE_EVENTS) window.removeEventListener(e, restart, { capture: true });
    };
  }, [minutes]);
}
