// Browser test of sealed sends: parcelo-service on a free loopback port with fresh data, Debian's
// chromium driven through playwright-core as the sender, and two devices: one played by
// parcelo-phone-sim (signed requests: it registers, publishes a key made here and pulls), whose
// opening of what it pulled is done here with the same libsodium, strictly; and the real
// command-line client, which makes and publishes its own key. What the page sends must arrive
// byte-equal on both, the service must hold none of it readable, and the stored copy tampered with
// must fail on the client with its reason and leave no file. Exits non-zero on the first failed
// check.
//
//   node sealed_page.test.mjs [BIN_DIR]     (BIN_DIR defaults to $PARCELO_BINARY_DIR/bin)
import { chromium } from 'playwright-core';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { accessibility, fitsItsCards } from './page_checks.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
// The same libsodium the page ships, in node: the test's own check of what the service holds.
const sodium = createRequire(path.join(here, '../../server/web-vendor/package.json'))('libsodium-wrappers');
const binDir = process.argv[2] || path.join(process.env.PARCELO_BINARY_DIR || 'build', 'bin');
const serviceBin = path.join(binDir, 'parcelo-service');
const phoneBin = path.join(binDir, 'parcelo-phone-sim');
const parceloBin = path.join(binDir, 'parcelo');
const WAIT = 300000;
const MB = 1024 * 1024;
const ABYTES = 17;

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

// Bytes that differ from place to place, with a marker at the start and, for larger files, in the
// middle and at the end too, so a plaintext copy is found wherever the service might cut it.
function content(size, marker) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 131 + (i >> 9) * 7 + 11) & 0xff;
  const m = Buffer.from(marker);
  for (const at of [0, size >> 1, size - m.length]) if (size >= 3 * m.length) m.copy(b, at);
  if (size >= m.length && size < 3 * m.length) m.copy(b, 0);
  return b;
}

// The fingerprint of a public key as the device shows it: BLAKE2b-256, its first 30 bytes in six
// big-endian 40-bit groups, each modulo 100000 as five digits.
function fingerprintOf(publicKey) {
  const hash = sodium.crypto_generichash(32, publicKey);
  let digits = '';
  for (let g = 0; g < 6; g++) {
    let n = 0n;
    for (let i = 0; i < 5; i++) n = n * 256n + BigInt(hash[g * 5 + i]);
    digits += String(n % 100000n).padStart(5, '0');
  }
  return digits;
}

const b64 = (text) => sodium.from_base64(text, sodium.base64_variants.ORIGINAL);

