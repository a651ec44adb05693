// The player's end of the receiver's sound: a jitter buffer of 48 kHz mono
// samples played in the audio thread (an AudioWorklet processor), with the
// page's own volume and mute, and a level meter. The same JitterBuffer
// runs on the page's thread where no AudioWorklet exists (a page served
// over plain http from another machine is not a secure context), so this
// file is also loaded as a classic script; it registers a processor only
// inside an AudioWorkletGlobalScope.
//
// The buffer aims at `targetMs` of sound (40 ms by default): playing starts
// when that much is in; an underrun (the network stalled) plays silence and
// fills up to the target again before going on. After a hiccup the sound
// comes in a burst and the buffer holds more than the target: above it by
// more than 25 ms, the player reads 130 samples for every 128 it plays
// (1.6 % faster, by linear interpolation) until it is back within 10 ms of
// it (the 10 ms frames' own arrival keeps the buffer up to a frame above
// the target, and a note must not waver with it); above it by
// more than 200 ms it drops the oldest sound at once. A flush (a retune)
// empties it.
'use strict';

class JitterBuffer {
  constructor({ capacity = 48000, targetMs = 40, rate = 48000 } = {}) {
    this.ring = new Float32Array(capacity);
    this.read = 0;         // index of the oldest sample
    this.fill = 0;         // samples held
    this.rate = rate;
    this.setTarget(targetMs);
    this.playing = false;
    this.pos = 0;          // fractional read position while catching up
    this.catchingUp = false;
    this.underruns = 0;
    this.dropped = 0;      // samples dropped to shrink back
    this.gain = 1;
    this.muted = false;
    this.sumSquares = 0;
    this.peak = 0;
    this.metered = 0;
  }

  setTarget(ms) {
    this.target = Math.max(128, Math.round(ms * this.rate / 1000));
    this.catchUpAbove = this.target + Math.round(0.025 * this.rate);
    this.caughtUpBelow = this.target + Math.round(0.010 * this.rate);
    this.dropAbove = this.target + Math.round(0.200 * this.rate);
  }

  flush() {
    this.read = 0;
    this.fill = 0;
    this.playing = false;
    this.pos = 0;
    this.catchingUp = false;
  }

  push(samples) {
    const n = samples.length;
    const cap = this.ring.length;
    if (n >= cap) { this.flush(); samples = samples.subarray(n - cap + 1); }
    // A full ring loses its oldest sound.
    const over = this.fill + samples.length - cap;
    if (over > 0) this.drop(over);
    let w = (this.read + this.fill) % cap;
    for (let i = 0; i < samples.length; i++) {
      this.ring[w] = samples[i];
      if (++w === cap) w = 0;
    }
    this.fill += samples.length;
    if (this.fill > this.dropAbove) this.drop(this.fill - this.target);
  }

  // Consumes n samples; drop() counts them as lost.
  advance(n) {
    n = Math.min(n, this.fill);
    this.read = (this.read + n) % this.ring.length;
    this.fill -= n;
    return n;
  }

  drop(n) { this.dropped += this.advance(n); }

  at(i) { return this.ring[(this.read + i) % this.ring.length]; }

  // Fills `out` (one render quantum) with the sound to play; the level
  // meter sees the sound before volume and mute.
  render(out) {
    const n = out.length;
    this.lastStep = 1;  // how fast this quantum plays the buffer (1: as sent)
    if (!this.playing && this.fill >= this.target) this.playing = true;
    if (!this.playing) { out.fill(0); return; }
    if (this.fill > this.catchUpAbove) this.catchingUp = true;
    else if (this.fill <= this.caughtUpBelow) this.catchingUp = false;
    const step = this.catchingUp ? (n + 2) / n : 1;
    const need = Math.ceil(this.pos + step * (n - 1)) + 2;
    if (this.fill < need) {
      // Underrun: what is left plays, then silence until the target is in.
      let i = 0;
      for (; i < n && i < this.fill; i++) out[i] = this.at(i);
      out.fill(0, i);
      this.advance(i);
      this.underruns++;
      this.playing = false;
      this.pos = 0;
    } else if (step === 1) {
      for (let i = 0; i < n; i++) out[i] = this.at(i);
      this.advance(n);
    } else {
      this.lastStep = step;
      let p = this.pos;
      for (let i = 0; i < n; i++) {
        const k = Math.floor(p);
        const f = p - k;
        out[i] = this.at(k) * (1 - f) + this.at(k + 1) * f;
        p += step;
      }
      const whole = Math.floor(p);
      this.advance(n);
      this.drop(whole - n);  // n played, the rest shrank the buffer
      this.pos = p - whole;
    }
    for (let i = 0; i < n; i++) {
      const v = out[i];
      this.sumSquares += v * v;
      const a = v < 0 ? -v : v;
      if (a > this.peak) this.peak = a;
    }
    this.metered += n;
    const g = this.muted ? 0 : this.gain;
    if (g !== 1) for (let i = 0; i < n; i++) out[i] *= g;
  }

  // The level since the last call: { rms, peak } in full scale (0..1).
  takeLevel() {
    const level = { rms: this.metered ? Math.sqrt(this.sumSquares / this.metered) : 0, peak: this.peak };
    this.sumSquares = 0;
    this.peak = 0;
    this.metered = 0;
    return level;
  }

  stats() {
    return { bufferedMs: this.fill * 1000 / this.rate, targetMs: this.target * 1000 / this.rate,
      underruns: this.underruns, droppedMs: this.dropped * 1000 / this.rate, playing: this.playing };
  }

  // Messages from the page: { samples: Float32Array }, { flush: true },
  // { gain, muted }, { targetMs }, { tap: bool }.
  control(m) {
    if (m.flush) this.flush();
    if (m.samples) this.push(m.samples);
    if (typeof m.gain === 'number') this.gain = Math.max(0, Math.min(m.gain, 4));
    if (typeof m.muted === 'boolean') this.muted = m.muted;
    if (typeof m.targetMs === 'number') this.setTarget(m.targetMs);
  }
}

if (typeof AudioWorkletProcessor !== 'undefined' && typeof registerProcessor === 'function') {
  // Level and statistics go to the page every 48 ms (18 quanta); a tap
  // (tests, a scope) gets every played quantum after volume and mute.
  class ListenProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.buffer = new JitterBuffer(options.processorOptions || {});
      this.quanta = 0;
      this.tap = false;
      this.port.onmessage = (e) => {
        if (typeof e.data.tap === 'boolean') this.tap = e.data.tap;
        this.buffer.control(e.data);
      };
    }

    process(inputs, outputs) {
      const out = outputs[0];
      if (!out || !out[0]) return true;
      this.buffer.render(out[0]);
      for (let c = 1; c < out.length; c++) out[c].set(out[0]);
      if (this.tap) this.port.postMessage({ tap: out[0].slice(0), time: currentTime, step: this.buffer.lastStep });
      if (++this.quanta % 18 === 0)
        this.port.postMessage({ level: this.buffer.takeLevel(), stats: this.buffer.stats() });
      return true;
    }
  }
  registerProcessor('tess-listen', ListenProcessor);
} else if (typeof globalThis !== 'undefined') {
  globalThis.TessJitterBuffer = JitterBuffer;
}
