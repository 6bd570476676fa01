// Writes event-stream bodies and the data of the events eventsource-parser reads from them, fed
// whole and split in two at every byte boundary, as JSON:
// [{"input": base64, "whole": [data...], "splits": {"<offset>": [data...]}}], where "splits" holds
// only the boundaries whose events differ from "whole".
//
// Usage: node sse-peer-events.mjs <installed peers folder> <output file>
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { createParser } = require('eventsource-parser');

// Bytes to text the way a browser's stream does it: each ill-formed sequence becomes one U+FFFD,
// and a sequence cut by a chunk boundary is joined with the rest of it.
function events(chunks) {
  const found = [];
  const parser = createParser({ onEvent: (event) => found.push(event.data) });
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  for (const chunk of chunks) parser.feed(decoder.decode(chunk, { stream: true }));
  parser.feed(decoder.decode());
  return found;
}

// Where our reader departs from the event-stream standard this parser follows, on purpose, the
// input is left out:
// - a carriage return not followed by a line feed ends a line for the standard, but not here;
// - a byte order mark opening the stream is dropped by the standard, but stays in the first line
//   here (so that line is not a data line);
// - a line that is exactly "data" adds an empty data line for the standard, and is ignored here.
// Event names, ids and retry times are ignored here; only the events' data is compared, which the
// standard's names and ids do not change.
function departsFromStandard(bytes) {
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 13 && bytes[i + 1] !== 10) return true;
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return true;
  const text = Buffer.from(bytes).toString('latin1');
  return text.split('\n').some((line) => line.replace(/\r$/, '') === 'data');
}

// A small deterministic generator, so every run writes the same cases.
let seed = 0x2545f491;
function next() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(next() * list.length)];

// Lines made of a field-like opening and a value of text pieces and ill-formed UTF-8 (a stray
// continuation, bytes that never occur, cut sequences, an overlong form, an encoded surrogate),
// ended by LF or CRLF, with blank lines between them, and at times a last line left unfinished.
const openings = ['data:', 'data:', 'data:', 'data: ', 'data: ', 'data:  ', '', ':', ': OPENROUTER',
  'event: delta', 'event:', 'id: 7', 'id:', 'retry: 100', 'retry: x', 'dat', 'Data:', ' data:',
  'data :', 'datax:'];
const texts = ['x', 'hello', ' ', ':', '{"choices":[{"delta":{"content":"Hi"}}]}', '[DONE]',
  '\u00e9', '\u20ac', '\u{1F600}', '\ufeff', 'data: '].map((text) => Buffer.from(text, 'utf8'));
const broken = [[0x80], [0xff], [0xc3], [0xe2, 0x82], [0xf0, 0x9f, 0x98], [0xc0, 0xaf],
  [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe0, 0x80]].map((bytes) => Buffer.from(bytes));

function randomInput() {
  const parts = [];
  const lines = 1 + Math.floor(next() * 8);
  for (let i = 0; i < lines; i++) {
    if (next() < 0.45) parts.push(Buffer.from(pick(['\n', '\r\n'])));
    parts.push(Buffer.from(pick(openings)));
    const count = Math.floor(next() * 4);
    for (let j = 0; j < count; j++) parts.push(next() < 0.25 ? pick(broken) : pick(texts));
    if (i + 1 < lines || next() < 0.8) parts.push(Buffer.from(pick(['\n', '\n', '\r\n'])));
  }
  return Buffer.concat(parts);
}

const written = [
  'data: a\n\n', 'data:a\r\n\r\n', 'data: a\ndata: b\n\n', 'data:  two\n\n', 'data:\n\n',
  '\n\n: comment\n\n', 'event: x\nid: 1\nretry: 5\ndata: a\n\n', 'data: a\n', 'data: [DONE]\n\n',
  'data: {"a":1}\n\n: OPENROUTER PROCESSING\n\ndata: {"b":2}\n\n', 'data: \u00e9\u{1F600}\n\n',
].map((text) => Buffer.from(text, 'utf8'));

const inputs = [...written];
while (inputs.length < 1000) {
  const input = randomInput();
  if (!departsFromStandard(input)) inputs.push(input);
}

const cases = inputs.map((input) => {
  const whole = events([input]);
  const splits = {};
  for (let at = 1; at < input.length; at++) {
    const found = events([input.subarray(0, at), input.subarray(at)]);
    if (JSON.stringify(found) !== JSON.stringify(whole)) splits[at] = found;
  }
  return { input: input.toString('base64'), whole, splits };
});
writeFileSync(process.argv[3], JSON.stringify(cases));
