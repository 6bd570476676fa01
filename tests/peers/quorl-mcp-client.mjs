// The official SDK's client against quorl-mcp, and quorl-mcp fed raw lines the way a careless
// agent might: node quorl-mcp-client.mjs <installed peers folder> <quorl-mcp> <library>.
// Prints one JSON object with everything it saw; the test judges it.
import path from "node:path";
import { spawn, spawnSync } from "node:child_process";

const [peers, program, library] = process.argv.slice(2);
const sdk = (file) =>
  import(path.join(peers, "node_modules/@modelcontextprotocol/sdk/dist/esm", file));
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");

const report = {};

const client = new Client({ name: "sdk-test", version: "1" });
const transport = new StdioClientTransport({
  command: program,
  args: ["--library", library],
  stderr: "pipe",
});
await client.connect(transport);
report.serverVersion = client.getServerVersion();
report.instructions = client.getInstructions();
report.tools = (await client.listTools()).tools;
const calls = {
  search: ["search_chats", { query: "spring" }],
  read: ["read_chat", { chat: "C1" }],
  focused: ["read_chat", { chat: "C1", focus: "R1" }],
  missing: ["read_chat", {}],
  attachment: ["read_attachment", { id: "0000" }],
  models: ["list_models", {}],
  tags: ["list_tags", {}],
};
report.calls = {};
for (const [key, [name, args]] of Object.entries(calls)) {
  report.calls[key] = await client.callTool({ name, arguments: args });
}
await client.close();

const run = (args, input) => {
  const r = spawnSync(program, args, { input, maxBuffer: 1 << 26 });
  return { status: r.status, signal: r.signal, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
};
report.listing = run(["--list-tools"], "");
report.usage = [[], ["--library"], ["--library", ""], ["--list-tools", "--library"], ["-x"]].map(
  (args) => ({ args, ...run(args, "") }),
);
report.raw = run(["--library", library], [
  "",
  "{",
  "[1]",
  '{"jsonrpc":"2.0","method":"ping"}',
  '{"jsonrpc":"2.0","id":1,"method":"ping"}\r',
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
  '{"jsonrpc":"2.0","id":3,"method":"resources/list"}',
  "x".repeat(17 << 20),
  '{"jsonrpc":"2.0","id":"after","method":"ping"}',
  '{"jsonrpc":"2.0","id":"last","method":"ping"}',
].join("\n"));

// A reader that goes away: the server ends with a message instead of dying by a signal.
report.closedOutput = await new Promise((resolve) => {
  const child = spawn(program, ["--library", library]);
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.destroy();
  child.on("exit", (status, signal) => resolve({ status, signal, stderr }));
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
  child.stdin.on("error", () => {});
  child.stdin.end(ping.repeat(64));
});

process.stdout.write(JSON.stringify(report));
