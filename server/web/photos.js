// "手机上传照片": the photos the phone sent to the service, for its number and send password. A
// remembered (or handed-out) number loads at once; a photo opens large in the page, with the
// previous and next ones a key or a tap away.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { formatDate, sizeText, initialNumber, rememberNumber } = window.Parcelo;
  const { t, serviceText } = window.ParceloTexts;
  const errorBox = $('error');
  const list = $('photos');
  const box = $('lightbox');
  let photos = [];
  let current = -1;
  let opener = null;
  $('to').value = initialNumber();

  function showError(text) {
    errorBox.textContent = text;
    errorBox.hidden = !text;
  }

  function show(index) {
    if (photos.length === 0) return;
    current = (index + photos.length) % photos.length;
    const p = photos[current];
    $('lightbox-image').src = p.fileurl;
    $('lightbox-image').alt = p.filename;
    $('lightbox-name').textContent = p.filename;
    $('lightbox-meta').textContent = formatDate(p.createtime) + ' · ' + sizeText(p.filesize) + ' · ' + (current + 1) + ' / ' + photos.length;
    $('lightbox-download').href = p.fileurl;
    $('lightbox-download').download = p.filename;
    $('lightbox-prev').disabled = photos.length < 2;
    $('lightbox-next').disabled = photos.length < 2;
  }
  function open(index, from) {
    opener = from;
    show(index);
    if (!box.open) box.showModal();
    $('lightbox-close').focus();
  }
  function close() {
    if (box.open) box.close();
  }
  box.addEventListener('close', () => {
    if (opener) opener.focus();
  });
  $('lightbox-prev').addEventListener('click', () => show(current - 1));
  $('lightbox-next').addEventListener('click', () => show(current + 1));
  $('lightbox-close').addEventListener('click', close);
  box.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') show(current - 1);
    else if (e.key === 'ArrowRight') show(current + 1);
  });
  // A click on the dark backdrop (outside the picture and its bar) closes.
  box.addEventListener('click', (e) => {
    if (e.target === box) close();
  });

  function render() {
    list.replaceChildren();
    $('empty').hidden = photos.length > 0;
    photos.forEach((p, index) => {
      const li = document.createElement('li');
      li.dataset.msgid = String(p.msgid);
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'thumb';
      button.setAttribute('aria-label', t('查看大图：{0}', p.filename));
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      img.src = p.filethumb || p.fileurl;
      button.append(img);
      button.addEventListener('click', () => open(index, button));
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = p.filename;
      const meta = document.createElement('span');
      meta.className = 'hint';
      meta.textContent = formatDate(p.createtime) + ' · ' + sizeText(p.filesize);
      const link = document.createElement('a');
      link.href = p.fileurl;
      link.download = p.filename;
      link.textContent = t('下载');
      link.setAttribute('aria-label', t('下载 {0}', p.filename));
      li.append(button, name, meta, link);
      list.append(li);
    });
  }

  // Numbers this browser opened with a password: opening the page again asks for it instead of
  // trying without (a failed try counts against the number at the service).
  const lockedKey = (to) => 'parcelo.locked:' + to;
  const askForPassword = () => {
    $('password').focus();
    showError(t('如果这个快递号设置了发送密码，请输入发送密码后点“查看照片”'));
  };

  // quiet: the automatic load on opening; a number that needs its password then only asks for it.
  async function load(quiet) {
    showError('');
    const to = $('to').value.trim();
    if (!to) return quiet ? undefined : showError(t('请输入快递号'));
    if (quiet && !$('password').value && localStorage.getItem(lockedKey(to))) return askForPassword();
    let body;
    try {
      const r = await fetch('api/photos', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ to, password: $('password').value }),
      });
      body = await r.json();
    } catch (e) {
      return showError(t('网络异常，请重试'));
    }
    if (body.errno !== 0) {
      photos = [];
      render();
      $('empty').hidden = true;
      // The service answers a wrong number and a missing password alike.
      if (quiet && body.errno === 106) return askForPassword();
      return showError(serviceText(body));
    }
    if ($('password').value) localStorage.setItem(lockedKey(to), '1');
    else localStorage.removeItem(lockedKey(to));
    rememberNumber(to);
    photos = body.photos;
    render();
  }

  $('photos-form').addEventListener('submit', (event) => {
    event.preventDefault();
    load(false);
  });
  if ($('to').value) load(true);
})();
