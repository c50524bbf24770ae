// @vitest-environment jsdom
// An image icon looks as the inline icon does: the same path and stroke, in
// the text colour of the theme it is shown in.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Icon, ImageIcon, INKS } from './icons';

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

function render(node: ReactNode) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

describe('image icons', () => {
  it('carry the text colour of each theme as the stylesheet sets it', () => {
    const css = readFileSync(join(__dirname, '../styles/app.css'), 'utf8');
    const textColour = (block: string) => /--color-text:\s*(#[0-9a-f]+);/i.exec(css.slice(css.indexOf(block)))?.[1];
    expect(textColour("[data-theme='light'] {")).toBe(INKS.light);
    expect(textColour("[data-theme='dark'] {")).toBe(INKS.dark);
  });

  it('draw the inline icon\'s path and stroke in either ink, one rule per icon however many are shown', () => {
    const host = render(
      <>
        <ImageIcon name="trash" />
        <ImageIcon name="trash" />
        <ImageIcon name="pencil" size={16} />
        <Icon name="trash" />
      </>,
    );
    const rules = [...document.head.querySelectorAll('style')].map((s) => s.textContent ?? '').filter((t) => t.startsWith('.icon-image--'));
    expect(rules.map((r) => r.slice(0, r.indexOf('{')))).toEqual(['.icon-image--trash', '.icon-image--pencil']);
    const svg = host.querySelector('svg')!;
    const images = decodeURIComponent(rules[0]);
    for (const ink of [INKS.light, INKS.dark]) {
      expect(images).toContain(`stroke='${ink}' stroke-width='${svg.getAttribute('stroke-width')}' stroke-linecap='round' stroke-linejoin='round'><path d='${svg.querySelector('path')!.getAttribute('d')}'/>`);
    }
    expect(images).toContain(`viewBox='${svg.getAttribute('viewBox')}'`);
    const spans = host.querySelectorAll<HTMLElement>('span.icon-image');
    expect([...spans].map((s) => [s.className, s.style.width, s.style.height])).toEqual([
      ['icon-image icon-image--trash', '20px', '20px'],
      ['icon-image icon-image--trash', '20px', '20px'],
      ['icon-image icon-image--pencil', '16px', '16px'],
    ]);
  });
});
