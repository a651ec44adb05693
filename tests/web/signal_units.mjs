// The meter in S-units beside its 0..120 level: one level is one dB, S9 is
// level 60 (as rig-control's STRENGTH, the level less 60), six levels an
// S-unit below it (S1 at 12), the dB over S9 above it (S9+60 at 120).
import { run, openPanel, assert, waitFor, tuneByTyping } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  const table = [[0, 'S0'], [11, 'S0'], [12, 'S1'], [17, 'S1'], [18, 'S2'], [53, 'S7'], [54, 'S8'], [59, 'S8'],
    [60, 'S9'], [61, 'S9+1'], [70, 'S9+10'], [100, 'S9+40'], [120, 'S9+60']];
  for (const [level, text] of table) {
    assert.equal(await page.evaluate((l) => window.tessPanel.sUnits(l), level), text, `level ${level}`);
  }

  // Live, beside the level: the sample band's 909 kHz station (78: S9+18),
  // 603 kHz (62: S9+2) and the noise between (5: S0), within the meter's
  // calibration of one.
  await page.click('#scope-run');
  await page.click('#mode-buttons button[data-mode="AM"]');
  for (const [text, level] of [['909k', 78], ['603k', 62], ['950k', 5]]) {
    await tuneByTyping(page, text);
    await waitFor(`level ${level} on ${text}`, async () => {
      const shown = await page.evaluate(() => [document.getElementById('meter-value').textContent,
        document.getElementById('meter-s').textContent]);
      const value = Number(shown[0]);
      return Math.abs(value - level) <= 1 && shown[1] === (await page.evaluate((l) => window.tessPanel.sUnits(l), value));
    });
  }
  assert.equal(await page.textContent('#meter-s'), 'S0');
  await tuneByTyping(page, '909k');
  await waitFor('S9+18 or so', async () => /^S9\+1[789]$/.test(await page.textContent('#meter-s')));
});
