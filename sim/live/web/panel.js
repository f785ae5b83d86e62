// The 128 × 64 panel on a canvas, in the colours of the LCD's glass: each dot a 3 × 3 square on a
// 4-pixel pitch inside an 8-pixel margin, so a test can read dot (x, y) back at pixel
// (8 + 4x + 1, 8 + 4y + 1).

export const WIDTH = 128;
export const HEIGHT = 64;
export const PITCH = 4;
export const MARGIN = 8;
const GLASS = '#a8b888';
const UNLIT = '#9fb080';
const INK = '#1f2a1c';

// The panel's bits (1024 bytes, row after row, the first dot of a byte in bit 7) as 8192 dots.
export function unpack(bytes) {
  const dots = new Uint8Array(WIDTH * HEIGHT);
  for (let i = 0; i < dots.length; i++) dots[i] = (bytes[i >> 3] >> (7 - (i & 7))) & 1;
  return dots;
}

function rgba(hex) {
  const n = parseInt(hex.slice(1), 16);
  // ImageData bytes are R, G, B, A in memory: as a little-endian word, A B G R.
  return (0xff << 24) | ((n & 0xff) << 16) | (n & 0xff00) | (n >> 16);
}
const COLOURS = { glass: rgba(GLASS), unlit: rgba(UNLIT), ink: rgba(INK) };

export function drawPanel(canvas, dots, displayOn) {
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(canvas.width, canvas.height);
  const words = new Uint32Array(image.data.buffer);
  words.fill(COLOURS.glass);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const colour = displayOn && dots[y * WIDTH + x] ? COLOURS.ink : COLOURS.unlit;
      const left = MARGIN + x * PITCH;
      for (let dy = 0; dy < PITCH - 1; dy++) {
        const row = (MARGIN + y * PITCH + dy) * canvas.width + left;
        for (let dx = 0; dx < PITCH - 1; dx++) words[row + dx] = colour;
      }
    }
  }
  ctx.putImageData(image, 0, 0);
}
