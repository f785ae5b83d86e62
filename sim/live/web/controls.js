// The buttons, the analog inputs' sliders, the EEPROM editor and the image upload: each turns a
// click into a command for the board (the server checks every one) or, for a new image, into a
// POST of the file's bytes.

export function setUpControls(send, say) {
  document.getElementById('reset').addEventListener('click', () => send({ type: 'reset' }));
  const pause = document.getElementById('pause');
  pause.addEventListener('click', () => {
    send({ type: 'pause', paused: pause.dataset.paused !== '1' });
  });
  document.getElementById('speed').addEventListener('change', (e) => {
    const v = e.target.value;
    send({ type: 'speed', factor: v === 'max' ? 'max' : Number(v) });
  });
  for (const b of document.querySelectorAll('#faults button')) {
    b.addEventListener('click', () => send({ type: 'fault', fault: b.dataset.fault }));
  }
  document.getElementById('image-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    if (!file) return;
    const reply = await fetch('/image?name=' + encodeURIComponent(file.name), {
      method: 'POST',
      body: await file.arrayBuffer(),
    });
    const answer = await reply.json().catch(() => ({ message: reply.statusText }));
    if (reply.ok) say('new image: ' + answer.name, false);
    else say('image refused: ' + answer.message, true);
    e.target.value = '';
  });
  const sliders = [];
  for (let channel = 0; channel < 8; channel++) {
    const label = document.createElement('label');
    const slider = document.createElement('input');
    const shown = document.createElement('span');
    slider.type = 'range';
    slider.id = 'ad' + channel;
    slider.min = '0';
    slider.max = '3.6';
    slider.step = '0.01';
    slider.value = '0';
    shown.textContent = '0.000 V';
    slider.addEventListener('input', () => { shown.textContent = Number(slider.value).toFixed(3) + ' V'; });
    slider.addEventListener('change', () => send({ type: 'adc', channel, volts: Number(slider.value) }));
    label.append('AD' + channel + ' ', slider, ' ', shown);
    document.getElementById('analog').appendChild(label);
    sliders.push({ slider, shown });
  }
  const grid = document.getElementById('eeprom');
  const cells = [];
  for (let i = 0; i < 256; i++) {
    const input = document.createElement('input');
    input.id = 'eeprom-' + i;
    input.title = 'byte ' + i + ' (0x' + i.toString(16).padStart(2, '0') + ')';
    input.maxLength = 3;
    input.addEventListener('change', () => {
      const text = input.value.trim();
      const value = /^0x[0-9a-f]{1,2}$/i.test(text) ? parseInt(text, 16) : /^[0-9]{1,3}$/.test(text) ? Number(text) : NaN;
      if (!(value >= 0 && value <= 255)) {
        say('byte ' + i + ': a number from 0 to 255 (or 0x00 to 0xFF)', true);
        input.value = input.dataset.shown;
        return;
      }
      send({ type: 'eeprom', address: i, bytes: [value] });
    });
    grid.appendChild(input);
    cells.push(input);
  }
  return {
    showPaused(paused) {
      pause.dataset.paused = paused ? '1' : '0';
      pause.textContent = paused ? 'Run' : 'Pause';
      pause.classList.toggle('active', paused);
    },
    showFault(fault) {
      document.getElementById('fault').textContent = fault;
      for (const b of document.querySelectorAll('#faults button')) {
        b.classList.toggle('active', b.dataset.fault === fault);
      }
    },
    // The inputs' voltages in microvolts, as the board has them (a waveform moves the slider);
    // a slider being dragged keeps its place.
    showAnalog(microvolts) {
      microvolts.forEach((uv, channel) => {
        const { slider, shown } = sliders[channel];
        shown.textContent = (uv / 1e6).toFixed(3) + ' V';
        if (document.activeElement !== slider) slider.value = String(uv / 1e6);
      });
    },
    showEeprom(bytes) {
      for (let i = 0; i < 256; i++) {
        const text = String(bytes[i]);
        const cell = cells[i];
        cell.classList.toggle('changed', bytes[i] !== 0xff);
        cell.dataset.shown = text;
        if (document.activeElement !== cell) cell.value = text;
      }
    },
  };
}
