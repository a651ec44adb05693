// What the listening tests and the latency benchmark share: a page's
// requests with their replies, the samples played after the AudioWorklet,
// and the pitch and power of a stretch of them.
export const RATE = 48000;

// Installs the page-side helpers: req() sends one request on the panel's
// own connection and resolves with its reply; the tap keeps every sample
// the worklet plays (after the page's volume and mute), and the moment, on
// the page's clock, at which each chunk leaves the speaker.
export async function installTap(page) {
  await page.evaluate(() => {
    let n = 0;
    window.req = (r) => new Promise((resolve) => {
      const ws = window.TessPanel.socket();
      const id = 1000000 + (++n);
      const h = (e) => {
        if (typeof e.data !== 'string') return;
        const m = JSON.parse(e.data);
        if (m.type === 'reply' && m.id === id) { ws.removeEventListener('message', h); resolve(m); }
      };
      ws.addEventListener('message', h);
      ws.send(JSON.stringify({ ...r, id }));
    });
    // steps: per sample, how fast the player ran through the sound it was
    // sent (1, or a little above 1 while it catches up after a hiccup).
    window.lt = { taps: [], steps: [], chunks: [], levels: [] };
    const p = window.TessPanelListen.player();
    p.setTap((samples, time, step) => {
      const ts = p.context.getOutputTimestamp();
      const heard = ts.performanceTime + (time - ts.contextTime) * 1000;
      window.lt.chunks.push({ heard, at: window.lt.taps.length, n: samples.length });
      for (let i = 0; i < samples.length; i++) { window.lt.taps.push(samples[i]); window.lt.steps.push(step ?? 1); }
    });
    const level = p.onlevel;
    p.onlevel = (l) => { window.lt.levels.push(l); if (level) level(l); };
  });
}

export async function takeSamples(page) {
  return Float32Array.from(await page.evaluate(() => {
    const t = window.lt.taps; window.lt.taps = []; window.lt.steps = []; window.lt.chunks = []; return t;
  }));
}

// The samples and, per sample, the player's playback step.
export async function takeSamplesAndSteps(page) {
  const { taps, steps } = await page.evaluate(() => {
    const r = { taps: window.lt.taps, steps: window.lt.steps };
    window.lt.taps = []; window.lt.steps = []; window.lt.chunks = [];
    return r;
  });
  return { samples: Float32Array.from(taps), steps: Float32Array.from(steps) };
}

export async function clearTap(page) {
  await page.evaluate(() => { window.lt.taps = []; window.lt.steps = []; window.lt.chunks = []; window.lt.levels = []; });
}

// Power of `hz` in `x` (Goertzel), normalised to the mean square of a sine
// of amplitude 1 being 0.5.
export function power(x, hz, from = 0, to = x.length) {
  const w = 2 * Math.PI * hz / RATE;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = from; i < to; i++) {
    const s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const n = to - from;
  return (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / (n * n);
}

export function rms(x, from = 0, to = x.length) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += x[i] * x[i];
  return Math.sqrt(sum / Math.max(1, to - from));
}

// The strongest tone between `lo` and `hi` Hz: a 5 Hz scan, then 0.1 Hz
// around the best.
export function pitch(x, lo = 100, hi = 3000) {
  let best = lo;
  let bestPower = -1;
  for (let f = lo; f <= hi; f += 5) {
    const p = power(x, f);
    if (p > bestPower) { bestPower = p; best = f; }
  }
  let fine = best;
  for (let f = best - 5; f <= best + 5; f += 0.1) {
    const p = power(x, f);
    if (p > bestPower) { bestPower = p; fine = f; }
  }
  return fine;
}
