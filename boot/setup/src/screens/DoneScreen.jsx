// Done screen: what was set up, and the button that records it and opens Tovane.
import { Ic } from '../ui/icons.jsx';
import { ScreenFooter } from '../wizard/frame.jsx';
import { useFinishing, useLanguage } from '../wizard/contexts.js';

export function DoneScreen() {
  const { tt } = useLanguage();
  const end = useFinishing();
  const { lead, rows } = end.summary;
  return (
    <>
      <div className="ins-b">
        <div className="ds-ok">
          <Ic name="check" size={30} sw={2.2} />
        </div>
        <h1>{tt(end.mode === 'update' ? 'Tovane is bijgewerkt' : 'Tovane staat klaar')}</h1>
        <p className="lead">{lead}</p>
        {rows.length > 0 && (
          <div className="card ins-sum">
            {rows.map((row) => (
              <div className="kv" key={row.label}>
                <span>{tt(row.label)}</span>
                <span>{row.value}</span>
              </div>
            ))}
          </div>
        )}
        {end.finishError && (
          <div className="ins-note" role="alert">
            <Ic name="info" />
            <span>{end.finishError}</span>
          </div>
        )}
      </div>
      <ScreenFooter next={end.finishing ? undefined : end.finish} nextLabel="Tovane openen" />
    </>
  );
}
