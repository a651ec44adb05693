// The panel's sound notices with a line input through ALSA (its file plugin
// over a file that is missing at first, named by an ALSA configuration of
// the test's own): the panel says the capture fails and why while the
// receiver stays live, then that it captures once the device appears. A
// recording directory that does not exist: the panel says why nothing is
// recorded, and the service goes on.
import fs from 'node:fs';
import path from 'node:path';
import { assert, run, openPanel, tmp, waitFor, shownHz, tuneByTyping } from './lib/harness.mjs';
import { RATE } from './lib/listen.mjs';

const infile = path.join(tmp, 'line-in.raw');
const conf = path.join(tmp, 'asound.conf');
fs.writeFileSync(conf, `</usr/share/alsa/alsa.conf>
pcm.tesstest {
  type file
  slave.pcm null
  file /dev/null
  infile "${infile}"
  format raw
}
`);
process.env.ALSA_CONFIG_PATH = conf;

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.waitForSelector('#sound-status[data-state="error"]');
  const text = await page.textContent('#sound-status');
  assert.match(text, /capture error: cannot open tesstest: No such file or directory/);
  await waitFor('the recording notice', async () => /recording not started: cannot open directory .*No such file or directory/
    .test(await page.textContent('#record-time')));
  assert.equal(await page.getAttribute('#record', 'aria-pressed'), 'false');
  // The receiver is served meanwhile.
  await tuneByTyping(page, '7.05');
  await waitFor('the new frequency', async () => (await shownHz(page)) === 7050000);

  // The device comes: ten seconds of a tone (the file device delivers it as
  // fast as it is read; then it stalls and is taken as gone again).
  const samples = new Int16Array(RATE * 10);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(8000 * Math.sin(2 * Math.PI * 1000 * i / RATE));
  fs.writeFileSync(`${infile}.part`, Buffer.from(samples.buffer));
  fs.renameSync(`${infile}.part`, infile);
  await page.waitForSelector('#sound-status[data-state="capturing"]', { timeout: 20000 });
  assert.match(await page.textContent('#sound-status'), /sound: capturing/);
  const lines = panel.stderr().split('\n').filter((l) => l.includes('cannot open tesstest'));
  assert.equal(lines.length, 1, panel.stderr());
}, { args: ['--audio', 'tesstest', '--record', path.join(tmp, 'no-such-directory')] });
