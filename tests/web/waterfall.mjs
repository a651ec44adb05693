// The waterfall shows only sweeps of the span it is drawn under: a retune or
// a new span or step starts it afresh (no row of the old band left under the
// new axis), its frequency strip follows the new band, and the rows' ages
// stand in its left margin.
import { run, openPanel, assert, waitFor, shownHz, tuneByTyping } from './lib/harness.mjs';

// The waterfall's rows as drawn, read at the same moment as its own count
// of rows: for each CSS-pixel row of the rows' area, whether anything but
// black is drawn right of the margin.
async function drawnRows(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('waterfall');
    const ratio = window.devicePixelRatio || 1;
    const g = canvas.getContext('2d');
    const left = Math.ceil(40 * ratio);
    const width = canvas.width - left - Math.ceil(12 * ratio);
    const rowsH = Math.floor((canvas.clientHeight - 18) * ratio);
    const data = g.getImageData(left, 0, width, rowsH).data;
    const lit = [];
    for (let y = 0; y < rowsH; y += Math.max(1, Math.round(ratio))) {
      let any = false;
      for (let x = 0; x < width && !any; ++x) {
        const o = (y * width + x) * 4;
        any = data[o] + data[o + 1] + data[o + 2] > 0;
      }
      lit.push(any);
    }
    return { lit, rows: window.tessPanel.waterfall().rows };
  });
}

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '101.5M');
  await waitFor('101.5 MHz', async () => (await shownHz(page)) === 101500000);
  await page.fill('#scope-span', '4M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');
  const wf = () => page.evaluate(() => window.tessPanel.waterfall());

  // History piles up: many rows, all of 99.5 .. 103.5 MHz.
  await waitFor('a waterfall of 99.5 MHz on', async () => {
    const w = await wf();
    return w.start === 99500000 && w.rows >= 12;
  }, 30000);
  const full = await drawnRows(page);
  assert.ok(full.lit.filter(Boolean).length >= 36, 'rows drawn');
  // The margin carries the ages, newest at the top.
  const w0 = await wf();
  assert.equal(w0.ages[0], 0);
  assert.ok(w0.ages.every((a, i) => i === 0 || a >= w0.ages[i - 1]));

  // Retuned: the rows of the old band go; the new ones, all swept since,
  // at the top only.
  const retunedAt = await page.evaluate(() => performance.now());
  await tuneByTyping(page, '94.6M');
  await waitFor('a sweep around 94.6 MHz', async () => {
    const w = await wf();
    return w.start === 92600000 && w.rows >= 1;
  }, 30000);
  let w = await wf();
  assert.equal(w.step, 100000);
  assert.equal(w.count, 41);
  assert.ok(w.rows < w0.rows && w.oldestAt > retunedAt, `${w.rows} rows right after the retune`);
  let drawn = await drawnRows(page);
  const rowPx = 3;
  assert.ok(drawn.lit.slice(drawn.rows * rowPx).every((x) => !x), 'nothing below the new rows');
  assert.ok(drawn.lit[0], 'the newest row drawn at the top');
  // The frequency strip names the new band.
  const spectrumStation = await page.evaluate(() => window.tessPanel.scope().stations.map((s) => s.hz));
  assert.deepEqual(spectrumStation, [94600000]);

  // A new step, same frequency: afresh again.
  await waitFor('some rows at 94.6 MHz', async () => (await wf()).rows >= 8, 30000);
  const steppedAt = await page.evaluate(() => performance.now());
  await page.fill('#scope-step', '50k');
  await page.press('#scope-step', 'Enter');
  await waitFor('a sweep in 50 kHz steps', async () => {
    const x = await wf();
    return x.step === 50000 && x.rows >= 1;
  }, 30000);
  w = await wf();
  assert.equal(w.count, 81);
  assert.ok(w.oldestAt > steppedAt, `${w.rows} rows right after the new step`);
  drawn = await drawnRows(page);
  assert.ok(drawn.lit.slice(drawn.rows * rowPx).every((x) => !x), 'nothing below the new rows');
}, { args: ['--model', '532'] });
