// Placement and memory of the guided tour, apart from the DOM.
export const TOUR_KEY_PREFIX = 'tarvo.tour.';

// The card sits 12 px under its element, but never lower than the window
// height less 220 and never above 16; without a measured element, a third
// of the way down.
export function cardTop(rect: { bottom: number } | null, windowHeight: number): number {
  const wanted = rect ? rect.bottom + 12 : windowHeight / 3;
  return Math.max(16, Math.min(wanted, windowHeight - 220));
}

// Storage that cannot be read counts as a finished tour, so the offer never
// nags on a browser that cannot remember the answer.
export function tourDone(id: string, storage: Pick<Storage, 'getItem'> | null | undefined): boolean {
  try {
    if (!storage) return true;
    return storage.getItem(TOUR_KEY_PREFIX + id) === '1';
  } catch {
    return true;
  }
}

export function markTourDone(id: string, storage: Pick<Storage, 'setItem'> | null | undefined): void {
  try {
    storage?.setItem(TOUR_KEY_PREFIX + id, '1');
  } catch {
    // nothing to keep
  }
}
