// The set-up wizard's order of steps, where it opens and where it goes next.
export const STEPS = ['shop', 'capital', 'backup', 'cloud', 'openings', 'products', 'test_sale'] as const;
export type StepId = (typeof STEPS)[number];
export type StepState = 'done' | 'skipped' | 'todo';

export interface WizardState {
  // The steps this program offers: without an online backup client the
  // server leaves the cloud step out.
  steps: { id: StepId; state: StepState }[];
  next: StepId | null;
  show_wizard: boolean;
  show_card: boolean;
  cloud_enabled: boolean;
  cloud_available?: boolean;
}

export function isStep(v: string | null): v is StepId {
  return v !== null && (STEPS as readonly string[]).includes(v);
}

// The offered steps in the wizard's order.
export function offeredSteps(w: WizardState): StepId[] {
  return STEPS.filter((s) => w.steps.some((x) => x.id === s));
}

export function stateOf(w: WizardState, id: StepId): StepState {
  return w.steps.find((s) => s.id === id)?.state ?? 'todo';
}

// The page shows the "step" parameter when it names an offered step or
// "ready", else the server's next step (or "ready" when none is left).
export function currentStep(param: string | null, w: WizardState): StepId | 'ready' {
  if (param === 'ready') return 'ready';
  if (isStep(param) && offeredSteps(w).includes(param)) return param;
  return w.next ?? 'ready';
}

// After a step: the next one in order that is not done, else "ready". done
// overrides the server for steps that count as done by what exists.
export function stepAfter(id: StepId, w: WizardState, done: (s: StepId) => boolean = (s) => stateOf(w, s) === 'done'): StepId | 'ready' {
  const from = STEPS.indexOf(id);
  for (const s of offeredSteps(w)) if (STEPS.indexOf(s) > from && !done(s)) return s;
  return 'ready';
}

export function firstNotDone(w: WizardState): StepId | 'ready' {
  return offeredSteps(w).find((s) => stateOf(w, s) !== 'done') ?? 'ready';
}
