// The serial console: what the board sent on the UART's TXD, as text, and a line typed here
// turned into the commands that send its bytes to RXD. Pure, so that it runs without a page.

// The line ends a terminal sends after a line.
export const LINE_ENDS = { crlf: '\r\n', cr: '\r', lf: '\n', none: '' };
// The server takes at most this many bytes a command.
export const MAX_COMMAND_BYTES = 256;

export class SerialConsole {
  // `limit`: characters kept; the oldest go first.
  constructor(limit = 64 * 1024) {
    this.limit = limit;
    this.text = '';
    this.received = 0;
    this.pendingCr = false;
    // A UTF-8 sequence may arrive split across updates: the decoder keeps its start.
    this.decoder = new TextDecoder('utf-8', { fatal: false });
  }

  // The bytes of one update. CR LF and a lone CR end a line as LF does; other control bytes
  // but tab show as U+2400 pictures, so that nothing the board sends is lost from sight.
  add(bytes) {
    if (!bytes || bytes.length === 0) return;
    this.received += bytes.length;
    let text = (this.pendingCr ? '\r' : '') + this.decoder.decode(bytes, { stream: true });
    // A CR last may be the first half of a CR LF split across updates: it waits for the next.
    this.pendingCr = text.endsWith('\r');
    if (this.pendingCr) text = text.slice(0, -1);
    text = text.replace(/\r\n?/g, '\n');
    text = text.replace(/[\x00-\x08\x0b-\x1f\x7f]/g, (c) => String.fromCharCode(c === '\x7f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
    this.text += text;
    if (this.text.length > this.limit) this.text = this.text.slice(this.text.length - this.limit);
  }

  // A new boot: the board's line starts again.
  clear() {
    this.text = '';
    this.received = 0;
    this.pendingCr = false;
    this.decoder = new TextDecoder('utf-8', { fatal: false });
  }
}

// The commands that send `line` and its line end, in UTF-8, each of at most MAX_COMMAND_BYTES
// bytes; none for an empty line without an end.
export function serialCommands(line, end) {
  const bytes = Array.from(new TextEncoder().encode(line + (LINE_ENDS[end] ?? '')));
  const commands = [];
  for (let i = 0; i < bytes.length; i += MAX_COMMAND_BYTES) {
    commands.push({ type: 'serial', bytes: bytes.slice(i, i + MAX_COMMAND_BYTES) });
  }
  return commands;
}
