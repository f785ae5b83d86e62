// A scrolling logic-analyser strip of the nine board signals, drawn from the simulator's own bus
// log: GPIO lines from their pin changes, the SPI and I2C lines bit by bit from the frames and
// events (where a bit is too narrow to draw, the transfer is drawn as a band), with the bytes, the
// I2C conditions and what the LCD controller made of each byte written above them. Below them,
// one row for each further channel the board declares, with the labels the simulator gives its
// entries (the update's "labels"): a new device shows here with no code of its own.

export const SIGNALS = [
  { name: 'LED', pin: 0x30 },
  { name: 'LCD_RESET', pin: 0x1a },
  { name: 'LCD_CS', pin: 0x19 },
  { name: 'LCD_A0', pin: 0x18 },
  { name: 'SCK', pin: 0x0a },
  { name: 'MOSI', pin: 0x09 },
  { name: 'MISO', pin: 0x08 },
  { name: 'SCL', pin: 0x04 },
  { name: 'SDA', pin: 0x05 },
];
const KEEP = 40000; // entries of each kind kept for the strip
const LABEL_WIDTH = 90;
const ROW = 26;
const TOP = 18;

export class Analyser {
  constructor(canvas) {
    this.canvas = canvas;
    this.clear();
  }

  clear() {
    this.pins = [];
    this.i2c = [];
    this.spi = [];
    this.lcd = [];
    this.channels = new Map(); // a declared channel's name -> its [time, label] pairs
  }

  add(events, labels) {
    const push = (to, from) => {
      for (const e of from || []) to.push(e);
      if (to.length > KEEP) to.splice(0, to.length - KEEP);
    };
    push(this.pins, events.pins);
    push(this.i2c, events.i2c);
    push(this.spi, events.spi);
    push(this.lcd, events.lcd);
    for (const [name, list] of Object.entries(labels || {})) {
      if (!this.channels.has(name)) this.channels.set(name, []);
      push(this.channels.get(name), list);
    }
  }

  // The declared channels' rows, below the signals: a tick and the label at each entry.
  drawChannels(ctx, from, to, x) {
    let row = SIGNALS.length;
    for (const [name, list] of this.channels) {
      const yHigh = TOP + row * ROW + 4;
      const yLow = yHigh + ROW - 10;
      ctx.fillStyle = '#9aa1a8';
      ctx.fillText(name, 4, yLow);
      ctx.fillStyle = '#d0a0f0';
      let lastX = -1e9;
      for (const [t, text] of list) {
        if (t < from || t > to) continue;
        const lx = x(t);
        ctx.fillRect(lx, yHigh, 1, yLow - yHigh);
        if (lx - lastX < 44) continue;
        lastX = lx;
        ctx.fillText(text, lx + 3, yLow - 2);
      }
      row++;
    }
  }

  // The edges of each line in [from, to] (ticks), as [time, level] lists, and the bands where the
  // bus is too busy to draw bit by bit.
  lines(from, to, ticksPerPixel) {
    const edges = new Map(SIGNALS.map((s) => [s.pin, []]));
    const bands = new Map(SIGNALS.map((s) => [s.pin, []]));
    for (const [t, pin, level] of this.pins) {
      if (t <= to && edges.has(pin)) edges.get(pin).push([t, level]);
    }
    for (const [begin, end, mosi, miso, bit, cpol, cpha] of this.spi) {
      if (end < from || begin > to) continue;
      if (bit / ticksPerPixel < 3) {
        for (const pin of [0x0a, 0x09]) bands.get(pin).push([begin, end]);
        if (miso !== 0xff) bands.get(0x08).push([begin, end]);
        continue;
      }
      const sck = edges.get(0x0a);
      const lines = [[edges.get(0x09), mosi], [edges.get(0x08), miso]];
      for (let i = 0; i < 8; i++) {
        const lead = begin + i * bit;
        sck.push([lead, cpol ? 0 : 1], [lead + bit / 2, cpol]);
        const change = cpha ? lead : lead - bit / 2;
        for (const [line, value] of lines) line.push([change, (value >> (7 - i)) & 1]);
      }
      for (const [line] of lines) line.push([end, 1]);
    }
    for (const [kind, begin, end, value, , acked, high, low] of this.i2c) {
      if (end < from || begin > to) continue;
      const scl = edges.get(0x04);
      const sda = edges.get(0x05);
      if ((high + low) / ticksPerPixel < 3) {
        bands.get(0x04).push([begin, end]);
        bands.get(0x05).push([begin, end]);
        if (kind === 3) scl.push([end, 1]), sda.push([end, 1]);
        continue;
      }
      if (kind === 0) { // START
        sda.push([begin, 0]);
        scl.push([begin + high, 0]);
      } else if (kind === 1) { // repeated START
        sda.push([begin, 1]);
        scl.push([begin + low, 1]);
        sda.push([begin + low + high, 0]);
        scl.push([begin + low + 2 * high, 0]);
      } else if (kind === 2) { // a byte and its acknowledge
        for (let i = 0; i < 9; i++) {
          const t = begin + i * (low + high);
          const bitValue = i < 8 ? (value >> (7 - i)) & 1 : acked ? 0 : 1;
          sda.push([t + low / 2, bitValue]);
          scl.push([t + low, 1], [t + low + high, 0]);
        }
      } else { // STOP
        sda.push([begin + low / 2, 0]);
        scl.push([begin + low, 1]);
        sda.push([begin + low + high, 1]);
      }
    }
    for (const list of edges.values()) list.sort((a, b) => a[0] - b[0]);
    return { edges, bands };
  }

