// Listening in the panel, on the virtual band (tests/web/fixtures/listen.scene),
// measured on the samples the page's AudioWorklet plays (tapped after the
// page's volume and mute):
// - the sound source shows as capturing, and the microphone is never asked for;
// - on a steady Morse carrier at f, tuned at F, two BFO offsets b give beat
//   notes at |f - F + b| within 3 Hz;
// - the page's mute and its volume 0 give silence while the level meter
//   still shows the sound;
// - a retune to another carrier: its note is heard, and after the first
//   stretch with the new note none of the old note comes back;
// - the record button: a recording stopped and one made from the panel, read
//   by libsndfile with the duration the panel showed (within 5 %) and the
//   frequency and mode in its tags.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { assert, run, openPanel, root, tmp, waitFor } from './lib/harness.mjs';
import { RATE, installTap, takeSamples, takeSamplesAndSteps, clearTap, pitch, power, rms } from './lib/listen.mjs';

const scene = path.join(root, 'tests/web/fixtures/listen.scene');
const records = fs.mkdtempSync(path.join(tmp, 'records-'));

// The note the decoded sound carries between samples `from` and `to` of
// what the page played, near `expected`: while the player catches up after
// a hiccup it plays a little fast, which raises what comes out by just that
// much, stretch by stretch. The median over the 100 ms stretches where
// there is sound (a moment's starvation plays silence, which has no note).
function decodedNote(taken, from, to, expected) {
  const notes = [];
  for (let at = from; at + RATE / 10 <= to; at += RATE / 10) {
    const end = at + RATE / 10;
    const stretch = taken.samples.subarray(at, end);
    if (rms(stretch) < 0.005) continue;
    let step = 0;
    for (let i = at; i < end; i++) step += taken.steps[i];
    step /= end - at;
    notes.push(pitch(stretch, (expected - 100) * step, (expected + 100) * step) / step);
  }
  assert.ok(notes.length > 0, `sound near ${expected} Hz`);
  notes.sort((a, b) => a - b);
  return notes[Math.floor(notes.length / 2)];
}

// `seconds` of what the page plays from now, after `skipMs` of settling.
async function listenFor(page, seconds, skipMs = 300) {
  await new Promise((r) => setTimeout(r, skipMs));
  await clearTap(page);
  await waitFor('the page to play', () => page.evaluate((n) => window.lt.taps.length >= n, seconds * RATE), 20000);
  return (await takeSamples(page)).subarray(0, seconds * RATE);
}

