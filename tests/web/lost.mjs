// When the server stops, every page says so and shows nothing stale; when
// it comes back on the same address, the pages reconnect by themselves and
// show the receiver again.
import { run, openPanel, assert, waitFor, shownHz, tuneByTyping, startPanel } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await tuneByTyping(page, '7.03M');
  await waitFor('7.03 MHz', async () => (await shownHz(page)) === 7030000);

  assert.equal(await panel.stop(), 0);
  await waitFor('the stopped state', async () => (await page.getAttribute('#conn-state', 'data-state')) === 'stopped');
  assert.equal(await page.getAttribute('#panel', 'data-live'), 'no');
  assert.equal(await shownHz(page), 0);
  assert.equal(await page.textContent('#meter-value'), '–');
  assert.equal(await page.isDisabled('#freq-input'), true);

  const again = await startPanel({ http: `127.0.0.1:${panel.port}`, args: ['--at', '180'] });
  try {
    await waitFor('reconnected', async () => (await page.getAttribute('#conn-state', 'data-state')) === 'live', 10000);
    await waitFor('a frequency shown', async () => (await shownHz(page)) > 0);
    await waitFor('a meter reading', async () => (await page.textContent('#meter-value')) !== '–');
  } finally {
    await again.stop();
  }
});
