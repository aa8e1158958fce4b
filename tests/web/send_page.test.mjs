// Browser test of the web front end: starts parcelo-service on a free loopback port with fresh
// data, drives Debian's chromium headless through playwright-core, and plays the phone with
// parcelo-phone-sim (signed requests). Exits non-zero on the first failed check.
//
//   node send_page.test.mjs [BIN_DIR]     (BIN_DIR defaults to $PARCELO_BINARY_DIR/bin)
import { chromium } from 'playwright-core';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { accessibility, fitsItsCards } from './page_checks.mjs';

const run = promisify(execFile);
const binDir = process.argv[2] || path.join(process.env.PARCELO_BINARY_DIR || 'build', 'bin');
const serviceBin = path.join(binDir, 'parcelo-service');
const phoneBin = path.join(binDir, 'parcelo-phone-sim');
const WAIT = 60000;
const MB = 1024 * 1024;
const LIMIT_MB = 12;

const DEV_OPEN = '0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A';   // no send password
const DEV_LOCKED = '0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B'; // send password "pass1234"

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

async function phone(base, devid, ...args) {
  const { stdout } = await run(phoneBin, ['--service', base, '--devid', devid, ...args], { timeout: WAIT });
  return stdout.trim();
}

function bytes(size, seed) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + seed * 7 + (i >> 12)) & 0xff;
  return b;
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'parcelo-web-'));
  // Port 0: the service picks a free port and prints its address, so parallel tests never race
  // for one.
  const service = spawn(serviceBin, ['--listen', '127.0.0.1:0', '--data', path.join(work, 'data'),
    '--max-resumable-mb', String(LIMIT_MB), '--web-sends-per-minute', '0', '--uploads-per-minute', '0',
    '--retention-days', '7'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  service.stdout.on('data', (chunk) => {
    printed += chunk;
    process.stdout.write(chunk);
  });
  let context;
  try {
    await waitFor(() => /listening on (http:\/\/[0-9.:]+)/.test(printed), 'the service to listen');
    const base = printed.match(/listening on (http:\/\/[0-9.:]+)/)[1];
    await waitFor(async () => (await fetch(base + '/api/config')).ok, 'the service');
    const openNumber = await phone(base, DEV_OPEN, 'register');
    const lockedNumber = await phone(base, DEV_LOCKED, 'register');
    await phone(base, DEV_LOCKED, 'permit', 'pass1234');
    assert.match(openNumber, /^[1-9][0-9]{7}$/);

    context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      locale: 'zh-CN',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(WAIT);
    const requests = [];
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
    // The pages live under the service's content security policy: nothing of theirs may need more.
    const refusedByPolicy = [];
    page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) refusedByPolicy.push(m.text()); });

    // A phone hands out a link with its number.
    await page.goto(base + '/?to=' + openNumber);
    assert.equal(await page.inputValue('#to'), openNumber);
    assert.equal(await page.getAttribute('link[rel=icon]', 'href'), 'favicon.svg');
    assert.equal((await fetch(base + '/favicon.svg')).status, 200);
    // The link to the photos page is in the top right corner, as the phone's confirmation says.
    const corner = await page.evaluate(() => {
      const r = document.getElementById('photos-link').getBoundingClientRect();
      return { right: window.innerWidth - r.right, top: r.top };
    });
    assert.ok(corner.right < 40 && corner.top < 40, 'photos link at the top right: ' + JSON.stringify(corner));
    await accessibility(page, 'send page');
    // The page says how long this service keeps what was sent.
    await waitFor(async () => (await page.textContent('#retention')).includes('保留 7 天'), 'the retention of this service');
    // The CJK font the set-up installs is there: asked for by name before a fixed-width fallback,
    // text takes its (proportional) widths instead of the fallback's.
    const widths = await page.evaluate(() => {
      const g = document.createElement('canvas').getContext('2d');
      const width = (font) => { g.font = font; return g.measureText('Parcelo illumination WWW').width; };
      return { noto: width('40px "Noto Sans CJK SC", monospace'), fallback: width('40px monospace'), page: getComputedStyle(document.body).fontFamily };
    });
    assert.notEqual(widths.noto, widths.fallback, 'the CJK font is installed: ' + JSON.stringify(widths));
    assert.match(widths.page, /Noto Sans CJK SC/);

    const send = async ({ to, password = '', content = '', files = [] }) => {
      await page.fill('#to', to);
      await page.fill('#password', password);
      await page.fill('#content', content);
      if (files.length) await page.setInputFiles('#file', files);
      await page.click('#send');
      await page.waitForFunction(() => !document.getElementById('send').disabled);
    };
    const visibleText = async (selector) => ((await page.isVisible(selector)) ? (await page.textContent(selector)).trim() : '');
    const errorText = () => visibleText('#error');
    const stateOf = (msgid) => page.textContent(`#sent li[data-msgid="${msgid}"] .state`);

    // The counter counts characters, Chinese ones included.
    await page.fill('#content', '你好，手机');
    assert.equal(await page.textContent('#counter'), '5 / 10000');

    // Refusals, and nothing reaches a phone. A number that does not exist and a password that
    // does not open it read the same, so the page cannot be used to find out which numbers exist.
    await send({ to: '99999999', content: 'hello' });
    assert.equal(await errorText(), '快递号或发送密码错误');
    await send({ to: lockedNumber, content: 'hello' });
    assert.equal(await errorText(), '快递号或发送密码错误');
    await send({ to: lockedNumber, password: 'wrong999', content: 'hello' });
    assert.equal(await errorText(), '快递号或发送密码错误');
    await send({ to: openNumber, content: '   ' });
    assert.equal(await errorText(), '请输入文字或选择文件');
    await send({ to: openNumber, content: 'too big', files: [{ name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(LIMIT_MB * MB + 1, 7) }] });
    assert.equal(await errorText(), 'big.bin：文件太大，最大 12 MB');
    await page.click('#chosen li button');  // the keyboard-reachable remove button
    assert.equal(await page.locator('#chosen li').count(), 0);
    assert.equal(await phone(base, DEV_LOCKED, 'pull'), '[]');
    assert.equal(await page.locator('#sent li').count(), 0);

    // A text alone: confirmed, listed with its date, waiting for the phone.
    await send({ to: openNumber, content: '你好，手机' });
    assert.equal(await errorText(), '');
    assert.match(await visibleText('#done'), /^已发送 1 条消息到 \d{8}/);
    assert.equal(await page.textContent('#counter'), '0 / 10000');
    assert.match((await page.textContent('#sent li time')).trim(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);

    // Two files dropped onto the page go in one send, one message each, the text with the first.
    const dropped = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['first dropped file'], 'a.txt', { type: 'text/plain' }));
      dt.items.add(new File([new Uint8Array(3000).fill(9)], 'b.bin', { type: 'application/octet-stream' }));
      return dt;
    });
    await page.dispatchEvent('#drop', 'dragover', { dataTransfer: dropped });
    assert.ok(await page.evaluate(() => document.getElementById('drop').classList.contains('over')), 'the drop zone shows the drag');
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: dropped });
    assert.equal(await page.locator('#chosen li').count(), 2);
    await send({ to: openNumber, content: 'with two files' });
    assert.equal(await errorText(), '');
    assert.match(await visibleText('#done'), /^已发送 2 条消息/);
    await waitFor(async () => (await page.locator('#sent li').count()) === 3, 'three sent messages');
    const ids = await page.$$eval('#sent li', (lis) => lis.map((li) => li.dataset.msgid));
    for (const id of ids) assert.equal(await stateOf(id), '等待取件');

    // With the right password the locked number takes it too.
    await send({ to: lockedNumber, password: 'pass1234', content: 'for the locked phone' });
    assert.equal(await errorText(), '');
    await waitFor(async () => (await page.locator('#sent li').count()) === 4, 'four sent messages');
    const lockedId = await page.$eval('#sent li', (li) => li.dataset.msgid);

    // The phone pulls and deletes its three messages: the page hears it from the service (no
    // polling) and shows them delivered; the locked phone's message, not pulled, stays waiting.
    const polledBefore = requests.filter((r) => r.url.includes('/api/status?')).length;
    const pulled = JSON.parse(await phone(base, DEV_OPEN, 'pull'));
    assert.deepEqual(pulled.map((m) => String(m.msgid)).sort(), [...ids].sort());
    assert.deepEqual(pulled.filter((m) => m.filename).map((m) => m.filename).sort(), ['a.txt', 'b.bin']);
    for (const id of ids) {
      await page.waitForFunction((msgid) => document.querySelector(`#sent li[data-msgid="${msgid}"] .state`)?.textContent === '已送达', id);
    }
    assert.equal(await stateOf(lockedId), '等待取件');
    assert.ok(requests.some((r) => r.url.includes('/api/status/events?')), 'the page listens to the delivery stream');
    assert.equal(requests.filter((r) => r.url.includes('/api/status?')).length, polledBefore, 'no polling while the stream works');
    await page.reload();
    for (const id of ids) assert.equal(await stateOf(id), '已送达');

    // A large file: progress with speed while it goes up (each chunk held back a little so the
    // bar can be seen), then the connection is cut part way; sending again continues from where
    // the service's data ends, never from the start.
    const large = bytes(6 * MB + 4321, 5);
    const offsets = [];
    let cut = false;
    let passed = 0;
    await page.route('**/api/resumable/*', async (route) => {
      const request = route.request();
      if (request.method() !== 'PUT') return route.continue();
      const offset = Number(new URL(request.url()).searchParams.get('offset'));
      if (cut) return route.abort('connectionreset');
      offsets.push(offset);
      await new Promise((r) => setTimeout(r, 150));
      if (++passed === 3) cut = true;  // the network goes away after three chunks
      return route.continue();
    });
    await page.fill('#to', openNumber);
    await page.fill('#content', '');
    await page.setInputFiles('#file', [{ name: 'movie.bin', mimeType: 'application/octet-stream', buffer: large }]);
    await page.click('#send');
    await page.waitForFunction(() => {
      const p = document.getElementById('progress');
      return !document.getElementById('progress-box').hidden && p.value > 0 && p.value < 100 &&
        /已上传 .* \/ 6\.0 MB · .*\/s/.test(document.getElementById('progress-text').textContent);
    });
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    assert.match(await errorText(), /^网络中断：movie\.bin 已上传 3\.0 MB/);
    assert.equal((await page.textContent('#send')).trim(), '继续发送');
    assert.deepEqual(offsets, [0, MB, 2 * MB]);
    cut = false;
    await page.click('#send');
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    assert.equal(await errorText(), '');
    assert.deepEqual(offsets, [0, MB, 2 * MB, 3 * MB, 4 * MB, 5 * MB, 6 * MB]);
    await page.unroute('**/api/resumable/*');
    const hash = crypto.createHash('sha256').update(large).digest('hex');
    const stored = Buffer.from(await (await fetch(base + '/files/' + hash + '/movie.bin')).arrayBuffer());
    assert.ok(stored.equals(large), 'the resumed upload arrived whole');
    const pulledLarge = JSON.parse(await phone(base, DEV_OPEN, 'pull'));
    assert.equal(pulledLarge.length, 1);
    assert.equal(pulledLarge[0].filesize, String(large.length));

    // The page's own digest (for pages without the browser's) agrees with node's.
    const digests = await page.evaluate(async () => {
      const data = new Uint8Array(200000).map((_, i) => (i * 13) & 0xff);
      const out = [];
      for (const n of [0, 3, 55, 56, 64, 200000]) out.push(window.ParceloDigest.portable(data.slice(0, n).buffer));
      return out;
    });
    const expected = [0, 3, 55, 56, 64, 200000].map((n) => crypto.createHash('sha256')
      .update(Buffer.from(new Uint8Array(200000).map((_, i) => (i * 13) & 0xff)).subarray(0, n)).digest('hex'));
    assert.deepEqual(digests, expected);

    // "手机上传照片": two photos the phone sent, real JPEGs drawn by the browser.
    const jpegOf = (colour) => page.evaluate((c) => {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 480;
      const g = canvas.getContext('2d');
      g.fillStyle = c;
      g.fillRect(0, 0, 640, 480);
      return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
    }, colour);
    const names = ['IMG 0001 with a rather long name from the phone camera.jpg', 'IMG 0002.jpg'];
    const jpegs = [];
    for (const [i, colour] of ['#3a7', '#a37'].entries()) {
      const jpeg = Buffer.from(await jpegOf(colour), 'base64');
      jpegs.push(jpeg);
      fs.writeFileSync(path.join(work, names[i]), jpeg);
      await phone(base, DEV_LOCKED, 'photo', path.join(work, names[i]), 'pass1234');
    }
    await page.click('#photos-link');
    await page.waitForSelector('#photos-form');
    await page.fill('#to', lockedNumber);
    await page.fill('#password', 'nope0000');
    await page.click('#show');
    await page.waitForSelector('#error:not([hidden])');
    assert.equal(await errorText(), '快递号或发送密码错误');
    await page.fill('#password', 'pass1234');
    await page.click('#show');
    await page.waitForSelector('#photos li');
    // Newest first, full names.
    assert.deepEqual(await page.$$eval('#photos li .name', (els) => els.map((e) => e.textContent)), [names[1], names[0]]);
    await page.waitForFunction(() => [...document.querySelectorAll('#photos li img')].every((img) => img.complete && img.naturalWidth > 0));
    const href = await page.getAttribute('#photos li a', 'href');
    assert.ok(Buffer.from(await (await fetch(href)).arrayBuffer()).equals(jpegs[1]), 'the download link gives the photo back');
    await accessibility(page, 'photos page');

    // The light box, by keyboard: open, next, previous, close; focus goes back to the photo.
    await page.focus('#photos li .thumb');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('lightbox').open);
    const shown = () => page.evaluate(() => ({ src: document.getElementById('lightbox-image').getAttribute('src'), name: document.getElementById('lightbox-name').textContent }));
    assert.equal((await shown()).name, names[1]);
    await page.waitForFunction(() => document.getElementById('lightbox-image').naturalWidth === 640);
    await accessibility(page, 'light box');
    await page.keyboard.press('ArrowRight');
    assert.equal((await shown()).name, names[0]);
    await page.keyboard.press('ArrowRight');
    assert.equal((await shown()).name, names[1]);
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shown()).name, names[0]);
    await page.click('#lightbox-prev');
    assert.equal((await shown()).name, names[1]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('lightbox').open);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('thumb')), true);

    // Opened again, the page shows the photos of the remembered number at once (this number
    // needs its password, so the page asks for it instead, without a try that would count as a
    // wrong password); ?to= works here too.
    await page.goto(base + '/photos.html?to=' + openNumber);
    assert.equal(await page.inputValue('#to'), openNumber);
    await page.waitForSelector('#empty:not([hidden])');
    const photoRequests = () => requests.filter((r) => r.url.endsWith('/api/photos')).length;
    const photosBefore = photoRequests();
    await page.goto(base + '/photos.html?to=' + lockedNumber);
    await page.waitForSelector('#error:not([hidden])');
    assert.match(await errorText(), /请输入发送密码/);
    assert.equal(photoRequests(), photosBefore);

    // Phone width: nothing wider than its card, on both pages.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(base + '/');
    await page.setInputFiles('#file', [{ name: 'a file with a very long name that must wrap inside the card on a phone.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
    await fitsItsCards(page, 'send page');
    await accessibility(page, 'send page at 390 px');
    await page.goto(base + '/photos.html');
    await page.fill('#to', lockedNumber);
    await page.fill('#password', 'pass1234');
    await page.click('#show');
    await page.waitForSelector('#photos li');
    await fitsItsCards(page, 'photos page');
    assert.deepEqual(refusedByPolicy, [], 'the pages work within their content security policy');
    await context.close();
    context = null;
    await englishPages(base, work, openNumber, lockedNumber);
    console.log('web front end: all checks passed');
  } finally {
    if (context) await context.close().catch(() => {});
    service.kill('SIGTERM');
    await new Promise((r) => (service.exitCode !== null || service.signalCode !== null ? r() : service.once('exit', r)));
    fs.rmSync(work, { recursive: true, force: true });
  }
  // A clean stop: under the sanitizers a leak or a fault at shutdown shows up here.
  assert.equal(service.exitCode, 0, 'parcelo-service stops cleanly on SIGTERM');
}

// What a page shows in Han characters: its text, title and the placeholders and labels a reader
// or a screen reader meets. Empty on a page that is all English.
async function chineseLeft(page) {
  return page.evaluate(() => {
    const han = /\p{Script=Han}/u;
    const out = [];
    if (han.test(document.title)) out.push('title ' + document.title);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (han.test(node.nodeValue)) out.push(node.parentElement.tagName + ' ' + node.nodeValue.trim());
    }
    for (const el of document.querySelectorAll('[placeholder], [aria-label], [title], [alt]')) {
      for (const name of ['placeholder', 'aria-label', 'title', 'alt']) {
        const value = el.getAttribute(name);
        if (value && han.test(value)) out.push(name + ' ' + value);
      }
    }
    return out;
  });
}

