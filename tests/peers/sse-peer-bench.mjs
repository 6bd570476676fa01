// Times eventsource-parser on an event-stream body read from a file, fed in chunks of a given size,
// and prints one JSON line: {"bytes", "events", "parseSeconds", "decodeAndParseSeconds"}, each time
// the median of the passes. "parse" feeds text decoded beforehand; "decodeAndParse" includes the
// streaming UTF-8 decoding that turns the body's bytes into the text the parser takes.
//
// Usage: node sse-peer-bench.mjs <installed peers folder> <body file> <chunk bytes> <passes>
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { createParser } = require('eventsource-parser');

const body = readFileSync(process.argv[3]);
const chunkBytes = Number(process.argv[4]);
const passes = Number(process.argv[5]);

const chunks = [];
for (let at = 0; at < body.length; at += chunkBytes) chunks.push(body.subarray(at, at + chunkBytes));
const decoder = new TextDecoder();
const texts = chunks.map((chunk) => decoder.decode(chunk, { stream: true }));

let events = 0;
let dataBytes = 0;
const onEvent = (event) => {
  events += 1;
  dataBytes += event.data.length;
};

function parseOnly() {
  const parser = createParser({ onEvent });
  for (const text of texts) parser.feed(text);
}

function decodeAndParse() {
  const parser = createParser({ onEvent });
  const streaming = new TextDecoder();
  for (const chunk of chunks) parser.feed(streaming.decode(chunk, { stream: true }));
}

function median(run) {
  const times = [];
  for (let i = 0; i < passes; i++) {
    events = 0;
    dataBytes = 0;
    const start = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// A warm-up pass lets the JIT compile the parser before anything is timed.
parseOnly();
decodeAndParse();
const parseSeconds = median(parseOnly);
const decodeAndParseSeconds = median(decodeAndParse);
console.log(JSON.stringify({ bytes: body.length, events, dataBytes, parseSeconds, decodeAndParseSeconds }));
