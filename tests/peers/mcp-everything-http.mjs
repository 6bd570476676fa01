// The reference "everything" server over its own Streamable HTTP transport, with its sessions and
// its event store, so every event stream opens with an event that has an id and no data:
//   node mcp-everything-http.mjs <installed peers folder>
// The server listens on every interface at $PORT; here its listen call is held to 127.0.0.1 and a
// port the system picks, which is printed as "port N" on stdout. Its own logging is dropped, so
// nobody needs to read stdout after that line.
import net from "node:net";
import path from "node:path";

const [peers] = process.argv.slice(2);

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const callback = args.find((arg) => typeof arg === "function");
  this.once("listening", () => process.stdout.write(`port ${this.address().port}\n`));
  return listen.call(this, 0, "127.0.0.1", callback);
};
console.log = () => {};

await import(
  path.join(
    peers,
    "node_modules/@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js",
  )
);
