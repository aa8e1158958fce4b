// What both pages share: the number handed out in the address (?to=NUMBER) or remembered from the
// last send, one date format, readable sizes.
(function () {
  'use strict';
  const pad = (n) => String(n).padStart(2, '0');
  window.Parcelo = {
    // "2026-12-12 20:14" in local time, from seconds since 1970.
    formatDate(seconds) {
      const d = new Date(Number(seconds) * 1000);
      if (Number.isNaN(d.getTime())) return '';
      return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
    },
    sizeText(bytes) {
      if (bytes >= 1024 * 1024 * 1024) return (bytes / 1024 / 1024 / 1024).toFixed(2) + ' GB';
      if (bytes >= 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + ' MB';
      if (bytes >= 1024) return (bytes / 1024).toFixed(1) + ' KB';
      return bytes + ' B';
    },
    // A number in the address wins over the remembered one: a phone hands out links to itself.
    initialNumber() {
      const given = new URLSearchParams(window.location.search).get('to');
      if (given && given.trim()) return given.trim().slice(0, 32);
      return localStorage.getItem('parcelo.to') || '';
    },
    rememberNumber(to) {
      localStorage.setItem('parcelo.to', to);
    },
  };
})();
