// The page's sound player (listen.js and its AudioWorklet) on its own, in
// the installed Chromium, before the panel sends it sound: frames in the
// server's framing are fed in real time from the page, and the samples the
// worklet plays (tapped after volume and mute) are measured here.
// - a 1 kHz tone as PCM and as Opus (encoded by the browser's own
//   WebCodecs encoder) plays at 1 kHz; the level meter shows its level;
// - mute and volume 0 give silence while the meter still shows the sound;
//   volume 0.5 halves it;
// - a discontinuity (a retune) drops the old sound at once;
// - after a stall and a burst the buffer shrinks back to its target;
// - without AudioWorklet (a page that is not a secure context) the same
//   buffer plays on the page's thread;
// - the microphone is never asked for.
// The page is served with the panel's Content-Security-Policy.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { assert, launch, root, findChromium } from './lib/harness.mjs';

if (!findChromium()) { console.log('skipped: no chromium'); process.exit(77); }

const assets = path.join(root, 'src/web/assets');
const page = `<!doctype html><meta charset="utf-8"><title>listen</title>
<script src="listen.js"></script><script src="feeder.js"></script>`;
// Makes frames in the server's framing and feeds them every 10 ms.
const feeder = `
'use strict';
window.tess = { mic: 0, taps: [], steps: [], levels: [], stats: [] };
const md = navigator.mediaDevices;
if (md) md.getUserMedia = () => { window.tess.mic++; return Promise.reject(new Error('no')); };
function frame(type, flags, index, payload) {
  const b = new Uint8Array(10 + payload.byteLength);
  b[0] = type; b[1] = flags;
  new DataView(b.buffer).setUint32(2, index % 4294967296, true);
  new DataView(b.buffer).setUint32(6, Math.floor(index / 4294967296), true);
  b.set(new Uint8Array(payload), 10);
  return b.buffer;
}
function tone(hz, index, n, amp) {
  const s = new Int16Array(n);
  for (let i = 0; i < n; i++) s[i] = Math.round(amp * 32767 * Math.sin(2 * Math.PI * hz * (index + i) / 48000));
  return s;
}
window.startPlayer = async (opts) => {
  const p = new TessListen.Player(opts);
  window.player = p;
  p.onlevel = (l) => window.tess.levels.push(l);
  p.onstats = (s) => window.tess.stats.push(s);
  p.setTap((samples, time, step) => {
    window.tess.taps.push(...samples);
    // How fast the player ran through what it was sent (above 1 while it
    // catches up after a hiccup, which raises the pitch by as much).
    for (let i = 0; i < samples.length; i++) window.tess.steps.push(step ?? 1);
    // The step measurement: when the first sound of a step leaves the
    // speaker, on the page's clock.
    if (window.tess.stepFedAt && !window.tess.stepHeardAt) {
      const i = samples.findIndex((v) => v !== 0);
      if (i >= 0) {
        const ts = p.context.getOutputTimestamp();
        const heard = ts.performanceTime + (time + i / 48000 - ts.contextTime) * 1000;
        window.tess.stepHeardAt = heard;
      }
    }
  });
  await p.start();
  return p.wants();
};
window.index = 0;
window.hz = 1000;
// Opus packets from the browser's own encoder, 10 ms each.
let encoder = null;
window.opusFlags = 0;
function opusEncoder() {
  encoder = new AudioEncoder({
    output: (chunk) => {
      const d = new Uint8Array(chunk.byteLength);
      chunk.copyTo(d);
      const f = window.opusFlags;
      window.opusFlags = 0;
      player.feed(frame(1, f, Math.round(chunk.timestamp * 48000 / 1e6), d));
    },
    error: (e) => { window.tess.encoderError = String(e); },
  });
  encoder.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 1, bitrate: 32000,
    opus: { frameDuration: 10000 } });
}
window.feed = (ms, { flags = 0, opus = false, amp = 0.25 } = {}) => new Promise((resolve) => {
  let left = Math.round(ms / 10);
  let first = true;
  const t = setInterval(() => {
    // Catch up if the timer was late: real time decides how much is sent.
    if (left <= 0) { clearInterval(t); resolve(); return; }
    const s = tone(window.hz, window.index, 480, amp);
    const f = first ? flags : 0;
    if (first && window.tess.stepArmed) { window.tess.stepArmed = false; window.tess.stepFedAt = performance.now(); }
    first = false;
    if (opus) {
      if (!encoder) opusEncoder();
      const f32 = Float32Array.from(s, (v) => v / 32768);
      encoder.encode(new AudioData({ format: 'f32', sampleRate: 48000, numberOfFrames: 480, numberOfChannels: 1,
        timestamp: Math.round(window.index * 1e6 / 48000), data: f32 }));
      if (f) window.opusFlags = f;
    } else {
      player.feed(frame(2, f, window.index, s.buffer));
    }
    window.index += 480;
    left--;
  }, 10);
});
// The server encoder's own frames (tests/web/fixtures/tone-1k.frames:
// each message after its 16-bit length), one every 10 ms.
window.feedFixture = async () => {
  const bytes = new Uint8Array(await (await fetch('tone-1k.frames')).arrayBuffer());
  const messages = [];
  for (let at = 0; at + 2 <= bytes.length;) {
    const n = bytes[at] | (bytes[at + 1] << 8);
    messages.push(bytes.slice(at + 2, at + 2 + n).buffer);
    at += 2 + n;
  }
  await new Promise((resolve) => {
    const t = setInterval(() => {
      if (!messages.length) { clearInterval(t); resolve(); return; }
      player.feed(messages.shift());
    }, 10);
  });
  return bytes.length;
};
window.stall = (ms) => new Promise((r) => setTimeout(r, ms));
window.burst = (ms) => { for (let k = 0; k < ms / 10; k++) { player.feed(frame(2, 0, window.index, tone(window.hz, window.index, 480, 0.25).buffer)); window.index += 480; } };
`;

