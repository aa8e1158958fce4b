// Sealing what the page sends to a device that published a key, with libsodium (loaded only when
// the service hands out a key): texts in a sealed box to the device's key, files in a secret stream
// under a fresh key of their own, one encrypted piece per resumable chunk, and the file's key,
// name and type in a sealed envelope. The thumbnail of a picture is made here, since the service
// only ever sees ciphertext, and goes in a stream of its own under the same key.
(function () {
  'use strict';
  let loading = null;

  // The browser build of libsodium is a pair of ES modules in the web folder; they come the first
  // time something is to be sealed, never for a device without a key.
  function load() {
    if (!loading) {
      loading = import('./libsodium-wrappers.mjs').then(async (module) => {
        const sodium = module.default;
        await sodium.ready;
        return sodium;
      });
      loading.catch(() => {
        loading = null;  // a failed load may be tried again
      });
    }
    return loading;
  }

  const b64 = (sodium, bytes) => sodium.to_base64(bytes, sodium.base64_variants.ORIGINAL);

  // The device's public key from the service's answer: 32 bytes of standard base64, or null.
  function publicKey(sodium, text) {
    if (typeof text !== 'string') return null;
    try {
      const key = sodium.from_base64(text, sodium.base64_variants.ORIGINAL);
      return key.length === sodium.crypto_box_PUBLICKEYBYTES ? key : null;
    } catch (e) {
      return null;
    }
  }

  // BLAKE2b-256 of the key; its first 30 bytes in six groups of five, each group a big-endian
  // 40-bit number (exact in a double) modulo 100000, five digits each: 30 digits in all.
  function fingerprint(sodium, key) {
    const hash = sodium.crypto_generichash(32, key);
    let digits = '';
    for (let group = 0; group < 6; group++) {
      let n = 0;
      for (let i = 0; i < 5; i++) n = n * 256 + hash[group * 5 + i];
      digits += String(n % 100000).padStart(5, '0');
    }
    return digits;
  }
  const grouped = (digits) => digits.match(/.{5}/g).join(' ');

  function sealText(sodium, key, text) {
    return b64(sodium, sodium.crypto_box_seal(sodium.from_string(text), key));
  }

  // One file's secret stream. Pieces of chunkSize - ABYTES bytes, so that each encrypted piece is
  // exactly one chunk of the resumable upload; the last one (an empty one for an empty file)
  // carries TAG_FINAL. piece(k) must be asked in order: the stream's state moves with each.
  class SealedFile {
    constructor(sodium, file, chunkSize) {
      this.sodium = sodium;
      this.file = file;
      this.abytes = sodium.crypto_secretstream_xchacha20poly1305_ABYTES;
      this.plainPiece = chunkSize - this.abytes;
      this.pieces = Math.max(1, Math.ceil(file.size / this.plainPiece));
      this.total = file.size + this.abytes * this.pieces;
      this.key = sodium.crypto_secretstream_xchacha20poly1305_keygen();
      const { state, header } = sodium.crypto_secretstream_xchacha20poly1305_init_push(this.key);
      this.state = state;
      this.header = header;
      this.next = 0;
    }

    async piece(k) {
      if (k !== this.next) throw new Error('pieces out of order');
      const start = k * this.plainPiece;
      const plain = new Uint8Array(await this.file.slice(start, Math.min(start + this.plainPiece, this.file.size)).arrayBuffer());
      const s = this.sodium;
      const tag = k === this.pieces - 1 ? s.crypto_secretstream_xchacha20poly1305_TAG_FINAL : s.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
      const cipher = s.crypto_secretstream_xchacha20poly1305_push(this.state, plain, null, tag);
      this.next++;
      return cipher;
    }

    // The thumbnail under the same key in a stream of its own: a fresh header, one final piece.
    sealThumb(jpeg) {
      const s = this.sodium;
      const { state, header } = s.crypto_secretstream_xchacha20poly1305_init_push(this.key);
      const cipher = s.crypto_secretstream_xchacha20poly1305_push(state, jpeg, null, s.crypto_secretstream_xchacha20poly1305_TAG_FINAL);
      return { header, cipher };
    }

    // The envelope sealed to the device: everything it needs to open the file, and nothing the
    // service may read.
    envelope(deviceKey, thumbHeader) {
      const s = this.sodium;
      const fields = {
        v: 1,
        key: b64(s, this.key),
        header: b64(s, this.header),
        chunk: this.plainPiece,
        name: this.file.name,
        type: this.file.type || 'application/octet-stream',
        size: this.file.size,
      };
      if (thumbHeader) fields.thumbheader = b64(s, thumbHeader);
      return b64(s, s.crypto_box_seal(s.from_string(JSON.stringify(fields)), deviceKey));
    }
  }

  // A picture's thumbnail as the service makes them for files it can read: within 300 × 300,
  // never enlarged, turned upright, on white, JPEG at quality 80. Null for what the browser cannot
  // draw.
  const THUMB_SIDE = 300;
  async function thumbnail(file) {
    if (!/^image\//.test(file.type)) return null;
    let bitmap;
    try {
      bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
    } catch (e) {
      return null;
    }
    const scale = Math.min(1, THUMB_SIDE / bitmap.width, THUMB_SIDE / bitmap.height);
    const width = Math.max(1, Math.floor(bitmap.width * scale));
    const height = Math.max(1, Math.floor(bitmap.height * scale));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, width, height);
    g.imageSmoothingQuality = 'high';
    g.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.8));
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
  }

  // The fingerprint a link carries after '#k=' (the browser never sends it to the service): the
  // digits without spaces, '' when the link has none. Anything else after k= is returned as it is,
  // so that it cannot match.
  function linkFingerprint(hash) {
    const match = /(?:^#|&)k=([^&]*)/.exec(hash || '');
    if (!match) return '';
    let given;
    try {
      given = decodeURIComponent(match[1]).replace(/[\s-]/g, '');
    } catch (e) {
      return '?';
    }
    return given || '?';
  }

  window.ParceloSeal = { load, publicKey, fingerprint, grouped, sealText, SealedFile, thumbnail, linkFingerprint };
})();
