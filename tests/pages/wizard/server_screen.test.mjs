// The server screen: the search through the engine, the probe and the announced certificate, the join
// with a code or a Nuvaro sign-in, and the shell's error texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridge_calls, bridge_release, bridge_script } from '../lib/fake_bridge.mjs';
import path from 'node:path';
import { artifact_dir, css, screen_label, text, wait_for, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

const fp = 'ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12';
const probe_ok = (url) => ({ ok: { url, fp } });
const office = { name: 'Kantoor', host: '192.168.1.40', hub: { port: 7337, cert_fp: fp } };

const primary = (page) => page.locator('.ins-f .btn.primary');
const nuvaro_link = (page) => page.locator('.ins-or .lnk');
const code_field = (page) => page.locator('.fld.code input');
const address_field = (page) => page.locator('.fld:not(.code) input');

// Each open starts from a fresh engine; a table's earlier pages are closed first.
async function open_server({ discover = { nodes: [], local_installs: [] }, shell = {}, locale } = {}) {
  for (const c of f.contexts.splice(0)) await c.close();
  await f.engine.reset();
  await f.engine.script([{ method: 'GET', path: '/api/network/discover', ...(discover.status ? discover : { body: discover }) }]);
  const page = await f.open({ hash: '#server', shell, locale });
  await page.waitForSelector('.fld.code input');
  return page;
}

async function note(page) {
  await page.waitForSelector('.ins-note');
  return text(page, '.ins-note');
}

test('discovery answers: the first usable server is offered, IPv6 hosts in brackets, else the address field', async () => {
  const rows = [
    {
      name: 'several servers: the first node wins over later nodes and local installations',
      discover: {
        nodes: [office, { name: 'Tweede', host: '192.168.1.41', hub: { port: 7337 } }],
        local_installs: [{ name: 'Hier', host: '127.0.0.1', hub: { port: 7338 } }],
      },
      title: 'Tovane Server gevonden', found: 'Kantoor\n192.168.1.40', probe: 'https://192.168.1.40:7337',
    },
    {
      name: 'unusable nodes are skipped; a local installation without a name shows its IPv6 host',
      discover: {
        nodes: [{ name: 'leeg', host: '', hub: { port: 1 } }, { name: 'poort 0', host: '10.0.0.1', hub: { port: 0 } }, { name: 'geen hub', host: '10.0.0.2' }],
        local_installs: [{ host: 'fe80::1', hub: { port: 7337 } }],
      },
      title: 'Tovane Server gevonden', found: 'fe80::1\nfe80::1', probe: 'https://[fe80::1]:7337',
    },
    {
      name: 'a host already in brackets is taken unchanged',
      discover: { nodes: [{ name: 'Lab', host: '[fd00::7]', hub: { port: 9000 } }] },
      title: 'Tovane Server gevonden', found: 'Lab\n[fd00::7]', probe: 'https://[fd00::7]:9000',
    },
    { name: 'none found', discover: { nodes: [], local_installs: [] }, title: 'Geen Tovane Server gevonden', found: null, probe: 'https://10.1.2.3:7337' },
    { name: 'no answer counts as none', discover: { status: 500, body: {} }, title: 'Geen Tovane Server gevonden', found: null, probe: 'https://10.1.2.3:7337' },
    { name: 'an answer that is not an object counts as none', discover: ['x'], title: 'Geen Tovane Server gevonden', found: null, probe: 'https://10.1.2.3:7337' },
  ];
  for (const row of rows) {
    const page = await open_server({ discover: row.discover, shell: { hub_probe: { err: 'stop' } } });
    assert.equal(await text(page, 'h1'), row.title, row.name);
    assert.equal(await page.locator('.scan.found').count(), row.found ? 1 : 0, row.name);
    if (row.found) {
      assert.equal(await text(page, '.ins-found'), row.found, row.name);
      assert.equal(await address_field(page).count(), 0, `${row.name}: no address field`);
    } else {
      assert.equal(await address_field(page).getAttribute('placeholder'), 'https://192.168.1.40:7337');
      await address_field(page).fill('  https://10.1.2.3:7337 ');
    }
    await code_field(page).fill('123456');
    await primary(page).click();
    await note(page);
    assert.deepEqual((await bridge_calls(page, 'hub_probe')).map((c) => c.args), [{ url: row.probe }], row.name);
  }
});

test('the announced certificate: colons and capitals match, none skips the check, another stops the join', async () => {
  const loud = fp.toUpperCase().match(/.{2}/g).join(':');
  const rows = [
    { name: 'colons and capitals', announced: loud, joins: true },
    { name: 'not announced', announced: undefined, joins: true },
    { name: 'another certificate', announced: 'ff'.repeat(32), joins: false, note: 'Het certificaat van deze server is niet het certificaat dat hij in het netwerk aankondigt.' },
    {
      name: 'another certificate, in English', announced: 'ff'.repeat(32), joins: false, locale: 'en-US',
      note: "This server's certificate is not the certificate it announces in the network.",
    },
  ];
  for (const row of rows) {
    const server = { ...office, hub: { port: 7337, ...(row.announced ? { cert_fp: row.announced } : {}) } };
    const page = await open_server({
      discover: { nodes: [server] },
      locale: row.locale,
      shell: { hub_probe: probe_ok('https://192.168.1.40:7337'), hub_join: { ok: { name: 'Kantoor', role: 'member', url: 'https://192.168.1.40:7337', cert_fp: fp, steps: [] } } },
    });
    await code_field(page).fill('424242');
    await primary(page).click();
    if (row.joins) {
      await page.waitForSelector('.card .kv');
      assert.deepEqual((await bridge_calls(page, 'hub_join')).map((c) => c.args), [
        { url: 'https://192.168.1.40:7337', code: '424242', fp, kind: 'invite' },
      ], row.name);
    } else {
      assert.equal(await note(page), row.note, row.name);
      assert.equal((await bridge_calls(page, 'hub_join')).length, 0, `${row.name}: no code sent`);
      assert.equal(await code_field(page).inputValue(), '424242', `${row.name}: the code is kept`);
    }
  }
});

test('the code field keeps digits only, six at most; "Verbinden" and the Nuvaro link need an address', async () => {
  const page = await open_server();
  await code_field(page).click();
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.fld.code') !== null), true, 'the code field has the focus');
  await page.keyboard.type('12-a 3b45');
  assert.equal(await code_field(page).inputValue(), '12345');
  assert.equal(await primary(page).isDisabled(), true, 'five digits');
  await page.keyboard.type('6');
  assert.equal(await code_field(page).inputValue(), '123456');
  await page.keyboard.type('7');
  assert.equal(await code_field(page).inputValue(), '123456', 'a seventh digit is dropped');
  // pasted text: the field takes six characters, then keeps their digits
  await code_field(page).fill('98 76-54x3');
  assert.equal(await code_field(page).inputValue(), '9876');
  await code_field(page).fill('654321');
  // no server found: both wait for an address with a character that is not a blank
  assert.equal(await primary(page).isDisabled(), true);
  assert.equal(await nuvaro_link(page).isDisabled(), true);
  await address_field(page).fill('    ');
  assert.equal(await primary(page).isDisabled(), true, 'an address of blanks');
  assert.equal(await nuvaro_link(page).isDisabled(), true, 'an address of blanks');
  await address_field(page).fill(' tovane.example ');
  assert.equal(await primary(page).isDisabled(), false);
  assert.equal(await nuvaro_link(page).isDisabled(), false);
  await code_field(page).fill('');
  assert.equal(await primary(page).isDisabled(), true, 'no code');
  assert.equal(await nuvaro_link(page).isDisabled(), false, 'the Nuvaro sign-in needs no code');
});

test('every error of the shell is shown as it comes, and the form keeps the code and the address', async () => {
  const rows = [
    { step: 'hub_probe', err: 'Alleen https:// is toegestaan voor een Tovane Server.' },
    { step: 'hub_probe', err: 'Geen geldig adres.' },
    { step: 'hub_probe', err: 'Geen verbinding met https://10.9.9.9: Connection refused' },
    { step: 'hub_probe', err: 'Dit is geen Tovane Server (of hij draait niet in servermodus).' },
    { step: 'hub_join', err: 'Te veel pogingen. Wacht even.' },
    { step: 'hub_join', err: 'Deze code klopt niet of is verlopen.' },
    { step: 'hub_join', err: "De server weigerde de code (418 I'm a teapot)." },
    { step: 'hub_join', err: 'De server stuurde geen sleutel.' },
    { step: 'hub_join', err: 'Deze server zit vol: er zijn geen plekken meer.', locale: 'en-US' },
    { step: 'hub_join', err: { kind: 'perm', detail: 'hub-keys.json: Permission denied' }, shown: 'hub-keys.json: Permission denied' },
    { step: 'hub_join', err: { message: 'Connection reset' }, shown: 'Connection reset' },
    { step: 'hub_join_nuvaro', err: 'Je Nuvaro-account hoort niet bij deze server. Vraag je beheerder je toe te voegen in Nuvaro.' },
    { step: 'hub_join_nuvaro', err: 'Het inloggen duurde te lang. Probeer het opnieuw.' },
    { step: 'hub_join_nuvaro', err: 'Inloggen is geannuleerd.' },
    { step: 'hub_join_nuvaro', err: 'De server weigerde de aanmelding (500).', locale: 'de-DE' },
  ];
  // one page per language: each attempt starts from the form the last one left
  for (const locale of new Set(rows.map((r) => r.locale ?? 'nl-NL'))) {
    const page = await open_server({ locale });
    await address_field(page).fill('10.9.9.9');
    await code_field(page).fill('123456');
    for (const row of rows.filter((r) => (r.locale ?? 'nl-NL') === locale)) {
      await bridge_script(page, 'hub_probe', row.step === 'hub_probe' ? { err: row.err } : probe_ok('https://10.9.9.9'));
      await bridge_script(page, row.step, { err: row.err });
      if (row.step === 'hub_join_nuvaro') await nuvaro_link(page).click();
      else await primary(page).click();
      const label = `${locale} ${row.step}: ${JSON.stringify(row.err)}`;
      const shown = row.shown ?? row.err;
      await wait_for(page, async (p) => (await p.locator('.ins-note').allInnerTexts()).includes(shown), label);
      assert.equal(await address_field(page).inputValue(), '10.9.9.9', label);
      assert.equal(await code_field(page).inputValue(), '123456', label);
    }
  }
});

test('a join with the code: the checking phase, then the connected card with name, certificate and role', async () => {
  const rows = [
    {
      name: 'the reply names the server, an admin, its certificate in capitals',
      found: office, reply: { name: 'Tovane van Jansen', role: 'admin', url: 'https://192.168.1.40:7337', cert_fp: fp.toUpperCase(), steps: [] },
      title: 'Verbonden met Tovane van Jansen', rows: ['Server\tTovane van Jansen', 'Certificaat\tab:12:cd:34:ef:56:ab:12', 'Team\tJe bent beheerder'],
    },
    {
      name: 'no name in the reply: the found server\'s name; no certificate: the probed one',
      found: office, reply: { role: 'member', steps: [] },
      title: 'Verbonden met Kantoor', rows: ['Server\tKantoor', 'Certificaat\tab:12:cd:34:ef:56:ab:12', 'Team\tJe bent lid'],
    },
    {
      name: 'markup in a server\'s name is shown as text',
      found: { ...office, name: '<i>Kantoor</i>' }, reply: { name: '<img src=x onerror="window.__hit=1">', role: 'member', cert_fp: fp },
      title: 'Verbonden met <img src=x onerror="window.__hit=1">',
      rows: ['Server\t<img src=x onerror="window.__hit=1">', 'Certificaat\tab:12:cd:34:ef:56:ab:12', 'Team\tJe bent lid'],
    },
    {
      name: 'no name and no server found: the probed address',
      found: null, reply: { role: 'member', cert_fp: '00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:' + '00'.repeat(16) },
      title: 'Verbonden met https://10.0.0.8:7337', rows: ['Server\thttps://10.0.0.8:7337', 'Certificaat\t00:11:22:33:44:55:66:77', 'Team\tJe bent lid'],
    },
  ];
  for (const row of rows) {
    const page = await open_server({
      discover: { nodes: row.found ? [row.found] : [] },
      shell: { hub_probe: probe_ok(row.found ? 'https://192.168.1.40:7337' : 'https://10.0.0.8:7337'), hub_join: { hang: true } },
    });
    if (!row.found) await address_field(page).fill('10.0.0.8:7337');
    await code_field(page).fill('123456');
    await primary(page).click();
    await wait_for_text(page, '.ins-wait', 'Certificaat wordt gecontroleerd');
    assert.equal(await page.locator('.ins-f button').count(), 0, `${row.name}: no footer buttons while checking`);
    assert.equal(await bridge_release(page, 'hub_join', { ok: row.reply }), true);
    await wait_for_text(page, 'h1', row.title);
    assert.equal(await page.locator('.ins-main img, .ins-main i').count(), 0, `${row.name}: no markup rendered`);
    const kv = await page.$$eval('.card .kv', (els) => els.map((e) => [...e.children].map((c) => c.textContent).join('\t')));
    assert.deepEqual(kv, row.rows, row.name);
    assert.equal(await page.locator('.ins-f .btn.ghost').count(), 0, `${row.name}: no way back`);
    await primary(page).click();
    assert.equal(await screen_label(page), 'Installer · worker', row.name);
  }
});

test('the Nuvaro sign-in: its waiting phase, "Terug" without cancelling, and its late success', async () => {
  const page = await open_server({
    discover: { nodes: [office] },
    shell: { hub_probe: probe_ok('https://192.168.1.40:7337'), hub_join_nuvaro: { hang: true }, hub_join: { err: 'Deze code klopt niet of is verlopen.' } },
  });
  await nuvaro_link(page).click();
  await wait_for_text(page, '.ins-wait', 'Wacht op je aanmelding bij Nuvaro');
  assert.deepEqual((await bridge_calls(page, 'hub_join_nuvaro')).map((c) => c.args), [{ url: 'https://192.168.1.40:7337', fp }]);
  assert.equal(await primary(page).count(), 0, 'no primary button while signing in');
  await page.click('.ins-f .btn.ghost');
  await page.waitForSelector('.fld.code input');
  // a code join in the meantime fails; the sign-in that ends later still lands here
  await code_field(page).fill('111111');
  await primary(page).click();
  assert.equal(await note(page), 'Deze code klopt niet of is verlopen.');
  assert.equal(await bridge_release(page, 'hub_join_nuvaro', { ok: { name: 'Kantoor', role: 'admin', cert_fp: fp, steps: [] } }), true);
  await wait_for_text(page, 'h1', 'Verbonden met Kantoor');
  assert.equal(await text(page, '.card .kv:last-child'), 'Team\nJe bent beheerder');
});

test('an engine that never answers delays the search by 60 checks a second apart, then discovery is asked', async () => {
  await f.engine.health({ http_status: 503 });
  await f.engine.script([{ method: 'GET', path: '/api/network/discover', body: { nodes: [office] } }]);
  const page = await f.open({ hash: '#server', clock: true });
  const discovered = async () => (await f.engine.requests('/api/network/discover')).length;
  await wait_for(page, async () => (await f.engine.requests('/api/health')).length > 0, 'the first check');
  let elapsed = 0;
  for (;;) {
    // The heading is read before the engine's log: a discovery asked after that read cannot have
    // changed what it showed.
    const heading = await text(page, 'h1');
    if ((await discovered()) > 0) break;
    assert.equal(heading, 'We zoeken je Tovane Server');
    await page.clock.runFor(250);
    elapsed += 250;
    assert.ok(elapsed <= 70_000, 'discovery is asked within 70 s');
  }
  assert.ok(elapsed >= 60_000, `60 pauses of a second before discovery, ${elapsed} ms`);
  await wait_for_text(page, 'h1', 'Tovane Server gevonden');
});

test('without the shell every connect fails with the bridge error', async () => {
  const page = await f.open({ hash: '#server', bridge: false, clock: true });
  // no engine answers a page without the shell: the search gives up after its checks
  for (let waited = 0; (await code_field(page).count()) === 0; waited += 250) {
    assert.ok(waited <= 70_000, 'the form appears after the health checks');
    await page.clock.runFor(250);
  }
  await address_field(page).fill('10.0.0.8');
  await code_field(page).fill('123456');
  await primary(page).click();
  assert.equal(await note(page), 'shell_bridge_missing');
  await nuvaro_link(page).click();
  await wait_for_text(page, '.ins-note', 'shell_bridge_missing');
  assert.equal(await text(page, 'h1'), 'Geen Tovane Server gevonden');
});

test('screenshots of the server screen in light and dark; the search tile is drawn in the deep mode', async () => {
  const dir = artifact_dir();
  for (const scheme of ['light', 'dark']) {
    const take = (page, name) => page.screenshot({ path: path.join(dir, `wizard-server-${name}-${scheme}.png`) });
    await f.engine.reset();
    await f.engine.script([{ method: 'GET', path: '/api/network/discover', body: { nodes: [office] } }]);
    const page = await f.open({
      hash: '#server', colorScheme: scheme, reducedMotion: 'reduce',
      shell: { hub_probe: [{ err: 'Geen verbinding met https://192.168.1.40:7337: timed out' }, probe_ok('https://192.168.1.40:7337')], hub_join: { hang: true } },
    });
    await page.waitForSelector('.scan.found');
    assert.equal(await css(page, '.scan-tile', 'background-color'), 'rgb(30, 51, 56)');
    await code_field(page).fill('123456');
    await primary(page).click();
    await note(page);
    await take(page, 'found');
    await primary(page).click();
    await page.waitForSelector('.ins-wait');
    await take(page, 'checking');
    await bridge_release(page, 'hub_join', { ok: { name: 'Kantoor', role: 'admin', cert_fp: fp } });
    await page.waitForSelector('.card .kv');
    await take(page, 'connected');
  }
});
