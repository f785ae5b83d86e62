// The analyser strip without a browser: a channel the page has no widget for gets a row of its
// own below the nine signals, with a tick and its label at each entry in the window, and the
// canvas grows to hold it; a new boot clears it.
//
//   node analyser-test.mjs ANALYSER_JS
//
// Prints "N passed, N failed" last; exits non-zero on any failure.

import { pathToFileURL } from 'node:url';

const { Analyser } = await import(pathToFileURL(process.argv[2]).href);

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
}

// A 2D context that keeps the texts written and the rectangles filled.
function recordingCanvas() {
  const texts = [];
  const rects = [];
  const ctx = new Proxy({}, {
    get: (target, key) => {
      if (key === 'fillText') return (text, x, y) => texts.push({ text, x, y });
      if (key === 'fillRect') return (x, y, w, h) => rects.push({ x, y, w, h });
      if (key in target) return target[key];
      return () => {};
    },
    set: (target, key, value) => { target[key] = value; return true; },
  });
  return { width: 1200, height: 256, texts, rects, getContext: () => ctx };
}

const canvas = recordingCanvas();
const analyser = new Analyser(canvas);
const empty = { pins: [], i2c: [], spi: [], lcd: [] };
analyser.add(empty, { beacon: [[72000, 'b65'], [144000, 'b66']] });
analyser.draw(150000, 144000); // the window [6000, 150000] ticks over 1110 pixels
const row9Low = 18 + 9 * 26 + 4 + 26 - 10;
const name = canvas.texts.find((t) => t.text === 'beacon');
check('the channel gets the row below the nine signals', name && name.y === row9Low,
  JSON.stringify(name));
check('the canvas grows to hold the row', canvas.height === 18 + 10 * 26 + 4, canvas.height);
const x65 = 90 + (72000 - 6000) / (144000 / 1110);
const label = canvas.texts.find((t) => t.text === 'b65');
check('a label is written at its entry\'s time', label && Math.abs(label.x - (x65 + 3)) < 0.01,
  JSON.stringify(label));
check('each entry gets a tick on the row',
  canvas.rects.filter((r) => r.w === 1 && r.y === row9Low - 16).length === 2,
  JSON.stringify(canvas.rects.filter((r) => r.w === 1)));

analyser.clear();
const again = recordingCanvas();
analyser.canvas = again;
analyser.draw(150000, 144000);
check('a new boot clears the channel rows', !again.texts.some((t) => t.text === 'beacon'),
  JSON.stringify(again.texts.map((t) => t.text)));

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
