// Two pages and a rig-control client on one receiver stay in step: what one
// changes, the others show.
import { run, openPanel, waitFor, shownHz, tuneByTyping, rigctl, assert } from './lib/harness.mjs';

const pressed = (page, id) => page.getAttribute(id, 'aria-pressed');

await run(async ({ panel, context }) => {
  const a = await openPanel(context, panel);
  const b = await openPanel(context, panel);

  await tuneByTyping(a, '9.41M');
  await waitFor('page B on 9.41 MHz', async () => (await shownHz(b)) === 9410000);

  await b.click('#mode-buttons button[data-mode="AM"]');
  await waitFor('page A in AM', async () => (await a.getAttribute('#mode-buttons button[data-mode="AM"]', 'aria-checked')) === 'true');
  await waitFor('page A hears the station', async () => Number(await a.textContent('#meter-value')) === 72);

  const muted = await pressed(a, '#mute');
  await b.click('#mute');
  await waitFor('page A sees the mute', async () => (await pressed(a, '#mute')) !== muted);
  await a.click('#atten');
  await waitFor('page B sees the attenuator', async () => (await pressed(b, '#atten')) === 'true');

  // The volume slider, moved by keys on page A.
  const before = Number(await b.textContent('#volume-value'));
  await a.focus('#volume');
  await a.keyboard.press(before > 0 ? 'ArrowLeft' : 'ArrowRight');
  const after = before > 0 ? before - 1 : before + 1;
  await waitFor('page B sees the volume', async () => Number(await b.textContent('#volume-value')) === after);

  // A rig-control client tunes: both pages follow; a page tunes: the client
  // reads it back.
  assert.equal(await rigctl(panel.rigPort, 'F 14230000'), 'RPRT 0');
  await waitFor('page A on 14.23 MHz', async () => (await shownHz(a)) === 14230000);
  await waitFor('page B on 14.23 MHz', async () => (await shownHz(b)) === 14230000);
  await tuneByTyping(b, '9.41M');
  await waitFor('page A on 9.41 MHz', async () => (await shownHz(a)) === 9410000);
  assert.equal(await rigctl(panel.rigPort, 'f'), '9410000');

  // A page opened later starts from the same receiver.
  const c = await openPanel(context, panel);
  await waitFor('page C on 9.41 MHz', async () => (await shownHz(c)) === 9410000);
  await waitFor('page C muted as the others', async () => (await pressed(c, '#mute')) === (await pressed(a, '#mute')));
});
