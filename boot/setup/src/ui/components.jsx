// The shared components of the wizard's pages.
import { useEffect, useRef, useState } from 'react';
import { Ic } from './icons.jsx';
import { tt } from '../lang/lang.js';

// Worker symbols, filled shapes on a 24-unit grid.
export const SYM = {
  assistent: 'M12 2.5a9.5 9.5 0 1 1 0 19 9.5 9.5 0 0 1 0-19zm0 3.2a6.3 6.3 0 1 0 0 12.6 6.3 6.3 0 0 0 0-12.6zm0 3.6a2.7 2.7 0 1 1 0 5.4 2.7 2.7 0 0 1 0-5.4z',
  writer: 'M4 20l1.2-5L16 4.2 19.8 8 9 18.8zM14.5 5.7l3.8 3.8',
  analyst: 'M4 20V11h4v9zM10 20V4h4v16zM16 20v-6h4v6z',
  research: 'M10.5 3a7.5 7.5 0 0 1 6 12l4.5 4.5-1.5 1.5-4.5-4.5A7.5 7.5 0 1 1 10.5 3zm0 3a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9z',
  books: 'M4 4h5v16H4zM10 4h5v16h-5zM16 5l3.5-1 3 15.5-3.5 1z',
  dev: 'M8.5 6L2.5 12l6 6 1.5-1.5L5.5 12 10 7.5zM15.5 6l6 6-6 6-1.5-1.5 4.5-4.5L14 7.5z',
  translator: 'M3 4h10v2H9.2A11 11 0 0 1 6.8 11a9 9 0 0 0 3 1.8l-.8 1.9a11 11 0 0 1-3.6-2.3A11 11 0 0 1 2 14.6l-.6-2A9 9 0 0 0 4 11a12 12 0 0 1-1.6-3.4l1.9-.6A9 9 0 0 0 5.4 9.5 9 9 0 0 0 7 6H3zm13 4h2l5 12h-2.2l-1.2-3h-5.2l-1.2 3H11zm1 2.8L15.1 15h3.8z',
  support: 'M12 3a8 8 0 0 1 8 8v6a3 3 0 0 1-3 3h-3v-2h3a1 1 0 0 0 1-1v-1h-3v-6h3a6 6 0 0 0-12 0h3v6H4v-5a8 8 0 0 1 8-8z',
  planner: 'M4 5h16v15H4zm2 5v8h12v-8zM7 2h2v4H7zm8 0h2v4h-2z',
};

export const SYM_LABEL = {
  assistent: 'Karu', writer: 'Schrijver', analyst: 'Analist', research: 'Onderzoeker', books: 'Boekhouder',
  dev: 'Ontwikkelaar', translator: 'Vertaler', support: 'Klantenservice', planner: 'Planner',
};

export const SYM_EN = {
  assistent: 'Karu', writer: 'Writer', analyst: 'Analyst', research: 'Researcher', books: 'Bookkeeper',
  dev: 'Developer', translator: 'Translator', support: 'Support', planner: 'Planner',
};

const tileColours = ['tovane', 'deep', 'ink', 'teal', 'clay'];

export function Tile({ w = {}, s = 40 }) {
  const colour = tileColours.includes(w.tile) ? w.tile : 'deep';
  const radius = 0.32 * s;
  const style = {
    width: s, height: s, borderRadius: radius, flex: 'none',
    background: `var(--tile-${colour})`,
    color: colour === 'tovane' ? 'var(--c-ink)' : 'var(--c-paper)',
    display: 'grid', placeItems: 'center',
  };
  if (w.img) {
    return (
      <span className="tile" style={{ ...style, padding: 2 }}>
        <img src={w.img} alt="" style={{ width: '100%', height: '100%', borderRadius: radius - 2, objectFit: 'cover' }} />
      </span>
    );
  }
  const size = 0.62 * s;
  return (
    <span className="tile" style={style}>
      <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" fillRule="evenodd" aria-hidden="true">
        <path d={SYM[w.sym] ?? SYM.assistent} />
      </svg>
    </span>
  );
}

const statusKinds = {
  run: ['Werkt nu', 'run'],
  wait: ['Wacht op jou', 'wait'],
  done: ['Klaar', 'ok'],
  idle: ['Beschikbaar', 'idle'],
  fail: ['Mislukt', 'fail'],
  measure: ['Meet nu', 'wait'],
};

export function Status({ k, text }) {
  const [label, style] = statusKinds[k] ?? statusKinds.idle;
  return (
    <span className={`st st-${style}`}>
      <span className="st-dot" aria-hidden="true" />
      {text ?? tt(label)}
    </span>
  );
}

