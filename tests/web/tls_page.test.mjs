// The web front end over the service's own TLS, in headless chromium: a certificate of a test CA
// made here with openssl, the page loaded and a text sent over https, the phone (parcelo-phone-sim,
// trusting the test CA) pulls it, and the page sees it delivered through its event stream over
// TLS. Exits non-zero on the first failed check.
//
//   node tls_page.test.mjs [BIN_DIR]     (BIN_DIR defaults to $PARCELO_BINARY_DIR/bin)
import { chromium } from 'playwright-core';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const run = promisify(execFile);
const binDir = process.argv[2] || path.join(process.env.PARCELO_BINARY_DIR || 'build', 'bin');
const serviceBin = path.join(binDir, 'parcelo-service');
const phoneBin = path.join(binDir, 'parcelo-phone-sim');
const WAIT = 60000;
const DEVICE = '0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C';

async function waitFor(check, what) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    try {
      if (await check()) return;
    } catch (e) {
      // not yet
    }
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function makeCertificates(dir) {
  const file = (name) => path.join(dir, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=Parcelo web test CA']);
  await run('openssl', ['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  await run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')]);
  return { ca: file('ca.pem'), cert: file('server.pem'), key: file('server.key') };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'parcelo-web-tls-'));
  const tls = await makeCertificates(work);
  const service = spawn(serviceBin, ['--listen', '127.0.0.1:0', '--data', path.join(work, 'data'),
    '--tls-cert', tls.cert, '--tls-key', tls.key], { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  service.stdout.on('data', (chunk) => {
    printed += chunk;
    process.stdout.write(chunk);
  });
  // The phone simulator's TLS client (OpenSSL's default paths) trusts the test CA through this.
  const phone = async (base, ...args) => {
    const { stdout } = await run(phoneBin, ['--service', base, '--devid', DEVICE, ...args],
      { timeout: WAIT, env: { ...process.env, SSL_CERT_FILE: tls.ca } });
    return stdout.trim();
  };
  let context;
  try {
    await waitFor(() => /listening on (https:\/\/[0-9.:]+)/.test(printed), 'the service to listen over TLS');
    const base = printed.match(/listening on (https:\/\/[0-9.:]+)/)[1];
    assert.match(printed, new RegExp('web front end at ' + base.replace(/\./g, '\\.') + '/'));
    const number = await phone(base, 'register');
    assert.match(number, /^[1-9][0-9]{7}$/);

    context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      locale: 'zh-CN',
      // The test CA is not in chromium's store; the certificate is what the client tests verify.
      ignoreHTTPSErrors: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(WAIT);
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));

    await page.goto(base + '/?to=' + number);
    assert.equal(await page.inputValue('#to'), number);
    assert.equal(await page.evaluate(() => window.isSecureContext), true, 'the page is a secure context');
    await page.fill('#content', 'sealed in transit');
    await page.click('#send');
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    await waitFor(async () => (await page.locator('#sent li').count()) === 1, 'the sent message');
    const msgid = await page.$eval('#sent li', (li) => li.dataset.msgid);

    const pulled = JSON.parse(await phone(base, 'pull'));
    assert.deepEqual(pulled.map((m) => String(m.msgid)), [msgid]);
    // The receipt reaches the page through its stream over TLS.
    await page.waitForFunction((id) => document.querySelector(`#sent li[data-msgid="${id}"] .state`)?.textContent === '已送达', msgid);
    const plain = requests.filter((url) => url.startsWith('http:'));
    assert.deepEqual(plain, [], 'nothing of the page went out in the clear');
    console.log('web front end over TLS: all checks passed');
  } finally {
    if (context) await context.close().catch(() => {});
    service.kill('SIGTERM');
    await new Promise((r) => (service.exitCode !== null || service.signalCode !== null ? r() : service.once('exit', r)));
    fs.rmSync(work, { recursive: true, force: true });
  }
  assert.equal(service.exitCode, 0, 'parcelo-service stops cleanly on SIGTERM');
}

main().catch((e) => {
  console.error('web front end over TLS test failed:', e);
  process.exit(1);
});
