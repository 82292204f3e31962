// Launches the system's chromium for page tests: headless, quiet, with a fresh profile.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

export const chromium_path = process.env.TOVANE_CHROMIUM || '/usr/bin/chromium';

// Chromium reads only the last --disable-features, so this list repeats playwright-core's own (as of
// the locked version, the last that runs on Debian 12's Node 18) before adding ours: later releases'
// additions for the newer Chromium that Debian ships, and the address bar's web-UI popups, which headless
// windows otherwise load in a renderer of their own for every new page (about half of what opening a
// page costs).
const playwright_version = '1.61.1';
const disabled_features = [
  'AvoidUnnecessaryBeforeUnloadCheckSync', 'BoundaryEventDispatchTracksNodeRemoval', 'DestroyProfileOnBrowserClose',
  'DialMediaRouteProvider', 'GlobalMediaControls', 'HttpsUpgrades', 'LensOverlay', 'MediaRouter', 'PaintHolding',
  'ThirdPartyStoragePartitioning', 'Translate', 'AutoDeElevate', 'RenderDocument', 'OptimizationHints',
  'msForceBrowserSignIn', 'msEdgeUpdateLaunchServicesPreferredVersion',
  'HttpsFirstBalancedModeAutoEnable', 'SuppressFullscreenFromUnfocusedView', 'AvoidCorsURLLoaderRestartOnRedirect',
  'NetworkTimeServiceQuerying', 'AimEnabled', 'PreconnectToSearch',
  'WebUIOmniboxPopup', 'WebUIOmniboxAimPopup', 'WebUIOmniboxFullPopup',
];

// The list above is playwright-core's of one version: another version must have it checked again.
function check_playwright_version() {
  const require = createRequire(import.meta.url);
  const installed = JSON.parse(fs.readFileSync(require.resolve('playwright-core/package.json'), 'utf8')).version;
  if (installed !== playwright_version) {
    throw new Error(`playwright-core ${installed} is installed; compare its disabled features with tests/pages/lib/browser.mjs (written for ${playwright_version})`);
  }
}

// Playwright gives every launch a fresh temporary --user-data-dir of its own and removes it on close.
// `extra_args` go after the quiet defaults.
export function launch_browser(extra_args = []) {
  check_playwright_version();
  return chromium.launch({
    executablePath: chromium_path,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--disable-features=${disabled_features.join(',')}`,
      ...extra_args,
    ],
  });
}
