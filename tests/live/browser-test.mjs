// The live page in Debian's chromium, headless, driven through the DevTools protocol: the panel
// read back from the canvas's pixels with the image's own font must show the reboot count, a
// reset must count on, an absent EEPROM must blink error code 1 on the page's LED, an EEPROM
// byte edited on the page must be counted on from, and an analog input's slider must reach the
// board; with an echo program, a line typed in the serial console must come back in it.
//
//   node browser-test.mjs VELMO_SIM IMAGE [SCREENSHOT [ECHO_IMAGE]]
//
// The EEPROM file lives in a temporary folder of this run's own, removed at the end.
//
// Prints "N passed, N failed" last; exits non-zero on any failure.

import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [velmoSim, image, screenshot, echoImage] = process.argv.slice(2);
const workDir = mkdtempSync(join(tmpdir(), `velmo-sim.live.browser-${process.pid}-`));
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));
const LIMIT_MS = 20000;

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
}

// Starts velmo-sim --serve on a free port and resolves with the URL it prints.
function startServer() {
  const child = spawn(velmoSim, [image, '--serve', '127.0.0.1:0', '--eeprom', join(workDir, 'eeprom.bin')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.on('data', (d) => process.stderr.write(d));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('velmo-sim printed no URL')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/\S+/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[0] });
      }
    });
    child.on('exit', (code) => reject(new Error('velmo-sim ended with ' + code)));
  });
}

// The canvas's dots matched cell by cell against the font (256 glyphs of 16 column bytes: the
// upper 8 rows' columns, then the lower 8 rows', bit 0 the top row), as 4 rows of 16 characters.
// The console's cursor bar replaces a cell's column 0, so that column is not compared.
function readCanvas(dots, font) {
  const rows = [];
  for (let row = 0; row < 4; row++) {
    let text = '';
    for (let col = 0; col < 16; col++) {
      const cell = new Uint8Array(16);
      for (let x = 0; x < 8; x++) {
        for (let y = 0; y < 16; y++) {
          if (dots[(row * 16 + y) * 128 + col * 8 + x]) cell[x + (y >> 3) * 8] |= 1 << (y & 7);
        }
      }
      let found = '?';
      for (let code = 0x20; code < 0x7f && found === '?'; code++) {
        let same = true;
        for (let i = 0; i < 16 && same; i++) {
          if (i === 0 || i === 8) continue;
          same = font[code * 16 + i] === cell[i];
        }
        if (same) found = String.fromCharCode(code);
      }
      text += found;
    }
    rows.push(text);
  }
  return rows.join('');
}

