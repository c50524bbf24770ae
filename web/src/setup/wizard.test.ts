import { describe, expect, it } from 'vitest';
import { STEPS, currentStep, firstNotDone, stepAfter, type StepState, type WizardState } from './wizardLogic';

function wizard(states: Partial<Record<(typeof STEPS)[number], StepState>>, next: WizardState['next'] = null): WizardState {
  return { steps: STEPS.map((id) => ({ id, state: states[id] ?? 'todo' })), next, show_wizard: true, show_card: true, cloud_enabled: false };
}

describe('wizard steps', () => {
  it.each([
    ['the parameter names a step', 'backup', wizard({}, 'shop'), 'backup'],
    ['ready asked for', 'ready', wizard({}, 'shop'), 'ready'],
    ['no parameter opens next', null, wizard({ shop: 'done' }, 'capital'), 'capital'],
    ['nonsense opens next', 'kitchen', wizard({}, 'shop'), 'shop'],
    ['every step done lands on ready', null, wizard(Object.fromEntries(STEPS.map((s) => [s, 'done'])), null), 'ready'],
  ])('%s', (_, param, w, step) => {
    expect(currentStep(param, w)).toBe(step);
  });

  it.each([
    ['the next one not done', 'shop', wizard({ capital: 'done' }), 'backup'],
    ['a skipped step is not done', 'shop', wizard({ capital: 'skipped' }), 'capital'],
    ['done steps after it are passed over', 'cloud', wizard({ openings: 'done', products: 'done', test_sale: 'done' }), 'ready'],
    ['the last step', 'test_sale', wizard({}), 'ready'],
    ['steps before it do not count', 'openings', wizard({ shop: 'todo', products: 'done' }), 'test_sale'],
  ])('moving on: %s', (_, from, w, to) => {
    expect(stepAfter(from as (typeof STEPS)[number], w)).toBe(to);
  });

  it('a shop with an item counts the products step as done', () => {
    expect(stepAfter('openings', wizard({}), (s) => s === 'products')).toBe('test_sale');
  });

  it('a program without online copies walks past the cloud step it does not list', () => {
    const w = wizard({ backup: 'done' }, 'shop');
    w.steps = w.steps.filter((s) => s.id !== 'cloud');
    expect(stepAfter('capital', w)).toBe('openings');
    expect(stepAfter('backup', w)).toBe('openings');
    expect(currentStep('cloud', w)).toBe('shop');
    expect(firstNotDone({ ...w, steps: w.steps.map((s) => ({ ...s, state: s.id === 'test_sale' ? 'todo' : 'done' })) })).toBe('test_sale');
  });

  it('the home card continues at the first step not done', () => {
    expect(firstNotDone(wizard({ shop: 'done', capital: 'skipped' }))).toBe('capital');
    expect(firstNotDone(wizard(Object.fromEntries(STEPS.map((s) => [s, 'done']))))).toBe('ready');
  });
});
