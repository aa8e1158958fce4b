// "手机上传照片": the photos the phone sent to the service, for its number and send password.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const errorBox = $('error');
  const list = $('photos');
  $('to').value = localStorage.getItem('parcelo.to') || '';

  function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = !text;
  }

  function sizeText(bytes) {
    if (bytes >= 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + ' MB';
    if (bytes >= 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return bytes + ' B';
  }

  $('photos-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    showError('');
    const to = $('to').value.trim();
    if (!to) return showError('请输入快递号');
    let body;
    try {
      const r = await fetch('api/photos', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ to, password: $('password').value }),
      });
      body = await r.json();
    } catch (e) {
      return showError('网络异常，请重试');
    }
    list.replaceChildren();
    if (body.errno !== 0) return showError(body.errmsg);
    localStorage.setItem('parcelo.to', to);
    $('empty').hidden = body.photos.length > 0;
    for (const p of body.photos) {
      const li = document.createElement('li');
      li.dataset.msgid = String(p.msgid);
      const img = document.createElement('img');
      img.alt = p.filename;
      img.loading = 'lazy';
      if (p.filethumb) img.src = p.filethumb;
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = p.filename;
      const meta = document.createElement('span');
      meta.className = 'hint';
      meta.textContent = new Date(p.createtime * 1000).toLocaleString() + ' · ' + sizeText(p.filesize);
      const link = document.createElement('a');
      link.href = p.fileurl;
      link.download = p.filename;
      link.textContent = '下载';
      li.append(img, name, meta, link);
      list.append(li);
    }
  });
})();
