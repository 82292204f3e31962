// The cloud screen: the login address with PKCE, the return through "tovane://auth", the code
// exchange, the identity from the token and the engine, the hand-over, and the unreachable view.
// The web site and the cloud service answer at their configured origins through the browser's routing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridge_calls, bridge_emit, bridge_release } from '../lib/fake_bridge.mjs';
import { artifact_dir, rail, screen_label, text, wait_for, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

// The hosts the wizard was built with: the environment's, else the build settings' (as build.sh reads them).
const settings = fs.readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../cmake/build_settings.cmake'), 'utf8');
const setting = (name) => process.env[name] || new RegExp(`^set\\(${name} "([^"]*)"`, 'm').exec(settings)[1];
const site = `https://${setting('TOVANE_SITE_HOST')}`;
const cloud = `https://${setting('TOVANE_CLOUD_HOST')}`;

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const token_for = (payload) => `eyJhbGciOiJIUzI1NiJ9.${b64url(payload)}.c2ln`;
const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type', 'access-control-allow-methods': 'POST, GET' };

// Answers the cloud's health check (a status, "hang" or "fail") and the web site's code exchange.
async function route_outside(page, { health = 200, exchange = { status: 200, body: { token: token_for({ email: 'ana@example.nl' }) } } } = {}) {
  const seen = { health: 0, exchanges: [] };
  await page.route(`${cloud}/**`, async (route) => {
    seen.health++;
    if (health === 'hang') return;
    if (health === 'fail') return route.abort('connectionrefused');
    await route.fulfill({ status: health, body: '{}' });
  });
  await page.route(`${site}/**`, async (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    seen.exchanges.push({ url: request.url(), type: request.headers()['content-type'], body: request.postDataJSON() });
    const answer = typeof exchange === 'function' ? exchange(request.postDataJSON()) : exchange;
    await route.fulfill({
      status: answer.status,
      headers: { ...cors, 'content-type': 'application/json' },
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body),
    });
  });
  return seen;
}

const sign_in_shell = { open_external: { ok: null }, 'plugin:deep-link|get_current': { ok: null }, stash_cloud_credentials: { ok: null } };
const primary = (page) => page.locator('.ins-f .btn.primary');

async function open_cloud({ shell = {}, outside, clock, locale, colorScheme } = {}) {
  const page = await f.open({ shell: { ...sign_in_shell, ...shell }, clock, locale, colorScheme });
  const seen = await route_outside(page, outside);
  await page.locator('.place').nth(2).click();
  await primary(page).click();
  await page.waitForSelector('.ins-b input[type=email]');
  return { page, seen };
}

async function start(page, email = '') {
  await page.fill('.ins-b input[type=email]', email);
  await primary(page).click();
  await wait_for_text(page, '.ins-wait', 'Wacht op je aanmelding');
}

const opened = async (page) => (await bridge_calls(page, 'open_external')).map((c) => new URL(c.args.url));
const stored = (page, key, where = 'localStorage') => page.evaluate(([k, w]) => window[w].getItem(k), [key, where]);
const kv_rows = (page) => page.$$eval('.card .kv', (els) => els.map((e) => [...e.children].map((c) => c.textContent).join('\t')));

// Sends a return address the way the shell does, and waits until the screen has left phase 1.
async function return_to_app(page, url) {
  await wait_for(page, (p) => p.evaluate(() => window.__fakeBridge.listening('deep-link://new-url') === 1), 'the deep-link watch');
  await bridge_emit(page, 'deep-link://new-url', [url]);
}

