// The meter follows the receiver live: the sample band's stations show at
// their levels, the noise floor between them, the peak holds a strong
// station's level for a while after tuning away, and readings come at least
// ten times a second.
import { run, openPanel, assert, waitFor, tuneByTyping } from './lib/harness.mjs';

const meter = async (page) => Number(await page.textContent('#meter-value'));

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.click('#scope-run');  // the scope off: only the meter reads the receiver
  await page.click('#mode-buttons button[data-mode="AM"]');
  await waitFor('AM', async () => (await page.getAttribute('#mode-buttons button[data-mode="AM"]', 'aria-checked')) === 'true');

  // [frequency, level]: AM stations of the scene, then a gap with only
  // noise. The model's meter calibration gets within one of the scene's level.
  const near = (shown, level) => Math.abs(shown - level) <= 1;
  for (const [text, level] of [['909k', 78], ['603k', 62], ['124.35M', 80], ['950k', 5]]) {
    await tuneByTyping(page, text);
    await waitFor(`meter ${level} on ${text}`, async () => near(await meter(page), level));
  }
  // Tuned from 124.35 MHz (80) to a quiet spot: the peak still shows 80.
  // (After the 950k step the display may have let the peak go: set it up again.)
  await tuneByTyping(page, '124.35M');
  await waitFor('meter 80', async () => near(await meter(page), 80));
  const peak = await meter(page);
  await tuneByTyping(page, '125M');
  await waitFor('meter at the noise', async () => near(await meter(page), 5));
  assert.equal(Number(await page.textContent('#meter-peak')), peak);

  // The mode matters: the 40 m telegraphy station is heard in CW only.
  await tuneByTyping(page, '7.03M');
  await waitFor('noise in AM', async () => near(await meter(page), 5));
  await page.click('#mode-buttons button[data-mode="CW"]');
  await waitFor('65 in CW', async () => near(await meter(page), 65));

  // Readings per second, counted by the page over two seconds.
  await page.waitForTimeout(2100);
  const rate = Number((await page.textContent('#meter-rate')).split(' ')[0]);
  assert.ok(rate >= 10, `meter rate ${rate}/s`);
});
