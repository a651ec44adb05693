#!/usr/bin/env node
// The panel's sound, end to end, on the virtual receiver in the installed
// Chromium (tests/web/fixtures/listen.scene), measured on the samples the
// page's AudioWorklet plays (tapped after it, at the moment the page's
// audio clock says they leave the speaker):
//   - latency: the page unmutes the receiver (its own request on its
//     WebSocket) and waits for the sound; from the request to the first
//     sound out of the worklet. This counts the request's way to the
//     receiver too, so it is an upper bound of the way from the source
//     (the renderer's next millisecond) to the ear;
//   - retune: from the tune request to the first 10 ms of the new
//     carrier's note out of the worklet;
//   - server CPU with 8 listening pages (tessctld's user + system time);
//   - bytes per page per second of sound (Opus, with the 10-byte framing
//     and the WebSocket's 2 bytes a message).
//
//   node bench/web_listen.mjs build/tessctld     (needs tests/web's node modules)
import fs from 'node:fs';
import path from 'node:path';
import { startPanel, launch, openPanel, waitFor, root } from '../tests/web/lib/harness.mjs';
import { installTap, clearTap, power, RATE } from '../tests/web/lib/listen.mjs';

const scene = path.join(root, 'tests/web/fixtures/listen.scene');
const panel = await startPanel({ args: ['--scene', scene] });
const context = await launch({ args: ['--disable-gpu', '--no-first-run', '--autoplay-policy=no-user-gesture-required'] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const fmt = (xs) => `median ${quantile(xs, 0.5).toFixed(1)} ms, 95th percentile ${quantile(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;

async function listeningPage() {
  const page = await openPanel(context, panel);
  await page.click('#listen');
  await page.waitForFunction(() => window.TessPanelListen.player() && window.TessPanelListen.player().context);
  await installTap(page);
  await page.evaluate(() => {
    window.bytes = 0; window.messages = 0;
    const feed = window.TessPanelListen.feed;
    window.TessPanelListen.feed = (d) => { window.bytes += d.byteLength; window.messages++; feed(d); };
  });
  return page;
}

// The time (page clock) of the first tapped sample after `since` for which
// `test(samples, index)` holds, or null.
async function firstHeard(page, since, kind, arg) {
  return page.evaluate(({ since, kind, arg }) => {
    const { taps, chunks } = window.lt;
    for (const c of chunks) {
      if (c.heard + c.n / 48 < since) continue;
      for (let i = 0; i < c.n; i++) {
        const at = c.at + i;
        if (kind === 'loud' && Math.abs(taps[at]) > arg && c.heard + i / 48 >= since) return c.heard + i / 48;
      }
    }
    return null;
  }, { since, kind, arg });
}

try {
  const page = await listeningPage();
  const req = (r) => page.evaluate((x) => window.req(x), r);
  for (const r of [{ op: 'power', on: true }, { op: 'volume', value: 31 }, { op: 'mode', mode: 'AM' }, { op: 'tune', hz: 7200000 }]) await req(r);

  // Unmute to sound.
  const unmute = [];
  for (let i = 0; i < 40; i++) {
    await req({ op: 'mute', on: true });
    await sleep(250);
    await clearTap(page);
    const sent = await page.evaluate(() => { const t = performance.now(); window.req({ op: 'mute', on: false }); return t; });
    let heard = null;
    await waitFor('sound', async () => (heard = await firstHeard(page, sent, 'loud', 0.02)) !== null, 5000);
    unmute.push(heard - sent);
  }
  console.log(`unmute to sound out of the worklet: ${fmt(unmute)} (goals: median < 100, 95th < 150)`);

  // Retune between the two carriers, heard at the new note.
  await req({ op: 'mode', mode: 'CW' });
  await req({ op: 'bfo', hz: 0 });
  const spots = [{ tune: 7038000, carrier: 7038500 }, { tune: 7049300, carrier: 7050000 }];
  const retune = [];
  for (let i = 0; i < 30; i++) {
    const to = spots[(i + 1) % 2];
    await sleep(300);
    await clearTap(page);
    const sent = await page.evaluate((hz) => { const t = performance.now(); window.pending = window.req({ op: 'tune', hz }); return t; }, to.tune);
    const reply = await page.evaluate(() => window.pending);
    const note = Math.abs(to.carrier - reply.state.hz + reply.state.bfo);
    await sleep(400);
    const { taps, chunks } = await page.evaluate(() => ({ taps: window.lt.taps, chunks: window.lt.chunks }));
    const x = Float32Array.from(taps);
    const oldNote = Math.abs(spots[i % 2].carrier - spots[i % 2].tune);
    let heard = null;
    for (const c of chunks) {
      if (c.at + 480 > x.length) break;
      if (c.heard < sent) continue;
      // 10 ms where the new note stands well above the old one.
      const p = power(x, note, c.at, c.at + 480);
      if (p > 1e-4 && p > 10 * power(x, oldNote, c.at, c.at + 480)) { heard = c.heard; break; }
    }
    if (heard !== null) retune.push(heard - sent);
  }
  console.log(`retune to the new note out of the worklet: ${fmt(retune)} (goal: < 150)`);

  // 8 listening pages: the server's CPU and each page's bytes. The band
  // scope is off on every page (its sweeps are receiver work, not sound);
  // the meter runs as always. First the same 8 pages not listening.
  const pages = [page];
  while (pages.length < 8) pages.push(await listeningPage());
  await req({ op: 'mode', mode: 'AM' });
  await req({ op: 'tune', hz: 7200000 });
  for (const p of pages) await p.click('#scope-run');
  const cpu = () => { const f = fs.readFileSync(`/proc/${panel.proc.pid}/stat`, 'utf8').split(') ')[1].split(' '); return (Number(f[11]) + Number(f[12])) / 100; };
  const share = async (ms) => { const c0 = cpu(); const t0 = Date.now(); await sleep(ms); return { core: (cpu() - c0) / ((Date.now() - t0) / 1000), seconds: (Date.now() - t0) / 1000 }; };
  for (const p of pages) await p.click('#listen');  // off
  await sleep(1000);
  const quiet = await share(10000);
  for (const p of pages) await p.click('#listen');  // on again
  await sleep(1000);
  for (const p of pages) await p.evaluate(() => { window.bytes = 0; window.messages = 0; });
  const loud = await share(10000);
  const seconds = loud.seconds;
  const counts = [];
  for (const p of pages) counts.push(await p.evaluate(() => ({ bytes: window.bytes, messages: window.messages })));
  console.log(`server CPU with 8 listening pages: ${(100 * loud.core).toFixed(1)} % of one core; the same pages not listening: ${(100 * quiet.core).toFixed(1)} % (goal < 10)`);
  const kbits = counts.map((c) => ((c.bytes + 2 * c.messages) * 8 / seconds / 1000));
  console.log(`per page: ${Math.min(...kbits).toFixed(1)}..${Math.max(...kbits).toFixed(1)} kbit/s with framing, ${(counts[0].messages / seconds).toFixed(0)} messages/s (goal <= 32)`);
} finally {
  await context.close();
  await panel.stop();
}
