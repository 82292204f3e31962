// Loads the plug-in invoke module only when a caller needs it.
export const loadPluginModule = () => import('./plugin.js');
