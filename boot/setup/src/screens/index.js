// Every screen id the controller knows, and the view that draws it.
import { MenuScreen } from './MenuScreen.jsx';
import { PlanScreen } from './PlanScreen.jsx';
import { EngineScreen } from './EngineScreen.jsx';
import { laterScreen } from './LaterScreen.jsx';

export const screens = {
  menu: MenuScreen,
  plan: PlanScreen,
  engine: EngineScreen,
  run: laterScreen('run'),
  'err-net': laterScreen('run'),
  'err-space': laterScreen('run'),
  'err-perm': laterScreen('engine'),
  cloud: laterScreen('cloud'),
  server: laterScreen('server'),
  worker: laterScreen('worker'),
  prompt: laterScreen('prompt'),
  done: laterScreen('done'),
  update: laterScreen('update'),
  'update-run': laterScreen('update-run'),
};
