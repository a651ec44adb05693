// Tuning from the page reaches the receiver: a typed value with its unit,
// the wheel over a digit, the arrow keys; a value outside the model's range
// is refused with a message naming the range, and the display keeps showing
// what the receiver is tuned to.
import { run, openPanel, assert, waitFor, waitForTuned, logLines, shownHz, tuneByTyping } from './lib/harness.mjs';

await run(async ({ panel, context, seen }) => {
  const page = await openPanel(context, panel);

  for (const [text, hz] of [['7.03 MHz', 7030000], ['909k', 909000], ['14,23M', 14230000], ['145.5', 145500000]]) {
    const since = logLines(panel.log).length;
    await tuneByTyping(page, text);
    await waitForTuned(panel.log, hz, { since });
    await waitFor(`display ${hz}`, async () => (await shownHz(page)) === hz);
  }

  // The wheel over the kHz digit: one notch up, then two down.
  await tuneByTyping(page, '7.03M');
  await waitFor('7.03 MHz shown', async () => (await shownHz(page)) === 7030000);
  const digit = await page.$('#freq-display .digit[data-exp="3"]');
  const box = await digit.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  let since = logLines(panel.log).length;
  await page.mouse.wheel(0, -100);
  await waitForTuned(panel.log, 7031000, { since });
  await waitFor('7.031 MHz shown', async () => (await shownHz(page)) === 7031000);
  since = logLines(panel.log).length;
  await page.mouse.wheel(0, 100);
  await waitFor('7.030 MHz shown', async () => (await shownHz(page)) === 7030000);
  await page.mouse.wheel(0, 100);
  await waitForTuned(panel.log, 7029000, { since });
  await waitFor('7.029 MHz shown', async () => (await shownHz(page)) === 7029000);

  // The arrow keys step the selected digit; left and right move the selection.
  await page.focus('#freq-display');
  since = logLines(panel.log).length;
  await page.keyboard.press('ArrowLeft');   // the 10 kHz digit
  await page.keyboard.press('ArrowUp');
  await waitForTuned(panel.log, 7039000, { since });
  await waitFor('7.039 MHz shown', async () => (await shownHz(page)) === 7039000);

  // Refused by the receiver: above and below the model's range. The display
  // never shows the value asked for, only the receiver's.
  await page.evaluate(() => {
    window.shownValues = [];
    new MutationObserver(() => window.shownValues.push(Number(document.getElementById('freq-display').getAttribute('aria-valuenow'))))
      .observe(document.getElementById('freq-display'), { attributes: true, attributeFilter: ['aria-valuenow'] });
  });
  for (const text of ['2 GHz', '100k']) {
    since = logLines(panel.log).length;
    await tuneByTyping(page, text);
    await waitFor('the refusal', async () => /refused: this TQ-\S+ tunes 500 kHz to 1\.3 GHz\./.test(await page.textContent('#message')));
    await waitFor('display back on 7.039 MHz', async () => (await shownHz(page)) === 7039000);
    assert.ok(!logLines(panel.log).slice(since).some((l) => /# tuned (2000000000|100000)\b/.test(l)));
  }
  assert.deepEqual((await page.evaluate(() => window.shownValues)).filter((hz) => hz !== 7039000), []);
  // A good value clears the message.
  await tuneByTyping(page, '7.04M');
  await waitFor('message cleared', async () => (await page.textContent('#message')) === '');

  // Text that is no frequency never leaves the page.
  await tuneByTyping(page, 'seven');
  await waitFor('the complaint', async () => /is not a frequency/.test(await page.textContent('#message')));
  assert.deepEqual(seen.errors, []);
}, { args: ['--model', '266'] });
