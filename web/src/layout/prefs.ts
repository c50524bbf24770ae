// Look settings kept on the device: theme and font size. Unreadable storage
// gives the defaults.
import { readStorage, writeStorage } from '../api/stores';

export type Theme = 'light' | 'dark';
export type FontSize = 'normal' | 'large';

export const THEME_KEY = 'tarvo.theme';
export const FONT_KEY = 'tarvo.font';

export function storedTheme(): Theme {
  return readStorage('local', THEME_KEY) === 'dark' ? 'dark' : 'light';
}

export function storedFont(): FontSize {
  return readStorage('local', FONT_KEY) === 'large' ? 'large' : 'normal';
}

export function setTheme(theme: Theme): void {
  writeStorage('local', THEME_KEY, theme);
  document.documentElement.dataset.theme = theme;
  window.dispatchEvent(new Event('tarvo-look'));
}

export function setFont(font: FontSize): void {
  writeStorage('local', FONT_KEY, font);
  document.documentElement.dataset.font = font;
  window.dispatchEvent(new Event('tarvo-look'));
}

export function applyStoredLook(): void {
  document.documentElement.dataset.theme = storedTheme();
  document.documentElement.dataset.font = storedFont();
}