test('the login address: parameters in order, the S256 challenge of the stored verifier, and the hint', async () => {
  const { page } = await open_cloud();
  assert.equal(await text(page, '.lead'), `Je meldt je aan in je browser, op ${new URL(site).host}. Er komt niets op deze computer te staan.`);
  await start(page, '  ana.devries@example.nl ');
  const [url] = await opened(page);
  assert.equal(url.origin + url.pathname, `${site}/login/`);
  assert.deepEqual([...url.searchParams.keys()], ['redirect', 'state', 'code_challenge', 'code_challenge_method', 'login_hint']);
  assert.match(url.search, /^\?redirect=tovane%3A%2F%2Fauth&state=[\w-]{22}&code_challenge=[\w-]{43}&code_challenge_method=S256&login_hint=ana.devries%40example.nl$/);
  const pkce = JSON.parse(await stored(page, 'tovane_pkce'));
  assert.match(pkce.verifier, /^[\w-]{43}$/);
  assert.equal(url.searchParams.get('state'), pkce.state);
  assert.equal(url.searchParams.get('code_challenge'), crypto.createHash('sha256').update(pkce.verifier).digest('base64url'));
  // the waiting phase names the typed address and offers no footer buttons
  assert.equal(await text(page, '.lead'), 'Meld je aan in het browservenster dat net openging. Dit venster gaat dan vanzelf verder. ana.devries@example.nl');
  assert.equal(await page.locator('.ins-f button').count(), 0);
});

test('the e-mail field: which addresses enable the start, and which become a login hint', async () => {
  const rows = [
    { typed: '', enabled: true, hint: null },
    { typed: 'a@b@c.nl', enabled: true, hint: null },
    { typed: ' x@y.z ', enabled: true, hint: 'x@y.z' },
    { typed: 'ana.b@example', enabled: false },
    // an e-mail field drops surrounding blanks itself, so blanks alone count as empty
    { typed: '   ', enabled: true, hint: null },
    { typed: 'ana', enabled: false },
  ];
  const { page } = await open_cloud();
  for (const row of rows) {
    await page.fill('.ins-b input[type=email]', row.typed);
    assert.equal(await primary(page).isEnabled(), row.enabled, JSON.stringify(row.typed));
  }
  // each enabled address starts a sign-in; an address without code brings the form back for the next
  for (const row of rows.filter((r) => r.enabled)) {
    await start(page, row.typed);
    const url = (await opened(page)).at(-1);
    assert.equal(url.searchParams.get('login_hint'), row.hint, JSON.stringify(row.typed));
    await return_to_app(page, 'tovane://auth?state=none');
    await page.waitForSelector('.ins-b input[type=email]');
  }
});

test('the PKCE pair is reused within ten minutes of its making and renewed after, however often reused', async () => {
  const { page } = await open_cloud({ clock: true });
  await start(page, 'ana@example.nl');
  const made = JSON.parse(await stored(page, 'tovane_pkce'));
  const reopen = async () => {
    const before = (await opened(page)).length;
    await page.click('.ins-wait .lnk');
    await wait_for(page, async () => (await opened(page)).length === before + 1, 'the login page opened again');
    return (await opened(page)).at(-1);
  };
  const first = (await opened(page))[0];
  await page.clock.runFor(9 * 60_000);
  const again = await reopen();
  assert.equal(again.href, first.href, 'the same state and challenge after nine minutes');
  await wait_for_text(page, '.toast', 'Inlogpagina opnieuw geopend');
  assert.deepEqual(JSON.parse(await stored(page, 'tovane_pkce')), made, 'a reuse does not renew the time');
  await page.clock.runFor(60_000 - 1);
  assert.equal((await reopen()).href, first.href, 'just under ten minutes');
  await page.clock.runFor(1);
  const renewed = await reopen();
  assert.notEqual(renewed.searchParams.get('state'), first.searchParams.get('state'));
  assert.notEqual(renewed.searchParams.get('code_challenge'), first.searchParams.get('code_challenge'));
  const record = JSON.parse(await stored(page, 'tovane_pkce'));
  assert.equal(record.at, made.at + 600_000);
});

test('return addresses: other links are ignored, a wrong state or no code go back to the form', async () => {
  const { page, seen } = await open_cloud();
  await start(page);
  const { state } = JSON.parse(await stored(page, 'tovane_pkce'));
  await return_to_app(page, `tovane://pair?code=abc&state=${state}`);
  await return_to_app(page, `https://example.com/auth?code=abc&state=${state}`);
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.ins-wait').count(), 1, 'still waiting');

  await return_to_app(page, 'tovane://auth?code=abc&state=not-the-state');
  await page.waitForSelector('.ins-b input[type=email]');
  assert.equal(JSON.parse(await stored(page, 'tovane_pkce')).state, state, 'a wrong state leaves the pair');

  await start(page);
  await return_to_app(page, `tovane://auth?state=${state}`);
  await page.waitForSelector('.ins-b input[type=email]');
  assert.equal(seen.exchanges.length, 0, 'nothing was exchanged');
});

