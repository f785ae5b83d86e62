// The live page's serial console without a browser: the board's bytes become text (a UTF-8
// character split across updates, CR LF and CR as line ends, control bytes shown), the oldest
// text goes past the limit, a new boot clears it, and a typed line becomes commands the server
// takes (its bytes in UTF-8 with the chosen line end, 256 bytes a command at the most).
//
//   node serial-test.mjs SERIAL_JS
//
// Prints "N passed, N failed" last; exits non-zero on any failure.

import { pathToFileURL } from 'node:url';

const { SerialConsole, serialCommands, MAX_COMMAND_BYTES } = await import(
  pathToFileURL(process.argv[2]).href
);

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
}
const bytes = (text) => Array.from(new TextEncoder().encode(text));

const console1 = new SerialConsole();
console1.add(new Uint8Array(bytes('velmo\r\nline two\rthree\n')));
check('CR LF and a lone CR end a line', console1.text === 'velmo\nline two\nthree\n', JSON.stringify(console1.text));

const crlf = new SerialConsole();
crlf.add(new Uint8Array([0x61, 13]));
crlf.add(new Uint8Array([10, 0x62, 13]));
crlf.add(new Uint8Array([0x63]));
check('a CR LF split across updates is one line end', crlf.text === 'a\nb\nc', JSON.stringify(crlf.text));

const split = new SerialConsole();
const euro = bytes('€');  // three bytes
split.add(new Uint8Array(euro.slice(0, 2)));
const before = split.text;
split.add(new Uint8Array(euro.slice(2)));
check('a character split across updates comes whole', before === '' && split.text === '€', JSON.stringify([before, split.text]));

const control = new SerialConsole();
control.add(new Uint8Array([0x41, 0x00, 0x09, 0x1b, 0x7f, 0x42]));
check('control bytes show as pictures, tab as itself', control.text === 'A\u2400\t\u241b\u2421B', JSON.stringify(control.text));
check('the bytes are counted', control.received === 6, control.received);

const small = new SerialConsole(8);
small.add(new Uint8Array(bytes('0123456789')));
check('past the limit the oldest go', small.text === '23456789', JSON.stringify(small.text));
small.clear();
check('a new boot clears it', small.text === '' && small.received === 0, JSON.stringify(small.text));

const ends = { crlf: [13, 10], cr: [13], lf: [10], none: [] };
for (const [end, tail] of Object.entries(ends)) {
  const commands = serialCommands('hi', end);
  const want = JSON.stringify([{ type: 'serial', bytes: [104, 105, ...tail] }]);
  check(`a line with ${end}`, JSON.stringify(commands) === want, JSON.stringify(commands));
}
check('an empty line without an end sends nothing', serialCommands('', 'none').length === 0, '');
check('an empty line with CR LF sends the end', JSON.stringify(serialCommands('', 'crlf')) === JSON.stringify([{ type: 'serial', bytes: [13, 10] }]), '');
const utf8 = serialCommands('é', 'none');
check('a line goes in UTF-8', JSON.stringify(utf8[0].bytes) === '[195,169]', JSON.stringify(utf8));
const long = serialCommands('x'.repeat(600), 'lf');
check(
  'a long line is cut into commands the server takes',
  long.length === 3 && long.every((c) => c.bytes.length <= MAX_COMMAND_BYTES) &&
    long.reduce((n, c) => n + c.bytes.length, 0) === 601 && long[2].bytes.at(-1) === 10,
  long.map((c) => c.bytes.length).join(','),
);

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
