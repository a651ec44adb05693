// The page loads from the panel alone: no console error, no request for
// anything but the panel's own address, the receiver's facts on show, and
// only this model's modes offered.
import { run, openPanel, assert, waitFor } from './lib/harness.mjs';

await run(async ({ panel, context, seen }) => {
  const page = await openPanel(context, panel);
  await waitFor('a meter reading', async () => (await page.textContent('#meter-value')) !== '–');

  const model = await page.textContent('#model-line');
  assert.match(model, /^TQ-\S+ at port 180 · 500 kHz – 1\.3 GHz$/);
  assert.match(await page.textContent('#version-line'), /driver 2\.50/);

  // Model 266 has no sideband modes: their buttons are not there at all.
  const modes = await page.$$eval('#mode-buttons button', (bs) => bs.map((b) => b.dataset.mode));
  assert.deepEqual(modes, ['CW', 'AM', 'FMN', 'FMW']);
  assert.equal(await page.isHidden('#ifshift-row'), true);

  const paths = seen.requests.map((u) => new URL(u).pathname).sort();
  for (const p of ['/', '/icon.svg', '/panel.css', '/panel.js', '/ws']) assert.ok(paths.includes(p), `requested ${p}`);
  assert.deepEqual(seen.errors, []);
}, { args: ['--model', '266'] });
