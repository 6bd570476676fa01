// The official SDK's own minimal stdio server, the peer of quorl-mcp's start-up benchmark:
// node mcp-minimal-server.mjs <installed peers folder>. One tool, served until stdin ends.
import path from "node:path";

const [peers] = process.argv.slice(2);
const sdk = (file) =>
  import(path.join(peers, "node_modules/@modelcontextprotocol/sdk/dist/esm", file));
const { McpServer } = await sdk("server/mcp.js");
const { StdioServerTransport } = await sdk("server/stdio.js");

const server = new McpServer({ name: "minimal", version: "1" });
server.registerTool("echo", { description: "Echoes its text." }, async () => ({
  content: [{ type: "text", text: "ok" }],
}));
await server.connect(new StdioServerTransport());
