// The system browser of whole-program tests: headless chromium through playwright-core, opened
// with one link. It resolves the identity host to 127.0.0.1, trusts only that host's test
// certificate besides the system's roots, follows the redirects, writes what it ended on as JSON
// (the link it got, the final address, status and text) and a screenshot, and ends by itself.
// Usage: node test_browser.mjs LINK RECORD.json SCREENSHOT.png
// Environment: TOVANE_PAGES_MODULES (a node_modules folder holding playwright-core),
// TOVANE_TEST_BROWSER_HOST (the identity host), TOVANE_TEST_BROWSER_CERT (its certificate, PEM).
import { createRequire } from 'node:module';
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [link, recordFile, screenshotFile] = process.argv.slice(2);
const { chromium } = createRequire(`${process.env.TOVANE_PAGES_MODULES}/`)('playwright-core');

const certificate = new X509Certificate(readFileSync(process.env.TOVANE_TEST_BROWSER_CERT));
const spki = createHash('sha256').update(certificate.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');

const record = { link, final_url: null, status: null, text: null, error: null };
const browser = await chromium.launch({
  executablePath: process.env.TOVANE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--host-resolver-rules=MAP ${process.env.TOVANE_TEST_BROWSER_HOST} 127.0.0.1`,
    `--ignore-certificate-errors-spki-list=${spki}`,
  ],
});
try {
  const page = await browser.newPage();
  const response = await page.goto(link, { waitUntil: 'load', timeout: 60000 });
  record.final_url = page.url();
  record.status = response ? response.status() : null;
  record.text = await page.evaluate(() => document.body?.innerText ?? '');
  await page.screenshot({ path: screenshotFile });
} catch (error) {
  record.error = String(error?.message ?? error);
} finally {
  await browser.close();
  writeFileSync(recordFile, JSON.stringify(record));
}
