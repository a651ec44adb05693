// Channels: the panel offers the tuning steps and channel rasters, "auto"
// being the band's (else the mode's); with Snap on, typed and wheel-tuned
// frequencies go on the channels, and the band scope lists its stations on
// them, with the virtual band's names.
import path from 'node:path';
import { run, openPanel, assert, waitFor, shownHz, tuneByTyping, root } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  const options = await page.$$eval('#tune-step option', (os) => os.map((o) => o.value));
  assert.deepEqual(options, ['0', '5000', '6250', '8333', '9000', '10000', '12500', '25000', '50000', '100000', '200000']);
  await page.click('#mode-buttons button[data-mode="FMW"]');
  await tuneByTyping(page, '91.3M');
  await waitFor('91.3 MHz', async () => (await shownHz(page)) === 91300000);
  assert.equal(await page.textContent('#tune-step option[value="0"]'), 'auto (100 kHz)');

  // Snap off: typed as typed.
  await tuneByTyping(page, '91.34');
  await waitFor('91.34 MHz', async () => (await shownHz(page)) === 91340000);
  // Snap on: the nearest 100 kHz channel, and the wheel on the kHz digit
  // steps whole channels.
  await page.click('#snap');
  assert.equal(await page.getAttribute('#snap', 'aria-pressed'), 'true');
  await tuneByTyping(page, '97.66');
  await waitFor('97.7 MHz', async () => (await shownHz(page)) === 97700000);
  const digit = await page.$('#freq-display .digit[data-exp="3"]');
  const box = await digit.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -100);
  await waitFor('97.8 MHz', async () => (await shownHz(page)) === 97800000);
  await page.mouse.wheel(0, 100);
  await waitFor('97.7 MHz again', async () => (await shownHz(page)) === 97700000);

  // The stations on their channels, with their names: 20 MHz around
  // 97.7 MHz in 100 kHz steps.
  await page.fill('#scope-span', '20M');
  await page.fill('#scope-step', '100k');
  await page.press('#scope-step', 'Enter');
  const listed = async () => page.$$eval('#stations tr', (trs) => trs.map((tr) => [Number(tr.dataset.hz), tr.lastChild.textContent]));
  await waitFor('the two FM stations listed', async () => (await listed()).length === 2, 30000);
  assert.deepEqual(await listed(), [[91300000, 'Hollow Valley FM'], [97700000, 'Kestrel Radio']]);

  // A chosen step: 12.5 kHz channels in narrow FM, typed frequencies on them.
  await page.selectOption('#tune-step', '12500');
  await page.click('#mode-buttons button[data-mode="FMN"]');
  await tuneByTyping(page, '145.64');
  await waitFor('145.6375 MHz', async () => (await shownHz(page)) === 145637500);
  // The choice is the server's: a second page shows it.
  const other = await openPanel(context, panel);
  await waitFor('12.5 kHz on the second page', async () => (await other.inputValue('#tune-step')) === '12500');
  // Back to auto; with snapping off again the frequency goes as typed.
  await page.selectOption('#tune-step', '0');
  await page.click('#snap');
  await tuneByTyping(page, '145.641');
  await waitFor('145.641 MHz', async () => (await shownHz(page)) === 145641000);
}, { args: ['--scene', path.join(root, 'examples/live.scene')] });
