// A stored text shown inside other text (a name, a phone, a number, a
// file's name) is an isolate of its own: whatever it holds, a stray
// direction control included, ends with it and cannot turn its neighbours
// around. Right to left when it holds a letter of a right-to-left script,
// so an Arabic file's name keeps its extension at its end; left to right
// otherwise (figures, a Latin name, a path).
import { Fragment, type ReactNode } from 'react';
import { t, type TextKey } from '../i18n';
import { isPath } from './format';

const RTL_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
const FIGURES = /^[\p{N}\p{P}\p{S}\s]*$/u;

export function textDir(text: string): 'rtl' | 'ltr' {
  return !isPath(text) && RTL_LETTER.test(text) ? 'rtl' : 'ltr';
}

export function Isolate({ text, className }: { text: string | number; className?: string }) {
  const s = String(text);
  const figures = FIGURES.test(s);
  const cls = [figures ? 'num' : '', className ?? ''].filter((c) => c !== '').join(' ');
  return (
    <bdi dir={textDir(s)} className={cls || undefined}>
      {s}
    </bdi>
  );
}

// A file's name inside a sentence: its own isolate, broken anywhere once it
// is longer than its box.
export function FileName({ name }: { name: string }) {
  return <Isolate text={name} className="file-name" />;
}

// The non-empty ones of some stored texts, each an isolate, joined by sep
// (a line breaks after the dash, never before it); "—" for none.
export function Joined({ parts, sep = '\u00a0— ' }: { parts: (string | null | undefined)[]; sep?: string }) {
  const shown = parts.map((p) => (p ?? '').trim()).filter((p) => p !== '');
  if (shown.length === 0) return <>—</>;
  return (
    <>
      {shown.map((p, i) => (
        <Fragment key={i}>
          {i > 0 && sep}
          <Isolate text={p} />
        </Fragment>
      ))}
    </>
  );
}

// A dictionary text as pieces of the page with each value an isolate of its
// own; a value that is already a piece of the page is put in as it is.
export function tx(key: TextKey, vars: Record<string, ReactNode>): ReactNode {
  return t(key)
    .split(/\{(\w+)\}/)
    .map((piece, i) => {
      if (i % 2 === 0) return piece;
      if (!Object.prototype.hasOwnProperty.call(vars, piece)) return `{${piece}}`;
      const v = vars[piece];
      return <Fragment key={i}>{typeof v === 'string' || typeof v === 'number' ? <Isolate text={v} /> : v}</Fragment>;
    });
}