test('one code is exchanged once: a replayed return address and a failed exchange need a new start', async () => {
  const exchanges = [{ status: 500, body: { error: 'boom' } }];
  const { page, seen } = await open_cloud({
    shell: { 'plugin:deep-link|get_current': { hang: true } },
    outside: { exchange: () => exchanges.shift() ?? { status: 200, body: { token: token_for({ name: 'Ana' }) } } },
  });
  await start(page);
  const first = JSON.parse(await stored(page, 'tovane_pkce'));
  await return_to_app(page, `tovane://auth?code=c1&state=${first.state}`);
  await page.waitForSelector('.ins-b input[type=email]');
  assert.deepEqual(seen.exchanges.map((e) => e.body), [{ code: 'c1', code_verifier: first.verifier }]);
  assert.equal(seen.exchanges[0].url, `${site}/app-auth.php?a=exchange`);
  assert.equal(seen.exchanges[0].type, 'application/json');
  assert.equal(await stored(page, 'tovane_pkce'), null, 'a failed exchange used the pair up');

  // the same address again, now also as the current link: refused without a request
  await start(page);
  const second = JSON.parse(await stored(page, 'tovane_pkce'));
  assert.notEqual(second.state, first.state);
  await return_to_app(page, `tovane://auth?code=c1&state=${first.state}`);
  await page.waitForSelector('.ins-b input[type=email]');
  assert.equal(seen.exchanges.length, 1);

  // a good address delivered twice (event and current link) is exchanged once
  await start(page);
  const link = `tovane://auth?code=c2&state=${second.state}`;
  await return_to_app(page, link);
  await bridge_release(page, 'plugin:deep-link|get_current', { ok: link });
  await wait_for_text(page, 'h1', 'Je bent aangemeld');
  assert.deepEqual(seen.exchanges.slice(1).map((e) => e.body.code), ['c2']);
});

test('the current link: one left from an earlier sign-in is ignored, one of this sign-in completes it', async () => {
  const rows = [
    { name: 'an earlier sign-in\'s link', current: () => 'tovane://auth?code=old&state=an-earlier-state', completes: false },
    { name: 'this sign-in\'s link', current: (state) => `tovane://auth?code=now&state=${state}`, completes: true },
  ];
  for (const row of rows) {
    const { page, seen } = await open_cloud({ shell: { 'plugin:deep-link|get_current': { hang: true } } });
    await start(page);
    const { state } = JSON.parse(await stored(page, 'tovane_pkce'));
    await wait_for(page, async (p) => (await bridge_calls(p, 'plugin:deep-link|get_current')).length === 1, 'the current-link query');
    await bridge_release(page, 'plugin:deep-link|get_current', { ok: [row.current(state)] });
    if (row.completes) {
      await wait_for_text(page, 'h1', 'Je bent aangemeld');
      assert.deepEqual(seen.exchanges.map((e) => e.body.code), ['now'], row.name);
      await page.context().close();
      continue;
    }
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.ins-wait').count(), 1, `${row.name}: still waiting`);
    assert.equal(JSON.parse(await stored(page, 'tovane_pkce')).state, state, `${row.name}: the pair is kept`);
    await return_to_app(page, `tovane://auth?code=fresh&state=${state}`);
    await wait_for_text(page, 'h1', 'Je bent aangemeld');
    assert.deepEqual(seen.exchanges.map((e) => e.body.code), ['fresh'], row.name);
    await page.context().close();
  }
});

