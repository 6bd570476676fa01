// Reads one streamed chat completion with the openai client, as a JavaScript application does, and
// prints one line of JSON: "text", the reply put together from its pieces, as UTF-8 in Base64 (a
// lone surrogate becomes U+FFFD, as every encoder makes it), and "split", how many pieces begin or
// end inside a character.
//
// Usage: node openai-stream-text.mjs <installed peers folder> <base URL> <model>
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [peers, baseURL, model] = process.argv.slice(2);
const require = createRequire(join(peers, 'package.json'));
const { OpenAI } = require('openai');

const client = new OpenAI({ apiKey: 'unused', baseURL });
const stream = await client.chat.completions.create({
  model,
  messages: [{ role: 'user', content: 'Hello' }],
  stream: true,
});
// Without the "u" flag a pattern sees UTF-16 units, so it finds halves without their partner.
const lone = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
let text = '';
let split = 0;
for await (const chunk of stream) {
  const piece = chunk.choices[0]?.delta?.content ?? '';
  if (lone.test(piece)) split += 1;
  text += piece;
}
console.log(JSON.stringify({ text: Buffer.from(text, 'utf8').toString('base64'), split }));