export function Switch({ on, onChange, label, disabled }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={!!on}
      aria-label={label}
      className={`sw${on ? ' on' : ''}`}
      disabled={disabled}
      onClick={() => onChange?.(!on)}
    >
      <span className="sw-k" aria-hidden="true" />
    </button>
  );
}

export function Proof({ label, open, children }) {
  const [expanded, setExpanded] = useState(!!open);
  return (
    <div className={`proof${expanded ? ' open' : ''}`}>
      <button type="button" className="proof-h" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <span>{label}</span>
        <Ic name="chevD" className="proof-chev" />
      </button>
      {expanded && <div className="proof-b">{children}</div>}
    </div>
  );
}

export function Tech({ admin, label = 'Technische details', children }) {
  const [expanded, setExpanded] = useState(false);
  if (!admin) return null;
  return (
    <div className={`tech${expanded ? ' open' : ''}`}>
      <button type="button" className="tech-h" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <Ic name="lock" size={14} />
        <span className="tech-cap">{tt(label)}</span>
        <span className="tech-admin">{tt('Voor de beheerder')}</span>
        <Ic name="chevD" size={14} className="proof-chev" />
      </button>
      {expanded && <div className="tech-b">{children}</div>}
    </div>
  );
}

export function Bar({ p, tone }) {
  const filled = Math.max(0, Math.min(100, Number(p) || 0));
  return (
    <div className={`bar${tone ? ` ${tone}` : ''}`} role="progressbar" aria-valuenow={Math.round(filled)} aria-valuemin={0} aria-valuemax={100}>
      <span className="bar-f" style={{ width: `${filled}%` }} />
    </div>
  );
}

let addToast = null;

export function toast(text) {
  addToast?.(text);
}

export function Toasts() {
  const [items, setItems] = useState([]);
  const next = useRef(0);
  useEffect(() => {
    addToast = (text) => {
      const id = ++next.current;
      setItems((list) => [...list, { id, text }]);
      setTimeout(() => setItems((list) => list.filter((item) => item.id !== id)), 2600);
    };
    return () => {
      addToast = null;
    };
  }, []);
  return (
    <div className="toasts" aria-live="polite">
      {items.map((item) => (
        <div className="toast" key={item.id}>
          <Ic name="check" size={16} sw={2.2} className="toast-ic" />
          <span>{item.text}</span>
        </div>
      ))}
    </div>
  );
}

export function WorkerTile({ w = {}, s = 40, onClick }) {
  return (
    <button type="button" className="wt" onClick={onClick}>
      <Tile w={w} s={s} />
      <span className="wt-n">{w.name ?? SYM_LABEL[w.sym] ?? ''}</span>
    </button>
  );
}

export function Measured({ value, label }) {
  return (
    <span className="measured">
      <span className="measured-v">{value}</span>
      {label && <span className="measured-l">{label}</span>}
    </span>
  );
}

export function Seg({ options = [], value, onChange }) {
  return (
    <div className="seg" role="group">
      {options.map((option) => (
        <button type="button" key={option.value} aria-pressed={option.value === value} onClick={() => onChange?.(option.value)}>
          {option.label}
        </button>
      ))}
    </div>
  );
}

function useDismiss(ref, onClose, active) {
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e) => e.key === 'Escape' && onClose?.();
    const onDown = (e) => ref.current && !ref.current.contains(e.target) && onClose?.();
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [ref, onClose, active]);
}

export function Sheet({ open, onClose, children }) {
  const ref = useRef(null);
  useDismiss(ref, onClose, open);
  if (!open) return null;
  return <aside className="sheet" ref={ref}>{children}</aside>;
}

export function Modal({ open, children }) {
  if (!open) return null;
  return (
    <div className="modal-bg">
      <div className="modal" role="dialog" aria-modal="true">{children}</div>
    </div>
  );
}

export function Pop({ open, onClose, children }) {
  const ref = useRef(null);
  useDismiss(ref, onClose, open);
  if (!open) return null;
  return <div className="pop" ref={ref}>{children}</div>;
}

// A choice card of a screen's list of places: icon, title with an optional badge, text and reason.
export function PlaceCard({ icon, title, badge, text, reason, chosen, disabled, onChoose, choice }) {
  return (
    <button type="button" className={`place${chosen ? ' on' : ''}`} aria-pressed={chosen} disabled={disabled} data-choice={choice} onClick={onChoose}>
      <span className="place-ic">
        <Ic name={icon} size={20} />
      </span>
      <span className="place-tx">
        <span className="place-t">
          {title}
          {badge && <span className="ins-rec">{badge}</span>}
        </span>
        <span className="place-d">{text}</span>
        {reason && <span className="ins-why">{reason}</span>}
      </span>
      <span className="place-r" aria-hidden="true" />
    </button>
  );
}
