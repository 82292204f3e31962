// The wizard's frame: window bar, step rail and footer.
import { useEffect, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { useLanguage } from './contexts.js';
import { routeSteps, screenLights, stepLabels } from './routes.js';
import { assetUrls } from '../ui/assets.js';

function shellWindow() {
  return typeof window !== 'undefined' ? window.__TOVANE_SHELL__?.window : undefined;
}

// Window calls never report failures; a missing window object makes them do nothing.
async function quietly(call) {
  try {
    return await call();
  } catch {
    return undefined;
  }
}

async function toggleMaximise() {
  const win = shellWindow();
  if (!win) return;
  const [resizable, maximisable] = await Promise.all([
    quietly(() => win.isResizable()),
    quietly(() => win.isMaximizable()),
  ]);
  if (resizable === true && maximisable === true) await quietly(() => win.toggleMaximize());
}

function WindowControl({ glyph, label, className, onPress }) {
  const { tt } = useLanguage();
  const onKey = (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onPress();
    }
  };
  return (
    <div role="button" tabIndex={0} aria-label={tt(label)} title={tt(label)} className={`ins-wc${className ? ` ${className}` : ''}`} onClick={onPress} onKeyDown={onKey}>
      {glyph}
    </div>
  );
}

export function WindowBar({ os, bridge }) {
  if (os === 'win') {
    return (
      <div className="ins-bar" data-tovane-drag-region="">
        <div className="ins-title" data-tovane-drag-region="">Tovane</div>
        <div className="ins-wcs">
          <WindowControl glyph="–" label="Minimaliseer" onPress={() => quietly(() => shellWindow()?.minimize())} />
          <WindowControl glyph="□" label="Maximaliseer" onPress={toggleMaximise} />
          <WindowControl glyph="×" label="Sluiten" className="close" onPress={() => quietly(() => shellWindow()?.close())} />
        </div>
      </div>
    );
  }
  return (
    <div className="ins-bar mac" data-tovane-drag-region="">
      <div className="ins-dots" aria-hidden="true" hidden={bridge}>
        <i />
        <i />
        <i />
      </div>
      <div className="ins-title">Tovane</div>
      <div />
    </div>
  );
}

function HostPanel({ hw }) {
  const { tt } = useLanguage();
  if (!hw || (!hw.chip && hw.ram == null)) return <div className="ins-hw" />;
  const figures = [];
  if (hw.ram != null) {
    figures.push(
      <span key="ram">
        <span className="mono">{Math.round(hw.ram)} GB</span> {tt('geheugen')}
      </span>,
    );
  }
  if (hw.free != null) {
    if (figures.length) figures.push(<span key="sep"> · </span>);
    figures.push(
      <span key="free">
        <span className="mono">{Math.round(hw.free)} GB</span> {tt('vrij')}
      </span>,
    );
  }
  return (
    <div className="ins-hw">
      <div className="ins-hw-k">{tt('Deze computer')}</div>
      <div className="ins-hw-n">
        <b>{hw.chip || hw.os}</b>
      </div>
      <div className="ins-hw-v">{figures}</div>
    </div>
  );
}

export function StepRail({ route, screen, hw }) {
  const { tt } = useLanguage();
  const steps = routeSteps[route] ?? routeSteps.local;
  const allDone = screen === 'done';
  const litIndex = steps.indexOf(screenLights[screen]);
  return (
    <nav className="ins-rail">
      <img className="ins-logo lg-l" src={assetUrls.logo_tovane} alt="Tovane" />
      <img className="ins-logo lg-d" src={assetUrls.logo_tovane_white} alt="" aria-hidden="true" />
      <ol className="ins-steps">
        {steps.map((step, i) => {
          const done = allDone || (litIndex >= 0 && i < litIndex);
          const now = !allDone && i === litIndex;
          return (
            <li key={step} className={done ? 'done' : now ? 'now' : undefined} aria-current={now ? 'step' : undefined}>
              <span className="ins-mk">{done ? <Ic name="check" size={11} sw={2.4} /> : i + 1}</span>
              <span className="ins-lb">{tt(stepLabels[step])}</span>
            </li>
          );
        })}
      </ol>
      <HostPanel hw={hw} />
    </nav>
  );
}

export function ScreenFooter({ back, next, nextLabel = 'Verder', disabled, extra }) {
  const { tt } = useLanguage();
  return (
    <div className="ins-f">
      {back ? (
        <button type="button" className="btn ghost" onClick={back}>
          <Ic name="back" size={14} />
          {tt('Terug')}
        </button>
      ) : (
        <span />
      )}
      <div className="ins-f-r">
        {extra}
        {next && (
          <button type="button" className="btn primary" disabled={!!disabled} onClick={next}>
            {tt(nextLabel)}
            <Ic name="arrow" size={14} />
          </button>
        )}
      </div>
    </div>
  );
}

// Follows the system's colour-scheme preference and mirrors it on the document element.
export function useColourMode() {
  const [query] = useState(() => (window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null));
  const [mode, setMode] = useState(() => (query?.matches ? 'dark' : 'light'));
  useEffect(() => {
    const apply = () => {
      const next = query?.matches ? 'dark' : 'light';
      document.documentElement.setAttribute('data-mode', next);
      setMode(next);
    };
    apply();
    query?.addEventListener?.('change', apply);
    return () => query?.removeEventListener?.('change', apply);
  }, [query]);
  return mode;
}
