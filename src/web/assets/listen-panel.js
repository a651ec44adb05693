// The panel's Listen and Record controls. The sound arrives as binary
// messages on the panel's WebSocket and plays through listen.js; the
// page's volume and mute are its own (the receiver's volume stays a
// receiver control). Nothing here asks for the microphone.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    listen: $('listen'), volume: $('listen-volume'), mute: $('listen-mute'), level: $('listen-level'),
    levelText: $('listen-level-text'), status: $('sound-status'), record: $('record'), recordTime: $('record-time'),
  };
  let player = null;
  let wanted = false;     // the user pressed Listen
  let recording = false;

  function socket() { return window.TessPanel ? window.TessPanel.socket() : null; }
  function send(request) {
    const ws = socket();
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(request));
  }
  function press(button, on) { button.setAttribute('aria-pressed', on ? 'true' : 'false'); }

  async function listen(on) {
    wanted = on;
    press(ui.listen, on);
    if (on) {
      if (!player) {
        player = new TessListen.Player({ targetMs: 40 });
        player.onlevel = showLevel;
        player.setVolume(Number(ui.volume.value) / 100);
        player.setMuted(ui.mute.getAttribute('aria-pressed') === 'true');
      }
      await player.start();
      send({ op: 'listen', on: true, format: player.wants() });
    } else {
      send({ op: 'listen', on: false });
      if (player) player.stop();
      showLevel({ rms: 0, peak: 0 });
    }
  }

  function showLevel({ rms, peak }) {
    ui.level.value = Math.min(1, peak);
    const db = rms > 0 ? 20 * Math.log10(rms) : -Infinity;
    ui.levelText.textContent = db > -90 ? `${db.toFixed(0)} dB` : '–';
  }

  function clock(seconds) {
    const s = Math.floor(seconds);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  function handle(m) {
    switch (m.type) {
      case 'sound':
        ui.status.dataset.state = m.state;
        ui.status.textContent = m.hint ? m.hint : `sound: ${m.text}`;
        ui.record.hidden = !m.record;
        ui.recordTime.hidden = !m.record;
        return;
      case 'listen':
        if (m.error) { ui.status.textContent = m.error; press(ui.listen, false); wanted = false; }
        return;
      case 'record':
        recording = !!m.on;
        press(ui.record, recording);
        ui.recordTime.textContent = m.error ? m.error
          : recording ? `${clock(m.seconds || 0)} ${m.file || ''}`
            : (m.text && m.text !== 'not recording' ? m.text : (m.file ? `saved ${m.file}` : ''));
        ui.recordTime.dataset.seconds = String(m.seconds || 0);
        return;
      default:
        return;
    }
  }

  ui.listen.addEventListener('click', () => { listen(!wanted); });
  ui.mute.addEventListener('click', () => {
    const on = ui.mute.getAttribute('aria-pressed') !== 'true';
    press(ui.mute, on);
    if (player) player.setMuted(on);
  });
  ui.volume.addEventListener('input', () => { if (player) player.setVolume(Number(ui.volume.value) / 100); });
  ui.record.addEventListener('click', () => send({ op: 'record', on: !recording }));

  window.TessPanelListen = {
    feed(data) { if (player && wanted) player.feed(data); },
    handle,
    // A new connection: the stream is asked for again.
    reopened() { if (wanted && player) send({ op: 'listen', on: true, format: player.wants() }); },
    player: () => player,
  };
})();
