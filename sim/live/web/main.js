// The live board's page: one WebSocket to the simulator, which sends what changed after each
// slice of board time; the page draws the panel, the LED, the EEPROM and the analyser strip from
// it and sends the buttons' commands back. window.velmo lets a test read what the page shows.

import { unpack, drawPanel } from './panel.js';
import { Analyser } from './analyser.js';
import { setUpControls } from './controls.js';
import { SerialConsole, serialCommands } from './serial.js';

const state = {
  connected: false,
  boot: 0,
  time: 0,
  dots: new Uint8Array(128 * 64),
  displayOn: false,
  text: ['', '', '', ''],
  led: false,
  ledLit: 0,
  ledEdges: 0,
  ledCode: '',
  eeprom: new Uint8Array(256),
  fault: 'none',
  paused: false,
  rate: 0,
  updates: 0,
  draws: 0,
  fps: 0,
  dirty: true,
};

const panel = document.getElementById('panel');
const analyser = new Analyser(document.getElementById('analyser'));
let socket = null;
let windowSeconds = 0.01;

function say(text, error) {
  const box = document.getElementById('messages');
  const line = document.createElement('div');
  line.textContent = text;
  line.style.color = error ? '' : '#a0d0a0';
  box.prepend(line);
  while (box.childElementCount > 6) box.lastElementChild.remove();
}

function send(command) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
}

const controls = setUpControls(send, say);

const serial = new SerialConsole();
const serialOut = document.getElementById('serial-out');
document.getElementById('serial-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = document.getElementById('serial-line');
  for (const command of serialCommands(input.value, document.getElementById('serial-end').value)) {
    send(command);
  }
  input.value = '';
});

function decode(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function apply(u) {
  state.updates++;
  if (u.new_boot) {
    analyser.clear();
    serial.clear();
  }
  analyser.add(u.events, u.labels);
  if (u.serial) serial.add(decode(u.serial));
  if (u.new_boot || u.serial) state.serialDirty = true;
  state.boot = u.boot;
  state.time = u.time;
  state.paused = u.paused;
  state.rate = u.rate;
  state.speed = u.speed;
  state.stateText = u.state;
  state.image = u.image;
  state.led = u.led;
  state.ledLit = u.led_lit;
  state.ledEdges = u.led_edges;
  state.ledCode = u.led_code;
  state.displayOn = u.display_on;
  if (u.panel) {
    state.dots = unpack(decode(u.panel));
    state.text = u.text;
  }
  if (u.eeprom) {
    state.eeprom = decode(u.eeprom);
    controls.showEeprom(state.eeprom);
  }
  if (u.analog) controls.showAnalog(u.analog);
  if (u.fault !== state.fault) {
    state.fault = u.fault;
    controls.showFault(u.fault);
  }
  controls.showPaused(u.paused);
  state.dirty = true;
}

function connect() {
  socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  socket.onopen = () => { state.connected = true; };
  socket.onclose = () => {
    state.connected = false;
    document.getElementById('status').textContent = 'disconnected: reconnecting…';
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'update') apply(message);
    else if (message.type === 'error') say(message.message, true);
  };
}

function render() {
  if (state.dirty) {
    drawPanel(panel, state.dots, state.displayOn);
    state.draws++;
    const led = document.getElementById('led');
    const glow = Math.round(40 + 215 * state.ledLit);
    led.style.background = state.ledLit > 0 ? `rgb(${glow}, ${Math.round(glow / 5)}, 20)` : '#3a1010';
    led.style.boxShadow = state.ledLit > 0.3 ? '0 0 12px #ff4020' : 'inset 0 0 4px #000';
    led.dataset.lit = state.led ? '1' : '0';
    led.dataset.code = state.ledCode;
    document.getElementById('led-code').textContent = state.ledCode || 'no error code';
    document.getElementById('eeprom0').textContent = String(state.eeprom[0]);
    document.getElementById('screen-text').textContent = state.text.map((r) => '|' + r + '|').join('\n');
    const speed = state.speed === null ? 'max' : '× ' + state.speed;
    document.getElementById('status').textContent =
      `boot ${state.boot}  ${(state.time / 72e6).toFixed(3)} s  ${state.stateText}  ` +
      `speed ${speed}, running at × ${state.rate.toFixed(2)}  ${state.fps.toFixed(0)} frames/s  ${state.image}`;
    document.getElementById('image-name').textContent = state.image || '';
    if (state.serialDirty) {
      // Kept at the newest line unless the reader has scrolled up.
      const atEnd = serialOut.scrollTop + serialOut.clientHeight >= serialOut.scrollHeight - 4;
      serialOut.textContent = serial.text;
      if (atEnd) serialOut.scrollTop = serialOut.scrollHeight;
      state.serialDirty = false;
    }
    state.dirty = false;
  }
  analyser.draw(state.time, windowSeconds * 72e6);
  requestAnimationFrame(render);
}

// Frames that brought a new board state, per second, and updates that arrived per second.
let lastDraws = 0;
let lastUpdates = 0;
setInterval(() => {
  state.fps = state.draws - lastDraws;
  state.ups = state.updates - lastUpdates;
  lastDraws = state.draws;
  lastUpdates = state.updates;
}, 1000);

document.getElementById('window').addEventListener('change', (e) => {
  windowSeconds = Number(e.target.value);
});
document.getElementById('vcd').addEventListener('click', async () => {
  const to = state.time;
  const from = Math.max(0, to - Math.round(windowSeconds * 72e6));
  const reply = await fetch(`/vcd?boot=${state.boot}&from=${from}&to=${to}`);
  if (!reply.ok) {
    say('VCD: ' + (await reply.text()), true);
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await reply.blob());
  link.download = `velmo-boot-${state.boot}-${from}-${to}.vcd`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

window.velmo = {
  state,
  send,
  // What the serial console shows.
  serialText() {
    return serial.text;
  },
  // The declared channels the analyser shows rows for, and their labels.
  analyserChannels() {
    return Object.fromEntries(analyser.channels);
  },
  // The dots the page shows, 1 for ink, as the canvas holds them.
  canvasDots() {
    const ctx = panel.getContext('2d');
    const pixels = ctx.getImageData(0, 0, panel.width, panel.height).data;
    const dots = new Uint8Array(128 * 64);
    for (let y = 0; y < 64; y++) {
      for (let x = 0; x < 128; x++) {
        const i = ((8 + 4 * y + 1) * panel.width + 8 + 4 * x + 1) * 4;
        dots[y * 128 + x] = pixels[i] < 80 ? 1 : 0;
      }
    }
    return Array.from(dots);
  },
};

connect();
requestAnimationFrame(render);
