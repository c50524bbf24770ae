// The owner-approval loop behind OverrideGuard, free of React so its rules can
// be tested: run without a PIN; on "override_required" ask for the owner's
// PIN and run again with it until it succeeds or the user gives up.
import { isApiError } from '../api/client';

export interface OverrideState {
  open: boolean;
  reason: string;
  error: string;
  busy: boolean;
}

export const closedOverride: OverrideState = { open: false, reason: '', error: '', busy: false };

export class OverrideFlow<T> {
  private state: OverrideState = closedOverride;
  private settle: ((value: T | undefined) => void) | null = null;
  private readonly action: (pin?: string) => Promise<T>;
  private readonly onChange: (s: OverrideState) => void;

  constructor(action: (pin?: string) => Promise<T>, onChange: (s: OverrideState) => void) {
    this.action = action;
    this.onChange = onChange;
  }

  private set(next: OverrideState): void {
    this.state = next;
    this.onChange(next);
  }

  get current(): OverrideState {
    return this.state;
  }

  // Resolves with the action's result, or undefined when the user gave up.
  // Any error other than "override_required" on the first run is the caller's.
  async start(): Promise<T | undefined> {
    try {
      return await this.action();
    } catch (e) {
      if (!isApiError(e) || e.code !== 'override_required') throw e;
      this.set({ open: true, reason: e.message, error: '', busy: false });
      return new Promise<T | undefined>((resolve) => {
        this.settle = resolve;
      });
    }
  }

  async submit(pin: string): Promise<boolean> {
    if (!this.state.open || this.state.busy || pin === '') return false;
    this.set({ ...this.state, busy: true, error: '' });
    try {
      const result = await this.action(pin);
      this.set(closedOverride);
      this.finish(result);
      return true;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      this.set({ ...this.state, busy: false, error: message });
      return false;
    }
  }

  cancel(): void {
    if (!this.state.open) return;
    this.set(closedOverride);
    this.finish(undefined);
  }

  private finish(value: T | undefined): void {
    const s = this.settle;
    this.settle = null;
    s?.(value);
  }
}
