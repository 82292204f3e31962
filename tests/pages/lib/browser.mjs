// Launches the system's chromium for page tests: headless, quiet, with a fresh profile.
import { chromium } from 'playwright-core';

export const chromium_path = process.env.TOVANE_CHROMIUM || '/usr/bin/chromium';

// Playwright gives every launch a fresh temporary --user-data-dir of its own and removes it on close.
// `extra_args` go after the quiet defaults.
export function launch_browser(extra_args = []) {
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
      ...extra_args,
    ],
  });
}
