// Send page: check the number (and password) first, upload each chosen file in checked chunks
// (an upload cut off continues where it stopped), then send one message per file, the text with
// the first. Each sent message shows "等待取件" until the phone has taken it, then "已送达"; the
// service tells the page when that happens.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { formatDate, sizeText, initialNumber, rememberNumber } = window.Parcelo;
  const { t, serviceText } = window.ParceloTexts;
  const form = $('send-form');
  const errorBox = $('error');
  const doneBox = $('done');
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
      li.append(text, state);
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

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    await configLoaded;
    showError('');
    showDone('');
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
    const empty = files.find((f) => f.size === 0);
    if (empty) return showError(t('{0}：{1}', empty.name, t('文件是空的')));

    sendButton.disabled = true;
    let sentCount = 0;
    try {
      const check = await requestJson('POST', 'api/check', { to, password });
      if (check.errno !== 0) return showError(serviceText(check));
      const total = files.reduce((n, f) => n + f.size, 0);
      const meter = progressMeter(total);
      if (files.length > 0) {
        progressBox.hidden = false;
        meter(0);
      }
      const uploaded = [];
      let before = 0;
      for (const file of files) {
        const up = await uploadFile(to, password, file, (done) => meter(before + done));
        if (up.errno !== 0) {
          if (up.network) {
            sendButton.textContent = t('继续发送');
            return showError(t('网络中断：{0} 已上传 {1}，点“继续发送”从中断处继续', file.name, sizeText(up.offset || 0)));
          }
          return showError(t('{0}：{1}', file.name, serviceText(up)));
        }
        uploaded.push(up.file);
        before += file.size;
      }
      // One message per file; the text goes with the first, or alone.
      const messages = uploaded.length > 0 ? uploaded.map((f, i) => ({ file: f, content: i === 0 ? content : '' })) : [{ file: null, content }];
      const items = loadSent();
      for (const m of messages) {
        const body = { to, password, content: m.content, signature };
        if (m.file) body.file = { hash: m.file.hash, name: m.file.name };
        const sent = await requestJson('POST', 'api/send', body);
        if (sent.errno !== 0) {
          showError(serviceText(sent));
          break;
        }
        const words = m.content.trim().slice(0, 60);
        const summary = words + (m.file ? (words ? ' + ' : '') + m.file.name : '');
        items.unshift({ receipt: sent.receipt, msgid: sent.msgid, to, summary, state: 'pending', createtime: sent.createtime });
        sentCount++;
      }
      if (sentCount === 0) return;
      saveSent(items);
      rememberNumber(to);
      render();
      watch();
      if (sentCount === messages.length) {
        showDone(t('已发送 {0} 条消息到 {1}，手机取件后状态变为“已送达”。', sentCount, to));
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