async function waitFor(what, predicate, limit = LIMIT_MS) {
  const end = Date.now() + limit;
  let last;
  while (Date.now() < end) {
    last = await predicate();
    if (last.ok) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return { ok: false, detail: `${what}: not seen in ${limit} ms; last: ${JSON.stringify(last.detail)}` };
}

const { child, url } = await startServer();
const font = new Uint8Array(await (await fetch(url + 'font.bin')).arrayBuffer());
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  page.on('pageerror', (e) => check('page runs without script errors', false, e.message));
  await page.goto(url, { waitUntil: 'load' });
  const screenText = async () => readCanvas(await page.evaluate(() => window.velmo.canvasDots()), font);
  const shows = (text) => async () => {
    const seen = await screenText();
    return { ok: seen.includes(text), detail: seen };
  };
  const send = (command) => page.evaluate((c) => window.velmo.send(c), command);

  let r = await waitFor('Reboot Count: 0', shows('Reboot Count: 0'));
  check('the canvas shows "Reboot Count: 0" after the first boot', r.ok, r.detail);
  // The frame rate at real time, over a repaint-heavy boot: panel frames drawn and updates taken.
  await page.click('#reset');
  await new Promise((res) => setTimeout(res, 2100));
  const rate = await page.evaluate(() => ({ fps: window.velmo.state.fps, ups: window.velmo.state.ups }));
  console.log(`page at real time: ${rate.fps} panel frames/s drawn, ${rate.ups} updates/s received`);
  r = await waitFor('Reboot Count: 1', shows('Reboot Count: 1'));

  check('Reset: the canvas shows "Reboot Count: 1"', r.ok, r.detail);

  await page.click('#faults button[data-fault="absent"]');
  await page.click('#reset');
  r = await waitFor('error code 1 on the LED', async () => {
    const led = await page.$eval('#led', (e) => ({ code: e.dataset.code, lit: e.dataset.lit }));
    return { ok: led.code.startsWith('error code 1 '), detail: led };
  });
  check('absent EEPROM: the LED shows error code 1', r.ok, r.detail);
  // Blinking: the page's LED is seen lit and dark while the code repeats.
  const seenLevels = new Set();
  const edgesBefore = await page.evaluate(() => window.velmo.state.ledEdges);
  for (let i = 0; i < 60 && seenLevels.size < 2; i++) {
    seenLevels.add(await page.$eval('#led', (e) => e.dataset.lit));
    await new Promise((res) => setTimeout(res, 37));
  }
  const edgesAfter = await page.evaluate(() => window.velmo.state.ledEdges);
  check('absent EEPROM: the page LED blinks', seenLevels.size === 2 && edgesAfter > edgesBefore,
    `levels seen ${[...seenLevels]}, edges ${edgesBefore} -> ${edgesAfter}`);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  await page.click('#faults button[data-fault="none"]');
  await page.focus('#eeprom-0');
  await page.$eval('#eeprom-0', (e) => { e.value = ''; });
  await page.type('#eeprom-0', '41');
  await page.keyboard.press('Tab');
  r = await waitFor('byte 0 = 41', async () => {
    const b = await page.$eval('#eeprom0', (e) => e.textContent);
    return { ok: b === '41', detail: b };
  });
  check('the EEPROM editor sets byte 0 to 41', r.ok, r.detail);
  await page.click('#reset');
  r = await waitFor('Reboot Count: 42', shows('Reboot Count: 42'));
  check('after a reset the canvas shows "Reboot Count: 42"', r.ok, r.detail);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  // The strip's VCD through the page's button: the board's signals over the strip's window.
  const downloads = join(workDir, 'downloads');
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#vcd');
  r = await waitFor('a VCD download', async () => {
    const files = existsSync(downloads) ? readdirSync(downloads).filter((f) => f.endsWith('.vcd')) : [];
    if (files.length === 0) return { ok: false, detail: 'no file' };
    const text = readFileSync(join(downloads, files[0]), 'utf8');
    return { ok: text.includes(' LCD_CS $end') && text.includes(' SDA $end'), detail: text.slice(0, 80) };
  });
  check('the VCD button downloads the strip with the board signals', r.ok, r.detail);

  // An analog input's slider: the board takes the voltage through the door and its next update
  // shows it back on the page; a new image keeps it (below).
  const ad2 = () => page.$eval('#ad2', (e) => e.nextElementSibling.textContent);
  await page.$eval('#ad2', (e) => { e.value = '1.65'; e.dispatchEvent(new Event('change')); });
  r = await waitFor('AD2 at 1.650 V', async () => {
    const shown = await ad2();
    return { ok: shown === '1.650 V', detail: shown };
  });
  check('the AD2 slider sets the board\'s input to 1.65 V', r.ok, r.detail);

  // A new image through the page: the same image again, booted afresh.
  const input = await page.$('#image-file');
  await input.uploadFile(image);
  r = await waitFor('the new image', async () => {
    const m = await page.$eval('#messages', (e) => e.textContent);
    return { ok: m.includes('new image: reboot-counter.elf'), detail: m };
  });
  check('the page takes a new image file', r.ok, r.detail);
  r = await waitFor('Reboot Count: 43', shows('Reboot Count: 43'));
  check('the new image boots and counts on from the EEPROM', r.ok, r.detail);
  const kept = await ad2();
  check('the new image keeps AD2 at 1.65 V', kept === '1.650 V', kept);

  // A malformed command is refused with a message and the board runs on.
  await send({ type: 'eeprom', address: 300, bytes: [1] });
  r = await waitFor('refusal', async () => {
    const m = await page.$eval('#messages', (e) => e.textContent);
    return { ok: m.includes('refused'), detail: m };
  });
  check('a malformed command is refused on the page', r.ok, r.detail);

  // The serial console: a program that echoes its UART, a line typed and sent with CR LF.
  if (echoImage) {
    await input.uploadFile(echoImage);
    r = await waitFor('the echo program', async () => {
      const m = await page.$eval('#messages', (e) => e.textContent);
      return { ok: m.includes('new image: program.elf'), detail: m };
    });
    check('the page takes the echo program', r.ok, r.detail);
    await page.type('#serial-line', 'hello, board');
    await page.keyboard.press('Enter');
    r = await waitFor('the echo', async () => {
      const text = await page.evaluate(() => window.velmo.serialText());
      const shown = await page.$eval('#serial-out', (e) => e.textContent);
      return { ok: text === 'hello, board\n' && shown === text, detail: { text, shown } };
    });
    check('a line sent from the serial console comes back in it', r.ok, r.detail);
    const line = await page.$eval('#serial-line', (e) => e.value);
    check('the line is cleared once sent', line === '', line);
  }
} finally {
  await browser.close();
  child.kill('SIGTERM');
  await new Promise((res) => child.once('exit', res));
}
const saved = readFileSync(join(workDir, 'eeprom.bin'));
check('SIGTERM saves the EEPROM file', saved.length === 256 && saved[0] === 43, `byte 0 = ${saved[0]}`);
rmSync(workDir, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