test('a completed sign-in: token, link record, identities, the stashed credentials and the summary', async () => {
  const profile_token = token_for({ name: 'Ana', email: 'ana@example.nl', plan: 'pro' });
  const rows = [
    {
      name: 'the engine knows the user and the organisation',
      token: profile_token,
      me: { status: 200, body: { user: { display_name: 'Ana de Vries', email: 'ana@bakkerij.nl', plan: 'team', tenant: { name: 'Bakkerij Jansen' } } } },
      identity: { displayName: 'Ana de Vries', email: 'ana@bakkerij.nl', plan: 'team', org: 'Bakkerij Jansen' },
      kept: { displayName: 'Ana de Vries', email: 'ana@bakkerij.nl', plan: 'team', org: 'Bakkerij Jansen' },
      lead: 'Je werkt in de omgeving Bakkerij Jansen, met het Team-pakket.',
      rows: ['Account\tana@bakkerij.nl', 'Omgeving\tBakkerij Jansen · Team'],
    },
    {
      name: 'the profile under data, a plan without organisation',
      token: profile_token,
      me: { status: 200, body: { data: { name: 'Bo', email: 'bo@x.nl', plan: 'basis' } } },
      identity: { displayName: 'Bo', email: 'bo@x.nl', plan: 'basis', org: '' },
      kept: { displayName: 'Bo', email: 'bo@x.nl', plan: 'basis', org: '' },
      lead: 'Je werkt met het Basis-pakket.',
      rows: ['Account\tbo@x.nl', 'Omgeving\tBasis'],
    },
    {
      name: 'the lookup fails: the token\'s identity is kept, none handed on, the typed address shown',
      token: token_for({ email: 'carla@example.nl' }),
      me: { status: 401, body: { detail: 'Not authenticated' } },
      identity: null,
      kept: { displayName: 'carla', email: 'carla@example.nl', plan: '' },
      lead: 'Je bent aangemeld.',
      rows: ['Account\tgetypt@example.nl'],
    },
    {
      name: 'a token whose payload is no JSON, and an engine answer that is no JSON',
      token: 'aaa.bm90IGpzb24.ccc',
      me: { status: 200, body: 'not json' },
      identity: null,
      kept: null,
      lead: 'Je bent aangemeld.',
      rows: ['Account\tgetypt@example.nl'],
    },
  ];
  for (const row of rows) {
    await f.engine.reset();
    await f.engine.script([{ method: 'GET', path: '/api/auth/nuvaro/proxy/me', ...row.me }]);
    const { page } = await open_cloud({ outside: { exchange: { status: 200, body: { token: row.token } } } });
    await start(page, ' getypt@example.nl ');
    const { state } = JSON.parse(await stored(page, 'tovane_pkce'));
    await return_to_app(page, `tovane://auth?code=xyz&state=${state}`);
    await wait_for_text(page, 'h1', 'Je bent aangemeld');
    assert.equal(await text(page, '.lead'), row.lead, row.name);
    assert.deepEqual(await kv_rows(page), [...row.rows, 'Waar je vragen heen gaan\tTovane-cloud, Eindhoven', 'Op deze computer\tNiets'], row.name);
    assert.equal(await stored(page, 'tovane_bearer_token', 'sessionStorage'), row.token, row.name);
    assert.equal(await stored(page, 'tovane_bearer_token'), null, `${row.name}: the token stays out of local storage`);
    assert.equal(await stored(page, 'tovane_pkce'), null, row.name);
    const link = JSON.parse(await stored(page, 'tovane_link'));
    assert.deepEqual({ ...link, at: 'x' }, { kind: 'cloud', at: 'x', n: '', chosen: true }, row.name);
    assert.ok(Math.abs(Date.parse(link.at) - Date.now()) < 60_000 && link.at.endsWith('Z'), row.name);
    assert.deepEqual(JSON.parse(await stored(page, 'tovane_nuvaro_identity')), row.kept, row.name);
    const me = await f.engine.requests('/api/auth/nuvaro/proxy/me');
    assert.equal(me.length, 1, row.name);
    assert.equal(me[0].headers.authorization, `Bearer ${row.token}`, row.name);
    await wait_for(page, async (p) => (await bridge_calls(p, 'stash_cloud_credentials')).length === 1, 'the hand-over');
    assert.deepEqual((await bridge_calls(page, 'stash_cloud_credentials'))[0].args, { credentials: { token: row.token, identity: row.identity } }, row.name);
    assert.equal(await page.locator('.ins-f .btn.ghost').count(), 0, `${row.name}: no way back`);
    await primary(page).click();
    assert.equal(await screen_label(page), 'Installer · worker', row.name);
  }
});

