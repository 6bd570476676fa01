#!/usr/bin/env python3
"""An OpenAI-compatible model server on 127.0.0.1 that lists one model and streams every chat
completion as a few pieces of text.

Usage: openai-chat-stream.py [PIECE_DELAY_SECONDS]

Prints the port it listens on as its first line, then serves until its input closes. Each
completion streams "Streamed", " reply", " from", " the", " peer." with the given pause before
every piece (0.2 s by default), then "[DONE]". For every completion it writes one line to
standard error: "first-byte <seconds>", the time from the request's arrival to its first piece.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DELAY = float(sys.argv[1]) if len(sys.argv) > 1 else 0.2
MODEL = "peer-model"
PIECES = ["Streamed", " reply", " from", " the", " peer."]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.rstrip("/") != "/v1/models":
            self.send_error(404)
            return
        body = json.dumps({"object": "list", "data": [
            {"id": MODEL, "object": "model", "owned_by": "peer"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        arrived = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if self.path.rstrip("/") != "/v1/chat/completions":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        for i, piece in enumerate(PIECES):
            time.sleep(DELAY)
            chunk = {"id": "peer", "object": "chat.completion.chunk", "model": MODEL,
                     "choices": [{"index": 0, "delta": {"content": piece},
                                  "finish_reason": None}]}
            self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
            self.wfile.flush()
            if i == 0:
                print(f"first-byte {time.monotonic() - arrived:.6f}", file=sys.stderr, flush=True)
        end = {"id": "peer", "object": "chat.completion.chunk", "model": MODEL,
               "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
               "usage": {"prompt_tokens": 3, "completion_tokens": 5, "total_tokens": 8}}
        self.wfile.write(b"data: " + json.dumps(end).encode() + b"\n\ndata: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
