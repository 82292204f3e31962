// The two outside origins of the cloud route, fixed at build time: the product's web site (login page
// and code exchange) and the cloud service (health check and assistant API).
/* global __TOVANE_CLOUD_HOST__ */
import { linkOrigins } from '../shell/link_allowlist.js';

// The web site is the first origin of the link allowlist, so the shell lets the login page open.
export const siteOrigin = linkOrigins[0];
export const siteDomain = new URL(siteOrigin).host;

export const cloudOrigin = `https://${typeof __TOVANE_CLOUD_HOST__ !== 'undefined' ? __TOVANE_CLOUD_HOST__ : 'cloud.tovane.ai'}`;