test('a hand-over the shell refuses does not stop the sign-in', async () => {
  const { page } = await open_cloud({ shell: { stash_cloud_credentials: { err: 'no config dir' } } });
  await start(page);
  const { state } = JSON.parse(await stored(page, 'tovane_pkce'));
  await return_to_app(page, `tovane://auth?code=xyz&state=${state}`);
  await wait_for_text(page, 'h1', 'Je bent aangemeld');
  assert.equal(await text(page, '.lead'), 'Je bent aangemeld.');
});

test('the cloud service: any answer is reachable; no answer within 6 s or no connection shows the unreachable view', async () => {
  const rows = [
    { health: 500, waits_ms: 0, reachable: true },
    { health: 'fail', waits_ms: 0, reachable: false },
    { health: 'hang', waits_ms: 6_000, reachable: false },
  ];
  for (const row of rows) {
    const { page, seen } = await open_cloud({ clock: true, outside: { health: row.health } });
    await page.fill('.ins-b input[type=email]', 'ana@example.nl');
    await primary(page).click();
    await wait_for(page, async () => seen.health === 1, 'the health check');
    if (row.waits_ms) {
      await page.clock.runFor(row.waits_ms - 1);
      await page.waitForTimeout(100);
      assert.equal(await text(page, 'h1'), 'Aanmelden bij de Tovane-cloud', `${row.health}: still checking just before 6 s`);
      assert.equal(await primary(page).isDisabled(), true, 'no second start while checking');
      await page.clock.runFor(1);
    }
    if (row.reachable) {
      await wait_for_text(page, '.ins-wait', 'Wacht op je aanmelding');
      continue;
    }
    await wait_for_text(page, 'h1', 'De Tovane-cloud is niet bereikbaar');
    assert.equal((await bridge_calls(page, 'open_external')).length, 0, `${row.health}: no login page`);
    await page.click('.ins-f .btn.ghost');
    assert.equal(await page.inputValue('.ins-b input[type=email]'), 'ana@example.nl', 'back to the form as it was');
    await primary(page).click();
    await wait_for(page, async () => seen.health === 2, 'the second health check');
    if (row.waits_ms) await page.clock.runFor(row.waits_ms);
    await wait_for_text(page, 'h1', 'De Tovane-cloud is niet bereikbaar');
    await primary(page).click();
    assert.equal(await screen_label(page), 'Installer · engine');
    assert.deepEqual((await rail(page)).map((r) => r[0]), ['Kiezen', 'Rekenmotor', 'Installeren', 'Karu', 'Eerste vraag']);
  }
});

test('English texts of the screen', async () => {
  const { page } = await open_cloud({ locale: 'en-US', outside: { health: 'fail' } });
  assert.equal(await text(page, '.lead'), `You sign in in your browser, on ${new URL(site).host}. Nothing is installed on this computer.`);
  assert.equal(await text(page, '.fld'), 'Email address');
  await primary(page).click();
  await wait_for_text(page, 'h1', 'The Tovane cloud is not reachable');
  assert.equal(await primary(page).innerText(), 'Toch lokaal installeren');
});

test('screenshots of the cloud screen in light and dark', async () => {
  const dir = artifact_dir();
  for (const scheme of ['light', 'dark']) {
    const take = (page, name) => page.screenshot({ path: path.join(dir, `wizard-cloud-${name}-${scheme}.png`) });
    await f.engine.reset();
    await f.engine.script([{ method: 'GET', path: '/api/auth/nuvaro/proxy/me', status: 200, body: { user: { name: 'Ana', email: 'ana@bakkerij.nl', plan: 'team', tenant_name: 'Bakkerij Jansen' } } }]);
    const { page } = await open_cloud({ colorScheme: scheme });
    await page.fill('.ins-b input[type=email]', 'ana@bakkerij.nl');
    await take(page, 'form');
    await start(page, 'ana@bakkerij.nl');
    await take(page, 'waiting');
    const { state } = JSON.parse(await stored(page, 'tovane_pkce'));
    await return_to_app(page, `tovane://auth?code=xyz&state=${state}`);
    await wait_for_text(page, 'h1', 'Je bent aangemeld');
    await take(page, 'signed-in');
    const { page: offline } = await open_cloud({ colorScheme: scheme, outside: { health: 'fail' } });
    await primary(offline).click();
    await wait_for_text(offline, 'h1', 'De Tovane-cloud is niet bereikbaar');
    await take(offline, 'unreachable');
  }
});
