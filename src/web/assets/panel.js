// The receiver panel. Everything shown is the receiver's state as the server
// reports it after each command, never the value asked for: a request goes
// out, the display changes when the reply or the state message comes back.
// Served by tessctld itself; it talks only to the server it came from.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const MAX_LEVEL = 120;

  const ui = {
    panel: $('panel'), conn: $('conn-state'), modelLine: $('model-line'), version: $('version-line'),
    display: $('freq-display'), form: $('freq-form'), input: $('freq-input'), message: $('message'),
    modes: $('mode-buttons'), volume: $('volume'), volumeValue: $('volume-value'),
    mute: $('mute'), atten: $('atten'), power: $('power'),
    bfoRow: $('bfo-row'), bfo: $('bfo'), bfoValue: $('bfo-value'),
    ifRow: $('ifshift-row'), ifshift: $('ifshift'), ifValue: $('ifshift-value'),
    meterValue: $('meter-value'), meterS: $('meter-s'), tuneStep: $('tune-step'), snap: $('snap'), meterPeak: $('meter-peak'), meterRate: $('meter-rate'), meter: $('meter-canvas'),
    spectrum: $('spectrum'), waterfall: $('waterfall'), scopeInfo: $('scope-info'), scopeHover: $('scope-hover'),
    stations: $('stations'),
    scopeForm: $('scope-form'), scopeSpan: $('scope-span'), scopeStep: $('scope-step'),
    scopeAuto: $('scope-auto'), scopeRun: $('scope-run'),
  };

  // The live connection, for the sound's controls (listen-panel.js).
  window.TessPanel = { socket: () => socket };

  // ---- State as the server last told it ----
  let socket = null;
  let receiver = null;       // facts: model, port, range, modes...
  let state = null;          // frequency, mode, volume...
  let answering = false;
  let live = false;
  let nextId = 1;
  const pending = new Map(); // id -> request, until its reply
  let pendingHz = null;      // the last frequency asked for, while its reply is out
  let selectedExp = 3;       // the digit the arrow keys step (10^exp Hz)
  let digitCount = 10;
  let reconnectDelay = 500;
  let scopeWanted = true;
  let scopeSettings = null;
  const meter = { level: null, peak: null, peakAt: 0, times: [] };
  const scope = { start: 0, step: 0, levels: [], stations: [], noise: -1, sweeps: 0, ms: 0 };
  // The waterfall's rows, newest first: each sweep's levels and when it ended
  // (performance.now()), all of one start, step and count.
  const waterfall = { start: 0, step: 0, count: 0, rows: [] };
  let snapOn = false;

  // ---- Numbers and units ----
  const UNITS = { '': 1e6, hz: 1, k: 1e3, khz: 1e3, m: 1e6, mhz: 1e6, g: 1e9, ghz: 1e9 };

  // "7.03 MHz", "7030k", "145,5M", "1.2G", "100" (MHz, as the /F switch
  // takes a bare number). Returns whole Hz, or null for text that is no
  // frequency.
  function parseFrequency(text, defaultUnit) {
    const m = /^\s*(\d+(?:[.,]\d*)?|[.,]\d+)\s*([a-zA-Z]*)\s*$/.exec(text);
    if (!m) return null;
    const unit = m[2].toLowerCase();
    const scale = unit === '' ? (defaultUnit ?? UNITS['']) : UNITS[unit];
    if (scale === undefined) return null;
    const value = Number(m[1].replace(',', '.'));
    if (!Number.isFinite(value)) return null;
    const hz = Math.round(value * scale);
    return Number.isSafeInteger(hz) ? hz : null;
  }

  function formatHz(hz) {
    if (hz >= 1e9) return trim(hz / 1e9, 6) + ' GHz';
    if (hz >= 1e6) return trim(hz / 1e6, 6) + ' MHz';
    if (hz >= 1e3) return trim(hz / 1e3, 3) + ' kHz';
    return hz + ' Hz';
  }
  function trim(v, places) { return v.toFixed(places).replace(/\.?0+$/, ''); }

  // ---- The connection ----
  function connect() {
    setConnection('connecting', 'connecting');
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.binaryType = 'arraybuffer';
    socket = ws;
    ws.onmessage = (event) => {
      // The receiver's sound (listen-panel.js plays it).
      if (typeof event.data !== 'string') return window.TessPanelListen && window.TessPanelListen.feed(event.data);
      let message;
      try { message = JSON.parse(event.data); } catch { return; }
      handle(message);
    };
    ws.onopen = () => { reconnectDelay = 500; if (window.TessPanelListen) window.TessPanelListen.reopened(); };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      goDark('server stopped: reconnecting', 'stopped');
      setTimeout(connect, reconnectDelay);
      reconnectDelay = Math.min(reconnectDelay * 2, 4000);
    };
  }

  function send(request) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return null;
    request.id = nextId++;
    pending.set(request.id, request);
    socket.send(JSON.stringify(request));
    return request.id;
  }

  function setConnection(kind, text) {
    ui.conn.dataset.state = kind;
    ui.conn.textContent = text;
  }

  // Receiver lost or server gone: nothing on the panel may look current.
  function goDark(text, kind) {
    live = false;
    ui.panel.dataset.live = 'no';
    setConnection(kind, text);
    pending.clear();
    pendingHz = null;
    meter.level = null;
    meter.peak = null;
    ui.meterValue.textContent = '–';
    ui.meterS.textContent = '–';
    ui.meterPeak.textContent = '–';
    ui.meterRate.textContent = '';
    drawMeter();
    renderFrequency(null);
    drawSpectrum();
    markCurrentStation();
    setControlsDisabled(true);
  }

  function goLive() {
    live = true;
    ui.panel.dataset.live = 'yes';
    setConnection('live', 'live');
    setControlsDisabled(false);
  }

  function setControlsDisabled(off) {
    for (const el of ui.panel.querySelectorAll('button, input, select')) el.disabled = off;
  }

  // ---- Messages from the server ----
  function handle(m) {
    switch (m.type) {
      case 'hello': return onHello(m);
      case 'state': return onState(m.state);
      case 'reply': return onReply(m);
      case 'meter': return onMeter(m.level);
      case 'status': return onStatus(m);
      case 'scopeSettings': return onScopeSettings(m.scope);
      case 'scope': return onScopeSteps(m);
      case 'sweep': return onSweep(m);
      case 'error': return showMessage(`The server did not take a request: ${m.error}`);
      default:
        if (window.TessPanelListen) window.TessPanelListen.handle(m);
        return other(m);
    }
  }

  // Messages for the panel's other parts (scanner.js): handed to the part
  // that asked for their type, kept until it has.
  const parts = new Map();
  const early = [];
  function other(m) {
    const part = parts.get(m.type);
    if (part) return part(m);
    early.push(m);
    if (early.length > 64) early.shift();
    return undefined;
  }
  Object.assign(window.TessPanel, {
    send, formatHz, parseFrequency, showMessage,
    on(type, handler) {
      parts.set(type, handler);
      for (const m of early.filter((e) => e.type === type)) handler(m);
      early.splice(0, early.length, ...early.filter((e) => e.type !== type));
    },
  });

  function onHello(m) {
    receiver = m.receiver;
    answering = m.answering;
    ui.version.textContent = m.server + (receiver ? ` · driver ${receiver.driverVersion}` : '');
    if (!receiver || !m.state.open) {
      ui.modelLine.textContent = 'no receiver open';
      goDark('receiver closed', 'lost');
      return;
    }
    const range = `${formatHz(receiver.minHz)} – ${formatHz(receiver.maxHz)}`;
    ui.modelLine.textContent =
      `${receiver.model} at ${receiver.serial ? '' : 'port '}${receiver.port} · ${range}`;
    ui.modelLine.title = `driver version ${receiver.driverVersion}`;
    digitCount = Math.max(7, String(receiver.maxHz).length);
    buildModes(receiver.modes);
    ui.volume.max = receiver.maxVolume;
    // A control with no range to move in (an IF shift fixed at 0) is left out.
    ui.bfoRow.hidden = !receiver.hasBfo || receiver.bfoRange <= 0;
    ui.bfo.min = -receiver.bfoRange; ui.bfo.max = receiver.bfoRange;
    ui.ifRow.hidden = !receiver.hasIfShift || receiver.ifShiftRange <= 0;
    ui.ifshift.min = -receiver.ifShiftRange; ui.ifshift.max = receiver.ifShiftRange;
    buildDigits();
    if (answering) goLive(); else goDark('receiver not answering', 'lost');
    onState(m.state);
    onScopeSettings(m.scope);
    sendScope();
  }

  function onState(s) {
    if (!s.open) {
      state = null;
      goDark('receiver closed', 'lost');
      return;
    }
    state = s;
    // The last state the server knows is kept for when the receiver answers
    // again, but while it does not the display shows no frequency: the
    // receiver may be anywhere by now.
    renderFrequency(answering ? s.hz : null);
    for (const b of ui.modes.children) b.setAttribute('aria-checked', String(b.dataset.mode === s.mode));
    if (document.activeElement !== ui.volume) ui.volume.value = s.volume;
    ui.volumeValue.textContent = s.volume;
    ui.mute.setAttribute('aria-pressed', String(s.mute));
    ui.atten.setAttribute('aria-pressed', String(s.atten));
    ui.power.setAttribute('aria-pressed', String(s.power));
    if (document.activeElement !== ui.bfo) ui.bfo.value = s.bfo;
    ui.bfoValue.textContent = `${s.bfo} Hz`;
    if (document.activeElement !== ui.ifshift) ui.ifshift.value = s.ifshift;
    ui.ifValue.textContent = `${s.ifshift} Hz`;
    showChannels();
    markCurrentStation();
    drawSpectrum();
  }

  function onReply(m) {
    const request = pending.get(m.id);
    pending.delete(m.id);
    if (m.op === 'tune' && request && pendingHz === request.hz) pendingHz = null;
    if (m.op === 'tune' && pendingHz !== null && ![...pending.values()].some((r) => r.op === 'tune')) pendingHz = null;
    if (m.state) onState(m.state);
    if (m.ok) {
      if (m.op !== 'scope' && m.op !== 'ping') clearMessage();
      return;
    }
    showMessage(refusalText(m));
  }

  function refusalText(m) {
    const what = {
      tune: `${formatHz(m.hz)}`, mode: `Mode ${m.mode}`, volume: `Volume ${m.value}`,
      bfo: `BFO offset ${m.value} Hz`, ifshift: `IF shift ${m.value} Hz`,
      mute: 'Mute', atten: 'Attenuator', power: 'Power', scope: 'Scope',
    }[m.op] ?? m.op;
    if (m.op === 'tune' && m.error === 'out of range' && receiver) {
      const band = (receiver.lockout ?? []).find(([lo, hi]) => lo < m.hz && m.hz < hi);
      if (band) {
        return `${what} refused: this ${receiver.model} may not tune between ${formatHz(band[0])} and ${formatHz(band[1])}.`;
      }
      return `${what} refused: this ${receiver.model} tunes ${formatHz(receiver.minHz)} to ${formatHz(receiver.maxHz)}.`;
    }
    return `${what} refused: ${m.error}.`;
  }

  function showMessage(text) { ui.message.className = 'message'; ui.message.textContent = text; }
  function clearMessage() { ui.message.textContent = ''; }

  function onStatus(m) {
    answering = m.answering;
    if (!m.answering) goDark(m.text, 'lost');
    else if (receiver && state) { goLive(); onState(state); }
  }

  // ---- The frequency display ----
  function buildDigits() {
    ui.display.textContent = '';
    for (let exp = digitCount - 1; exp >= 0; --exp) {
      const d = document.createElement('span');
      d.className = 'digit';
      d.dataset.exp = exp;
      d.textContent = '0';
      ui.display.append(d);
      if (exp > 0 && exp % 3 === 0) {
        const sep = document.createElement('span');
        sep.className = 'sep';
        sep.textContent = '.';
        ui.display.append(sep);
      }
    }
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = 'Hz';
    ui.display.append(unit);
    selectDigit(Math.min(selectedExp, digitCount - 1));
  }

  function renderFrequency(hz) {
    const digits = ui.display.querySelectorAll('.digit');
    const text = hz === null || hz === undefined ? null : String(hz).padStart(digitCount, '0');
    let leading = true;
    digits.forEach((d, i) => {
      if (text === null) { d.textContent = '–'; d.classList.add('lead'); return; }
      const c = text[text.length - digitCount + i] ?? '0';
      if (c !== '0' || Number(d.dataset.exp) < 1) leading = false;
      d.textContent = c;
      d.classList.toggle('lead', leading);
    });
    ui.display.setAttribute('aria-valuenow', hz ?? 0);
    ui.display.setAttribute('aria-valuetext', hz ? formatHz(hz) : 'no receiver');
  }

  function selectDigit(exp) {
    selectedExp = Math.max(0, Math.min(digitCount - 1, exp));
    for (const d of ui.display.querySelectorAll('.digit')) {
      d.classList.toggle('selected', Number(d.dataset.exp) === selectedExp);
    }
  }

  function stepFrequency(exp, steps) {
    if (!live || !state) return;
    const base = pendingHz ?? state.hz;
    let target = base + steps * 10 ** exp;
    const spacing = snapOn ? channelSpacing() : 0;
    if (spacing) {
      // On the channels: a digit finer than a channel steps whole channels.
      target = 10 ** exp < spacing ? channelHz(channelIndex(base, spacing) + steps, spacing) : snapToChannel(target, spacing);
    }
    if (target < 0) { showMessage(`${formatHz(base)} minus ${formatHz(10 ** exp)} is below 0 Hz.`); return; }
    tune(target);
  }

  // The display waits for the receiver: it shows the request only once the
  // reply or a state message says the receiver is there. Steps taken before
  // the reply comes count from the frequency asked for.
  function tune(hz) {
    pendingHz = hz;
    if (send({ op: 'tune', hz }) === null) pendingHz = null;
  }

  ui.display.addEventListener('wheel', (event) => {
    const digit = event.target.closest('.digit');
    if (!digit) return;
    event.preventDefault();
    selectDigit(Number(digit.dataset.exp));
    stepFrequency(Number(digit.dataset.exp), event.deltaY < 0 ? 1 : -1);
  }, { passive: false });

  ui.display.addEventListener('click', (event) => {
    const digit = event.target.closest('.digit');
    if (digit) selectDigit(Number(digit.dataset.exp));
    ui.display.focus();
  });

  ui.display.addEventListener('keydown', (event) => {
    const keys = {
      ArrowUp: () => stepFrequency(selectedExp, 1),
      ArrowDown: () => stepFrequency(selectedExp, -1),
      PageUp: () => stepFrequency(selectedExp, 10),
      PageDown: () => stepFrequency(selectedExp, -10),
      ArrowLeft: () => selectDigit(selectedExp + 1),
      ArrowRight: () => selectDigit(selectedExp - 1),
    };
    const action = keys[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });

  ui.form.addEventListener('submit', (event) => {
    event.preventDefault();
    const hz = parseFrequency(ui.input.value);
    if (hz === null) {
      showMessage(`"${ui.input.value}" is not a frequency: a number with Hz, k, M or G (MHz when none).`);
      return;
    }
    const spacing = snapOn ? channelSpacing() : 0;
    tune(spacing ? snapToChannel(hz, spacing) : hz);
  });

  // ---- Channels: the tuning step and channel raster ----
  // The channel spacing in Hz (8333 stands for the air band's 25 kHz / 3):
  // the one chosen, or with "auto" the one the server names for where the
  // receiver is (the band's raster, else the mode's; 0: none).
  function channelSpacing() {
    const chosen = Number(ui.tuneStep.value);
    if (chosen) return chosen;
    return state?.raster ?? 0;
  }
  const exactSpacing = (spacing) => (spacing === 8333 ? 25000 / 3 : spacing);
  // Channel k is at k * spacing from 0 Hz; the nearest to hz, of two the lower.
  function channelIndex(hz, spacing) { return Math.ceil(hz / exactSpacing(spacing) - 0.5); }
  function channelHz(k, spacing) { return Math.max(0, Math.round(k * exactSpacing(spacing))); }
  function snapToChannel(hz, spacing) { return channelHz(channelIndex(hz, spacing), spacing); }

  function showChannels() {
    const auto = ui.tuneStep.querySelector('option[value="0"]');
    const raster = state?.raster ?? 0;
    auto.textContent = raster ? `auto (${formatHz(raster === 8333 ? 8330 : raster)})` : 'auto (none)';
    ui.snap.setAttribute('aria-pressed', String(snapOn));
  }

  // The choice is the scope's too: the server puts the stations it finds on
  // these channels (auto: the band's), for every page.
  ui.tuneStep.addEventListener('change', () => sendScope({ raster: Number(ui.tuneStep.value) }));
  ui.snap.addEventListener('click', () => { snapOn = !snapOn; showChannels(); });

  // ---- Modes and controls ----
  function buildModes(modes) {
    ui.modes.textContent = '';
    for (const { name: mode, label } of modes) {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.mode = mode;
      b.textContent = label;
      b.setAttribute('role', 'radio');
      b.setAttribute('aria-checked', 'false');
      b.addEventListener('click', () => send({ op: 'mode', mode }));
      ui.modes.append(b);
    }
  }

  for (const [button, op] of [[ui.mute, 'mute'], [ui.atten, 'atten'], [ui.power, 'power']]) {
    button.addEventListener('click', () => send({ op, on: button.getAttribute('aria-pressed') !== 'true' }));
  }
  // Sliders: the value shown beside them is the receiver's; the request
  // goes when the slider is let go or stepped by a key.
  ui.volume.addEventListener('change', () => send({ op: 'volume', value: Number(ui.volume.value) }));
  ui.bfo.addEventListener('change', () => send({ op: 'bfo', hz: Number(ui.bfo.value) }));
  ui.ifshift.addEventListener('change', () => send({ op: 'ifshift', hz: Number(ui.ifshift.value) }));
  for (const el of [ui.volume, ui.bfo, ui.ifshift]) el.addEventListener('blur', () => state && onState(state));

  // ---- The signal meter ----
  function onMeter(level) {
    if (!answering) return;
    const now = performance.now();
    meter.level = level;
    if (meter.peak === null || level >= meter.peak || now - meter.peakAt > 2000) {
      meter.peak = level;
      meter.peakAt = now;
    }
    meter.times.push(now);
    while (meter.times.length && now - meter.times[0] > 2000) meter.times.shift();
    ui.meterValue.textContent = level;
    ui.meterS.textContent = sUnits(level);
    ui.meterPeak.textContent = meter.peak;
    if (meter.times.length > 1) {
      const rate = (meter.times.length - 1) / ((now - meter.times[0]) / 1000);
      ui.meterRate.textContent = `${rate.toFixed(0)} readings/s`;
    }
    ui.meter.setAttribute('aria-valuenow', level);
    drawMeter();
  }

  // S-units of a level: one level is one dB, S9 is level 60, and each S-unit
  // below it 6 dB, so S1 is level 12 (S1 12..17, S2 18..23, ... S8 54..59);
  // below 12 is S0. Above S9 the dB over it: S9+1 .. S9+60 (level 120).
  function sUnits(level) {
    if (level === null || level === undefined || level < 0) return '–';
    if (level >= 60) return level === 60 ? 'S9' : `S9+${level - 60}`;
    if (level < 12) return 'S0';
    return `S${Math.floor((level - 12) / 6) + 1}`;
  }

  function fitCanvas(canvas) {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { g, w: canvas.clientWidth, h: canvas.clientHeight };
  }

  // The bar, the S-unit scale above it (S1, S3 ... S9, +20 ... +60 dB) and
  // the 0-120 level scale below.
  function drawMeter() {
    const { g, w, h } = fitCanvas(ui.meter);
    g.clearRect(0, 0, w, h);
    const left = 8; const right = w - 8; const barTop = 18; const barH = 22;
    const x = (v) => left + (right - left) * v / MAX_LEVEL;
    g.fillStyle = '#0b0e12';
    g.fillRect(left, barTop, right - left, barH);
    if (meter.level !== null) {
      const grad = g.createLinearGradient(left, 0, right, 0);
      grad.addColorStop(0, '#3ccf7a'); grad.addColorStop(0.5, '#ffb347'); grad.addColorStop(1, '#ff6b6b');
      g.fillStyle = grad;
      g.fillRect(left, barTop, x(meter.level) - left, barH);
    }
    if (meter.peak !== null) {
      g.fillStyle = '#ffffff';
      g.fillRect(x(meter.peak) - 1, barTop - 2, 3, barH + 4);
    }
    g.font = '11px "DejaVu Sans Mono", monospace';
    g.textAlign = 'center';
    const label = (text, px, y) => g.fillText(text, Math.min(Math.max(px, 12), w - 14), y);
    // S-units above: a tick at every S-unit and every 10 dB over S9.
    g.strokeStyle = '#ffb347';
    g.fillStyle = '#ffb347';
    for (let n = 1; n <= 9; ++n) {
      const px = Math.round(x(12 + (n - 1) * 6)) + 0.5;
      g.beginPath(); g.moveTo(px, barTop - 2); g.lineTo(px, barTop - (n % 2 ? 6 : 4)); g.stroke();
      if (n % 2 === 1) label(n === 9 ? 'S9' : `S${n}`, px, barTop - 7);
    }
    for (let db = 10; db <= 60; db += 10) {
      const px = Math.round(x(60 + db)) + 0.5;
      g.beginPath(); g.moveTo(px, barTop - 2); g.lineTo(px, barTop - (db % 20 ? 4 : 6)); g.stroke();
      if (db % 20 === 0) label(`+${db}`, px, barTop - 7);
    }
    // The level below.
    g.fillStyle = '#7d8996';
    g.strokeStyle = '#7d8996';
    for (let v = 0; v <= MAX_LEVEL; v += 10) {
      const px = Math.round(x(v)) + 0.5;
      g.beginPath();
      g.moveTo(px, barTop + barH + 2);
      g.lineTo(px, barTop + barH + (v % 20 === 0 ? 9 : 5));
      g.stroke();
      if (v % 20 === 0) label(String(v), px, h - 4);
    }
  }

  // ---- The band scope ----
  function onScopeSettings(s) {
    scopeSettings = s;
    if (document.activeElement !== ui.scopeSpan) ui.scopeSpan.value = formatHz(s.span).replace(' ', '');
    if (document.activeElement !== ui.scopeStep) ui.scopeStep.value = formatHz(s.step).replace(' ', '');
    ui.scopeAuto.setAttribute('aria-pressed', String(s.byMode));
    if (document.activeElement !== ui.tuneStep && s.raster !== undefined) {
      const value = String(s.raster);
      ui.tuneStep.value = [...ui.tuneStep.options].some((o) => o.value === value) ? value : '0';
    }
  }

  function sendScope(extra) {
    const on = scopeWanted && document.visibilityState === 'visible';
    send({ op: 'scope', on, ...extra });
    ui.scopeRun.setAttribute('aria-pressed', String(scopeWanted));
  }

  ui.scopeRun.addEventListener('click', () => { scopeWanted = !scopeWanted; sendScope(); });
  ui.scopeAuto.addEventListener('click', () => sendScope({ span: 0, step: 0 }));
  ui.scopeForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const span = parseFrequency(ui.scopeSpan.value, 1e3);
    const step = parseFrequency(ui.scopeStep.value, 1e3);
    if (!span || !step) { showMessage('Span and step are frequencies, such as 200k and 1k.'); return; }
    sendScope({ span, step });
  });
  // A hidden page does not make the receiver sweep.
  document.addEventListener('visibilitychange', () => sendScope());

  function onScopeSteps(m) {
    if (m.start !== scope.start || m.step !== scope.step || scope.levels.length !== m.count) {
      scope.start = m.start;
      scope.step = m.step;
      scope.levels = new Array(m.count).fill(null);
      scope.stations = [];
      renderStations();
    }
    matchWaterfall(m.start, m.step, m.count);
    m.levels.forEach((level, i) => { scope.levels[m.from + i] = level; });
    scope.cursor = m.from + m.levels.length;
    drawSpectrum();
  }

  function onSweep(m) {
    scope.start = m.start;
    scope.step = m.step;
    scope.levels = m.levels;
    scope.stations = m.stations;
    scope.noise = m.noise;
    scope.sweeps += 1;
    scope.ms = m.ms;
    scope.cursor = null;
    const now = performance.now();
    scope.rate = scope.lastSweepAt ? 1000 / (now - scope.lastSweepAt) : null;
    scope.lastSweepAt = now;
    drawSpectrum();
    addWaterfallRow(m.start, m.step, m.levels);
    renderStations();
    const stop = m.start + (m.levels.length - 1) * m.step;
    ui.scopeInfo.textContent = `${formatHz(m.start)} – ${formatHz(stop)} in ${formatHz(m.step)} steps · `
      + `${m.levels.length} steps in ${m.ms.toFixed(0)} ms`
      + (scope.rate ? ` · ${scope.rate.toFixed(1)} sweeps/s` : '')
      + (m.noise >= 0 ? ` · noise ${m.noise}` : '');
  }

  const plot = { left: 36, right: 10, top: 10, bottom: 24 };

  // The x position (CSS pixels within the spectrum) of a frequency; also
  // the inverse, for clicks.
  function scopeX(hz, w) {
    const n = Math.max(1, scope.levels.length - 1);
    return plot.left + (w - plot.left - plot.right) * (hz - scope.start) / (n * scope.step || 1);
  }
  function scopeHz(x, w) {
    const n = Math.max(1, scope.levels.length - 1);
    return scope.start + (x - plot.left) / (w - plot.left - plot.right) * n * scope.step;
  }

  function drawSpectrum() {
    const { g, w, h } = fitCanvas(ui.spectrum);
    g.clearRect(0, 0, w, h);
    const y = (level) => plot.top + (h - plot.top - plot.bottom) * (1 - level / MAX_LEVEL);
    g.font = '11px "DejaVu Sans Mono", monospace';
    g.strokeStyle = '#222a33';
    g.fillStyle = '#7d8996';
    g.textAlign = 'right';
    for (let v = 0; v <= MAX_LEVEL; v += 20) {
      g.beginPath(); g.moveTo(plot.left, Math.round(y(v)) + 0.5); g.lineTo(w - plot.right, Math.round(y(v)) + 0.5); g.stroke();
      g.fillText(String(v), plot.left - 5, y(v) + 4);
    }
    const n = scope.levels.length;
    if (n < 2 || !scope.step) return;
    // Frequency axis: about six labels at round steps.
    const spanHz = (n - 1) * scope.step;
    const tick = roundTick(spanHz, 6);
    g.textAlign = 'center';
    for (let f = Math.ceil(scope.start / tick) * tick; f <= scope.start + spanHz; f += tick) {
      const px = Math.round(scopeX(f, w)) + 0.5;
      g.beginPath(); g.moveTo(px, plot.top); g.lineTo(px, h - plot.bottom); g.stroke();
      const label = formatHz(f);
      const half = g.measureText(label).width / 2;
      g.fillText(label, Math.min(Math.max(px, plot.left + half), w - plot.right - half), h - 7);
    }
    // The listening frequency (none while the receiver does not answer).
    if (state && live) {
      const px = Math.round(scopeX(state.hz, w)) + 0.5;
      g.strokeStyle = 'rgba(79, 179, 255, 0.8)';
      g.setLineDash([4, 3]);
      g.beginPath(); g.moveTo(px, plot.top); g.lineTo(px, h - plot.bottom); g.stroke();
      g.setLineDash([]);
    }
    // The levels: refused steps leave gaps.
    g.fillStyle = 'rgba(255, 179, 71, 0.18)';
    g.strokeStyle = '#ffb347';
    g.lineWidth = 1.5;
    let open = false;
    const dx = (w - plot.left - plot.right) / (n - 1);
    g.beginPath();
    for (let i = 0; i < n; ++i) {
      const level = scope.levels[i];
      if (level === null || level === undefined) { open = false; continue; }
      const px = plot.left + i * dx;
      if (!open) { g.moveTo(px, y(level)); open = true; } else g.lineTo(px, y(level));
    }
    g.stroke();
    g.lineWidth = 1;
    if (scope.cursor !== null && scope.cursor !== undefined && scope.cursor < n) {
      const px = plot.left + scope.cursor * dx;
      g.strokeStyle = 'rgba(255, 255, 255, 0.25)';
      g.beginPath(); g.moveTo(px, plot.top); g.lineTo(px, h - plot.bottom); g.stroke();
    }
    // Stations: a mark and a label that stays inside the frame.
    g.fillStyle = '#d8dee6';
    for (const s of scope.stations) {
      const px = scopeX(s.hz, w);
      const py = y(s.level);
      g.beginPath(); g.arc(px, py, 3, 0, 2 * Math.PI); g.fill();
      const label = `${formatHz(s.hz)} ${s.level}`;
      const half = g.measureText(label).width / 2;
      g.fillText(label, Math.min(Math.max(px, plot.left + half), w - plot.right - half), Math.max(py - 8, plot.top + 10));
    }
  }

  // Colour of a level: black through blue and amber to white.
  function heat(level) {
    if (level === null || level === undefined) return [0, 0, 0];
    const t = Math.max(0, Math.min(1, level / MAX_LEVEL));
    const stops = [[0, [0, 0, 20]], [0.25, [20, 40, 140]], [0.5, [40, 170, 200]], [0.75, [255, 179, 71]], [1, [255, 255, 255]]];
    for (let i = 1; i < stops.length; ++i) {
      if (t <= stops[i][0]) {
        const [t0, c0] = stops[i - 1];
        const [t1, c1] = stops[i];
        const k = (t - t0) / (t1 - t0);
        return c0.map((c, j) => Math.round(c + (c1[j] - c) * k));
      }
    }
    return [255, 255, 255];
  }

  // The waterfall: the rows of the sweeps over the current start, step and
  // count, newest at the top; a retune or a new span or step starts it
  // afresh, so that no row is ever drawn under an axis it was not swept on.
  // A frequency axis that does not scroll along the bottom; the rows' ages
  // in the left margin.
  const WATERFALL_AXIS = 18;   // CSS pixels of the frequency strip
  const WATERFALL_ROW = 3;     // CSS pixels per sweep

  function matchWaterfall(start, step, count) {
    if (start === waterfall.start && step === waterfall.step && count === waterfall.count) return;
    waterfall.start = start;
    waterfall.step = step;
    waterfall.count = count;
    waterfall.rows = [];
    drawWaterfall();
  }

  function addWaterfallRow(start, step, levels) {
    matchWaterfall(start, step, levels.length);
    waterfall.rows.unshift({ at: performance.now(), levels: levels.slice() });
    const most = Math.ceil(Math.max(ui.waterfall.clientHeight, 600) / WATERFALL_ROW);
    if (waterfall.rows.length > most) waterfall.rows.length = most;
    drawWaterfall();
  }

  // The tick spacing for about `count` labels over `spanHz`.
  function roundTick(spanHz, count) {
    const rough = spanHz / count;
    const pow = 10 ** Math.floor(Math.log10(rough));
    return [1, 2, 5, 10].map((k) => k * pow).find((t) => t >= rough) ?? pow * 10;
  }

  function drawWaterfall() {
    const { g, w, h } = fitCanvas(ui.waterfall);
    const ratio = window.devicePixelRatio || 1;
    g.fillStyle = '#000';
    g.fillRect(0, 0, w, h);
    const rowsH = Math.max(0, h - WATERFALL_AXIS);
    const n = waterfall.count;
    const levelsAt = (row) => row.levels;
    if (n >= 2 && waterfall.rows.length) {
      // The rows, in device pixels, one image.
      const pw = Math.max(1, Math.round(w * ratio));
      const ph = Math.max(1, Math.round(rowsH * ratio));
      const image = g.createImageData(pw, ph);
      const left = plot.left * ratio;
      const inner = pw - (plot.left + plot.right) * ratio;
      const rowPx = WATERFALL_ROW * ratio;
      const columns = new Int32Array(pw);
      for (let x = 0; x < pw; ++x) {
        const i = Math.round((x - left) / inner * (n - 1));
        columns[x] = i < 0 || i >= n ? -1 : i;
      }
      for (let y = 0; y < ph; ++y) {
        const row = waterfall.rows[Math.floor(y / rowPx)];
        if (!row) break;
        const levels = levelsAt(row);
        for (let x = 0; x < pw; ++x) {
          const [r, gr, b] = columns[x] < 0 ? [0, 0, 0] : heat(levels[columns[x]]);
          const o = (y * pw + x) * 4;
          image.data[o] = r; image.data[o + 1] = gr; image.data[o + 2] = b; image.data[o + 3] = 255;
        }
      }
      g.putImageData(image, 0, 0);
    }
    // The margin's ages: "0 s" at the newest row, then every few seconds.
    g.font = '11px "DejaVu Sans Mono", monospace';
    g.fillStyle = '#0b0e12';
    g.fillRect(0, 0, plot.left - 2, rowsH);
    g.fillStyle = '#7d8996';
    g.strokeStyle = 'rgba(125, 137, 150, 0.5)';
    g.textAlign = 'right';
    const rows = waterfall.rows;
    if (rows.length) {
      const newest = rows[0].at;
      const shownRows = Math.min(rows.length, Math.floor(rowsH / WATERFALL_ROW));
      const oldestAge = (newest - rows[shownRows - 1].at) / 1000;
      const every = [1, 2, 5, 10, 15, 30, 60, 120, 300].find((t) => oldestAge / t <= 4) ?? 600;
      let next = 0;
      for (let k = 0; k < shownRows; ++k) {
        const age = (newest - rows[k].at) / 1000;
        if (age + 1e-9 < next) continue;
        const y = k * WATERFALL_ROW;
        if (y > rowsH - 10 && k > 0) break;
        g.beginPath(); g.moveTo(plot.left - 6, y + 0.5); g.lineTo(plot.left - 2, y + 0.5); g.stroke();
        g.fillText(k === 0 ? '0 s' : `-${Math.round(next)} s`, plot.left - 7, Math.max(y + 9, 9));
        next = Math.floor(age / every) * every + every;
      }
    }
    // The frequency strip along the bottom.
    g.fillStyle = '#0b0e12';
    g.fillRect(0, rowsH, w, WATERFALL_AXIS);
    if (n >= 2 && waterfall.step) {
      const spanHz = (n - 1) * waterfall.step;
      const tick = roundTick(spanHz, 6);
      const xOf = (hz) => plot.left + (w - plot.left - plot.right) * (hz - waterfall.start) / spanHz;
      g.textAlign = 'center';
      g.fillStyle = '#7d8996';
      g.strokeStyle = '#7d8996';
      for (let f = Math.ceil(waterfall.start / tick) * tick; f <= waterfall.start + spanHz; f += tick) {
        const px = Math.round(xOf(f)) + 0.5;
        g.beginPath(); g.moveTo(px, rowsH); g.lineTo(px, rowsH + 4); g.stroke();
        const label = formatHz(f);
        const half = g.measureText(label).width / 2;
        g.fillText(label, Math.min(Math.max(px, plot.left + half), w - plot.right - half), rowsH + 15);
      }
    }
  }

  function renderStations() {
    ui.stations.textContent = '';
    for (const s of scope.stations) {
      const tr = document.createElement('tr');
      tr.className = 'tunable';
      tr.tabIndex = 0;
      tr.dataset.hz = s.hz;
      for (const text of [formatHz(s.hz), String(s.level), formatHz(s.width), s.name ?? '']) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      tr.lastChild.className = 'name';
      tr.addEventListener('click', () => tune(s.hz));
      tr.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); tune(s.hz); } });
      ui.stations.append(tr);
    }
    markCurrentStation();
  }

  function markCurrentStation() {
    for (const tr of ui.stations.children) {
      const hz = Number(tr.dataset.hz);
      const s = scope.stations.find((x) => x.hz === hz);
      tr.classList.toggle('current', !!(state && live && s && Math.abs(state.hz - hz) <= s.width / 2));
    }
  }

  // A click on the scope tunes to the step under the pointer, or to a peak
  // when one is near: the station whose width holds the click (or the
  // nearest within a few pixels), else the strongest step within a few
  // pixels when it stands clearly above the noise and above the step under
  // the pointer (of equal ones, the nearest). Flat noise has no peak: the
  // click tunes where it points.
  const PEAK_OVER_NOISE = 6;   // levels above the sweep's noise floor
  const PEAK_OVER_POINTER = 3; // levels above the step under the pointer
  function peakAt(x, w) {
    const n = scope.levels.length;
    if (n < 2) return null;
    const hz = scopeHz(x, w);
    const pxPerStep = (w - plot.left - plot.right) / (n - 1);
    const reach = Math.max(1, Math.round(8 / pxPerStep));
    let best = null;
    for (const s of scope.stations) {
      const d = Math.abs(s.hz - hz);
      if (d <= Math.max(s.width / 2, reach * scope.step) && (!best || d < Math.abs(best - hz))) best = s.hz;
    }
    if (best !== null) return best;
    const i = Math.max(0, Math.min(n - 1, Math.round((hz - scope.start) / scope.step)));
    let top = -1;
    for (let k = Math.max(0, i - reach); k <= Math.min(n - 1, i + reach); ++k) {
      const level = scope.levels[k];
      if (level === null || level === undefined) continue;
      if (top < 0 || level > scope.levels[top] || (level === scope.levels[top] && Math.abs(k - i) < Math.abs(top - i))) top = k;
    }
    const here = scope.levels[i];
    const floor = scope.noise >= 0 ? scope.noise : here;
    const clear = top >= 0 && (floor === null || floor === undefined || scope.levels[top] >= floor + PEAK_OVER_NOISE)
      && (here === null || here === undefined || scope.levels[top] >= here + PEAK_OVER_POINTER);
    return scope.start + (clear ? top : i) * scope.step;
  }

  for (const canvas of [ui.spectrum, ui.waterfall]) {
    canvas.addEventListener('click', (event) => {
      if (!live) return;
      const rect = canvas.getBoundingClientRect();
      const hz = peakAt(event.clientX - rect.left, rect.width);
      const spacing = snapOn ? channelSpacing() : 0;
      if (hz !== null) tune(spacing ? snapToChannel(hz, spacing) : hz);
    });
  }
  // Under the pointer: the step's frequency and level, and what a click tunes to.
  for (const canvas of [ui.spectrum, ui.waterfall]) {
    canvas.addEventListener('mousemove', (event) => {
      const n = scope.levels.length;
      if (n < 2) return;
      const rect = canvas.getBoundingClientRect();
      const x = event.clientX - rect.left;
      const i = Math.round((scopeHz(x, rect.width) - scope.start) / scope.step);
      if (i < 0 || i >= n) { ui.scopeHover.textContent = ''; return; }
      const level = scope.levels[i];
      const target = peakAt(x, rect.width);
      ui.scopeHover.textContent = `· ${formatHz(scope.start + i * scope.step)}: ${level ?? 'refused'}`
        + (target !== null ? ` · click tunes ${formatHz(target)}` : '');
    });
    canvas.addEventListener('mouseleave', () => { ui.scopeHover.textContent = ''; });
  }
  ui.spectrum.addEventListener('keydown', (event) => {
    if (!state || !scope.step) return;
    const moves = { ArrowLeft: -1, ArrowRight: 1 };
    if (!moves[event.key]) return;
    event.preventDefault();
    const spacing = snapOn ? channelSpacing() : 0;
    const base = pendingHz ?? state.hz;
    tune(spacing ? channelHz(channelIndex(base, spacing) + moves[event.key], spacing) : base + moves[event.key] * scope.step);
  });

  window.addEventListener('resize', () => { drawMeter(); drawSpectrum(); drawWaterfall(); });

  // For the tests and anyone curious: where on the spectrum a frequency is drawn.
  window.tessPanel = {
    scopeX: (hz) => scopeX(hz, ui.spectrum.getBoundingClientRect().width),
    scope: () => ({ start: scope.start, step: scope.step, levels: scope.levels.slice(), stations: scope.stations.slice(), sweeps: scope.sweeps, ms: scope.ms }),
    state: () => state,
    parseFrequency,
    sUnits,
    snapToChannel,
    peakAt: (x) => peakAt(x, ui.spectrum.getBoundingClientRect().width),
    waterfall: () => ({ start: waterfall.start, step: waterfall.step, count: waterfall.count, rows: waterfall.rows.length,
      ages: waterfall.rows.map((r) => (waterfall.rows[0].at - r.at) / 1000),
      oldestAt: waterfall.rows.length ? waterfall.rows[waterfall.rows.length - 1].at : null }),
  };

  goDark('connecting', 'connecting');
  drawMeter();
  connect();
})();
