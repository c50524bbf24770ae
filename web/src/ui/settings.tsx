// Settings-card pieces of the administration screens.
import type { ReactNode } from 'react';
import { Icon, type IconName } from './icons';
import { Mixed } from './page';

export function SettingsCard({
  id,
  icon,
  title,
  description,
  actions,
  children,
}: {
  id?: string;
  icon?: IconName;
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}) {
  const titleId = id ? `${id}-title` : undefined;
  return (
    <section className="scard" id={id} aria-labelledby={titleId}>
      <div className="scard__head">
        {icon && (
          <span className="scard__icon">
            <Icon name={icon} />
          </span>
        )}
        <div className="scard__titles">
          <h2 className="scard__title" id={titleId}>
            {title}
          </h2>
          {description && <p className="scard__desc">{description}</p>}
        </div>
        {actions && <div className="scard__actions">{actions}</div>}
      </div>
      {children !== undefined && <div className="scard__body">{children}</div>}
    </section>
  );
}

export function CardSubheading({ children }: { children: ReactNode }) {
  return <h3 className="scard__sub">{children}</h3>;
}

export function SettingsRows({ children }: { children: ReactNode }) {
  return <div className="srows">{children}</div>;
}

export function SettingsRow({ label, description, control }: { label: ReactNode; description?: ReactNode; control: ReactNode }) {
  return (
    <div className="srow">
      <div className="srow__text">
        <span className="srow__label">{label}</span>
        {description && <span className="srow__desc">{description}</span>}
      </div>
      <div className="srow__control">{control}</div>
    </div>
  );
}

export function ToggleRow({
  label,
  description,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  description?: ReactNode;
  checked: boolean;
  onChange: (v: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className={`srow srow--toggle${disabled ? ' srow--disabled' : ''}`}>
      <span className="srow__text">
        <span className="srow__label">{label}</span>
        {description && <span className="srow__desc">{description}</span>}
      </span>
      <span className="srow__control switch">
        <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      </span>
    </label>
  );
}

export function FormGrid({ three, children }: { three?: boolean; children: ReactNode }) {
  return <div className={`fgrid${three ? ' fgrid--3' : ''}`}>{children}</div>;
}

export function InfoList({ items }: { items: { label: ReactNode; value: ReactNode }[] }) {
  return (
    <dl className="info">
      {items.map((it, i) => (
        <div className="info__row" key={i}>
          <dt>{it.label}</dt>
          <dd>{it.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function ChoiceCards({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  options: { id: string; label: string; description?: string }[];
  onChange: (id: string) => void;
  disabled?: boolean;
}) {
  return (
    <div className="choices" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="radio"
          className="choice"
          aria-checked={o.id === value}
          disabled={disabled}
          onClick={() => onChange(o.id)}
        >
          <span className="choice__dot" />
          <span className="choice__text">
            <span className="choice__label">{o.label}</span>
            {o.description && <span className="choice__desc">{o.description}</span>}
          </span>
        </button>
      ))}
    </div>
  );
}

export function MediaRow({
  title,
  hint,
  image,
  buttons,
  error,
}: {
  title: string;
  hint?: ReactNode;
  image?: string | null;
  buttons?: ReactNode;
  error?: string;
}) {
  return (
    <div className="media">
      <div className="media__preview">{image ? <img src={image} alt="" /> : <Icon name="box" size={40} />}</div>
      <div className="media__text stack">
        <strong>{title}</strong>
        {hint && <span className="muted">{hint}</span>}
        {buttons && <div className="row">{buttons}</div>}
        {error && <span className="field__error">{error}</span>}
      </div>
    </div>
  );
}

export function CardFoot({ buttons, status, sticky }: { buttons?: ReactNode; status?: { ok: boolean; text: string } | null; sticky?: boolean }) {
  return (
    <div className={sticky ? 'savebar' : 'scard__foot'}>
      {buttons}
      {status && (
        <span className={`scard__status ${status.ok ? 'text-success' : 'text-danger'}`} role={status.ok ? 'status' : 'alert'}>
          <Icon name={status.ok ? 'check' : 'alert'} size={16} />
          <Mixed text={status.text} />
        </span>
      )}
    </div>
  );
}

export function SaveBar(props: { buttons?: ReactNode; status?: { ok: boolean; text: string } | null }) {
  return <CardFoot {...props} sticky />;
}

export function TwoColumn({ main, side }: { main: ReactNode; side?: ReactNode }) {
  return (
    <div className={`slayout${side ? '' : ' slayout--single'}`}>
      <div className="slayout__main stack">{main}</div>
      {side && <div className="slayout__side stack">{side}</div>}
    </div>
  );
}
