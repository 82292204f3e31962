// Where the cloud route's assistant requests go, and the bearer token the sign-in stored.
import { cloudOrigin } from '../cloud/origins.js';

export function storedCloudToken() {
  try {
    return window.sessionStorage.getItem('tovane_bearer_token') || null;
  } catch {
    return null;
  }
}

// {base, token} for requests to the cloud service; `origin` replaces the built-in one (tests).
export function cloudTarget(origin) {
  return { base: origin ?? cloudOrigin, token: storedCloudToken() };
}
