// A click on the spectrum tunes to the step under the pointer, on flat noise
// too (not to a neighbour of equal level), and to a peak only when one is
// near: a station found, whatever side of it the click falls.
import { run, openPanel, assert, waitFor, shownHz, tuneByTyping } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '101.5M');
  await waitFor('101.5 MHz', async () => (await shownHz(page)) === 101500000);
  // 99.5 .. 103.5 MHz in 100 kHz steps: the 101.5 MHz station and noise.
  await page.fill('#scope-span', '4M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');
  await waitFor('a whole sweep', async () => {
    const s = await page.evaluate(() => window.tessPanel.scope());
    return s.start === 99500000 && s.levels.length === 41 && s.levels.every((l) => l !== null) && s.stations.length === 1;
  }, 30000);
  const box = await (await page.$('#spectrum')).boundingBox();
  const xOf = (hz) => page.evaluate((f) => window.tessPanel.scopeX(f), hz);

  // Flat noise: the step under the pointer, from either side of it.
  for (const [pointHz, stepHz] of [[100300000, 100300000], [100330000, 100300000], [100270000, 100300000],
    [99800000, 99800000], [103200000, 103200000]]) {
    const x = await xOf(pointHz);
    assert.equal(await page.evaluate((px) => window.tessPanel.peakAt(px), x), stepHz, `the pointer at ${pointHz}`);
  }
  // The hover line says the same, and the click does it.
  const x = await xOf(100330000);
  await page.mouse.move(box.x + x, box.y + box.height / 2);
  assert.match(await page.textContent('#scope-hover'), /100\.3 MHz: \d+ · click tunes 100\.3 MHz/);
  await page.mouse.click(box.x + x, box.y + box.height / 2);
  await waitFor('100.3 MHz', async () => (await shownHz(page)) === 100300000);

  // Near the station: the station, from a little to either side.
  await waitFor('the sweep around 100.3 MHz with the station', async () => {
    const s = await page.evaluate(() => window.tessPanel.scope());
    return s.start === 98300000 && s.levels.every((l) => l !== null) && s.stations.some((st) => st.hz === 101500000);
  }, 30000);
  for (const offset of [-40000, 0, 60000]) {
    const px = await xOf(101500000 + offset);
    assert.equal(await page.evaluate((p) => window.tessPanel.peakAt(p), px), 101500000, `offset ${offset}`);
  }
  await page.mouse.click(box.x + await xOf(101560000), box.y + box.height / 2);
  await waitFor('101.5 MHz again', async () => (await shownHz(page)) === 101500000);
}, { args: ['--model', '532'] });