const csp = "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
const server = http.createServer((req, res) => {
  const name = new URL(req.url, 'http://x').pathname;
  const send = (type, body) => { res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': csp }); res.end(body); };
  if (name === '/') return send('text/html; charset=utf-8', page);
  if (name === '/feeder.js') return send('text/javascript', feeder);
  if (name === '/listen.js' || name === '/listen-worklet.js')
    return send('text/javascript', fs.readFileSync(path.join(assets, name.slice(1))));
  if (name === '/tone-1k.frames')
    return send('application/octet-stream', fs.readFileSync(path.join(root, 'tests/web/fixtures/tone-1k.frames')));
  if (name === '/favicon.ico') { res.writeHead(204); return res.end(); }
  res.writeHead(404); res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

function goertzel(x, hz, rate = 48000) {
  const w = 2 * Math.PI * hz / rate, c = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = 0; i < x.length; i++) {
    const win = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (x.length - 1));
    const s = x[i] * win + c * s1 - s2; s2 = s1; s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}
function peak(x, lo, hi) {
  let best = lo, bp = -1;
  for (const step of [1, 0.1]) {
    for (let f = lo; f <= hi; f += step) { const p = goertzel(x, f); if (p > bp) { bp = p; best = f; } }
    lo = best - 1; hi = best + 1;
  }
  return best;
}
const rms = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / Math.max(1, x.length));
// The level of the tone where it sounds: a loaded machine may starve the
// player for a moment (an underrun plays silence), which is not the level.
const toneRms = (x) => {
  const sounding = [];
  for (let at = 0; at + 480 <= x.length; at += 480) {
    const w = x.slice(at, at + 480);
    if (rms(w) > 0.01) sounding.push(...w);
  }
  return rms(sounding);
};

const context = await launch({ args: ['--disable-gpu', '--no-first-run', '--autoplay-policy=no-user-gesture-required'] });
const errors = [];
let failed = false;
try {
  const tab = await context.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  tab.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  let lastSteps = [];
  const taps = async () => {
    const r = await tab.evaluate(() => {
      const t = { x: window.tess.taps, steps: window.tess.steps ?? [] };
      window.tess.taps = []; window.tess.steps = [];
      return t;
    });
    lastSteps = r.steps;
    return r.x;
  };
  // The pitch of played[from, to) as decoded: corrected for the player's
  // catching up (played is the end of what taps() last returned).
  const decodedPeak = (played, from, to, lo, hi) => {
    const off = lastSteps.length - played.length;
    let step = 0, n = 0;
    for (let i = off + from; i < off + to && i < lastSteps.length; i++, n++) step += lastSteps[i];
    step = n ? step / n : 1;
    return peak(played.slice(from, to), lo * step, hi * step) / step;
  };
  const playing = (x) => x.slice(x.findIndex((v) => v !== 0));

  // PCM.
  await tab.goto(base);
  assert.equal(await tab.evaluate(() => startPlayer({ forcePcm: true })), 'pcm');
  await taps();
  await tab.evaluate(() => { window.tess.levels = []; return feed(1000); });
  let played = playing(await taps());
  assert.ok(played.length > 30000, `PCM: played ${played.length} samples`);
  assert.ok(Math.abs(decodedPeak(played, 2400, played.length, 980, 1020) - 1000) < 2, 'PCM plays at 1 kHz');
  assert.ok(Math.abs(toneRms(played.slice(2400)) - 0.25 / Math.SQRT2) < 0.02, `PCM level ${toneRms(played)}`);
  // The meter while the tone played: its loudest report (one that fell in
  // a moment's starvation on a loaded machine reads silence).
  const level = await tab.evaluate(() => window.tess.levels.reduce((a, l) => (l.rms > a.rms ? l : a), { rms: 0, peak: 0 }));
  assert.ok(Math.abs(level.rms - 0.25 / Math.SQRT2) < 0.03 && level.peak > 0.24, `meter ${JSON.stringify(level)}`);

  // The page's share of the latency: a step (silence, then the tone) from
  // the frame's arrival to the speaker, after the jitter buffer and the
  // audio output's own latency.
  const steps = [];
  for (let k = 0; k < 9; k++) {
    await tab.evaluate(() => feed(300, { amp: 0 }));
    await tab.evaluate(() => { window.tess.stepArmed = true; window.tess.stepFedAt = 0; window.tess.stepHeardAt = 0; return feed(150); });
    await tab.evaluate(() => feed(150, { amp: 0 }));
    steps.push(await tab.evaluate(() => window.tess.stepHeardAt - window.tess.stepFedAt));
  }
  steps.sort((a, b) => a - b);
  const out = await tab.evaluate(() => ({ base: player.context.baseLatency, output: player.context.outputLatency }));
  console.log(`page latency, frame to speaker: median ${steps[4].toFixed(1)} ms, max ${steps[8].toFixed(1)} ms ` +
    `(AudioContext baseLatency ${(out.base * 1000).toFixed(1)} ms, outputLatency ${(out.output * 1000).toFixed(1)} ms)`);
  // How long is the benchmark's business; here only that the step was heard.
  assert.ok(steps.every((ms) => ms > 0), `page latency ${steps}`);

  // Mute and volume: silence, the meter still sees the sound.
  await tab.evaluate(() => { player.setMuted(true); });
  await tab.evaluate(() => feed(100));
  await taps();
  await tab.evaluate(() => { window.tess.levels = []; return feed(300); });
  let x = await taps();
  assert.ok(x.length > 5000 && x.every((v) => v === 0), 'muted: silence');
  // Whenever the readings came, the loudest of them saw the tone.
  assert.ok((await tab.evaluate(() => Math.max(0, ...window.tess.levels.map((l) => l.rms)))) > 0.1, 'meter while muted');
  await tab.evaluate(() => { player.setMuted(false); player.setVolume(0); });
  await tab.evaluate(() => feed(100));
  await taps();
  await tab.evaluate(() => feed(300));
  x = await taps();
  assert.ok(x.every((v) => v === 0), 'volume 0: silence');
  await tab.evaluate(() => player.setVolume(0.5));
  await tab.evaluate(() => feed(100));
  await taps();
  await tab.evaluate(() => feed(400));
  x = await taps();
  assert.ok(Math.abs(toneRms(x) - 0.125 / Math.SQRT2) < 0.015, `volume 0.5: ${toneRms(x)}`);
  await tab.evaluate(() => player.setVolume(1));

  // A retune: a discontinuity drops the old sound at once. 700 Hz, then
  // the new station at 1500 Hz with the flag: nothing of 700 Hz after the
  // first 1500 Hz quantum.
  await tab.evaluate(() => { window.hz = 700; return feed(500); });
  await taps();
  await tab.evaluate(() => { window.hz = 700; return feed(200); });
  await tab.evaluate(() => { window.hz = 1500; return feed(300, { flags: 1 }); });
  x = await taps();
  const win = 480;
  let switched = -1;
  for (let at = 0; at + win <= x.length; at += 128) {
    const w = x.slice(at, at + win);
    if (goertzel(w, 1500) > 10 * goertzel(w, 700)) { switched = at; break; }
  }
  assert.ok(switched > 0, 'the new frequency is heard');
  for (let at = switched + win; at + win <= x.length; at += win) {
    const w = x.slice(at, at + win);
    assert.ok(goertzel(w, 700) * 100 < goertzel(w, 1500) + 1e-9, `old frequency at ${at}`);
  }

  // A stall and a burst: one underrun, then the buffer shrinks back.
  await tab.evaluate(() => { window.hz = 1000; return feed(300); });
  const before = await tab.evaluate(() => player.stats());
  await tab.evaluate(() => stall(150));
  await tab.evaluate(() => { burst(150); return feed(200); });
  const peakBuffered = await tab.evaluate(() => Math.max(...window.tess.stats.slice(-6).map((s) => s.bufferedMs)));
  // Sampled while the sound still flows, 6.5 s on.
  const after = await tab.evaluate(async () => (await Promise.all([feed(7000), stall(6500).then(() => player.stats())]))[1]);
  assert.ok(after.underruns >= before.underruns + 1, `underrun counted ${JSON.stringify(after)}`);
  assert.ok(peakBuffered > 100, `the burst filled the buffer (${peakBuffered} ms)`);
  assert.ok(after.bufferedMs < after.targetMs + 25, `shrank back: ${JSON.stringify(after)}`);
  console.log(`jitter buffer: target ${after.targetMs} ms, ${peakBuffered.toFixed(0)} ms after the burst, ` +
    `${after.bufferedMs.toFixed(1)} ms 6.5 s later, ${after.droppedMs.toFixed(0)} ms shrunk`);
  await tab.evaluate(() => player.stop());

  // Opus through WebCodecs.
  const hasCodecs = await tab.evaluate(() => typeof AudioDecoder === 'function' && typeof AudioEncoder === 'function');
  if (hasCodecs) {
    await tab.goto(base);
    assert.equal(await tab.evaluate(() => startPlayer({})), 'opus');
    await taps();
    await tab.evaluate(() => { window.hz = 1000; return feed(1000, { opus: true, flags: 1 }); });
    played = playing(await taps());
    assert.equal(await tab.evaluate(() => window.tess.encoderError ?? null), null);
    assert.ok(played.length > 30000, `Opus: played ${played.length}`);
    const opusHz = decodedPeak(played, 4800, played.length, 900, 1100);
    assert.ok(Math.abs(opusHz - 1000) < 2, `Opus plays at ${opusHz} Hz`);
    assert.ok(Math.abs(toneRms(played.slice(4800)) - 0.25 / Math.SQRT2) < 0.04, `Opus level ${toneRms(played)}`);
    // The server's own Opus frames (10 ms, restricted low delay, 24 kbit/s).
    await tab.evaluate(() => feed(100, { amp: 0, opus: true }));
    await taps();
    assert.equal(await tab.evaluate(() => feedFixture()), 4200);
    played = playing(await taps());
    assert.ok(played.length > 30000, `server frames: played ${played.length}`);
    const serverHz = decodedPeak(played, 2400, 40000, 900, 1100);
    assert.ok(Math.abs(serverHz - 1000) < 2, `server frames play at ${serverHz} Hz`);
    assert.ok(Math.abs(toneRms(played.slice(2400, 40000)) - 0.25 / Math.SQRT2) < 0.04, `server frames level ${toneRms(played)}`);
    const st = await tab.evaluate(() => player.stats());
    assert.equal(st.errors, 0);
    await tab.evaluate(() => player.stop());
  } else {
    console.log('no WebCodecs in this Chromium: Opus path not tried');
  }

  // No AudioWorklet: the page-thread fallback.
  await tab.goto(base);
  await tab.evaluate(() => { delete window.AudioWorkletNode; });
  assert.equal(await tab.evaluate(() => startPlayer({ forcePcm: true })), 'pcm');
  await taps();
  await tab.evaluate(() => { window.hz = 1000; return feed(1000); });
  played = playing(await taps());
  assert.ok(played.length > 20000, `fallback: played ${played.length}`);
  assert.ok(Math.abs(decodedPeak(played, 4800, played.length, 980, 1020) - 1000) < 2, 'fallback plays at 1 kHz');

  assert.equal(await tab.evaluate(() => window.tess.mic), 0, 'no microphone');
  assert.deepEqual(errors, []);
  console.log('listen player: ok');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await context.close();
  server.close();
}
process.exit(failed ? 1 : 0);
