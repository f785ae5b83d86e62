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

export function drawPanel(canvas, dots, displayOn) {
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = GLASS;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const lit = displayOn && dots[y * WIDTH + x];
      ctx.fillStyle = lit ? INK : UNLIT;
      ctx.fillRect(MARGIN + x * PITCH, MARGIN + y * PITCH, PITCH - 1, PITCH - 1);
    }
  }
}
