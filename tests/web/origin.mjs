// Only the panel's own pages may drive the receiver. A WebSocket or page
// request with a foreign Origin is refused, so is a Host header that names
// some other machine (what a DNS-rebinding page sends), and a page served
// from another origin cannot open the live connection. Bad and oversized
// messages, and a flood of commands, get an error; the server carries on.
import http from 'node:http';
import { run, openPanel, assert, waitFor, launch } from './lib/harness.mjs';

// One raw HTTP request; resolves with the status code (101 for an upgrade).
function request(port, headers, path = '/ws') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, headers, setHost: false });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

await run(async ({ panel, context }) => {
  const own = `127.0.0.1:${panel.port}`;
  const cases = [
    // [what, headers, path, expected status]
    ['own origin', { Host: own, Origin: `http://${own}`, ...upgrade }, '/ws', 101],
    ['localhost name', { Host: `localhost:${panel.port}`, Origin: `http://localhost:${panel.port}`, ...upgrade }, '/ws', 101],
    ['no Origin (not a browser)', { Host: own, ...upgrade }, '/ws', 101],
    ['foreign Origin', { Host: own, Origin: 'http://evil.example', ...upgrade }, '/ws', 403],
    ['foreign Origin, same host other port', { Host: own, Origin: `http://127.0.0.1:${panel.port + 1}`, ...upgrade }, '/ws', 403],
    ['https Origin', { Host: own, Origin: `https://${own}`, ...upgrade }, '/ws', 403],
    ['null Origin', { Host: own, Origin: 'null', ...upgrade }, '/ws', 403],
    ['rebound name', { Host: `rebind.example:${panel.port}`, Origin: `http://rebind.example:${panel.port}`, ...upgrade }, '/ws', 403],
    ['rebound name, page', { Host: `rebind.example:${panel.port}` }, '/', 403],
    ['wrong port in Host', { Host: `127.0.0.1:${panel.port + 1}` }, '/', 403],
    ['no Host', {}, '/', 403],
    ['own page', { Host: own }, '/', 200],
    ['unknown file', { Host: own }, '/etc/passwd', 404],
  ];
  for (const [what, headers, path, status] of cases) {
    assert.equal(await request(panel.port, headers, path), status, what);
  }

  // A page from another origin (another server on this machine) tries to
  // open the panel's live connection: the browser sends its own Origin, and
  // the panel refuses.
  const foreign = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const other = await launch();
  try {
    const page = await other.newPage();
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const outcome = await page.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onmessage = () => resolve('got a message');
      ws.onerror = () => resolve('refused');
    }), `ws://${own}/ws`);
    assert.equal(outcome, 'refused');
  } finally {
    await other.close();
    foreign.close();
  }

  // From the panel's own page: garbage and an oversized message.
  const page = await openPanel(context, panel);
  const replies = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    const got = [];
    const bad = ['not json', '[1,2]', '{"op":"tune"}', '{"op":"tune","hz":-5}', '{"op":"tune","hz":1.5}',
      '{"op":"warp","id":7}', '{"op":"mode","mode":"XYZ","id":8}', '{"op":"volume","value":99999999}', '{"id":"x","op":"ping"}'];
    ws.onopen = () => bad.forEach((m) => ws.send(m));
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.type !== 'error') return;
      got.push(m);
      if (got.length === bad.length) ws.send('x'.repeat(10000));
      if (got.length === bad.length + 1) {
        ws.onclose = () => resolve({ got, closed: true });
        ws.send('x'.repeat(1000000));
      }
    };
  }));
  assert.equal(replies.got.length, 10);
  assert.deepEqual(replies.got.filter((m) => m.id !== undefined).map((m) => m.id), [7, 8]);
  assert.equal(replies.got[9].error, 'message too large');
  assert.ok(replies.closed, 'a megabyte message ends that connection');
  // A flood of commands from one page: every one is answered (taken in turn,
  // or refused at once when too many are waiting), and the server goes on.
  const flood = await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    const n = 500;
    let replies = 0;
    let busy = 0;
    ws.onopen = () => { for (let i = 0; i < n; ++i) ws.send(JSON.stringify({ op: 'tune', hz: 7000000 + i * 10, id: i })); };
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.type === 'reply') replies += 1;
      if (m.type === 'error' && m.error === 'too many requests in flight') busy += 1;
      if (replies + busy === n) { ws.close(); resolve({ replies, busy }); }
    };
  }));
  assert.equal(flood.replies + flood.busy, 500);
  assert.ok(flood.replies >= 16, JSON.stringify(flood));

  // The server and the other page carry on.
  await page.fill('#freq-input', '7.03M');
  await page.press('#freq-input', 'Enter');
  await waitFor('tuned after the abuse', async () => Number(await page.getAttribute('#freq-display', 'aria-valuenow')) === 7030000);
  assert.equal(await page.getAttribute('#conn-state', 'data-state'), 'live');
});
