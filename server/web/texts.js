// The pages' words. They are written in Chinese, in the HTML and in the scripts; a browser whose
// first language we have words for that is not Chinese (navigator.languages: zh* → Chinese, en* →
// English, any other is passed over, and without any match English) gets the English of this one
// table. A text with numbers or names in it names them {0}, {1}, ...
//
// The service answers in Chinese (errmsg) with a number (errno): in English, an answer whose text
// is in the table reads as its English, one whose text is not (a newer service's) by its errno.
(function () {
  'use strict';
  const TEXTS = {
    // Both pages
    'Parcelo 快递': 'Parcelo',
    '页面': 'Pages',
    '发送到手机': 'Send to a phone',
    '手机上传照片': 'Phone photos',
    '快递号': 'Express number',
    '手机上显示的快递号': 'The number the phone shows',
    '发送密码': 'Send password',
    '手机设置了发送密码时填写': 'When the phone set one',
    '请输入快递号': 'Please type the express number',
    '网络异常，请重试': 'Network error, please try again',
    '服务器错误，请稍后再试': 'Server error, please try again later',
    '下载': 'Download',
    '下载 {0}': 'Download {0}',

    // Sealing
    '已加密': 'Sealed',
    '已加密：只有手机能打开': 'Sealed: only the phone can open it',
    '端到端加密 · 设备指纹 {0}': 'End-to-end sealed · device fingerprint {0}',
    '请与手机“设置”里显示的指纹核对': 'Compare it with the fingerprint in the phone\'s settings',
    '与链接里的指纹一致': 'Matches the fingerprint in the link',
    '链接里的设备指纹与服务器给出的设备公钥不一致，为安全起见没有发送。请向对方重新要一个链接。':
      'The device fingerprint in the link does not match the key the service gave, so nothing was sent. Ask for a new link.',
    '链接里带有设备指纹，但服务器没有给出这台设备的公钥，为安全起见没有发送。':
      'The link carries a device fingerprint but the service gave no key for this device, so nothing was sent.',
    '服务器给出的设备公钥无效，为安全起见没有发送。': 'The device key the service gave is not valid, so nothing was sent.',
    '加密组件加载失败，没有发送。请刷新页面后重试。': 'The sealing component did not load, so nothing was sent. Reload the page and try again.',
    '{0}：读取文件失败，没有发送': '{0}: the file could not be read, nothing was sent',
    '网络中断：{0} 已加密上传 {1}，点“继续发送”接着上传（只在本页面打开期间有效，刷新或重新打开页面后要从头上传）':
      'The network was cut: {1} of {0} is uploaded sealed. Press "Continue sending" to go on (only while this page stays open; after a reload it starts over)',
    '{0}：页面重新打开过，加密上传无法接着之前的进度，已从头上传。':
      '{0}: the page was reopened, so the sealed upload could not go on where it stopped and started over.',
    '、': ', ',
    '已加密发送 {0} 条消息到 {1}，手机取件后状态变为“已送达”。': [
      'Sent 1 sealed message to {1}; once the phone takes it, it shows "Delivered".',
      'Sent {0} sealed messages to {1}; once the phone takes them, they show "Delivered".',
    ],
    '手机发到这里的照片没有端到端加密：网页没有可用来加密的密钥，服务器能看到照片。':
      'Photos the phone sends here are not sealed end to end: the page has no key to seal them to, and the service can see them.',

    // The send page
    'Parcelo 快递 · 发送到手机': 'Parcelo · Send to a phone',
    '文字': 'Text',
    '要发送的文字': 'The text to send',
    '落款': 'Signature',
    '可不填': 'Optional',
    '文件或图片：拖放到这里，或': 'Files or pictures: drop them here, or ',
    '选择文件': 'choose files',
    '（可多选）': ' (several at once)',
    '要发送的文件': 'Files to send',
    '发送': 'Send',
    '继续发送': 'Continue sending',
    '已发送': 'Sent',
    '手机取走消息后，状态由“等待取件”变为“已送达”。': 'Once the phone takes a message, "Waiting" turns to "Delivered".',
    '已送达的消息和文件在服务器上保留 30 天（服务的默认值，见 parcelo-service --help），之后删除；没有用在消息里的上传文件几小时后删除。':
      'Delivered messages and files stay on the service for 30 days (the service\'s default, see parcelo-service --help), then go; uploaded files no message used go after a few hours.',
    '已送达的消息和文件在服务器上保留 {0} 天，之后删除；没有用在消息里的上传文件几小时后删除。':
      'Delivered messages and files stay on the service for {0} days, then go; uploaded files no message used go after a few hours.',
    '已送达的消息和文件一直保留在服务器上；没有用在消息里的上传文件几小时后删除。':
      'Delivered messages and files stay on the service; uploaded files no message used go after a few hours.',
    '等待取件': 'Waiting',
    '已送达': 'Delivered',
    '移除': 'Remove',
    '移除 {0}': 'Remove {0}',
    '{0}（{1}）': '{0} ({1})',
    '→ {0}：{1}': '→ {0}: {1}',
    '已上传 {0} / {1}': 'Uploaded {0} of {1}',
    '请输入文字或选择文件': 'Please type a text or choose a file',
    '文字太长，最多 {0} 字': 'The text is too long: {0} characters at most',
    '{0}：{1}': '{0}: {1}',
    '文件是空的': 'The file is empty',
    '文件太大': 'The file is too large',
    '文件太大，最大 {0} MB': 'The file is too large: {0} MB at most',
    '文件太大，最大 {0} KB': 'The file is too large: {0} KB at most',
    '上传失败，请重试': 'The upload failed, please try again',
    '网络中断：{0} 已上传 {1}，点“继续发送”从中断处继续': 'The connection broke: {1} of {0} went up. Choose "Continue sending" to go on from there',
    '已发送 {0} 条消息到 {1}，手机取件后状态变为“已送达”。': [
      'Sent {0} message to {1}; it turns to "Delivered" once the phone takes it.',
      'Sent {0} messages to {1}; they turn to "Delivered" once the phone takes them.',
    ],

    // The photos page
    'Parcelo 快递 · 手机上传照片': 'Parcelo · Phone photos',
    '没有设置发送密码时，知道快递号的人都能看到这些照片；在手机上设置发送密码，照片也就受它保护。':
      'Without a send password, anyone who knows the number sees these photos; a send password set on the phone protects them too.',
    '查看照片': 'Show photos',
    '手机还没有上传照片。': 'The phone has not sent any photos yet.',
    '上一张': 'Previous',
    '‹ 上一张': '‹ Previous',
    '下一张': 'Next',
    '下一张 ›': 'Next ›',
    '关闭': 'Close',
    '查看大图：{0}': 'Show {0} large',
    '如果这个快递号设置了发送密码，请输入发送密码后点“查看照片”': 'If this number has a send password, type it and choose "Show photos"',

    // The service's answers (errmsg)
    '快递号或发送密码错误': 'Wrong express number or send password',
    '尝试次数太多，请 {0} 秒后再试': 'Too many tries, please wait {0} seconds',
    '请从本站页面发送': 'Please send from this site\'s page',
    '请求格式错误': 'The request was malformed',
    '请求太大': 'The request is too large',
    '上传的表单不完整，请重试': 'The upload was cut off, please try again',
    '上传的数据块大小不对': 'A piece of the upload had the wrong size',
    '上传太频繁，请稍后再试': 'Uploading too often, please try again later',
    '上传太多，请稍后再试': 'Too many uploads at once, please try again later',
    '发送太频繁，请稍后再试': 'Sending too often, please try again later',
    '今天从这里上传的文件已到上限，请明天再试': 'Today\'s upload allowance from here is used up; please try again tomorrow',
    '服务器保存文件失败，请稍后再试': 'The service could not store the file, please try again later',
    '服务器保存消息失败，请稍后再试': 'The service could not store the message, please try again later',
    '文件不存在，请重新上传': 'The file is gone, please upload it again',
    '文件不存在': 'No such file',
    '请选择文件': 'Please choose a file',
    '请求的内容不存在': 'Not found',
    '服务器繁忙，请稍后再试': 'The service is busy, please try again later',
    '服务器错误，请稍后再试!': 'Server error, please try again later!',
    '请求太频繁，请稍后再试': 'Too many requests, please try again later',
  };

  // The service's errno, for an answer whose text the table does not know.
  const ERRNO = {
    '-1': 'Server error, please try again later',
    1: 'The request was not accepted',
    2: 'Please type a text or choose a file',
    5: 'The file is gone, please upload it again',
    7: 'The file is empty or too large',
    15: 'Please type the express number',
    106: 'Wrong express number or send password',
    409: 'The upload and the service disagree on where it stands, please try again',
    429: 'Too often, please wait a moment and try again',
  };

  // The language of the first of the browser's languages that we have words for.
  function chooseLanguage(languages) {
    for (const tag of languages || []) {
      const primary = String(tag).toLowerCase().split(/[-_]/)[0];
      if (primary === 'zh') return 'zh';
      if (primary === 'en') return 'en';
    }
    return 'en';
  }
  const language = chooseLanguage(navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language]);

  // Each {N} of a text, filled in.
  function fill(text, args) {
    return text.replace(/\{(\d+)\}/g, (whole, n) => (Number(n) < args.length ? String(args[Number(n)]) : whole));
  }

  // A text in the page's language. The English of a text that counts ({0} a number) has a singular
  // and a plural form.
  function t(chinese, ...args) {
    if (language === 'zh') return fill(chinese, args);
    let english = TEXTS[chinese];
    if (english === undefined) return fill(chinese, args);
    if (Array.isArray(english)) english = Number(args[0]) === 1 ? english[0] : english[1];
    return fill(english, args);
  }

  // The Chinese texts with numbers in them ("请 30 秒后再试"), as patterns of the table's texts.
  const PATTERNS = Object.keys(TEXTS).filter((k) => /\{\d+\}/.test(k)).map((k) => {
    const escaped = k.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
    return { key: k, re: new RegExp('^' + escaped.replace(/\\?\{\d+\\?\}/g, '(.+?)') + '$') };
  });

  // What the page says for one of the service's answers ({errno, errmsg}).
  function serviceText(answer) {
    const chinese = answer && typeof answer.errmsg === 'string' ? answer.errmsg : '';
    if (language === 'zh') return chinese;
    if (chinese in TEXTS) return t(chinese);
    for (const { key, re } of PATTERNS) {
      const m = chinese.match(re);
      if (m) return t(key, ...m.slice(1));
    }
    const errno = answer ? String(answer.errno) : '';
    if (errno in ERRNO) return ERRNO[errno];
    return 'The service refused (' + errno + ')';
  }

  // The HTML's own words: every text and every placeholder, label and title the table knows.
  function translatePage() {
    document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
    if (language === 'zh') return;
    document.title = t(document.title.trim());
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue.trim();
      if (text && text in TEXTS) node.nodeValue = node.nodeValue.replace(text, t(text));
    }
    for (const el of document.body.querySelectorAll('[placeholder], [aria-label], [title]')) {
      for (const name of ['placeholder', 'aria-label', 'title']) {
        const value = el.getAttribute(name);
        if (value && value in TEXTS) el.setAttribute(name, t(value));
      }
    }
  }

  window.ParceloTexts = { language, t, serviceText, translatePage, chooseLanguage };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', translatePage);
  else translatePage();
})();