// Opens one secret stream as the device must: pieces of chunk + 17 bytes that all open, the last
// one (and only it) with TAG_FINAL, nothing after it, and the plain size the envelope names.
function openStream(key, header, bytes, chunk, size) {
  const state = sodium.crypto_secretstream_xchacha20poly1305_init_pull(header, key);
  const parts = [];
  let offset = 0;
  for (;;) {
    const piece = bytes.subarray(offset, offset + chunk + ABYTES);
    const opened = sodium.crypto_secretstream_xchacha20poly1305_pull(state, piece);
    assert.ok(opened, 'piece at ' + offset + ' opens');
    parts.push(Buffer.from(opened.message));
    offset += piece.length;
    if (opened.tag === sodium.crypto_secretstream_xchacha20poly1305_TAG_FINAL) break;
    assert.equal(opened.tag, sodium.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    assert.ok(offset < bytes.length, 'the stream ends with a final piece');
  }
  assert.equal(offset, bytes.length, 'nothing after the final piece');
  const plain = Buffer.concat(parts);
  assert.equal(plain.length, size);
  return plain;
}

function listFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

async function main() {
  await sodium.ready;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'parcelo-sealed-'));
  const data = path.join(work, 'data');
  const service = spawn(serviceBin, ['--listen', '127.0.0.1:0', '--data', data, '--max-resumable-mb', '64',
    '--web-sends-per-minute', '0', '--uploads-per-minute', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let printed = '';
  service.stdout.on('data', (chunk) => {
    printed += chunk;
  });
  let context;
  try {
    await waitFor(() => /listening on (http:\/\/[0-9.:]+)/.test(printed), 'the service to listen');
    const base = printed.match(/listening on (http:\/\/[0-9.:]+)/)[1];
    const config = await (await fetch(base + '/api/config')).json();
    const chunk = config.chunkSize;
    const piece = chunk - ABYTES;

    // The device: registered through the phone's API, its key pair made here and published.
    const DEVID = '0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D';
    const phone = async (...args) => (await run(phoneBin, ['--service', base, '--devid', DEVID, ...args], { timeout: WAIT, maxBuffer: 64 * MB })).stdout.trim();
    const number = await phone('register');
    assert.match(number, /^[1-9][0-9]{7}$/);
    const pair = sodium.crypto_box_keypair();
    const publicKey = pair.publicKey;
    assert.equal(await phone('pubkey', sodium.to_base64(publicKey, sodium.base64_variants.ORIGINAL)), 'ok');
    const fingerprint = fingerprintOf(publicKey);
    const grouped = fingerprint.match(/.{5}/g).join(' ');

    // What the device pulls, opened: the text, and the file with its name, type and thumbnail.
    const pull = async () => {
      const records = JSON.parse(await phone('pull'));
      const opened = [];
      for (const r of records) {
        assert.equal(r.sealed, true, 'every message to this device is sealed');
        const m = { msgid: r.msgid, text: '' };
        if (r.content) m.text = sodium.to_string(sodium.crypto_box_seal_open(b64(r.content), publicKey, pair.privateKey));
        if (r.fileurl) {
          const envelope = JSON.parse(sodium.to_string(sodium.crypto_box_seal_open(b64(r.envelope), publicKey, pair.privateKey)));
          assert.equal(r.filename, 'sealed', 'the service knows no name');
          const stored = new Uint8Array(await (await fetch(r.fileurl)).arrayBuffer());
          assert.equal(String(stored.length), r.filesize, 'the service reports the stored size');
          assert.equal(stored.length, envelope.size + ABYTES * Math.max(1, Math.ceil(envelope.size / envelope.chunk)));
          m.file = { name: envelope.name, type: envelope.type, bytes: openStream(b64(envelope.key), b64(envelope.header), stored, envelope.chunk, envelope.size) };
          if (r.filethumb) {
            const thumb = new Uint8Array(await (await fetch(r.filethumb)).arrayBuffer());
            m.file.thumb = openStream(b64(envelope.key), b64(envelope.thumbheader), thumb, envelope.chunk, thumb.length - ABYTES);
          }
        }
        opened.push(m);
      }
      return opened;
    };

    context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      locale: 'zh-CN',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(WAIT);
    const refusedByPolicy = [];
    page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) refusedByPolicy.push(m.text()); });
    const sends = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/send')) sends.push(JSON.parse(r.postData()));
    });
    const answers = [];
    page.on('response', async (r) => {
      if (r.url().endsWith('/api/send')) answers.push(await r.json());
    });
    const visibleText = async (selector) => ((await page.isVisible(selector)) ? (await page.textContent(selector)).trim() : '');
    const send = async ({ text = '', files = [] }) => {
      await page.fill('#content', text);
      if (files.length) await page.setInputFiles('#file', files);
      await page.click('#send');
      await page.waitForFunction(() => !document.getElementById('send').disabled);
    };

    // libsodium is served from the page's own folder as a script, and only loaded for a key.
    for (const module of ['libsodium-wrappers.mjs', 'libsodium.mjs']) {
      const r = await fetch(base + '/' + module);
      assert.equal(r.status, 200, module);
      assert.match(r.headers.get('content-type'), /^(application|text)\/javascript\b/, module);
    }

    // A link with a fingerprint that is not the device's: the page refuses and nothing is sent.
    const wrong = fingerprint.slice(0, 29) + String((Number(fingerprint[29]) + 1) % 10);
    for (const fragment of ['#k=' + wrong, '#k=123']) {
      await page.goto(base + '/?to=' + number + fragment);
      await send({ text: 'must not leave the browser' });
      assert.match(await visibleText('#error'), /设备指纹与服务器给出的设备公钥不一致/, fragment);
      assert.equal(await visibleText('#done'), '');
    }
    // A fingerprint in the link and no key from the service (a service that dropped it, or one
    // that lies): refused too, never sent plain.
    const keyless = (await run(phoneBin, ['--service', base, '--devid', '0E0E0E0E0E0E0E0E0E0E0E0E0E0E0E0E', 'register'])).stdout.trim();
    await page.goto(base + '/?to=' + keyless + '#k=' + fingerprint);
    await send({ text: 'must not go plain' });
    assert.match(await visibleText('#error'), /服务器没有给出这台设备的公钥/);
    assert.equal(sends.length, 0, 'nothing sent against a fingerprint that does not match');
    assert.equal((await pull()).length, 0);

    // Without a fingerprint in the link the page shows the key's beside the number.
    await page.goto(base + '/?to=' + number);
    await send({ text: '只有指纹 first words' });
    assert.equal(await visibleText('#error'), '');
    assert.ok((await visibleText('#seal')).includes(grouped), 'the fingerprint is shown: ' + (await visibleText('#seal')));
    assert.match(await visibleText('#done'), /^已加密发送 1 条消息/);

    // The link the device hands out, with its fingerprint: texts and files of every boundary size,
    // and a picture.
    const markers = [];
    const mark = (what) => {
      const m = 'MRK' + crypto.randomBytes(6).toString('hex') + what;
      markers.push(m);
      return m;
    };
    const picture = Buffer.from(await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 900;
      canvas.height = 600;
      const g = canvas.getContext('2d');
      for (let i = 0; i < 30; i++) {
        g.fillStyle = `hsl(${i * 12}, 70%, 50%)`;
        g.fillRect(i * 30, 0, 30, 600);
      }
      return canvas.toDataURL('image/jpeg', 0.92).split(',')[1];
    }), 'base64');
    const files = [
      { size: 0 }, { size: 1 }, { size: piece }, { size: piece + 1 }, { size: 20 * MB },
    ].map((f, i) => {
      const name = mark('name' + i) + '.bin';
      return { name, mimeType: 'application/octet-stream', buffer: content(f.size, mark('data' + i)) };
    });
    const pictureName = mark('picture') + '.jpg';
    files.push({ name: pictureName, mimeType: 'image/jpeg', buffer: picture });
    const text = '你好，手机 🎉👩‍👩‍👧 ' + mark('text') + ' 第二行\n末尾';
    await page.goto(base + '/?to=' + number + '#k=' + fingerprint);
    const before = sends.length;
    await send({ text, files });
    assert.equal(await visibleText('#error'), '');
    assert.match(await visibleText('#done'), /^已加密发送 6 条消息/);
    assert.ok((await visibleText('#seal')).includes(grouped));
    // Sealed on the wire: the text is no longer itself, the file is named only "sealed".
    for (const body of sends.slice(before)) {
      assert.equal(body.sealed, true);
      assert.ok(!body.content.includes('MRK'), 'the text goes sealed');
      assert.equal(body.file.name, 'sealed');
      assert.ok(body.file.envelope.length > 0);
    }
    assert.equal(sends.slice(before).filter((b) => b.file.thumb).length, 1, 'the picture alone has a thumbnail');
    // What the page shows of sealing is read by a screen reader and fits a phone's width.
    await page.setViewportSize({ width: 390, height: 844 });
    await accessibility(page, 'sealed send at 390 px');
    await fitsItsCards(page, 'sealed send');
    await page.setViewportSize({ width: 1280, height: 720 });
    // The sent list marks every sealed message, and keeps doing so after a reload.
    await page.reload();
    const badges = await page.$$eval('#sent li', (lis) => lis.map((li) => li.querySelector('.sealed')?.textContent || ''));
    assert.deepEqual(badges, Array(7).fill('已加密'));

    const messages = await pull();
    assert.equal(messages.length, 7);
    const texts = messages.map((m) => m.text).filter(Boolean);
    assert.deepEqual(texts.sort(), [text, '只有指纹 first words'].sort(), 'the texts arrive as they were written');
    for (const f of files) {
      const m = messages.find((x) => x.file && x.file.name === f.name);
      assert.ok(m, 'a message for ' + f.name);
      assert.equal(m.file.type, f.mimeType);
      assert.ok(m.file.bytes.equals(f.buffer), f.name + ' arrives byte-equal (' + f.buffer.length + ' B)');
      assert.equal(!!m.file.thumb, f.name === pictureName, f.name + ': a thumbnail for the picture alone');
    }

    // The picture's thumbnail: a JPEG of the service's thumbnail size.
    const thumb = messages.find((x) => x.file && x.file.name === pictureName).file.thumb;
    const size = await page.evaluate(async (bytes) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/jpeg' }));
      return [bitmap.width, bitmap.height];
    }, Array.from(thumb));
    assert.deepEqual(size, [300, 200], 'a 900 × 600 picture has a 300 × 200 thumbnail');

    // A 7 MB upload cut after three chunks and continued within the page: it goes on with the
    // next encrypted piece, never from the start, and arrives whole.
    const large = { name: mark('cut') + '.bin', mimeType: 'application/octet-stream', buffer: content(7 * MB + 99, mark('cutdata')) };
    const offsets = [];
    let cut = false;
    let passed = 0;
    await page.route('**/api/resumable/*', async (route) => {
      const request = route.request();
      if (request.method() !== 'PUT') return route.continue();
      if (cut) return route.abort('connectionreset');
      offsets.push(Number(new URL(request.url()).searchParams.get('offset')));
      if (++passed === 3) cut = true;
      return route.continue();
    });
    await send({ files: [large] });
    assert.match(await visibleText('#error'), /^网络中断：.* 已加密上传 3\.0 MB/);
    assert.equal((await page.textContent('#send')).trim(), '继续发送');
    cut = false;
    await page.click('#send');
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    assert.equal(await visibleText('#error'), '');
    assert.deepEqual(offsets, [0, 1, 2, 3, 4, 5, 6, 7].map((k) => k * chunk), 'the upload went on from the cut');

    // Cut again, and the page opened anew: the stream's state is gone, so the file starts over
    // and the page says so. The same file from disk both times, as a person chooses it again.
    const second = { name: mark('reload') + '.bin', buffer: content(4 * MB + 5, mark('reloaddata')) };
    const secondPath = path.join(work, second.name);
    fs.writeFileSync(secondPath, second.buffer);
    offsets.length = 0;
    passed = 0;
    await send({ files: [secondPath] });
    assert.match(await visibleText('#error'), /^网络中断/);
    await page.reload();
    cut = false;
    passed = -100;
    await send({ files: [secondPath] });
    assert.equal(await visibleText('#error'), '');
    assert.match(await visibleText('#notice'), /已从头上传/);
    assert.deepEqual(offsets, [0, 1, 2, 0, 1, 2, 3, 4].map((k) => k * chunk), 'after a reload the upload starts over');
    await page.unroute('**/api/resumable/*');
    const afterCuts = await pull();
    for (const f of [large, second]) {
      const m = afterCuts.find((x) => x.file && x.file.name === f.name);
      assert.ok(m, f.name);
      assert.ok(m.file.bytes.equals(f.buffer), f.name + ' arrives byte-equal after the cut');
    }
    // The real client as the device: its own key, published when it registers.
    const home = path.join(work, 'client');
    const env = { ...process.env, ORVIX_PARCELO_HOME: home, ORVIX_PARCELO_SERVICE_HOST: base, ORVIX_PARCELO_UPLOAD_HOST: base,
      ORVIX_PARCELO_WEB_ADDRESS: base + '/', ORVIX_PARCELO_HWADDR: '02:00:5e:10:20:30' };
    const parcelo = async (...args) => {
      try {
        const { stdout, stderr } = await run(parceloBin, args, { env, timeout: WAIT, maxBuffer: 64 * MB });
        return { status: 0, out: stdout, err: stderr };
      } catch (e) {
        if (typeof e.code !== 'number') throw e;
        return { status: e.code, out: e.stdout, err: e.stderr };
      }
    };
    const registered = await parcelo('register');
    assert.equal(registered.status, 0, 'register: ' + registered.err);
    const clientNumber = (await parcelo('number')).out.trim().split('\n')[0].split(' ').pop();
    const clientKey = fs.readFileSync(path.join(home, 'sealing.key'));
    assert.equal(clientKey.length, 64, 'the client keeps its key pair');
    const clientFingerprint = fingerprintOf(new Uint8Array(clientKey.subarray(0, 32)));
    const listed = async () => {
      const pulled = await parcelo('pull');
      assert.equal(pulled.status, 0, 'pull: ' + pulled.err);
      const r = await parcelo('list', '--json');
      assert.equal(r.status, 0, 'list: ' + r.err);
      return r.out.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
    };
    const target = path.join(work, 'received');
    fs.mkdirSync(target);
    await page.goto(base + '/?to=' + clientNumber + '#k=' + clientFingerprint);
    answers.length = 0;
    await send({ text, files });
    assert.equal(await visibleText('#error'), '');
    assert.match(await visibleText('#done'), /^已加密发送 6 条消息/);
    const onClient = await listed();
    assert.equal(onClient.length, 6);
    const clientText = onClient.find((m) => m.text === text);
    assert.ok(clientText && clientText.sealed && clientText.opened, 'the client opens the text: ' + JSON.stringify(onClient.map((m) => m.text)));
    for (const f of files) {
      const m = onClient.find((x) => x.attachment && x.attachment.name === f.name);
      assert.ok(m, 'the client has ' + f.name);
      assert.ok(m.sealed && m.opened, f.name + ' is sealed and opened');
      assert.equal(m.attachment.size, f.buffer.length);
      const got = await parcelo('get', String(m.id), '--to', target);
      assert.equal(got.status, 0, f.name + ': ' + got.err);
      assert.equal(got.out.trim(), path.join(target, f.name));
      assert.ok(fs.readFileSync(got.out.trim()).equals(f.buffer), f.name + ' arrives byte-equal on the client (' + f.buffer.length + ' B)');
    }

    // Tampering with the service's stored copy of what the page sent: a byte flipped, the last
    // piece removed, one file's envelope given to another message, a text sealed to another key.
    const sql = (statement) => run('sqlite3', ['-cmd', '.timeout 10000', path.join(data, 'service.sqlite'), statement]);
    const storedPath = (hash) => path.join(data, 'files', hash.slice(0, 2), hash);
    const tamperFiles = ['flip', 'cut', 'donor', 'taker'].map((what) => ({
      name: mark('tamper' + what) + '.bin', mimeType: 'application/octet-stream', buffer: content(2 * MB + 1234, mark(what)),
    }));
    answers.length = 0;
    const sendsBefore = sends.length;
    await send({ text: mark('stranger') + ' 陌生人', files: tamperFiles });
    assert.equal(await visibleText('#error'), '');
    await waitFor(() => answers.length === 4, 'four answers');
    // One message per file in the order chosen, the text with the first.
    const [flip, cutShort, donor, taker] = answers.map((a, i) => ({ msgid: a.msgid, hash: sends[sendsBefore + i].file.hash }));
    const flipped = fs.readFileSync(storedPath(flip.hash));
    flipped[chunk + 4321] ^= 0x01;
    fs.writeFileSync(storedPath(flip.hash), flipped);
    fs.truncateSync(storedPath(cutShort.hash), 2 * chunk);
    await sql(`UPDATE messages SET envelope = (SELECT envelope FROM messages WHERE id = ${donor.msgid}) WHERE id = ${taker.msgid};`);
    const stranger = sodium.crypto_box_keypair();
    const foreign = sodium.to_base64(sodium.crypto_box_seal(sodium.from_string('written to another device'), stranger.publicKey), sodium.base64_variants.ORIGINAL);
    await sql(`UPDATE messages SET content = '${foreign}' WHERE id = ${flip.msgid};`);
    const tampered = await listed();
    for (const [which, why] of [[flip, 'a flipped byte'], [cutShort, 'the last piece removed'], [taker, "another file's envelope"]]) {
      const dir = fs.mkdtempSync(path.join(work, 'tampered-'));
      const got = await parcelo('get', String(which.msgid), '--to', dir);
      assert.equal(got.status, 1, why + ': exit status 1 (' + got.err + ')');
      assert.match(got.err, /^parcelo: .*(does not open|download ended)/m, why + ': the reason is given');
      assert.equal(got.out, '', why + ': no file named');
      assert.deepEqual(fs.readdirSync(dir), [], why + ': no file');
    }
    const donorGot = await parcelo('get', String(donor.msgid), '--to', target);
    assert.equal(donorGot.status, 0, 'the donor itself still opens: ' + donorGot.err);
    assert.ok(fs.readFileSync(donorGot.out.trim()).equals(tamperFiles[2].buffer));
    const unopened = tampered.find((m) => m.id === flip.msgid);
    assert.equal(unopened.sealed, true);
    assert.equal(unopened.opened, false, 'a text sealed to another key does not open');
    assert.equal(unopened.text, '无法打开的加密消息', 'it is shown as such, not as garbage');

    // After all of it, the service's folder and database hold none of it readable.
    const stored = listFiles(data);
    const found = [];
    for (const file of stored) {
      const bytes = fs.readFileSync(file);
      for (const m of markers) if (bytes.includes(Buffer.from(m))) found.push(path.relative(data, file) + ': ' + m);
      if (bytes.includes(picture.subarray(1000, 1064))) found.push(path.relative(data, file) + ': the picture');
    }
    assert.deepEqual(found, [], 'plaintext in the service\'s data');
    assert.ok(stored.some((f) => /\.(db|sqlite)/.test(f)), 'the database was among what was searched: ' + stored.join(' '));

    assert.deepEqual(refusedByPolicy, [], 'the page works within its content security policy');
    console.log('sealed sends: all checks passed');
  } finally {
    if (context) await context.close().catch(() => {});
    service.kill('SIGTERM');
    await new Promise((r) => (service.exitCode !== null || service.signalCode !== null ? r() : service.once('exit', r)));
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error('sealed sends test failed:', e);
  process.exit(1);
});
