#!/usr/bin/env node
// The web panel's figures on the virtual receiver, in the installed Chromium:
//   - key to receiver: from the key press on the frequency display to the
//     reply that says the receiver took the new frequency (the command went
//     out on the emulated link and came back done), over many presses;
//   - meter readings the page receives per second;
//   - band scope sweeps per second and the wall time of one sweep.
//
//   node bench/web_panel.mjs build/tessctld     (needs tests/web's node modules)
import { startPanel, launch, openPanel, waitFor, tuneByTyping } from '../tests/web/lib/harness.mjs';

const presses = 300;
const panel = await startPanel({ args: ['--model', '266'] });
const context = await launch();
try {
  const page = await openPanel(context, panel);
  await page.click('#scope-run');  // scope off for the latency run
  await tuneByTyping(page, '7.03M');
  await waitFor('7.03 MHz', async () => Number(await page.getAttribute('#freq-display', 'aria-valuenow')) === 7030000);

  // Key down to the tune reply, measured in the page.
  const latencies = await page.evaluate(async (n) => {
    const display = document.getElementById('freq-display');
    display.focus();
    const out = [];
    let resolveReply = null;
    const original = WebSocket.prototype.send;
    const sockets = new Set();
    WebSocket.prototype.send = function send(data) {
      if (!sockets.has(this)) {
        sockets.add(this);
        this.addEventListener('message', (e) => {
          const m = JSON.parse(e.data);
          if (m.type === 'reply' && m.op === 'tune' && resolveReply) resolveReply();
        });
      }
      return original.call(this, data);
    };
    for (let i = 0; i < n; ++i) {
      const replied = new Promise((r) => { resolveReply = r; });
      const t0 = performance.now();
      display.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? 'ArrowDown' : 'ArrowUp', bubbles: true }));
      await replied;
      out.push(performance.now() - t0);
    }
    WebSocket.prototype.send = original;
    return out;
  }, presses);
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];

  // The same round trip without the page's own handlers: a bare WebSocket
  // in the page sends the tune request and waits for its reply.
  const bare = await page.evaluate(async (n) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((r) => { ws.onopen = r; });
    const out = [];
    let done = null;
    ws.onmessage = (e) => { if (e.data.includes('"type":"reply"') && done) done(); };
    for (let i = 0; i < n; ++i) {
      const replied = new Promise((r) => { done = r; });
      const t0 = performance.now();
      ws.send(JSON.stringify({ op: 'tune', hz: 7030000 + (i % 2) * 1000, id: i }));
      await replied;
      out.push(performance.now() - t0);
    }
    ws.close();
    return out.sort((a, b) => a - b);
  }, presses);

  // Meter messages over three seconds.
  const meterRate = await page.evaluate(() => new Promise((resolve) => {
    // A second connection from the page counts what every page receives.
    let count = 0;
    const start = performance.now();
    const listener = (e) => { if (e.data.includes('"type":"meter"')) count += 1; };
    const probe = new WebSocket(`ws://${location.host}/ws`);
    probe.addEventListener('message', listener);
    setTimeout(() => { probe.close(); resolve(count / ((performance.now() - start) / 1000)); }, 3000);
  }));

  // Sweeps: FM broadcast, 20 MHz in 100 kHz steps (201 steps).
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '101.5M');
  await page.click('#scope-run');
  await page.fill('#scope-span', '20M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');
  await waitFor('a sweep of the 20 MHz span', async () => (await page.evaluate(() => window.tessPanel.scope().start)) === 91500000, 10000);
  const before = await page.evaluate(() => window.tessPanel.scope());
  const t0 = Date.now();
  await page.waitForTimeout(5000);
  const after = await page.evaluate(() => window.tessPanel.scope());
  const sweeps = { rate: (after.sweeps - before.sweeps) / ((Date.now() - t0) / 1000), steps: after.levels.length, ms: after.ms };
  console.log('web panel on the virtual receiver (tessctld --sim --http, Chromium headless, loopback)');
  console.log(`key to receiver (tune reply): median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${at(1).toFixed(2)} ms over ${presses} presses`);
  console.log(`tune request to reply on a bare WebSocket: median ${bare[presses >> 1].toFixed(2)} ms, p95 ${bare[Math.floor(presses * 0.95)].toFixed(2)} ms`);
  console.log(`meter: ${meterRate.toFixed(1)} readings/s per page`);
  console.log(`scope: ${sweeps.rate.toFixed(1)} sweeps/s of ${sweeps.steps} steps (${(sweeps.rate * sweeps.steps).toFixed(0)} steps/s), one sweep ${sweeps.ms.toFixed(1)} ms of wall time`);
} finally {
  await context.close();
  await panel.stop();
}
