// A receiver whose meter stops answering (the virtual serial unit with a
// silent meter): the page says so and shows no stale frequency or level.
import { run, assert, waitFor, shownHz } from './lib/harness.mjs';

await run(async ({ panel, context }) => {
  const page = await context.newPage();
  await page.goto(panel.url);
  await waitFor('the lost state', async () => (await page.getAttribute('#conn-state', 'data-state')) === 'lost', 20000);
  assert.equal(await page.textContent('#conn-state'), 'receiver not answering');
  assert.equal(await page.getAttribute('#panel', 'data-live'), 'no');
  assert.equal(await page.textContent('#meter-value'), '–');
  assert.equal(await shownHz(page), 0);
  assert.equal(await page.isDisabled('#freq-input'), true);
  // A page that opens now learns the same at once.
  const late = await context.newPage();
  await late.goto(panel.url);
  await waitFor('the late page in the lost state', async () => (await late.getAttribute('#conn-state', 'data-state')) === 'lost');
  assert.equal(await shownHz(late), 0);
  assert.equal(await late.textContent('#meter-value'), '–');
}, { args: ['--at', 'com2', '--fault', 'silent-meter'] });
