// The receiver's sound in the page. The server sends one WebSocket binary
// message per 10 ms frame:
//
//   byte 0     type: 1 = Opus packet, 2 = PCM (480 samples, s16le)
//   byte 1     flags: bit 0 = discontinuity: drop what is buffered and
//              start the decoder afresh (a start, a capture restart, a
//              retune)
//   bytes 2-9  the stream index of the frame's first sample (48 kHz),
//              unsigned 64-bit little-endian
//   bytes 10-  payload
//
// Opus is decoded with WebCodecs' AudioDecoder where the browser has it
// (a secure context: https, or http from localhost), else the page asks
// for PCM (wants() says which). The samples play through the
// `tess-listen` AudioWorklet (listen-worklet.js) with a small jitter
// buffer, or, where no AudioWorklet exists, through the same buffer on the
// page's thread. The page's volume and mute are its own: the receiver's
// volume stays a receiver control. The page only plays: it never asks
// for the microphone.
//
//   const player = new TessListen.Player({ targetMs: 40 });
//   await player.start();          // from a click (the browser wants one)
//   socket.send(JSON.stringify({ type: 'listen', on: true, format: player.wants() }));
//   socket.onmessage = (e) => { if (e.data instanceof ArrayBuffer) player.feed(e.data); };
//   player.setVolume(0.5); player.setMuted(true);
//   player.onlevel = ({ rms, peak }) => ...;   // about 20 times a second
//   player.stop();
'use strict';

