// The scanner's part of the panel: the buttons (Scan, Search, Stop, Skip,
// Lock out), the channel the scanner is on, the squelch slider and its
// open/closed lamp, the memory channels with the active one marked (a click
// selects one, tuning to it), and the last hits, filtered by channel. What
// it shows is what the server says the scanner does, never what was asked.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const panel = globalThis.TessPanel;
  const ui = {
    state: $('scan-state'), start: $('scan-start'), search: $('scan-search'), stop: $('scan-stop'),
    skip: $('scan-skip'), lockout: $('scan-lockout'), channel: $('scan-channel'),
    squelch: $('squelch'), squelchValue: $('squelch-value'), lamp: $('squelch-lamp'),
    memories: $('memories'), hits: $('hits'), filter: $('hits-filter'),
  };
  let channels = [];
  let view = null;
  let hits = [];
  let searchRange = null;

  function row(cells) {
    const tr = document.createElement('tr');
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = c;
      tr.appendChild(td);
    }
    return tr;
  }

  function renderMemories() {
    ui.memories.replaceChildren();
    for (const c of channels) {
      const tr = row([c.number, c.name, panel.formatHz(c.hz), c.mode]);
      tr.dataset.number = c.number;
      tr.tabIndex = 0;
      tr.title = `select channel ${c.number}${c.lockout ? ' (locked out)' : ''}${c.priority ? ' (priority)' : ''}`;
      if (c.lockout) tr.classList.add('locked');
      const active = view && view.number === c.number;
      tr.classList.toggle('active', !!active);
      if (active) tr.setAttribute('aria-current', 'true');
      const select = () => panel.send({ op: 'select', number: c.number });
      tr.addEventListener('click', select);
      tr.addEventListener('keydown', (e) => { if (e.key === 'Enter') select(); });
      ui.memories.appendChild(tr);
    }
  }

  function renderFilter() {
    const names = [...new Set([...channels.map((c) => c.name), ...hits.map((h) => h.name)].filter((n) => n))];
    const chosen = ui.filter.value;
    ui.filter.replaceChildren(new Option('every channel', ''));
    for (const n of names) ui.filter.appendChild(new Option(n, n));
    ui.filter.value = names.includes(chosen) ? chosen : '';
  }

  function renderHits() {
    const only = ui.filter.value;
    ui.hits.replaceChildren();
    for (const h of hits) {
      if (only && h.name !== only) continue;
      const tr = row([h.start.replace('T', ' ').replace('Z', ''), panel.formatHz(h.hz), h.name || '–', h.peak,
        h.seconds.toFixed(1)]);
      tr.dataset.name = h.name;
      ui.hits.appendChild(tr);
    }
  }

  function renderView() {
    if (!view) return;
    const scanning = view.scanning;
    ui.state.dataset.scanning = scanning ? 'yes' : 'no';
    ui.state.textContent = !scanning ? 'stopped'
      : `${view.kind === 'search' ? 'searching' : 'scanning'}${view.holding ? ' · stopped on a signal' : ''}`;
    ui.channel.textContent = view.channel
      ? `${view.number} ${view.channel}${view.hz ? ' · ' + panel.formatHz(view.hz) : ''}`
      : (view.hz && scanning ? panel.formatHz(view.hz) : '–');
    if (document.activeElement !== ui.squelch) ui.squelch.value = view.squelch;
    ui.squelchValue.textContent = view.squelchLevel === view.squelch ? `${view.squelch}` : `${view.squelch} (channel ${view.squelchLevel})`;
    ui.lamp.dataset.open = view.squelchOpen ? 'yes' : 'no';
    ui.lamp.textContent = view.squelchOpen ? 'open' : 'closed';
    ui.stop.setAttribute('aria-pressed', String(!scanning));
    ui.start.setAttribute('aria-pressed', String(scanning && view.kind === 'memories'));
    ui.search.setAttribute('aria-pressed', String(scanning && view.kind === 'search'));
    for (const tr of ui.memories.children) {
      const active = Number(tr.dataset.number) === view.number;
      tr.classList.toggle('active', active);
      if (active) tr.setAttribute('aria-current', 'true'); else tr.removeAttribute('aria-current');
    }
  }

  panel.on('memories', (m) => {
    channels = m.channels;
    searchRange = m.search;
    ui.search.title = searchRange
      ? `search ${panel.formatHz(searchRange.startHz)} – ${panel.formatHz(searchRange.stopHz)} by ${panel.formatHz(searchRange.stepHz)}`
      : 'no search range programmed (tessctld --search)';
    renderMemories();
    renderFilter();
    renderView();
  });
  panel.on('scanner', (m) => { view = m.scanner; renderView(); });
  panel.on('hits', (m) => { hits = m.hits; renderFilter(); renderHits(); });
  panel.on('hit', (m) => {
    hits.unshift(m.hit);
    if (hits.length > 50) hits.pop();
    renderFilter();
    renderHits();
  });

  ui.start.addEventListener('click', () => panel.send({ op: 'scan', kind: 'memories' }));
  ui.search.addEventListener('click', () => panel.send({ op: 'scan', kind: 'search' }));
  ui.stop.addEventListener('click', () => panel.send({ op: 'scanStop' }));
  ui.skip.addEventListener('click', () => panel.send({ op: 'skip' }));
  ui.lockout.addEventListener('click', () => panel.send({ op: 'lockout' }));
  ui.squelch.addEventListener('input', () => { ui.squelchValue.textContent = ui.squelch.value; });
  ui.squelch.addEventListener('change', () => panel.send({ op: 'squelch', level: Number(ui.squelch.value) }));
  ui.filter.addEventListener('change', renderHits);
})();
