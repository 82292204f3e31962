// Opens the cloud sign-in page: the pairing plug-in on iOS, the system browser elsewhere.
import { hasShellBridge } from '../shell/bridge.js';
import { isIOS } from '../shell/platform.js';
import { openExternal } from '../shell/external.js';
import { loadPluginModule } from '../shell/plugin_loader.js';

export async function openSignIn(url) {
  if (isIOS && hasShellBridge()) {
    const { invokePlugin } = await loadPluginModule();
    return invokePlugin('plugin:tovane-pair|', 'web_auth', { url, scheme: 'tovane' });
  }
  return openExternal(url);
}
