// Browser test of the web front end: starts parcelo-service on a free loopback port with fresh
// data, drives Debian's chromium headless through playwright-core, and plays the phone with
// parcelo-phone-sim (signed requests). Exits non-zero on the first failed check.
//
//   node send_page.test.mjs [BIN_DIR]     (BIN_DIR defaults to $PARCELO_BINARY_DIR/bin)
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
const WAIT = 30000;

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

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'parcelo-web-'));
  // Port 0: the service picks a free port and prints its address, so parallel tests never race
  // for one.
  const service = spawn(serviceBin, ['--listen', '127.0.0.1:0', '--data', path.join(work, 'data'),
    '--max-file-mb', '1', '--web-sends-per-minute', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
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
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(WAIT);
    await page.goto(base + '/');

    const send = async ({ to, password = '', content = '', file = null }) => {
      await page.fill('#to', to);
      await page.fill('#password', password);
      await page.fill('#content', content);
      await page.setInputFiles('#file', file ? [file] : []);
      await page.click('#send');
      await page.waitForFunction(() => !document.getElementById('send').disabled);
    };
    const errorText = async () => ((await page.isVisible('#error')) ? (await page.textContent('#error')).trim() : '');
    const stateOf = (msgid) => page.textContent(`#sent li[data-msgid="${msgid}"] .state`);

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
    const big = { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(1024 * 1024 + 1, 7) };
    await send({ to: openNumber, content: 'too big', file: big });
    assert.equal(await errorText(), '文件太大，最大 1 MB');
    assert.equal(await phone(base, DEV_LOCKED, 'pull'), '[]');
    assert.equal(await page.locator('#sent li').count(), 0);

    // A text, then a text with a file, to the number without a password.
    await send({ to: openNumber, content: '你好，手机' });
    assert.equal(await errorText(), '');
    await page.waitForSelector('#sent li');
    const fileBody = Buffer.from('attachment body '.repeat(1000));
    await send({ to: openNumber, content: 'with a file', file: { name: 'notes.txt', mimeType: 'text/plain', buffer: fileBody } });
    assert.equal(await errorText(), '');
    await waitFor(async () => (await page.locator('#sent li').count()) === 2, 'two sent messages');
    const ids = await page.$$eval('#sent li', (lis) => lis.map((li) => li.dataset.msgid));
    for (const id of ids) assert.equal(await stateOf(id), 'pending');

    // With the right password the locked number takes it too.
    await send({ to: lockedNumber, password: 'pass1234', content: 'for the locked phone' });
    assert.equal(await errorText(), '');
    await waitFor(async () => (await page.locator('#sent li').count()) === 3, 'three sent messages');
    const lockedId = await page.$eval('#sent li', (li) => li.dataset.msgid);

    // The phone pulls and deletes its two messages: both become delivered; the locked phone's
    // message, not pulled, stays pending.
    const pulled = JSON.parse(await phone(base, DEV_OPEN, 'pull'));
    assert.deepEqual(pulled.map((m) => String(m.msgid)).sort(), [...ids].sort());
    const withFile = pulled.find((m) => m.filename === 'notes.txt');
    assert.ok(withFile, 'the file arrived with its name');
    assert.equal(withFile.filesize, String(fileBody.length));
    for (const id of ids) {
      await page.waitForFunction(
        (msgid) => document.querySelector(`#sent li[data-msgid="${msgid}"] .state`)?.textContent === 'delivered', id);
    }
    assert.equal(await stateOf(lockedId), 'pending');
    // The delivery states survive a reload of the page.
    await page.reload();
    for (const id of ids) assert.equal(await stateOf(id), 'delivered');

    // "手机上传照片": a photo the phone sent, with thumbnail and download link.
    // A real JPEG, drawn and encoded by the browser itself.
    const jpegBase64 = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 480;
      const g = canvas.getContext('2d');
      g.fillStyle = '#3a7';
      g.fillRect(0, 0, 640, 480);
      g.fillStyle = '#fff';
      g.fillRect(100, 100, 200, 120);
      return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
    });
    const jpeg = Buffer.from(jpegBase64, 'base64');
    const photoPath = path.join(work, 'IMG 0001.jpg');
    fs.writeFileSync(photoPath, jpeg);
    await phone(base, DEV_LOCKED, 'photo', photoPath, 'pass1234');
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
    assert.equal((await page.textContent('#photos li .name')).trim(), 'IMG 0001.jpg');
    await page.waitForFunction(() => {
      const img = document.querySelector('#photos li img');
      return img && img.complete && img.naturalWidth > 0;
    });
    const href = await page.getAttribute('#photos li a', 'href');
    const downloaded = Buffer.from(await (await fetch(href)).arrayBuffer());
    assert.ok(downloaded.equals(jpeg), 'the download link gives the photo back');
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

main().catch((e) => {
  console.error('web front end test failed:', e);
  process.exit(1);
});
