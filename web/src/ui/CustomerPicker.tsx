// Customer search from two characters on: up to six matches by name or phone.
import { useQuery } from '@tanstack/react-query';
import { useState, type InputHTMLAttributes } from 'react';
import { useApi } from '../api/context';
import { buildQuery } from '../api/client';
import { t } from '../i18n';
import { Num } from './page';

export interface CustomerHit {
  id: number;
  name: string;
  phone: string;
}

export function CustomerPicker({
  onPick,
  placeholder,
  ...input
}: { onPick: (c: CustomerHit) => void; placeholder?: string } & Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value'>) {
  const api = useApi();
  const [text, setText] = useState('');
  const q = text.trim();
  const hits = useQuery({
    queryKey: ['customers', 'pick', q],
    enabled: q.length >= 2,
    queryFn: async () => {
      const r = await api.get<{ items: CustomerHit[] } | CustomerHit[]>(`/api/customers${buildQuery({ q, per_page: 6 })}`);
      return (Array.isArray(r) ? r : r.items).slice(0, 6);
    },
  });
  return (
    <div className="stack">
      <input
        className="input"
        {...input}
        placeholder={placeholder ?? t('customerPicker.placeholder')}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {q.length >= 2 && hits.data && hits.data.length > 0 && (
        <ul className="search-results list-plain" role="listbox">
          {hits.data.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="search-result btn btn--ghost btn--block"
                onClick={() => {
                  onPick(c);
                  setText('');
                }}
              >
                <span className="grow">{c.name}</span>
                <Num>{c.phone}</Num>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