  labels(from, to) {
    const out = [];
    const names = ['S', 'Sr', '', 'P'];
    for (const [kind, begin, , value, fromMaster, acked] of this.i2c) {
      if (begin < from || begin > to) continue;
      const text = kind === 2 ? hex(value) + (acked ? ' A' : ' N') + (fromMaster ? '' : ' r') : names[kind];
      out.push({ row: 7, t: begin, text });
    }
    for (const [t, value, data] of this.lcd) {
      if (t < from || t > to) continue;
      out.push({ row: 4, t, text: (data ? 'd ' : 'c ') + hex(value) });
    }
    return out;
  }

  draw(now, windowTicks) {
    const c = this.canvas;
    const height = Math.max(c.height, TOP + (SIGNALS.length + this.channels.size) * ROW + 4);
    if (c.height !== height) c.height = height;
    const ctx = c.getContext('2d');
    const width = c.width - LABEL_WIDTH;
    const to = now;
    const from = Math.max(0, now - windowTicks);
    const ticksPerPixel = windowTicks / width;
    const x = (t) => LABEL_WIDTH + (t - (to - windowTicks)) / ticksPerPixel;
    ctx.fillStyle = '#111';
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.font = '11px ui-monospace, monospace';
    const { edges, bands } = this.lines(from, to, ticksPerPixel);
    SIGNALS.forEach((s, row) => {
      const yHigh = TOP + row * ROW + 4;
      const yLow = yHigh + ROW - 10;
      ctx.fillStyle = '#9aa1a8';
      ctx.fillText(s.name, 4, yLow);
      ctx.strokeStyle = row < 4 ? '#7fd07f' : row < 7 ? '#7fb3ff' : '#f0c060';
      ctx.beginPath();
      let level = 1;
      const list = edges.get(s.pin);
      let i = 0;
      for (; i < list.length && list[i][0] < from; i++) level = list[i][1];
      let px = x(from);
      ctx.moveTo(px, level ? yHigh : yLow);
      for (; i < list.length && list[i][0] <= to; i++) {
        const ex = x(list[i][0]);
        ctx.lineTo(ex, level ? yHigh : yLow);
        level = list[i][1];
        ctx.lineTo(ex, level ? yHigh : yLow);
        px = ex;
      }
      ctx.lineTo(x(to), level ? yHigh : yLow);
      ctx.stroke();
      ctx.fillStyle = ctx.strokeStyle;
      for (const [b, e] of bands.get(s.pin)) {
        const bx = Math.max(LABEL_WIDTH, x(b));
        ctx.fillRect(bx, yHigh, Math.max(1, x(e) - bx), yLow - yHigh);
      }
    });
    this.drawChannels(ctx, from, to, x);
    // Annotations where there is room for them.
    ctx.fillStyle = '#e4e6e8';
    let lastX = new Map();
    for (const l of this.labels(from, to)) {
      const lx = x(l.t);
      if (lx - (lastX.get(l.row) ?? -1e9) < 44) continue;
      lastX.set(l.row, lx);
      ctx.fillText(l.text, lx + 2, TOP + l.row * ROW + 2);
    }
    ctx.fillStyle = '#9aa1a8';
    ctx.fillText(formatTime(from) + ' … ' + formatTime(to), LABEL_WIDTH, 12);
  }
}

function hex(v) {
  return v.toString(16).toUpperCase().padStart(2, '0');
}

export function formatTime(ticks) {
  return (ticks / 72000).toFixed(3) + ' ms';
}
