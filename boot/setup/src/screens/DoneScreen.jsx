// Done screen: what was set up, and the button that records it and opens Tovane.
import { Ic } from '../ui/icons.jsx';
import { tt } from '../lang/lang.js';
import { ScreenFooter } from '../wizard/frame.jsx';

export function DoneScreen({ ctx }) {
  const { lead, rows } = ctx.summary;
  return (
    <>
      <div className="ins-b">
        <div className="ds-ok">
          <Ic name="check" size={30} sw={2.2} />
        </div>
        <h1>{tt(ctx.mode === 'update' ? 'Tovane is bijgewerkt' : 'Tovane staat klaar')}</h1>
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
        {ctx.finishError && (
          <div className="ins-note" role="alert">
            <Ic name="info" />
            <span>{ctx.finishError}</span>
          </div>
        )}
      </div>
      <ScreenFooter next={ctx.finishing ? undefined : ctx.finish} nextLabel="Tovane openen" />
    </>
  );
}
