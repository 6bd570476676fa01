#!/usr/bin/env python3
"""A small theme server on 127.0.0.1 for the theme import tests.

Prints its port on the first line of stdout, then serves until its stdin closes:
  /dracula.json  200, a dark Windows Terminal colour scheme named Dracula
  /paper.json    200, a light scheme without a name
  /missing.json  404
  /huge.json     200, a body of 2 MiB
  /away.json     302 to the same file on "localhost" (another host than the one asked)
  /near.json     302 to /dracula.json on this host
  /similar.json  200, a scheme whose background and foreground are too similar
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DRACULA = {"name": "Dracula", "background": "#282a36", "foreground": "#f8f8f2",
           "purple": "#bd93f9", "cyan": "#8be9fd", "red": "#ff5555", "green": "#50fa7b"}
PAPER = {"background": "#fafafa", "foreground": "#202020", "magenta": "#a020a0"}
SIMILAR = {"background": "#000000", "foreground": "#111111"}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        port = self.server.server_address[1]
        path = self.path
        if path == "/dracula.json":
            self.send(200, json.dumps(DRACULA).encode(), [("Content-Type", "application/json")])
        elif path == "/paper.json":
            self.send(200, json.dumps(PAPER).encode(), [("Content-Type", "application/json")])
        elif path == "/similar.json":
            self.send(200, json.dumps(SIMILAR).encode(), [("Content-Type", "application/json")])
        elif path == "/huge.json":
            self.send(200, b" " * (2 << 20), [("Content-Type", "application/json")])
        elif path == "/away.json":
            self.send(302, b"", [("Location", "http://localhost:%d/dracula.json" % port)])
        elif path == "/near.json":
            self.send(302, b"", [("Location", "/dracula.json")])
        else:
            self.send(404, b"Not found")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
