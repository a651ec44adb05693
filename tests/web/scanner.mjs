// The scanner from the page: Scan stops on a busy channel (its name shown,
// its row marked, the squelch lamp open); Skip goes on to the next busy one
// at once and the hit shows in the list; Lock out passes that channel by for
// the rest of the scan (never tuned again, in the receiver's log); the
// squelch slider above the stations lets the scan run on with the lamp
// closed; Stop stops; a click on a memory channel tunes to it; the hits
// filter by channel.
import fs from 'node:fs';
import path from 'node:path';
import { run, openPanel, assert, waitFor, shownHz, logLines, tmp } from './lib/harness.mjs';

const scene = path.join(tmp, 'scan.scene');
fs.writeFileSync(scene, 'noise 5\n146000000 12500 80 fmn\n147000000 12500 75 fmn\n');
const memories = path.join(tmp, 'memories.csv');
fs.writeFileSync(memories, [
  'number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment',
  '1,Quiet A,145000000,FMN,,12500,,0,0,',
  '2,Busy,146000000,FMN,,12500,,0,0,',
  '3,Busy Two,147000000,FMN,,12500,,0,0,',
  '4,Quiet B,148000000,FMN,,12500,,0,0,',
  ''].join('\n'));

const channel = (page) => page.textContent('#scan-channel');

await run(async ({ panel, context, seen }) => {
  const page = await openPanel(context, panel);
  await waitFor('the memory channels listed', async () => (await page.$$('#memories tr')).length === 4);
  assert.equal(await page.textContent('#scan-state'), 'stopped');
  // The band scope sweeps by tuning too: stopped, so the receiver's log
  // holds the scan's tunings alone.
  await page.click('#scope-run');
  await waitFor('the scope stopped', async () => (await page.getAttribute('#scope-run', 'aria-pressed')) === 'false');

  await page.click('#scan-start');
  await waitFor('stopped on Busy', async () => /^2 Busy\b/.test(await channel(page)), 20000);
  await waitFor('the lamp open', async () => (await page.getAttribute('#squelch-lamp', 'data-open')) === 'yes');
  assert.match(await page.textContent('#scan-state'), /scanning · stopped on a signal/);
  assert.equal(await page.getAttribute('#memories tr.active', 'data-number'), '2');

  await page.click('#scan-skip');
  await waitFor('on Busy Two', async () => /^3 Busy Two\b/.test(await channel(page)), 20000);
  await waitFor('the Busy hit listed', async () => (await page.$$('#hits tr[data-name="Busy"]')).length === 1);

  // Locked out: the scan comes round to Busy, and after a skip round to
  // Busy again, without tuning Busy Two in between (which, being busy,
  // would have held it). The byte log is written in bursts: only what it
  // holds after the last tuning of Busy Two counts.
  await page.click('#scan-lockout');
  await waitFor('back on Busy', async () => /^2 Busy\b/.test(await channel(page)), 20000);
  await page.click('#scan-skip');
  await waitFor('Busy twice after the last tuning of Busy Two', async () => {
    const tuned = logLines(panel.log).map((l) => /# tuned (\d+)/.exec(l)).filter((m) => m).map((m) => Number(m[1]));
    return tuned.slice(tuned.lastIndexOf(147000000) + 1).filter((hz) => hz === 146000000).length >= 2;
  }, 20000);
  assert.match(await channel(page), /^2 Busy\b/);

  // A squelch above both stations: the scan runs on, the lamp closed.
  await page.$eval('#squelch', (el) => { el.value = '100'; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change')); });
  await waitFor('squelch 100', async () => (await page.textContent('#squelch-value')) === '100');
  await waitFor('scanning on', async () => (await page.textContent('#scan-state')) === 'scanning', 20000);
  for (let i = 0; i < 10; ++i) {
    assert.equal(await page.getAttribute('#squelch-lamp', 'data-open'), 'no');
    assert.equal(await page.textContent('#scan-state'), 'scanning');
    await new Promise((r) => setTimeout(r, 50));
  }

  await page.click('#scan-stop');
  await waitFor('stopped', async () => (await page.textContent('#scan-state')) === 'stopped');

  // A memory channel clicked is tuned.
  await page.click('#memories tr[data-number="4"]');
  await waitFor('148 MHz shown', async () => (await shownHz(page)) === 148000000);
  await waitFor('channel 4 marked', async () => (await page.getAttribute('#memories tr.active', 'data-number')) === '4');

  // The hits of one channel.
  await waitFor('hits of two channels', async () => (await page.$$('#hits tr[data-name="Busy Two"]')).length >= 1);
  await page.selectOption('#hits-filter', 'Busy');
  const names = await page.$$eval('#hits tr', (rows) => rows.map((r) => r.dataset.name));
  assert.ok(names.length >= 1 && names.every((n) => n === 'Busy'), `filtered: ${names}`);
  assert.deepEqual(seen.errors, []);
}, { scene, daemonArgs: ['--memories', memories, '--hang', '0.3', '--activity', path.join(tmp, 'activity.sqlite3')] });
