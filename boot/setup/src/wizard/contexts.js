// What the controller hands the screens, one context per concern; each hook fails loudly outside the wizard.
import { createContext, useContext } from 'react';

// The shell the page runs in: {os, bridge} (bridge: whether the desktop shell's bridge is there).
export const ShellContext = createContext(null);
// The interface language and its texts: {lang, tt(text), ttf(text, values)}; a new value only when the language changes.
export const LanguageContext = createContext(null);
// The engine's facts as the screens see them (discovery's derived facts), the model selection and the engine loaders.
export const EngineContext = createContext(null);
// The run's store and its actions: start, pause, resume, the space recheck and the model memory gauge.
export const RunContext = createContext(null);
// Update mode: the offer, whether it was answered, and the two answers.
export const UpdateContext = createContext(null);
// The route's end: the cloud sign-in, the joined server, the kept assistant, the summary and the finish.
export const FinishContext = createContext(null);
// navigate(event, payload): the screen changes of the transition table.
export const NavigationContext = createContext(null);

function need(context, name) {
  const value = useContext(context);
  if (value === null) throw new Error(`${name} is used outside the wizard`);
  return value;
}

export const useShell = () => need(ShellContext, 'useShell');
export const useLanguage = () => need(LanguageContext, 'useLanguage');
export const useEngine = () => need(EngineContext, 'useEngine');
export const useRunActions = () => need(RunContext, 'useRunActions');
export const useUpdateOffer = () => need(UpdateContext, 'useUpdateOffer');
export const useFinishing = () => need(FinishContext, 'useFinishing');
export const useNavigate = () => need(NavigationContext, 'useNavigate');
