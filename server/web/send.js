// Send page: check the number (and password) first, upload each chosen file in checked chunks
// (an upload cut off continues where it stopped), then send one message per file, the text with
// the first. Each sent message shows "等待取件" until the phone has taken it, then "已送达"; the
// service tells the page when that happens. When the device published a key, the text and the
// files are sealed to it here (seal.js) and the service gets only ciphertext.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { formatDate, sizeText, initialNumber, rememberNumber } = window.Parcelo;
  const { t, serviceText } = window.ParceloTexts;
  const form = $('send-form');
  const errorBox = $('error');
  const doneBox = $('done');
  const noticeBox = $('notice');
  const sealBox = $('seal');
  const progressBox = $('progress-box');
  const progress = $('progress');
  const progressText = $('progress-text');
  const sendButton = $('send');
  const sentList = $('sent');
  const fileInput = $('file');
  const chosenList = $('chosen');
  const drop = $('drop');
  const counter = $('counter');
  const STORE_KEY = 'parcelo.sent';
  const STATE_TEXT = { pending: t('等待取件'), delivered: t('已送达') };
  // What the page says about sealing, in one place.
  const SEAL_TEXT = {
    sealedBadge: t('已加密'),
    sealedBadgeLabel: t('已加密：只有手机能打开'),
    fingerprint: (groups) => t('端到端加密 · 设备指纹 {0}', groups),
    fingerprintCompare: t('请与手机“设置”里显示的指纹核对'),
    fingerprintMatches: t('与链接里的指纹一致'),
    mismatch: t('链接里的设备指纹与服务器给出的设备公钥不一致，为安全起见没有发送。请向对方重新要一个链接。'),
    missingKey: t('链接里带有设备指纹，但服务器没有给出这台设备的公钥，为安全起见没有发送。'),
    badKey: t('服务器给出的设备公钥无效，为安全起见没有发送。'),
    loadFailed: t('加密组件加载失败，没有发送。请刷新页面后重试。'),
    readFailed: (name) => t('{0}：读取文件失败，没有发送', name),
    cutSealed: (name, done) => t('网络中断：{0} 已加密上传 {1}，点“继续发送”接着上传（只在本页面打开期间有效，刷新或重新打开页面后要从头上传）', name, done),
    startsOver: (names) => t('{0}：页面重新打开过，加密上传无法接着之前的进度，已从头上传。', names.join(t('、'))),
    done: (count, to) => t('已加密发送 {0} 条消息到 {1}，手机取件后状态变为“已送达”。', count, to),
  };
  const CUT_KEY = 'parcelo.sealedCut';
  let config = { maxContentChars: 10000, maxResumableSize: 4 * 1024 * 1024 * 1024, resumableTooLargeText: '文件太大', chunkSize: 1024 * 1024 };
  let chosen = [];
  let events = null;
  let polling = null;

  const configLoaded = fetch('api/config').then((r) => r.json()).then((c) => {
    config = Object.assign(config, c);
    updateCounter();
    showRetention();
  }).catch(() => {});
  $('to').value = initialNumber();

  function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = !text;
    if (text) doneBox.hidden = true;
  }
  function showDone(text) {
    doneBox.textContent = text;
    doneBox.hidden = !text;
  }
  function showNotice(text) {
    noticeBox.textContent = text;
    noticeBox.hidden = !text;
  }

  // How long this service keeps what was sent (the page's own text is the default's).
  function showRetention() {
    const days = config.retentionDays;
    if (typeof days !== 'number') return;
    $('retention').textContent = days > 0 ? t('已送达的消息和文件在服务器上保留 {0} 天，之后删除；没有用在消息里的上传文件几小时后删除。', days)
      : t('已送达的消息和文件一直保留在服务器上；没有用在消息里的上传文件几小时后删除。');
  }

  // The counter counts characters as the service does (code points, not UTF-16 units).
  function updateCounter() {
    const used = Array.from($('content').value).length;
    counter.textContent = used + ' / ' + config.maxContentChars;
    counter.classList.toggle('over', used > config.maxContentChars);
  }
  $('content').addEventListener('input', updateCounter);

  function renderChosen() {
    chosenList.replaceChildren();
    chosen.forEach((file, index) => {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = t('{0}（{1}）', file.name, sizeText(file.size));
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'link';
      remove.textContent = t('移除');
      remove.setAttribute('aria-label', t('移除 {0}', file.name));
      remove.addEventListener('click', () => {
        chosen.splice(index, 1);
        renderChosen();
      });
      li.append(name, remove);
      chosenList.append(li);
    });
  }
  function addFiles(list) {
    for (const file of list) {
      if (!chosen.some((f) => f.name === file.name && f.size === file.size && f.lastModified === file.lastModified)) chosen.push(file);
    }
    renderChosen();
  }
  fileInput.addEventListener('change', () => {
    addFiles(fileInput.files);
    fileInput.value = '';
  });
  // Files dropped anywhere on the page land in the list; the drop zone shows where.
  document.addEventListener('dragover', (e) => {
    if (!e.dataTransfer || !Array.from(e.dataTransfer.types).includes('Files')) return;
    e.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => {
    if (e.target === document.documentElement || e.target === drop) drop.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    if (!e.dataTransfer || e.dataTransfer.files.length === 0) return;
    e.preventDefault();
    drop.classList.remove('over');
    addFiles(e.dataTransfer.files);
  });

  async function requestJson(method, path, body) {
    let response;
    try {
      response = await fetch(path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    } catch (e) {
      return { errno: -1, errmsg: '网络异常，请重试', network: true };
    }
    try {
      return await response.json();
    } catch (e) {
      return { errno: -1, errmsg: '服务器错误，请稍后再试' };
    }
  }

  // Progress over every file of one send, with the speed of the last few seconds.
  function progressMeter(total) {
    const started = performance.now();
    let samples = [{ t: started, bytes: 0 }];
    return (done) => {
      const now = performance.now();
      samples.push({ t: now, bytes: done });
      samples = samples.filter((s) => now - s.t < 3000 || s === samples[samples.length - 1]);
      const first = samples[0];
      const seconds = (now - first.t) / 1000;
      const speed = seconds > 0.2 ? (done - first.bytes) / seconds : 0;
      progress.value = total > 0 ? Math.floor((done / total) * 100) : 100;
      progressText.textContent = t('已上传 {0} / {1}', sizeText(done), sizeText(total)) + (speed > 0 ? ' · ' + sizeText(speed) + '/s' : '');
    };
  }

  function putChunk(id, offset, buffer, digest, onProgress) {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('PUT', 'api/resumable/' + id + '?offset=' + offset);
      xhr.setRequestHeader('X-Chunk-SHA256', digest);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.onprogress = (e) => onProgress(e.loaded);
      xhr.onload = () => {
        try {
          resolve(JSON.parse(xhr.responseText));
        } catch (e) {
          resolve({ errno: xhr.status, errmsg: '上传失败，请重试' });
        }
      };
      xhr.onerror = () => resolve({ errno: -1, network: true });
      xhr.onabort = () => resolve({ errno: -1, network: true });
      xhr.send(buffer);
    });
  }

  // Uploads one file in chunks; an upload of the same file to the same number that was cut off
  // earlier (remembered in this browser) continues from what the service already has.
  async function uploadFile(to, password, file, report) {
    const key = 'parcelo.upload:' + to + ':' + file.name + ':' + file.size + ':' + file.lastModified;
    let id = localStorage.getItem(key);
    let offset = 0;
    if (id) {
      const known = await requestJson('GET', 'api/resumable/' + id);
      if (known.errno === 0 && known.size === file.size) offset = known.offset;
      else if (known.network) return known;
      else id = null;
    }
    if (!id) {
      const started = await requestJson('POST', 'api/resumable', { to, password, name: file.name, size: file.size, type: file.type });
      if (started.errno !== 0) return started;
      id = started.id;
      localStorage.setItem(key, id);
    }
    report(offset);
    let failures = 0;
    for (;;) {
      const end = Math.min(offset + config.chunkSize, file.size);
      const buffer = await file.slice(offset, end).arrayBuffer();
      const digest = await window.ParceloDigest.sha256Hex(buffer);
      const base = offset;
      const answer = await putChunk(id, offset, buffer, digest, (loaded) => report(base + loaded));
      if (answer.errno === 0) {
        failures = 0;
        offset = answer.offset;
        report(offset);
        if (answer.file) {
          localStorage.removeItem(key);
          return answer;
        }
        continue;
      }
      if (answer.errno === 409 && typeof answer.offset === 'number') {
        offset = answer.offset;  // the service says where its data ends
        continue;
      }
      // A cut connection is tried again twice before the person is asked.
      if (answer.network && ++failures <= 2) {
        await new Promise((r) => setTimeout(r, 500 * failures));
        continue;
      }
      if (answer.network) return { errno: -1, network: true, offset };
      return answer;
    }
  }

  function loadSent() {
    try {
      return JSON.parse(localStorage.getItem(STORE_KEY)) || [];
    } catch (e) {
      return [];
    }
  }
  function saveSent(items) {
    localStorage.setItem(STORE_KEY, JSON.stringify(items.slice(0, 50)));
  }

  function render() {
    const items = loadSent();
    sentList.replaceChildren();
    for (const item of items) {
      const li = document.createElement('li');
      li.dataset.receipt = item.receipt;
      li.dataset.msgid = String(item.msgid);
      const text = document.createElement('div');
      text.className = 'text';
      const summary = document.createElement('span');
      summary.className = 'summary';
      summary.textContent = t('→ {0}：{1}', item.to, item.summary);
      const time = document.createElement('time');
      time.className = 'hint';
      if (item.createtime) {
        time.dateTime = new Date(item.createtime * 1000).toISOString();
        time.textContent = formatDate(item.createtime);
      }
      text.append(summary, time);
      const state = document.createElement('span');
      const known = item.state === 'delivered' ? 'delivered' : 'pending';
      state.className = 'state ' + known;
      state.textContent = STATE_TEXT[known];
      if (item.sealed) {
        const badges = document.createElement('span');
        badges.className = 'badges';
        const sealed = document.createElement('span');
        sealed.className = 'sealed';
        sealed.textContent = SEAL_TEXT.sealedBadge;
        sealed.title = SEAL_TEXT.sealedBadgeLabel;
        badges.append(sealed, state);
        li.append(text, badges);
      } else {
        li.append(text, state);
      }
      sentList.append(li);
    }
  }

  function applyStates(states) {
    if (!states) return;
    const items = loadSent();
    let changed = false;
    for (const item of items) {
      const s = states[item.receipt];
      if (s && s !== 'unknown' && s !== item.state) {
        item.state = s;
        changed = true;
      }
    }
    if (changed) {
      saveSent(items);
      render();
    }
    if (!items.some((i) => i.state === 'pending')) stopWatching();
  }

  function stopWatching() {
    if (events) events.close();
    events = null;
    clearInterval(polling);
    polling = null;
  }

  // The service pushes each delivery; where the stream cannot be had, ask every few seconds.
  function watch() {
    stopWatching();
    const pending = loadSent().filter((i) => i.state === 'pending').map((i) => i.receipt);
    if (pending.length === 0) return;
    const query = 'receipts=' + pending.join(',');
    const poll = async () => {
      const body = await requestJson('GET', 'api/status?' + query);
      applyStates(body.states);
    };
    if (!window.EventSource) {
      polling = setInterval(poll, 3000);
      return;
    }
    events = new EventSource('api/status/events?' + query);
    events.onmessage = (e) => {
      try {
        applyStates(JSON.parse(e.data).states);
      } catch (err) {
        // A broken event is followed by the next one.
      }
    };
    events.onerror = () => {
      if (events && events.readyState === EventSource.CLOSED) {
        events = null;
        polling = setInterval(poll, 3000);
      }
    };
  }

  // --- Sealing -------------------------------------------------------------------------------

  function sealedSize(sodium, size) {
    const abytes = sodium.crypto_secretstream_xchacha20poly1305_ABYTES;
    return size + abytes * Math.max(1, Math.ceil(size / (config.chunkSize - abytes)));
  }

  // Whether this send is sealed, and to which key: the service's key for the number, checked
  // against the fingerprint the phone put in the link (#k=, for the number of the link's ?to=).
  // Without a fingerprint in the link the key's own is shown beside the number to compare.
  async function sealingFor(to, check) {
    const linkTo = new URLSearchParams(window.location.search).get('to');
    const expected = !linkTo || linkTo.trim() === to ? window.ParceloSeal.linkFingerprint(window.location.hash) : '';
    showSeal('', '');
    if (check.pubkey === undefined) return expected ? { refusal: SEAL_TEXT.missingKey } : {};
    let sodium;
    try {
      sodium = await window.ParceloSeal.load();
    } catch (e) {
      return { refusal: SEAL_TEXT.loadFailed };
    }
    const key = window.ParceloSeal.publicKey(sodium, check.pubkey);
    if (!key) return { refusal: SEAL_TEXT.badKey };
    const digits = window.ParceloSeal.fingerprint(sodium, key);
    if (expected && expected !== digits) return { refusal: SEAL_TEXT.mismatch };
    showSeal(window.ParceloSeal.grouped(digits), expected ? SEAL_TEXT.fingerprintMatches : SEAL_TEXT.fingerprintCompare);
    return { sodium, key, keyText: check.pubkey, fingerprint: digits };
  }

  function showSeal(groups, note) {
    sealBox.replaceChildren();
    sealBox.hidden = !groups;
    if (!groups) return;
    const line = document.createElement('span');
    line.className = 'fingerprint';
    line.textContent = SEAL_TEXT.fingerprint(groups);
    const hint = document.createElement('span');
    hint.className = 'hint';
    hint.textContent = note;
    sealBox.append(line, hint);
  }
  // What was shown belongs to the number it was shown for.
  $('to').addEventListener('input', () => showSeal('', ''));

  // Sealed uploads live only as long as the page: a secret stream's state cannot be written down,
  // so a cut upload goes on with the next encrypted piece while the page stays open, and starts
  // over after a reload (the page remembers only that there was one, to say so).
  const sealedUploads = new Map();
  function cutUploads() {
    try {
      return JSON.parse(localStorage.getItem(CUT_KEY)) || [];
    } catch (e) {
      return [];
    }
  }
  function markCut(name, cut) {
    const names = cutUploads().filter((n) => n !== name);
    if (cut) names.unshift(name);
    localStorage.setItem(CUT_KEY, JSON.stringify(names.slice(0, 20)));
  }

  // Uploads a source of encrypted pieces ({ total, pieces, piece(k) asked in order }) as one
  // resumable upload in which piece k is exactly chunk k; while one piece travels the next is
  // encrypted. A finished upload is kept under its memo until its message is sent, so a send
  // that failed after it does not upload it again.
  async function uploadPieces(to, password, memo, makeSource, report) {
    let u = sealedUploads.get(memo);
    if (u && u.done) return u.done;
    let offset = 0;
    if (u) {
      const known = await requestJson('GET', 'api/resumable/' + u.id);
      if (known.errno === 0 && known.size === u.source.total) offset = known.offset;
      else if (known.network) return known;
      else u = null;
    }
    if (!u) {
      const source = await makeSource();
      const started = await requestJson('POST', 'api/resumable', { to, password, name: 'sealed', size: source.total, type: 'application/octet-stream' });
      if (started.errno !== 0) return started;
      u = { id: started.id, source, ready: new Map(), queued: 0, tail: Promise.resolve() };
      sealedUploads.set(memo, u);
    }
    const chunk = config.chunkSize;
    const pieceAt = (k) => {
      if (u.ready.has(k)) return u.ready.get(k);
      if (k !== u.queued || k >= u.source.pieces) return null;
      u.queued++;
      const made = u.tail.then(() => u.source.piece(k)).then(async (cipher) => ({ cipher, digest: await window.ParceloDigest.sha256Hex(cipher) }));
      u.tail = made.catch(() => {});
      u.ready.set(k, made);
      return made;
    };
    report(offset);
    let failures = 0;
    for (;;) {
      const k = offset / chunk;
      for (const index of u.ready.keys()) if (index < k) u.ready.delete(index);
      const current = Number.isInteger(k) ? pieceAt(k) : null;
      // The service holds what this page's stream can no longer make: this file starts over.
      if (!current) {
        sealedUploads.delete(memo);
        return { errno: -1, again: true };
      }
      let piece;
      try {
        piece = await current;
      } catch (e) {
        sealedUploads.delete(memo);
        return { errno: -1, readFailed: true };
      }
      const base = offset;
      const putting = putChunk(u.id, offset, piece.cipher, piece.digest, (loaded) => report(base + loaded));
      const next = pieceAt(k + 1);
      if (next) next.catch(() => {});
      const answer = await putting;
      if (answer.errno === 0) {
        failures = 0;
        offset = answer.offset;
        report(offset);
        if (answer.file) {
          u.done = Object.assign(answer, { source: u.source });
          u.ready.clear();
          return u.done;
        }
        continue;
      }
      if (answer.errno === 409 && typeof answer.offset === 'number') {
        offset = answer.offset;  // the service says where its data ends
        continue;
      }
      // A cut connection is tried again twice before the person is asked.
      if (answer.network && ++failures <= 2) {
        await new Promise((r) => setTimeout(r, 500 * failures));
        continue;
      }
      if (answer.network) return { errno: -1, network: true, offset };
      sealedUploads.delete(memo);
      return answer;
    }
  }

  // One file sealed: its stream, then its thumbnail's under the same key, then the envelope.
  async function uploadSealedFile(to, password, file, jpeg, seal, report) {
    const name = file.name + ':' + file.size + ':' + file.lastModified;
    const memo = 'sealed:' + to + ':' + seal.keyText + ':' + name;
    const memos = [memo, memo + ':thumb'];
    // Cut before, and this page does not know it: the page was opened anew since.
    let startedOver = !sealedUploads.has(memo) && cutUploads().includes(name);
    markCut(name, true);
    let up;
    for (let tries = 0; ; tries++) {
      up = await uploadPieces(to, password, memo, async () => new window.ParceloSeal.SealedFile(seal.sodium, file, config.chunkSize), report);
      if (!up.again || tries > 0) break;
      startedOver = true;
    }
    if (up.again) up = { errno: -1, errmsg: '上传失败，请重试' };
    if (up.errno !== 0) {
      if (!up.network) markCut(name, false);
      return Object.assign(up, { startedOver });
    }
    const sealedFile = up.source;
    let thumb = null;
    if (jpeg) {
      const done = up.file.size;
      const thumbUp = await uploadPieces(to, password, memos[1], async () => {
        const { header, cipher } = sealedFile.sealThumb(jpeg);
        return { total: cipher.length, pieces: 1, header, piece: async () => cipher };
      }, (n) => report(done + n));
      if (thumbUp.again) thumbUp.errmsg = '上传失败，请重试';
      if (thumbUp.errno !== 0) {
        if (!thumbUp.network) markCut(name, false);
        return Object.assign(thumbUp, { startedOver });
      }
      thumb = { hash: thumbUp.file.hash, header: thumbUp.source.header };
    }
    markCut(name, false);
    const result = { hash: up.file.hash, plainName: file.name, envelope: sealedFile.envelope(seal.key, thumb && thumb.header), memos };
    if (thumb) result.thumb = thumb.hash;
    return { errno: 0, file: result, startedOver };
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    await configLoaded;
    showError('');
    showDone('');
    showNotice('');
    const to = $('to').value.trim();
    const password = $('password').value;
    const content = $('content').value;
    const signature = $('signature').value.trim();
    const files = chosen.slice();
    if (!to) return showError(t('请输入快递号'));
    if (!content.trim() && files.length === 0) return showError(t('请输入文字或选择文件'));
    if (Array.from(content).length > config.maxContentChars) return showError(t('文字太长，最多 {0} 字', config.maxContentChars));
    const tooBig = files.find((f) => f.size > config.maxResumableSize);
    if (tooBig) return showError(t('{0}：{1}', tooBig.name, serviceText({ errno: 7, errmsg: config.resumableTooLargeText })));

    sendButton.disabled = true;
    let sentCount = 0;
    try {
      const check = await requestJson('POST', 'api/check', { to, password });
      if (check.errno !== 0) return showError(serviceText(check));
      const seal = await sealingFor(to, check);
      if (seal.refusal) return showError(seal.refusal);
      // A plain upload of nothing has nothing to keep; a sealed one still carries its final tag.
      const empty = !seal.sodium && files.find((f) => f.size === 0);
      if (empty) return showError(t('{0}：{1}', empty.name, t('文件是空的')));
      const thumbs = new Map();
      if (seal.sodium) {
        for (const file of files) {
          const jpeg = await window.ParceloSeal.thumbnail(file);
          if (jpeg && jpeg.length + seal.sodium.crypto_secretstream_xchacha20poly1305_ABYTES <= config.chunkSize) thumbs.set(file, jpeg);
        }
        const tooBigSealed = files.find((f) => sealedSize(seal.sodium, f.size) > config.maxResumableSize);
        if (tooBigSealed) return showError(t('{0}：{1}', tooBigSealed.name, serviceText({ errno: 7, errmsg: config.resumableTooLargeText })));
      }
      const sizeOf = (f) => (seal.sodium ? sealedSize(seal.sodium, f.size) + (thumbs.has(f) ? sealedSize(seal.sodium, thumbs.get(f).length) : 0) : f.size);
      const total = files.reduce((n, f) => n + sizeOf(f), 0);
      const meter = progressMeter(total);
      if (files.length > 0) {
        progressBox.hidden = false;
        meter(0);
      }
      const uploaded = [];
      const restarted = [];
      let before = 0;
      for (const file of files) {
        const up = seal.sodium
          ? await uploadSealedFile(to, password, file, thumbs.get(file), seal, (done) => meter(before + done))
          : await uploadFile(to, password, file, (done) => meter(before + done));
        if (up.startedOver) restarted.push(file.name);
        if (up.errno !== 0) {
          if (up.network) {
            sendButton.textContent = t('继续发送');
            return showError(seal.sodium ? SEAL_TEXT.cutSealed(file.name, sizeText(up.offset || 0))
              : t('网络中断：{0} 已上传 {1}，点“继续发送”从中断处继续', file.name, sizeText(up.offset || 0)));
          }
          return showError(up.readFailed ? SEAL_TEXT.readFailed(file.name) : t('{0}：{1}', file.name, serviceText(up)));
        }
        uploaded.push(up.file);
        before += sizeOf(file);
      }
      // One message per file; the text goes with the first, or alone.
      const messages = uploaded.length > 0 ? uploaded.map((f, i) => ({ file: f, content: i === 0 ? content : '' })) : [{ file: null, content }];
      const items = loadSent();
      for (const m of messages) {
        const body = { to, password, content: m.content, signature };
        if (m.file) body.file = { hash: m.file.hash, name: m.file.name };
        if (seal.sodium) {
          // A file's message without words carries no text, sealed or not.
          body.content = m.content ? window.ParceloSeal.sealText(seal.sodium, seal.key, m.content) : '';
          body.sealed = true;
          if (m.file) {
            body.file = { hash: m.file.hash, name: 'sealed', envelope: m.file.envelope };
            if (m.file.thumb) body.file.thumb = m.file.thumb;
          }
        }
        const sent = await requestJson('POST', 'api/send', body);
        // Sent or refused, a sealed file's finished uploads are not offered again: a refused one
        // may be gone from the service, and the next try uploads it anew.
        if (m.file && m.file.memos) m.file.memos.forEach((memo) => sealedUploads.delete(memo));
        if (sent.errno !== 0) {
          showError(serviceText(sent));
          break;
        }
        const words = m.content.trim().slice(0, 60);
        const fileName = m.file ? (seal.sodium ? m.file.plainName : m.file.name) : '';
        const summary = words + (fileName ? (words ? ' + ' : '') + fileName : '');
        const item = { receipt: sent.receipt, msgid: sent.msgid, to, summary, state: 'pending', createtime: sent.createtime };
        if (seal.sodium) item.sealed = true;
        items.unshift(item);
        sentCount++;
      }
      if (restarted.length > 0) showNotice(SEAL_TEXT.startsOver(restarted));
      if (sentCount === 0) return;
      saveSent(items);
      rememberNumber(to);
      render();
      watch();
      if (sentCount === messages.length) {
        showDone(seal.sodium ? SEAL_TEXT.done(sentCount, to) : t('已发送 {0} 条消息到 {1}，手机取件后状态变为“已送达”。', sentCount, to));
        $('content').value = '';
        updateCounter();
        chosen = [];
        renderChosen();
        sendButton.textContent = t('发送');
      }
    } finally {
      sendButton.disabled = false;
      progressBox.hidden = true;
    }
  });

  render();
  watch();
})();
