// Every screen id the controller knows, and the view that draws it.
import { MenuScreen } from './MenuScreen.jsx';
import { PlanScreen } from './PlanScreen.jsx';
import { EngineScreen } from './EngineScreen.jsx';
import { RunScreen } from './RunScreen.jsx';
import { NetErrorScreen, PermErrorScreen, SpaceErrorScreen } from './RunErrorScreens.jsx';
import { CloudScreen } from './CloudScreen.jsx';
import { ServerScreen } from './ServerScreen.jsx';
import { WorkerScreen } from './WorkerScreen.jsx';
import { PromptScreen } from './PromptScreen.jsx';
import { DoneScreen } from './DoneScreen.jsx';
import { UpdateScreen } from './UpdateScreen.jsx';

export const screens = {
  menu: MenuScreen,
  plan: PlanScreen,
  engine: EngineScreen,
  run: RunScreen,
  'err-net': NetErrorScreen,
  'err-space': SpaceErrorScreen,
  'err-perm': PermErrorScreen,
  cloud: CloudScreen,
  server: ServerScreen,
  worker: WorkerScreen,
  prompt: PromptScreen,
  done: DoneScreen,
  update: UpdateScreen,
  'update-run': RunScreen,
};
