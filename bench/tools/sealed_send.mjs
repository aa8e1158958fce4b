// Drives the send page in headless chromium for bench/sealed_send.sh: sends FILE to NUMBER once
// sealed (the service hands out the device's key) and once plain (the page is told of no key, as
// for a device that never published one), in the order given, and prints key=value figures of the
// page's side: seconds from the click to the page's confirmation.
//
//   node sealed_send.mjs BASE_URL NUMBER FILE ORDER...     ORDER: sealed or plain
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(path.join(here, '../../tests/web/package.json'))('playwright-core');
const [base, number, file, ...order] = process.argv.slice(2);

const context = await chromium.launchPersistentContext('', {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(600000);
  for (const kind of order) {
    if (kind === 'plain') {
      // Only the check is looked at, and only once: a route left in place would pass every chunk
      // through this script and measure that instead of the page.
      const handler = async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        delete body.pubkey;
        await route.fulfill({ response, json: body });
        await page.unroute('**/api/check', handler);
      };
      await page.route('**/api/check', handler);
    }
    await page.goto(base + '/?to=' + number);
    await page.setInputFiles('#file', file);
    const started = Date.now();
    await page.click('#send');
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    const seconds = (Date.now() - started) / 1000;
    const error = (await page.isVisible('#error')) ? await page.textContent('#error') : '';
    if (error) throw new Error(kind + ' send failed: ' + error);
    const done = await page.textContent('#done');
    if (kind === 'sealed' && !done.startsWith('已加密')) throw new Error('the sealed send was not sealed: ' + done);
    if (kind === 'plain' && done.startsWith('已加密')) throw new Error('the plain send was sealed: ' + done);
    console.log(`page_${kind}_s=${seconds.toFixed(3)}`);
  }
} finally {
  await context.close();
}
