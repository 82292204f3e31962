// What the shell tells the page about the desktop it runs on, read once at load.

const injected = typeof window !== 'undefined' ? window.__TOVANE_DESKTOP__ : undefined;

export const desktopInfo = injected && typeof injected === 'object' ? injected : {};
export const surface = desktopInfo.surface || 'web';
export const isMobileApp = surface === 'mobile';
export const os = desktopInfo.os || (surface === 'desktop-win' ? 'win' : 'mac');
export const isIOS = os === 'ios';

// The wizard itself knows two systems only.
export const wizardOs = os === 'win' ? 'win' : 'mac';
