// The system browser of whole-program tests: headless chromium through playwright-core, opened
// with one link. It resolves the identity host to 127.0.0.1, trusts only that host's test
// certificate besides the system's roots, follows the redirects, writes what it ended on as JSON
// (the link it got, the final address, status and text) and a screenshot, and ends by itself.
// Usage: node test_browser.mjs LINK RECORD.json SCREENSHOT.png
// It launches the page tests' browser, so playwright-core comes from their node_modules.
// Environment: TOVANE_TEST_BROWSER_HOST (the identity host), TOVANE_TEST_BROWSER_CERT (its
// certificate, PEM).
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { launch_browser } from '../../pages/lib/browser.mjs';

const [link, recordFile, screenshotFile] = process.argv.slice(2);

const certificate = new X509Certificate(readFileSync(process.env.TOVANE_TEST_BROWSER_CERT));
const spki = createHash('sha256').update(certificate.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');

const record = { link, final_url: null, status: null, text: null, error: null };
const browser = await launch_browser([
  `--host-resolver-rules=MAP ${process.env.TOVANE_TEST_BROWSER_HOST} 127.0.0.1`,
  `--ignore-certificate-errors-spki-list=${spki}`,
]);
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
