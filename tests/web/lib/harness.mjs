// What every browser test needs: the panel served on the virtual receiver
// with the sample band, the installed Chromium with a fresh profile, a watch
// on the page's console and on every request it makes, and the virtual
// receiver's byte log.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
export const scene = path.join(root, 'examples/band.scene');
export const panelProgram = process.argv[2];

export function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  return null;
}

export const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tess-web-'));

// Starts tessctld on the virtual receiver with the panel: `args` are the
// virtual receiver's options. Resolves when it says where it serves.
export async function startPanel({ args = [], http = '127.0.0.1:0', log = path.join(tmp, `rx-${Date.now()}.log`), scene: sceneFile = scene, daemonArgs = [] } = {}) {
  const all = ['--sim', '--scene', sceneFile, '--log', log, ...args, '--http', http, '--listen', '127.0.0.1:0', ...daemonArgs];
  const proc = spawn(panelProgram, all, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (chunk) => { stderr += chunk; });
  const [url, rigPort] = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tessctld did not start: ${stderr}`)), 10000);
    proc.stdout.on('data', (chunk) => {
      stdout += chunk;
      const web = /web panel at (http:\/\/\S+)/.exec(stdout);
      const rig = /listening on 127\.0\.0\.1:(\d+)/.exec(stdout);
      if (web && rig) { clearTimeout(timer); resolve([web[1], Number(rig[1])]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tessctld exited ${code}: ${stderr}`)); });
  });
  const u = new URL(url);
  return {
    url, host: u.host, port: Number(u.port), rigPort, log, proc,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode !== null) return proc.exitCode;
      const done = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
      proc.kill('SIGTERM');
      return done;
    },
  };
}

// A rig-control client: sends one command line, resolves with the reply
// (up to its last line, "RPRT n" for a set command, the value for a get).
export function rigctl(port, line) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(`${line}\n`));
    let reply = '';
    socket.on('data', (chunk) => {
      reply += chunk;
      if (reply.endsWith('\n')) { socket.end(); resolve(reply.trim()); }
    });
    socket.on('error', reject);
  });
}

// The virtual receiver's log lines, as written so far.
export function logLines(log) {
  try { return fs.readFileSync(log, 'utf8').split('\n'); } catch { return []; }
}

export async function waitFor(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// "# tuned F" in the byte log, F within `toleranceHz` of `hz` (the
// synthesizer's own step), after line `since`.
export async function waitForTuned(log, hz, { since = 0, toleranceHz = 50 } = {}) {
  return waitFor(`"# tuned ${hz}" in the receiver's log`, () => {
    const lines = logLines(log).slice(since);
    return lines.some((line) => {
      const m = /# tuned (\d+)/.exec(line);
      return m && Math.abs(Number(m[1]) - hz) <= toleranceHz;
    });
  });
}

// Chromium as installed, no network of its own, a profile of its own and a
// home of its own: what it writes beside the profile (crash reports, caches,
// its config directory) goes to the test's directory, never the user's.
export async function launch(options = {}) {
  const executablePath = findChromium();
  const profile = fs.mkdtempSync(path.join(tmp, 'profile-'));
  const home = fs.mkdtempSync(path.join(tmp, 'home-'));
  return chromium.launchPersistentContext(profile, {
    executablePath,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
    },
    headless: true,
    viewport: { width: 1100, height: 900 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    ...options,
  });
}

// Records console errors, page errors and every request of the context;
// requests for anywhere but `allowedHost` are stopped and counted.
export async function watch(context, allowedHost) {
  const seen = { errors: [], requests: [], foreign: [] };
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.host === allowedHost) return route.continue();
    seen.foreign.push(url.href);
    return route.abort();
  });
  context.on('request', (request) => seen.requests.push(request.url()));
  context.on('weberror', (e) => seen.errors.push(String(e.error())));
  const hook = (page) => {
    // WebSockets do not pass the route above: note their addresses here.
    page.on('websocket', (ws) => {
      seen.requests.push(ws.url());
      if (new URL(ws.url()).host !== allowedHost) seen.foreign.push(ws.url());
    });
    page.on('console', (m) => { if (m.type() === 'error') seen.errors.push(m.text()); });
    page.on('pageerror', (e) => seen.errors.push(e.message));
  };
  context.pages().forEach(hook);
  context.on('page', hook);
  return seen;
}

export async function openPanel(context, panel) {
  const page = await context.newPage();
  await page.goto(panel.url);
  await page.waitForSelector('#conn-state[data-state="live"]');
  return page;
}

// The frequency the page shows (the receiver's).
export async function shownHz(page) {
  return Number(await page.getAttribute('#freq-display', 'aria-valuenow'));
}

export async function tuneByTyping(page, text) {
  await page.fill('#freq-input', text);
  await page.press('#freq-input', 'Enter');
}

// Runs the test body with a panel and a browser, and always cleans up.
export async function run(body, { args = [], ...more } = {}) {
  if (!findChromium()) { console.log('skipped: no chromium'); process.exit(77); }
  const panel = await startPanel({ args, ...more });
  const context = await launch();
  let failed = false;
  try {
    const seen = await watch(context, panel.host);
    await body({ panel, context, seen });
    assert.deepEqual(seen.foreign, [], 'requests that leave the machine');
  } catch (e) {
    failed = true;
    console.error(e);
    console.error('tessctld stderr:', panel.stderr());
  } finally {
    await context.close().catch(() => {});
    // A clean end: the receiver closed on the signal, exit 0 (under the
    // sanitizers also: no leak, no error).
    const code = await panel.stop();
    if (code !== 0) {
      failed = true;
      console.error(`tessctld ended with ${code}:`, panel.stderr());
    }
  }
  if (failed) process.exit(1);
  console.log('ok');
}

export { assert };
