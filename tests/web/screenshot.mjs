// The panel as the README shows it: the virtual receiver on the sample band's
// FM broadcast stations, the scope sweeping 20 MHz around 101.5 MHz. Writes
// the picture to $TESS_WEB_SCREENSHOT (doc/panel.png when making the README's
// picture) or to the test's temporary folder; a phone-sized window gets the
// same panel in one column.
import path from 'node:path';
import { run, openPanel, assert, waitFor, shownHz, tuneByTyping, tmp } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '101.5M');
  await waitFor('101.5 MHz', async () => (await shownHz(page)) === 101500000);
  await page.fill('#scope-span', '20M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');
  await page.fill('#freq-input', '');
  const scope = () => page.evaluate(() => window.tessPanel.scope());
  await waitFor('20 MHz swept, its stations found', async () => {
    const s = await scope();
    return s.start === 91500000 && s.stations.length === 3;
  }, 30000);
  // Some history for the waterfall (fewer rows on a slow machine).
  const first = (await scope()).sweeps;
  for (let t = 0; t < 100 && (await scope()).sweeps < first + 50; ++t) await page.waitForTimeout(100);
  await page.mouse.move(0, 0);
  const file = process.env.TESS_WEB_SCREENSHOT || path.join(tmp, 'panel.png');
  await page.screenshot({ path: file, fullPage: true });

  // Phone-sized: nothing wider than the window.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(300);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `page ${overflow}px wider than a phone`);
  await page.screenshot({ path: path.join(tmp, 'panel-phone.png'), fullPage: true });
  console.log(`screenshots in ${file} and ${path.join(tmp, 'panel-phone.png')}`);
}, { args: ['--model', '532'] });