// A browser whose language is English: both pages, their own texts and the service's answers, in
// English; which language a browser's list of languages gets.
async function englishPages(base, work, openNumber, lockedNumber) {
  const context = await chromium.launchPersistentContext(path.join(work, 'profile-en'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    locale: 'en-US',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(WAIT);
    await page.goto(base + '/?to=' + openNumber);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.title(), 'Parcelo · Send to a phone');
    assert.equal((await page.textContent('#photos-link')).trim(), 'Phone photos');
    assert.equal(await page.getAttribute('#to', 'placeholder'), 'The number the phone shows');
    await waitFor(async () => (await page.textContent('#retention')).includes('for 7 days'), 'the retention of this service in English');
    assert.deepEqual(await chineseLeft(page), [], 'the send page in English has no Chinese left');
    await accessibility(page, 'send page in English');

    const languages = await page.evaluate(() => [
      ['zh-CN'], ['zh-TW', 'en'], ['zh-Hant-HK'], ['fr-FR', 'zh-CN'], ['en-GB', 'zh-CN'], ['de-DE', 'fr'], [],
    ].map((list) => window.ParceloTexts.chooseLanguage(list)));
    assert.deepEqual(languages, ['zh', 'zh', 'zh', 'zh', 'en', 'en', 'en']);

    const send = async ({ to, password = '', content = '', files = [] }) => {
      await page.fill('#to', to);
      await page.fill('#password', password);
      await page.fill('#content', content);
      if (files.length) await page.setInputFiles('#file', files);
      await page.click('#send');
      await page.waitForFunction(() => !document.getElementById('send').disabled);
    };
    const errorText = async () => ((await page.isVisible('#error')) ? (await page.textContent('#error')).trim() : '');
    // The service's refusal, by its text or, once the guesses are counted, its wait.
    await send({ to: lockedNumber, password: 'wrong999', content: 'hello' });
    assert.match(await errorText(), /^(Wrong express number or send password|Too many tries, please wait \d+ seconds)$/);
    await send({ to: openNumber, content: '   ' });
    assert.equal(await errorText(), 'Please type a text or choose a file');
    await send({ to: openNumber, content: 'too big', files: [{ name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(LIMIT_MB * MB + 1, 7) }] });
    assert.equal(await errorText(), 'big.bin: The file is too large: 12 MB at most');
    assert.equal(await page.getAttribute('#chosen li button', 'aria-label'), 'Remove big.bin');
    await page.click('#chosen li button');
    await send({ to: openNumber, content: 'hello in English' });
    assert.equal(await errorText(), '');
    assert.equal((await page.textContent('#done')).trim(), `Sent 1 message to ${openNumber}; it turns to "Delivered" once the phone takes it.`);
    assert.equal((await page.textContent('#sent li .state')).trim(), 'Waiting');
    assert.deepEqual(await chineseLeft(page), [], 'the send page in English after sending has no Chinese left');
    // The phone takes it: delivered, in English.
    await phone(base, DEV_OPEN, 'pull');
    await waitFor(async () => (await page.textContent('#sent li .state')).trim() === 'Delivered', 'Delivered in English');

    await page.goto(base + '/photos.html?to=' + openNumber);
    assert.equal(await page.title(), 'Parcelo · Phone photos');
    await page.waitForSelector('#empty:not([hidden])');
    assert.equal((await page.textContent('#empty')).trim(), 'The phone has not sent any photos yet.');
    assert.equal((await page.textContent('#show')).trim(), 'Show photos');
    assert.deepEqual(await chineseLeft(page), [], 'the photos page in English has no Chinese left');
    await page.goto(base + '/photos.html?to=' + lockedNumber);
    await page.waitForSelector('#error:not([hidden])');
    assert.equal(await errorText(), 'If this number has a send password, type it and choose "Show photos"');
    await accessibility(page, 'photos page in English');
  } finally {
    await context.close().catch(() => {});
  }
}

main().catch((e) => {
  console.error('web front end test failed:', e);
  process.exit(1);
});
