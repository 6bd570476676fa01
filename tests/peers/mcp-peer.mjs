// MCP servers for the tool-calling tests, built on the official SDK (a pinned peer):
//   node mcp-peer.mjs <installed peers folder> custom stdio
//   node mcp-peer.mjs <installed peers folder> custom|everything http|http-json
// Over HTTP the server listens on 127.0.0.1 at a free port and prints "port N" on stdout first.
//
// The custom server lists its tools on two pages and has a tool for each case the client must
// handle: text, pictures, structured results, requests back to the client, huge results, a
// server that dies mid-call.
import http from "node:http";
import path from "node:path";
import { randomUUID } from "node:crypto";

const [peers, which, transport] = process.argv.slice(2);
const sdk = (file) =>
  import(path.join(peers, "node_modules/@modelcontextprotocol/sdk/dist/esm", file));
const { Server } = await sdk("server/index.js");
const { StdioServerTransport } = await sdk("server/stdio.js");
const { StreamableHTTPServerTransport } = await sdk("server/streamableHttp.js");
const types = await sdk("types.js");

// A 1x1 PNG.
const pixel =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

const object = { type: "object", properties: {} };
const pages = [
  [
    { name: "echo", description: "Echoes its text.", inputSchema: { type: "object", properties: { text: { type: "string" } } }, annotations: { readOnlyHint: true } },
    { name: "picture", inputSchema: object },
    { name: "structured", inputSchema: object },
  ],
  [
    { name: "big", inputSchema: { type: "object", properties: { bytes: { type: "integer" } } } },
    { name: "die", inputSchema: object },
    { name: "ask", inputSchema: object },
    { name: "env", inputSchema: { type: "object", properties: { name: { type: "string" } } } },
    { name: "failing", inputSchema: object },
  ],
];

function customServer() {
  const server = new Server(
    { name: "quorl-test-peer", version: "1.0.0" },
    { capabilities: { tools: {} }, instructions: "Use echo to repeat things." },
  );
  server.setRequestHandler(types.ListToolsRequestSchema, async (request) => {
    const page = request.params?.cursor === "second" ? 1 : 0;
    return page === 0 ? { tools: pages[0], nextCursor: "second" } : { tools: pages[1] };
  });
  server.setRequestHandler(types.CallToolRequestSchema, async (request) => {
    const args = request.params.arguments ?? {};
    switch (request.params.name) {
      case "echo":
        return { content: [{ type: "text", text: String(args.text ?? "") }] };
      case "picture":
        return {
          content: [
            { type: "text", text: "A pixel:" },
            { type: "image", mimeType: "image/png", data: pixel },
            { type: "audio", mimeType: "audio/wav", data: "" },
          ],
        };
      case "structured":
        return { content: [], structuredContent: { a: 1, list: [true, null] } };
      case "big":
        return { content: [{ type: "text", text: "x".repeat(Number(args.bytes ?? 0)) }] };
      case "die":
        // What a crashing server leaves on stderr: a trace, ended by the line that says why.
        process.stderr.write("\u001b[31mfatal:\u001b[0m giving up mid-call\n    at die (peer.mjs:1)\n\n");
        process.stderr.write("Error: the peer died on purpose\n");
        process.exit(3);
      case "ask": {
        // Requests back to the client: a ping it answers, a method it refuses.
        await server.ping();
        try {
          await server.listRoots();
          return { content: [{ type: "text", text: "roots answered" }] };
        } catch (error) {
          return { content: [{ type: "text", text: `pong; roots refused with ${error.code}` }] };
        }
      }
      case "env":
        return { content: [{ type: "text", text: String(process.env[args.name] ?? "(unset)") }] };
      case "failing":
        return { isError: true, content: [{ type: "text", text: "it broke" }] };
    }
    throw new types.McpError(types.ErrorCode.InvalidParams, "unknown tool");
  });
  return server;
}

async function makeServer() {
  if (which === "custom") return customServer();
  const everything = await import(
    path.join(peers, "node_modules/@modelcontextprotocol/server-everything/dist/server/index.js")
  );
  return everything.createServer().server;
}

if (transport === "stdio") {
  await (await makeServer()).connect(new StdioServerTransport());
} else {
  const sessions = new Map();
  const host = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString("utf8");
    const body = text ? JSON.parse(text) : undefined;
    const id = req.headers["mcp-session-id"];
    let session = id ? sessions.get(id) : undefined;
    if (!session) {
      if (id || body?.method !== "initialize") {
        res.writeHead(400, { "content-type": "application/json" }).end(
          JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "No session" }, id: null }),
        );
        return;
      }
      session = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: transport === "http-json",
        onsessioninitialized: (sid) => sessions.set(sid, session),
      });
      await (await makeServer()).connect(session);
    }
    await session.handleRequest(req, res, body);
  });
  host.listen(0, "127.0.0.1", () => console.log(`port ${host.address().port}`));
}
