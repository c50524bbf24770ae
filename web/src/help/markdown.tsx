// The Markdown of the help articles, as React elements: headings, paragraphs,
// lists, block quotes, code, tables, bold, emphasis, strike-through, links
// and pictures. Raw HTML is never interpreted: every text stays text.
import type { ReactNode } from 'react';
import { Link } from '../layout/router';
import { helpImageUrl } from './articles';

export type Block =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; ordered: boolean; items: string[] }
  | { kind: 'quote'; blocks: Block[] }
  | { kind: 'code'; text: string }
  | { kind: 'table'; head: string[]; rows: string[][] };

const LIST_ITEM = /^\s*(?:([-*+])|(\d+)[.)])\s+(.*)$/;
const TABLE_RULE = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;

function cells(line: string): string[] {
  return line.trim().replace(/^\|/, '').replace(/\|$/, '').split('|').map((c) => c.trim());
}

export function parseBlocks(text: string): Block[] {
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  const out: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i++;
      continue;
    }
    const fence = /^```/.exec(line.trim());
    if (fence) {
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trim().startsWith('```')) code.push(lines[i++]);
      i++;
      out.push({ kind: 'code', text: code.join('\n') });
      continue;
    }
    const h = /^(#{1,6})\s+(.*)$/.exec(line);
    if (h) {
      out.push({ kind: 'heading', level: h[1].length, text: h[2].trim() });
      i++;
      continue;
    }
    if (line.trimStart().startsWith('>')) {
      const inner: string[] = [];
      while (i < lines.length && lines[i].trimStart().startsWith('>')) inner.push(lines[i++].trimStart().replace(/^>\s?/, ''));
      out.push({ kind: 'quote', blocks: parseBlocks(inner.join('\n')) });
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1])) {
      const head = cells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|') && lines[i].trim() !== '') rows.push(cells(lines[i++]));
      out.push({ kind: 'table', head, rows });
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      const ordered = item[2] !== undefined;
      const items: string[] = [];
      while (i < lines.length) {
        const m = LIST_ITEM.exec(lines[i]);
        if (m && (m[2] !== undefined) === ordered) items.push(m[3]);
        else if (lines[i].trim() !== '' && /^\s{2,}/.test(lines[i]) && items.length) items[items.length - 1] += ' ' + lines[i].trim();
        else break;
        i++;
      }
      out.push({ kind: 'list', ordered, items });
      continue;
    }
    const para: string[] = [];
    while (
      i < lines.length &&
      lines[i].trim() !== '' &&
      !/^(#{1,6})\s/.test(lines[i]) &&
      !LIST_ITEM.test(lines[i]) &&
      !lines[i].trimStart().startsWith('>') &&
      !lines[i].trim().startsWith('```')
    )
      para.push(lines[i++].trim());
    out.push({ kind: 'paragraph', text: para.join(' ') });
  }
  return out;
}

const INLINE = /(!\[([^\]]*)\]\(([^)\s]+)\))|(\[([^\]]+)\]\(([^)\s]+)\))|(\*\*([^*]+)\*\*)|(~~([^~]+)~~)|(`([^`]+)`)|(\*([^*]+)\*|_([^_]+)_)|(https?:\/\/[^\s)<]+[^\s)<.,،؛:!?])/;

export function inline(text: string, key = 'i'): ReactNode[] {
  const out: ReactNode[] = [];
  let rest = text;
  let n = 0;
  while (rest.length) {
    const m = INLINE.exec(rest);
    if (!m) {
      out.push(rest);
      break;
    }
    if (m.index > 0) out.push(rest.slice(0, m.index));
    const k = `${key}-${n++}`;
    if (m[1]) out.push(<img key={k} src={helpImageUrl(m[3])} alt={m[2] ?? ''} loading="lazy" />);
    else if (m[4]) out.push(<HelpLink key={k} href={m[6]}>{inline(m[5], k)}</HelpLink>);
    else if (m[7]) out.push(<strong key={k}>{inline(m[8], k)}</strong>);
    else if (m[9]) out.push(<s key={k}>{inline(m[10], k)}</s>);
    else if (m[11]) out.push(<code key={k}>{m[12]}</code>);
    else if (m[13]) out.push(<em key={k}>{inline(m[14] ?? m[15], k)}</em>);
    else out.push(<HelpLink key={k} href={m[16]}>{m[16]}</HelpLink>);
    rest = rest.slice(m.index + m[0].length);
  }
  return out;
}

// Links between articles stay inside the page's router; any other opens in
// a new window without a referrer.
function HelpLink({ href, children }: { href: string; children: ReactNode }) {
  if (href.startsWith('/')) return <Link to={href}>{children}</Link>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

function renderBlocks(blocks: Block[], key: string): ReactNode[] {
  return blocks.map((b, i) => {
    const k = `${key}${i}`;
    switch (b.kind) {
      case 'heading': {
        const H = `h${Math.min(6, b.level + 1)}` as 'h2';
        return <H key={k}>{inline(b.text, k)}</H>;
      }
      case 'paragraph':
        return <p key={k}>{inline(b.text, k)}</p>;
      case 'list': {
        const L = b.ordered ? 'ol' : 'ul';
        return (
          <L key={k}>
            {b.items.map((item, j) => (
              <li key={j}>{inline(item, `${k}.${j}`)}</li>
            ))}
          </L>
        );
      }
      case 'quote':
        return <blockquote key={k}>{renderBlocks(b.blocks, `${k}.`)}</blockquote>;
      case 'code':
        return (
          <pre key={k} dir="auto">
            <code>{b.text}</code>
          </pre>
        );
      case 'table':
        return (
          <div key={k} className="table-wrap">
            <table className="table">
              <thead>
                <tr>
                  {b.head.map((c, j) => (
                    <th key={j}>{inline(c, `${k}h${j}`)}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {b.rows.map((r, j) => (
                  <tr key={j}>
                    {r.map((c, x) => (
                      <td key={x}>{inline(c, `${k}r${j}.${x}`)}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        );
    }
  });
}

export function HelpMarkdown({ text }: { text: string }) {
  return <div className="markdown">{renderBlocks(parseBlocks(text), 'b')}</div>;
}
