// Stand-in for screens whose content has not been built yet: the step's name and a way back.
import { tt } from '../lang/lang.js';
import { stepLabels } from '../wizard/routes.js';
import { ScreenFooter } from '../wizard/frame.jsx';

export function laterScreen(step) {
  return function LaterScreen({ go }) {
    return (
      <>
        <div className="ins-b">
          <h1>{tt(stepLabels[step])}</h1>
        </div>
        <ScreenFooter back={() => go('menu', 'local')} />
      </>
    );
  };
}
