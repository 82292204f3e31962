// The language module of the built wizard: the choice at load, the lookup, the fill and the labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { catalogue_loaded, rail, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

// Opens the wizard with a stored choice, a browser language tag, or storage that cannot be read.
async function open_with({ stored, tag, unreadable = false }) {
  const context = await f.browser.newContext({ viewport: { width: 1040, height: 720 } });
  f.contexts.push(context);
  await context.addInitScript(([s, t, broken]) => {
    if (t != null) Object.defineProperty(Navigator.prototype, 'language', { get: () => t });
    if (broken) {
      Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
    } else if (s != null) {
      window.localStorage.setItem('tovane_lang', s);
    }
  }, [stored, tag, unreadable]);
  const page = await context.newPage();
  await page.goto(f.assets.origin + '/setup/index.html');
  await page.waitForSelector('.ins-steps');
  return page;
}

test('the language at load: a stored code, else the browser tag, else English', async () => {
  const rows = [
    // [what, stored, browser tag, unreadable storage, language, first rail label]
    ['stored de', 'de', 'en-US', false, 'de', 'Wählen'],
    ['stored in capitals', 'DE', 'fr-FR', false, 'fr', 'Choisir'],
    ['stored with a region', 'de-DE', 'es-ES', false, 'es', 'Elegir'],
    ['browser de-DE', undefined, 'de-DE', false, 'de', 'Wählen'],
    ['browser DE', undefined, 'DE', false, 'de', 'Wählen'],
    ['browser nl-BE', undefined, 'nl-BE', false, 'nl', 'Kiezen'],
    ['browser pt-BR', undefined, 'pt-BR', false, 'en', 'Choose'],
    ['empty browser tag', undefined, '', false, 'en', 'Choose'],
    ['unreadable storage', 'nl', 'nl-NL', true, 'en', 'Choose'],
  ];
  for (const [what, stored, tag, unreadable, lang, label] of rows) {
    const page = await open_with({ stored, tag, unreadable });
    assert.equal(await page.evaluate(() => window.getLang()), lang, what);
    assert.equal((await rail(page))[0][0], label, what);
    // the choice at load is neither stored nor put on the document
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'nl', what);
    if (!unreadable) assert.equal(await page.evaluate(() => window.localStorage.getItem('tovane_lang')), stored ?? null, what);
  }
});

test('lookup and fill: entries, rows without one, placeholders, and values that are not text', async () => {
  const page = await open_with({ stored: 'en' });
  const en = await page.evaluate(() => ({
    plural: window.ttf('{n} modellen installeren', { n: 3 }),
    singular: window.ttf('{n} model installeren', { n: 1 }),
    no_entry: window.tt('Algemene vragen'),
    heading: window.tt('Je bent aangemeld'),
    sentence: window.tt('Je bent aangemeld.'),
    twice: window.ttf('{n} en nog eens {n}', { n: 2 }),
    missing: window.ttf('{a} van {b}', { a: 1 }),
    unused: window.ttf('Verder', { x: 1 }),
    literal: window.ttf('{a} van {b}', { a: '$&', b: '{a}' }),
    number: window.tt(42),
    nothing: window.ttf(undefined, { n: 1 }),
    same_key_and_text: window.tt('Capability map'),
  }));
  assert.deepEqual(en, {
    plural: 'Install 3 models',
    singular: '1 model installeren',
    no_entry: 'Algemene vragen',
    heading: 'Je bent aangemeld',
    sentence: 'You are signed in.',
    twice: '2 en nog eens 2',
    missing: '1 of {b}',
    unused: 'Continue',
    literal: '$& of {a}',
    number: 42,
    nothing: undefined,
    same_key_and_text: 'Capability map',
  });
  const nl = await (await open_with({ stored: 'nl' })).evaluate(() => [
    window.ttf('{n} modellen installeren', { n: 3 }), window.tt('Verder'), window.tt('Kiezen'),
  ]);
  assert.deepEqual(nl, ['3 modellen installeren', 'Verder', 'Kiezen']);
  const de = await (await open_with({ stored: 'de' })).evaluate(() => [window.tt('Snelle, korte vragen'), window.tt('Verder')]);
  assert.deepEqual(de, ['Snelle, korte vragen', 'Weiter']);
});

test('setLang: an unsupported code becomes English, is stored, set on the document and announced once', async () => {
  const page = await open_with({ stored: 'de' });
  const result = await page.evaluate(() => {
    let events = 0;
    window.addEventListener('tovane:langchange', () => events++);
    window.setLang('it');
    return [window.getLang(), window.localStorage.getItem('tovane_lang'), document.documentElement.lang, events];
  });
  assert.deepEqual(result, ['en', 'en', 'en', 1]);
  // a storage that refuses the write still switches the page and announces it
  const refused = await page.evaluate(() => {
    let events = 0;
    window.addEventListener('tovane:langchange', () => events++);
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
    window.setLang('fr');
    return [window.getLang(), window.localStorage.getItem('tovane_lang'), events];
  });
  assert.deepEqual(refused, ['fr', 'en', 1]);
});

test('a language change while the wizard is open redraws the rail and the screen in the new language', async () => {
  const page = await open_with({ stored: 'nl' });
  await wait_for_text(page, '.ins-b h1', 'Waar gaat Tovane rekenen?');
  await page.evaluate(() => window.setLang('en'));
  await wait_for_text(page, '.ins-b h1', 'Where will Tovane compute?');
  assert.equal((await rail(page))[0][0], 'Choose');
  await page.evaluate(() => window.setLang('nl'));
  await wait_for_text(page, '.ins-b h1', 'Waar gaat Tovane rekenen?');
  assert.equal((await rail(page))[0][0], 'Kiezen');
});

test('labels: the five languages, and Dutch for anything else', async () => {
  const page = await open_with({ stored: 'es' });
  const labels = await page.evaluate(() => ({
    current: window.langLabel(),
    all: ['nl', 'en', 'de', 'fr', 'es'].map((c) => window.langLabel(c)),
    unknown: window.langLabel('xx'),
    deutsch: window.labelToCode('Deutsch'),
    german: window.labelToCode('German'),
  }));
  assert.deepEqual(labels, {
    current: 'Español',
    all: ['Nederlands', 'English', 'Deutsch', 'Français', 'Español'],
    unknown: 'Nederlands',
    deutsch: 'de',
    german: 'nl',
  });
});

test('the decimal separator: a point in English, a comma in the other four languages', async () => {
  for (const [lang, size] of [['nl', '5,8 GB'], ['en', '5.8 GB'], ['de', '5,8 GB'], ['fr', '5,8 GB'], ['es', '5,8 GB']]) {
    const page = await f.open({ storage: { tovane_lang: lang } });
    await catalogue_loaded(f);
    // the local place's text has no entry in any table, so only its size changes with the language
    await wait_for_text(page, '.place-d', `Ophalen kost ${size} en duurt 10 minuten tot een uur.`);
  }
});
