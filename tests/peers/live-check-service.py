#!/usr/bin/env python3
"""A chat service on 127.0.0.1 that speaks the OpenRouter API as the live check uses it.

Its answers are computed from each request: it adds the numbers it is asked to add, follows an
instruction to answer with one word, reads the colour of an attached picture, reads codes out of
attached PDFs (with pdftotext) and text files, draws and redraws squares, and hears the check's
recordings. `--fault NAME` makes it get one thing wrong (see FAULTS).

Prints the port it listens on as its first line, then serves until its input closes.
"""
import argparse
import base64
import hashlib
import json
import re
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FAULTS = {
    "wrong-sum", "no-usage", "retry-ignores", "wrong-colour", "no-search",
    "transcription-wrong", "no-parse", "costly-follow-up", "no-picture", "same-picture",
    "missing-model",
}

parser = argparse.ArgumentParser()
parser.add_argument("--fault", choices=sorted(FAULTS))
FAULT = parser.parse_args().fault

SAID = "The tide turns at noon."


def model(id, inputs, outputs, parameters=("max_tokens",)):
    return {"id": id, "name": id, "context_length": 128000,
            "architecture": {"input_modalities": list(inputs), "output_modalities": list(outputs)},
            "pricing": {"prompt": "0.000001", "completion": "0.000002"},
            "supported_parameters": list(parameters)}


CATALOG = [
    model("anthropic/claude-haiku-5.5", ["text", "image", "file"], ["text"],
          ["max_tokens", "reasoning", "tools"]),
    model("mistralai/mistral-nemo", ["text"], ["text"]),
    model("google/gemini-2.5-flash-lite", ["text", "image", "file", "audio"], ["text"]),
    model("recraft/recraft-v4.1-flash-v2", ["text"], ["image"]),
    model("tencent/hy-image-v3.5-preview", ["text", "image"], ["image"]),
]
if FAULT == "missing-model":
    CATALOG = [m for m in CATALOG if m["id"] != "recraft/recraft-v4.1-flash-v2"]

# ---- Pictures


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def centre_colour(data):
    """The RGB of the middle pixel of an 8-bit, non-interlaced PNG."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at + 8 <= len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or body[12] != 0:
                return None
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(kind)
    if not channels:
        return None
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind_of_filter == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind_of_filter == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind_of_filter == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    pixel = rows[height // 2][(width // 2) * channels:(width // 2 + 1) * channels]
    return tuple(pixel[:3]) if channels >= 3 else (pixel[0],) * 3


def colour_name(rgb):
    if rgb is None:
        return "unknown"
    r, g, b = rgb
    if r > 150 and g < 100 and b < 100:
        return "Red"
    if b > 150 and r < 100 and g < 100:
        return "Blue"
    return "Grey"


def data_url_bytes(url):
    head, _, body = url.partition(",")
    return base64.b64decode(body) if head.endswith(";base64") else None


# ---- Reading what a request carries


def pdf_text(data):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as pdf:
        pdf.write(data)
        pdf.flush()
        done = subprocess.run(["pdftotext", pdf.name, "-"], capture_output=True)
        return done.stdout.decode("utf-8", "replace")


def parts(message):
    content = message.get("content")
    if isinstance(content, str):
        return [{"type": "text", "text": content}]
    return content or []


def texts(message):
    return " ".join(p.get("text", "") for p in parts(message) if p.get("type") == "text")


def heard(audio):
    """The sentence of a recording: an MPEG-4 file with an AAC track is the check's speech."""
    return SAID if len(audio) > 64 and audio[4:8] == b"ftyp" and b"mp4a" in audio else None


NUMBERS = {"zero": 0, "one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6,
           "seven": 7, "eight": 8, "nine": 9, "ten": 10, "eleven": 11, "twelve": 12,
           "thirteen": 13, "fourteen": 14, "fifteen": 15, "sixteen": 16, "seventeen": 17,
           "eighteen": 18, "nineteen": 19, "twenty": 20}


def number(word):
    return int(word) if word.isdigit() else NUMBERS.get(word.lower())