(function () {
  const RATE = 48000;
  const HEADER = 10;
  const TYPE_OPUS = 1;
  const TYPE_PCM = 2;
  const FLAG_DISCONTINUITY = 1;

  // The header of a message: { type, flags, index } (index as a Number:
  // exact up to 2^53 samples, 5900 years).
  function parseHeader(buffer) {
    if (buffer.byteLength < HEADER) return null;
    const v = new DataView(buffer);
    const index = v.getUint32(2, true) + v.getUint32(6, true) * 4294967296;
    return { type: v.getUint8(0), flags: v.getUint8(1), index };
  }

  function pcmToFloat(buffer, offset) {
    const count = (buffer.byteLength - offset) >> 1;
    const v = new DataView(buffer, offset);
    const out = new Float32Array(count);
    for (let i = 0; i < count; i++) out[i] = v.getInt16(2 * i, true) / 32768;
    return out;
  }

  function opusAvailable() {
    return typeof AudioDecoder === 'function' && typeof EncodedAudioChunk === 'function';
  }

  class Player {
    constructor({ targetMs = 40, workletUrl = 'listen-worklet.js', forcePcm = false } = {}) {
      this.targetMs = targetMs;
      this.workletUrl = workletUrl;
      this.format = !forcePcm && opusAvailable() ? 'opus' : 'pcm';
      this.context = null;
      this.node = null;
      this.fallback = null;   // the JitterBuffer on the page's thread
      this.decoder = null;
      this.nextIndex = null;
      this.volume = 1;
      this.muted = false;
      this.onlevel = null;
      this.onstats = null;
      this.ontap = null;      // (Float32Array played after volume, time, playback step) for tests
      this.lastStats = null;
      this.lost = 0;          // frames missing in the stream
      this.errors = 0;
    }

    // 'opus' or 'pcm': what to ask the server for.
    wants() { return this.format; }

    async start() {
      if (this.context) return;
      const context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
      this.context = context;
      if (context.audioWorklet && typeof AudioWorkletNode === 'function') {
        await context.audioWorklet.addModule(this.workletUrl);
        this.node = new AudioWorkletNode(context, 'tess-listen', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
          processorOptions: { targetMs: this.targetMs, rate: context.sampleRate },
        });
        this.node.port.onmessage = (e) => this.fromAudio(e.data);
      } else {
        await this.loadFallback();
        this.fallback = new globalThis.TessJitterBuffer({ targetMs: this.targetMs, rate: context.sampleRate });
        this.node = context.createScriptProcessor(512, 0, 1);
        let quanta = 0;
        this.node.onaudioprocess = (e) => {
          const out = e.outputBuffer.getChannelData(0);
          for (let at = 0; at < out.length; at += 128) this.fallback.render(out.subarray(at, at + 128));
          if (this.ontap) this.ontap(out.slice(0), context.currentTime, this.fallback.lastStep);
          if (++quanta % 5 === 0)
            this.fromAudio({ level: this.fallback.takeLevel(), stats: this.fallback.stats() });
        };
      }
      this.node.connect(context.destination);
      this.send({ gain: this.volume, muted: this.muted });
      if (this.ontap) this.send({ tap: true });
      if (this.format === 'opus') this.openDecoder();
      if (context.state === 'suspended') await context.resume();
    }

    loadFallback() {
      if (globalThis.TessJitterBuffer) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = this.workletUrl;
        s.onload = resolve;
        s.onerror = () => reject(new Error('cannot load ' + this.workletUrl));
        document.head.appendChild(s);
      });
    }

    openDecoder() {
      if (this.decoder && this.decoder.state !== 'closed') {
        try { this.decoder.close(); } catch (_) { /* closed already */ }
      }
      this.decoder = new AudioDecoder({
        output: (data) => {
          const samples = new Float32Array(data.numberOfFrames);
          data.copyTo(samples, { planeIndex: 0, format: 'f32-planar' });
          data.close();
          this.send({ samples });
        },
        error: () => { this.errors++; this.decoder = null; },
      });
      this.decoder.configure({ codec: 'opus', sampleRate: RATE, numberOfChannels: 1 });
    }

    stop() {
      if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
      this.decoder = null;
      if (this.node) this.node.disconnect();
      if (this.context) this.context.close();
      this.context = null;
      this.node = null;
      this.fallback = null;
      this.nextIndex = null;
    }

    // Plays one message from the server.
    feed(buffer) {
      if (!this.context) return;
      const h = parseHeader(buffer);
      if (!h) return;
      if (h.flags & FLAG_DISCONTINUITY) {
        this.send({ flush: true });
        // A fresh decoder: nothing of the old sound comes out of it.
        if (this.format === 'opus') this.openDecoder();
        this.nextIndex = null;
      }
      if (this.nextIndex !== null && h.index > this.nextIndex) this.lost += Math.round((h.index - this.nextIndex) / 480);
      if (h.type === TYPE_PCM) {
        const samples = pcmToFloat(buffer, HEADER);
        this.nextIndex = h.index + samples.length;
        this.send({ samples });
      } else if (h.type === TYPE_OPUS) {
        if (this.format !== 'opus') return;
        if (!this.decoder) this.openDecoder();
        this.nextIndex = h.index + 480;
        this.decoder.decode(new EncodedAudioChunk({
          type: 'key', timestamp: Math.round(h.index * 1e6 / RATE), data: new Uint8Array(buffer, HEADER),
        }));
      }
    }

    setVolume(v) { this.volume = Math.max(0, Math.min(Number(v) || 0, 4)); this.send({ gain: this.volume }); }
    setMuted(m) { this.muted = !!m; this.send({ muted: this.muted }); }
    setTap(f) { this.ontap = f; this.send({ tap: !!f }); }
    stats() { return Object.assign({ format: this.format, lost: this.lost, errors: this.errors }, this.lastStats || {}); }

    send(message) {
      if (this.fallback) { this.fallback.control(message); return; }
      if (!this.node || !this.node.port) return;
      if (message.samples) this.node.port.postMessage(message, [message.samples.buffer]);
      else this.node.port.postMessage(message);
    }

    fromAudio(m) {
      if (m.tap && this.ontap) this.ontap(m.tap, m.time, m.step ?? 1);
      if (m.stats) { this.lastStats = m.stats; if (this.onstats) this.onstats(m.stats); }
      if (m.level && this.onlevel) this.onlevel(m.level);
    }
  }

  globalThis.TessListen = { Player, parseHeader, TYPE_OPUS, TYPE_PCM, FLAG_DISCONTINUITY, HEADER };
})();