await run(async ({ panel, context }) => {
  const page = await openPanel(context, panel);
  await page.evaluate(() => {
    window.mic = 0;
    if (navigator.mediaDevices) navigator.mediaDevices.getUserMedia = () => { window.mic++; return Promise.reject(new Error('no')); };
  });
  await page.waitForSelector('#sound-status[data-state="capturing"]');
  await page.waitForSelector('#record[aria-pressed="true"]');  // --record records from the start

  await page.click('#listen');
  await page.waitForFunction(() => window.TessPanelListen.player() && window.TessPanelListen.player().context);
  await installTap(page);
  const req = (r) => page.evaluate((x) => window.req(x), r);
  for (const r of [{ op: 'power', on: true }, { op: 'volume', value: 25 }, { op: 'mute', on: false }, { op: 'mode', mode: 'CW' }]) {
    assert.ok((await req(r)).ok, JSON.stringify(r));
  }
  let reply = await req({ op: 'tune', hz: 7038000 });
  assert.ok(reply.ok);
  const tuned = reply.state.hz;

  // The beat note of the carrier at 7 038 500 Hz.
  for (const offset of [300, -200]) {
    reply = await req({ op: 'bfo', hz: offset });
    assert.ok(reply.ok, `bfo ${offset}`);
    const expected = Math.abs(7038500 - tuned + reply.state.bfo);
    await new Promise((r) => setTimeout(r, 300));
    await clearTap(page);
    await waitFor('the page to play', () => page.evaluate((n) => window.lt.taps.length >= n, RATE), 20000);
    const taken = await takeSamplesAndSteps(page);
    const x = taken.samples.subarray(0, RATE);
    const heard = decodedNote(taken, 0, RATE, expected);
    assert.ok(Math.abs(heard - expected) <= 3, `BFO ${reply.state.bfo}: heard ${heard.toFixed(1)} Hz, rule says ${expected} Hz`);
    assert.ok(rms(x) > 0.01, `a note loud enough to hear (${rms(x)})`);
  }

  // The page's own mute and volume 0: silence, the meter still moving.
  await page.click('#listen-mute');
  let x = await listenFor(page, 0.5);
  assert.equal(Math.max(...x.map(Math.abs)), 0, 'muted page plays silence');
  // The loudest reading: a moment's starvation on a loaded machine reads 0.
  assert.ok((await page.evaluate(() => Math.max(0, ...window.lt.levels.map((l) => l.rms)))) > 0.01,
    'meter shows the sound while muted');
  await page.click('#listen-mute');
  await page.$eval('#listen-volume', (el) => { el.value = '0'; el.dispatchEvent(new Event('input')); });
  x = await listenFor(page, 0.5);
  assert.equal(Math.max(...x.map(Math.abs)), 0, 'page volume 0 plays silence');
  await page.$eval('#listen-volume', (el) => { el.value = '80'; el.dispatchEvent(new Event('input')); });
  x = await listenFor(page, 0.3);
  assert.ok(rms(x) > 0.01, 'sound back at volume 80');

  // A retune: from carrier A (500 Hz at BFO 0) to carrier B.
  reply = await req({ op: 'bfo', hz: 0 });
  const oldNote = Math.abs(7038500 - tuned + reply.state.bfo);
  await listenFor(page, 0.2);
  await clearTap(page);
  reply = await req({ op: 'tune', hz: 7049300 });
  assert.ok(reply.ok);
  const newNote = Math.abs(7050000 - reply.state.hz + reply.state.bfo);
  await waitFor('a second of sound', () => page.evaluate((n) => window.lt.taps.length >= n, RATE), 20000);
  const retuned = await takeSamplesAndSteps(page);
  x = retuned.samples;
  const win = RATE / 25;  // 40 ms
  let first = -1;
  for (let at = 0; at + win <= x.length; at += win) {
    const pOld = power(x, oldNote, at, at + win);
    const pNew = power(x, newNote, at, at + win);
    if (first < 0) {
      if (pNew > 1e-5 && pNew > 30 * pOld) first = at;
    } else {
      // (A stretch of silence, the player starved for a moment, passes.)
      assert.ok(pOld < 0.03 * pNew + 1e-6, `old note at ${((at - first) / RATE * 1000).toFixed(0)} ms after the new one (${pOld} vs ${pNew})`);
    }
  }
  assert.ok(first >= 0, `the new note (${newNote} Hz) is heard`);
  const heardNew = decodedNote(retuned, first + win, x.length, newNote);
  assert.ok(Math.abs(heardNew - newNote) <= 3, `the new carrier's note: ${heardNew.toFixed(1)} Hz, rule says ${newNote} Hz`);

  // Recording: the one from the start is stopped, one is made from the panel.
  await page.click('#record');
  await page.waitForSelector('#record[aria-pressed="false"]');
  await page.click('#record');
  await page.waitForSelector('#record[aria-pressed="true"]');
  await waitFor('3 s of recording', () => page.$eval('#record-time', (el) => Number(el.dataset.seconds) >= 3), 20000);
  await page.click('#record');
  await page.waitForSelector('#record[aria-pressed="false"]');
  const seconds = Number(await page.$eval('#record-time', (el) => el.dataset.seconds));
  const files = fs.readdirSync(records).sort();
  assert.equal(files.length, 2, files.join(' '));
  const name = files.find((f) => f.includes(`_${reply.state.hz}_CW`));
  assert.ok(name, `a file named by frequency and mode: ${files.join(' ')}`);
  const info = execFileSync('sndfile-info', [path.join(records, name)], { encoding: 'utf8' });
  const d = /Duration\s*:\s*(\d+):(\d+):([\d.]+)/.exec(info);
  assert.ok(d, info);
  const duration = Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]);
  assert.ok(Math.abs(duration - seconds) <= 0.05 * seconds, `file lasts ${duration} s, panel said ${seconds} s`);
  assert.match(info, new RegExp(`FREQUENCY=${reply.state.hz}`));
  assert.match(info, /MODE=CW/);
  assert.equal(await page.evaluate(() => window.mic), 0, 'microphone asked for');
}, { args: ['--scene', scene, '--record', records] });
