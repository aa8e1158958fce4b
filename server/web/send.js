// Send page: check the number (and password) first, upload the file with a progress bar, then
// send the message; each sent message shows "pending" until the phone has taken it, then
// "delivered".
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const form = $('send-form');
  const errorBox = $('error');
  const progress = $('progress');
  const sendButton = $('send');
  const sentList = $('sent');
  const STORE_KEY = 'parcelo.sent';
  let config = { maxFileSize: 50 * 1024 * 1024, tooLargeText: '文件太大' };
  let polling = null;

  fetch('api/config').then((r) => r.json()).then((c) => { config = c; }).catch(() => {});
  // A phone's QR code opens this page as ?to=NUMBER: that number wins over the one remembered.
  $('to').value = new URLSearchParams(window.location.search).get('to') || localStorage.getItem('parcelo.to') || '';

  function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = !text;
  }

  async function postJson(path, body) {
    let response;
    try {
      response = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch (e) {
      return { errno: -1, errmsg: '网络异常，请重试' };
    }
    try {
      return await response.json();
    } catch (e) {
      return { errno: -1, errmsg: '服务器错误，请稍后再试' };
    }
  }

  function upload(to, password, file) {
    return new Promise((resolve) => {
      const data = new FormData();
      data.append('to', to);
      data.append('password', password);
      data.append('file', file, file.name);
      const xhr = new XMLHttpRequest();
      xhr.open('POST', 'api/upload');
      xhr.upload.onprogress = (e) => {
        if (e.lengthComputable) progress.value = Math.round((e.loaded / e.total) * 100);
      };
      xhr.onload = () => {
        try {
          resolve(JSON.parse(xhr.responseText));
        } catch (e) {
          resolve({ errno: xhr.status, errmsg: xhr.status === 413 ? config.tooLargeText : '上传失败，请重试' });
        }
      };
      xhr.onerror = () => resolve({ errno: -1, errmsg: '网络异常，上传失败' });
      progress.value = 0;
      progress.hidden = false;
      xhr.send(data);
    });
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
      const summary = document.createElement('span');
      summary.className = 'summary';
      summary.textContent = '→ ' + item.to + '：' + item.summary;
      const state = document.createElement('span');
      state.className = 'state ' + item.state;
      state.textContent = item.state;
      state.title = item.state === 'delivered' ? '手机已取走' : '等待手机取走';
      li.append(summary, state);
      sentList.append(li);
    }
  }

  async function poll() {
    const items = loadSent();
    const pending = items.filter((i) => i.state === 'pending');
    if (pending.length === 0) {
      clearInterval(polling);
      polling = null;
      return;
    }
    try {
      const r = await fetch('api/status?receipts=' + pending.map((i) => i.receipt).join(','));
      const body = await r.json();
      let changed = false;
      const fresh = loadSent();
      for (const item of fresh) {
        const s = body.states && body.states[item.receipt];
        if (s && s !== item.state && s !== 'unknown') {
          item.state = s;
          changed = true;
        }
      }
      if (changed) {
        saveSent(fresh);
        render();
      }
    } catch (e) {
      // Next tick tries again.
    }
  }

  function startPolling() {
    if (!polling) polling = setInterval(poll, 1000);
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    showError('');
    const to = $('to').value.trim();
    const password = $('password').value;
    const content = $('content').value;
    const signature = $('signature').value.trim();
    const file = $('file').files[0];
    if (!to) return showError('请输入快递号');
    if (!content.trim() && !file) return showError('请输入文字或选择文件');
    if (file && file.size > config.maxFileSize) return showError(config.tooLargeText);

    sendButton.disabled = true;
    try {
      const check = await postJson('api/check', { to, password });
      if (check.errno !== 0) return showError(check.errmsg);
      let fileRef = null;
      if (file) {
        const up = await upload(to, password, file);
        if (up.errno !== 0) return showError(up.errmsg);
        fileRef = { hash: up.file.hash, name: up.file.name };
      }
      const body = { to, password, content, signature };
      if (fileRef) body.file = fileRef;
      const sent = await postJson('api/send', body);
      if (sent.errno !== 0) return showError(sent.errmsg);
      localStorage.setItem('parcelo.to', to);
      const summary = (content.trim() ? content.trim().slice(0, 60) : '') + (file ? (content.trim() ? ' + ' : '') + file.name : '');
      const items = loadSent();
      items.unshift({ receipt: sent.receipt, msgid: sent.msgid, to, summary, state: 'pending' });
      saveSent(items);
      render();
      startPolling();
      $('content').value = '';
      $('file').value = '';
    } finally {
      sendButton.disabled = false;
      progress.hidden = true;
    }
  });

  render();
  startPolling();
})();
