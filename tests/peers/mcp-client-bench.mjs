// The official SDK's client doing the benchmark's round trip: node mcp-client-bench.mjs <installed
// peers folder> <server executable> <calls> <bytes>. Prints the mean nanoseconds of one echo call
// (bytes 0) or of one call returning that many bytes, after a warm-up.
import path from "node:path";

const [peers, server, calls, bytes] = process.argv.slice(2);
const sdk = (file) =>
  import(path.join(peers, "node_modules/@modelcontextprotocol/sdk/dist/esm", file));
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");

const client = new Client({ name: "bench", version: "1" });
await client.connect(new StdioClientTransport({ command: server, args: [] }));
const size = Number(bytes);
const call = () =>
  size > 0
    ? client.callTool({ name: "big", arguments: { bytes: size } })
    : client.callTool({ name: "echo", arguments: { text: "hello" } });
// Large results warm up on a couple of calls; each takes long enough to measure alone.
for (let i = 0; i < (size > 0 ? 2 : 50); i++) await call();
const n = Number(calls);
const start = process.hrtime.bigint();
for (let i = 0; i < n; i++) await call();
const total = process.hrtime.bigint() - start;
console.log(String(total / BigInt(n)));
await client.close();
