// The band scope sweeps around the listening frequency, lists the stations
// it finds with their levels, and a click on a peak tunes the receiver to
// it; the sweep leaves the receiver on its listening frequency.
import { run, openPanel, assert, waitFor, waitForTuned, logLines, shownHz, tuneByTyping, rigctl } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '101.5M');
  await waitFor('101.5 MHz', async () => (await shownHz(page)) === 101500000);
  // 12 MHz in 100 kHz steps: 95.5 to 107.5 MHz, two of the scene's stations.
  await page.fill('#scope-span', '12M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');

  // Found where the scene has them (within a step: the synthesizer's tuned
  // frequency decides which steps fall inside a station), at their levels
  // (within one: the meter's calibration), and nothing else.
  const swept = async () => {
    const now = await page.evaluate(() => window.tessPanel.scope());
    return now.start === 95500000 && now.levels.length === 121 && now.levels.every((l) => l !== null) && now;
  };
  await waitFor('a whole sweep of the span asked for', swept, 8000);
  const scope = await swept();
  assert.equal(scope.start, 95500000);
  assert.equal(scope.step, 100000);
  assert.equal(scope.levels.length, 121);
  const expected = [[101500000, 90], [104900000, 60]];
  assert.equal(scope.stations.length, expected.length);
  scope.stations.forEach((s, i) => {
    assert.ok(Math.abs(s.hz - expected[i][0]) <= 100000, `station ${s.hz}`);
    assert.ok(Math.abs(s.level - expected[i][1]) <= 1, `level ${s.level}`);
  });
  const rows = await page.$$eval('#stations tr', (trs) => trs.map((tr) => tr.children[0].textContent));
  assert.match(rows[1], /^104\.9\d* MHz$/);
  const peakHz = scope.stations[1].hz;

  // Between turns of the sweep the receiver is back on 101.5 MHz: the meter
  // keeps showing that station while the scope runs.
  for (let i = 0; i < 10; ++i) {
    assert.ok(Math.abs(Number(await page.textContent('#meter-value')) - 90) <= 1);
    await page.waitForTimeout(60);
  }

  // A rig-control client asking meanwhile always finds it there too, and
  // the meter it reads is that station's.
  for (let i = 0; i < 40; ++i) {
    assert.equal(await rigctl(panel.rigPort, 'f'), '101500000');
    assert.ok(Math.abs(Number(await rigctl(panel.rigPort, 'l RAWSTR')) - 90) <= 1);
  }

  // Click a little beside the 104.9 MHz peak: it tunes to the peak.
  const box = await (await page.$('#spectrum')).boundingBox();
  const x = await page.evaluate((hz) => window.tessPanel.scopeX(hz + 30000), peakHz);
  const since = logLines(panel.log).length;
  await page.mouse.click(box.x + x, box.y + box.height / 2);
  await waitForTuned(panel.log, peakHz, { since, toleranceHz: 5000 });
  await waitFor('the peak shown', async () => (await shownHz(page)) === peakHz);
  await waitFor('meter 60', async () => Math.abs(Number(await page.textContent('#meter-value')) - 60) <= 1);

  // A station in the list tunes too.
  // (once the scope has swept around the new frequency).
  await waitFor('a sweep around the peak', async () => {
    const now = await page.evaluate(() => window.tessPanel.scope());
    return now.start === peakHz - 6000000 && now.stations.length === 2 && now.levels.every((l) => l !== null);
  }, 8000);
  const first = Number(await page.getAttribute('#stations tr:first-child', 'data-hz'));
  await page.click('#stations tr:first-child');
  await waitFor('the first station', async () => (await shownHz(page)) === first);
}, { args: ['--model', '266'] });