def answer(body):
    """The reply's text, its file annotations and the cost of reading it."""
    messages = body.get("messages", [])
    system = " ".join(texts(m) for m in messages if m.get("role") == "system")
    if "Reply with only the word cobalt" in system and FAULT != "retry-ignores":
        return "Cobalt.", [], None
    users = [m for m in messages if m.get("role") == "user"]
    prompt = texts(users[-1]) if users else ""
    codes, parsed, annotations = {}, False, []
    plugins = {p.get("id"): p for p in body.get("plugins", [])}
    for m in messages:
        for a in m.get("annotations") or []:
            if a.get("type") == "file":
                parsed = True
                for piece in a.get("file", {}).get("content", []):
                    codes.update(re.findall(r"(\w+) code is (\d+)", piece.get("text", "")))
        for p in parts(m):
            if p.get("type") == "text":
                codes.update(re.findall(r"(\w+) code is (\d+)", p.get("text", "")))
            elif p.get("type") == "file" and m.get("role") == "user":
                data = data_url_bytes(p["file"]["file_data"])
                if data is None:
                    continue
                text = pdf_text(data)
                codes.update(re.findall(r"(\w+) code is (\d+)", text))
                # A model that reads PDFs itself gets no parse; the service parses for others.
                engine = plugins.get("file-parser", {}).get("pdf", {}).get("engine")
                if engine not in (None, "native") and not parsed and FAULT != "no-parse":
                    annotations.append({"type": "file", "file": {
                        "hash": hashlib.sha256(data).hexdigest(), "name": p["file"]["filename"],
                        "content": [{"type": "text", "text": text}]}})
    # A PDF that a parse already travels with costs nothing more to read.
    pdf_cost = 0.0 if parsed else 0.002
    if FAULT == "costly-follow-up" and parsed:
        pdf_cost = 0.001
    sent_pdf = any(p.get("type") == "file" for m in users for p in parts(m))

    added = re.search(r"Add (\w+) and (\w+)", prompt)
    if added:
        total = number(added.group(1)) + number(added.group(2))
        return str(total - 1 if FAULT == "wrong-sum" else total), annotations, None
    if "Add one to the previous result" in prompt:
        earlier = [m for m in messages if m.get("role") == "assistant"]
        found = re.findall(r"\d+", texts(earlier[-1])) if earlier else []
        return (str(int(found[-1]) + 1) if found else "I don't know."), annotations, None
    if "What color" in prompt:
        for p in parts(users[-1]):
            if p.get("type") == "image_url":
                colour = colour_name(centre_colour(data_url_bytes(p["image_url"]["url"]) or b""))
                return ("Blue." if FAULT == "wrong-colour" else colour + "."), annotations, None
        return "I see no picture.", annotations, None
    if "harbor code and the gate code" in prompt:
        cost = pdf_cost if sent_pdf else None
        return f"{codes.get('harbor', '?')} {codes.get('gate', '?')}", annotations, cost
    if "harbor code once more" in prompt:
        return codes.get("harbor", "I don't remember."), annotations, (pdf_cost if sent_pdf else None)
    if "what is said in this recording" in prompt:
        for p in parts(users[-1]):
            if p.get("type") == "input_audio":
                said = heard(base64.b64decode(p["input_audio"]["data"]))
                if said:
                    return said, annotations, None
        return "I hear nothing.", annotations, None
    return "A short title", annotations, None


# ---- The server


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.endswith("/models") or path.endswith("/models/user"):
            listed = CATALOG
            wanted = re.search(r"output_modalities=(\w+)", query)
            if wanted:
                listed = [m for m in CATALOG
                          if wanted.group(1) in m["architecture"]["output_modalities"]]
            return self.reply(200, {"data": listed})
        if path.endswith("/generation"):
            return self.reply(404, {"error": {"message": "Generation not found"}})
        self.reply(404, {"error": {"message": "Not found"}})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path.endswith("/chat/completions"):
            return self.chat(body)
        if self.path.endswith("/images"):
            return self.draw(body)
        if self.path.endswith("/audio/transcriptions"):
            audio = base64.b64decode(body.get("input_audio", {}).get("data", ""))
            said = heard(audio)
            if not said:
                return self.reply(400, {"error": {"message": "That is no recording."}})
            return self.reply(200, {"text": "  " + ("The bells ring at dawn."
                                                    if FAULT == "transcription-wrong" else said)
                                    + "\n"})
        self.reply(404, {"error": {"message": "Not found"}})

    def chat(self, body):
        text, annotations, pdf_cost = answer(body)
        web = any(t.get("type") == "openrouter:web_search" for t in body.get("tools", []))
        if web:
            text = "Python 3.14.2 is the latest stable release, as python.org says."
        generation = "gen-" + hashlib.sha256(json.dumps(body).encode()).hexdigest()[:16]
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()

        def event(payload):
            self.wfile.write(b"data: " + json.dumps(payload).encode() + b"\n\n")
            self.wfile.flush()

        def chunk(delta, finish=None, usage=None):
            payload = {"id": generation, "model": body.get("model"), "provider": "Peer",
                       "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            if usage is not None:
                payload["usage"] = usage
            return payload

        words = text.split(" ")
        for i, word in enumerate(words):
            event(chunk({"role": "assistant", "content": word + (" " if i + 1 < len(words) else "")}))
        notes = list(annotations)
        if web and FAULT != "no-search":
            notes += [{"type": "url_citation", "url_citation": {
                "url": "https://www.python.org/downloads/", "title": "Download Python"}}]
        if notes:
            event(chunk({"annotations": notes}))
        usage = {"prompt_tokens": 12, "completion_tokens": len(words),
                 "total_tokens": 12 + len(words),
                 "cost": 0.0000123 + (pdf_cost or 0.0)}
        if web:
            usage["server_tool_use_details"] = {
                "web_search_requests": 0 if FAULT == "no-search" else 1}
        event(chunk({}, "stop", None if FAULT == "no-usage" else usage))
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True

    def draw(self, body):
        references = body.get("input_references") or []
        if body.get("model") == "tencent/hy-image-v3.5-preview":
            if len(references) != 1:
                return self.reply(400, {"error": {"message": "Redrawing needs one picture."}})
            first = data_url_bytes(references[0]["image_url"]["url"]) or b""
            wanted = (255, 0, 0) if FAULT == "same-picture" else (0, 0, 255)
            picture = first if FAULT == "same-picture" else png(64, 64, wanted)
        else:
            picture = png(64, 64, (255, 0, 0))
        if FAULT == "no-picture" and body.get("model") == "recraft/recraft-v4.1-flash-v2":
            picture = b"\x89PNG\r\n\x1a\nnot a picture"
        self.reply(200, {"data": [{"b64_json": base64.b64encode(picture).decode()}],
                         "usage": {"cost": 0.04}})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
