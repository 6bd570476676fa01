#!/usr/bin/env python3
"""An independent sealer of replicated records, on the Python cryptography package.

Reads a JSON array of requests on stdin, each with mode ("seal" or "open"), key (64 hex digits),
the record's zone, name, format (decimal text), stamp and placement ("file" or "inline"), and data
(Base64). Builds each record context from those fields on its own, then writes a JSON array on
stdout: per request the sealed payload (nonce, ciphertext, tag) or the opened plaintext as Base64,
or null for a payload that doesn't open. One run serves many requests: starting Python dominates.
"""
import base64
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

LABEL = "quorl-seal-v1"


def part(text):
    data = text.encode("utf-8")
    return str(len(data)).encode("ascii") + b":" + data


def answer(request):
    key = bytes.fromhex(request["key"])
    context = b"".join(part(p) for p in (LABEL, request["zone"], request["name"],
                                         request["format"], request["stamp"],
                                         request["placement"]))
    data = base64.b64decode(request["data"], validate=True)
    cipher = AESGCM(key)
    if request["mode"] == "seal":
        nonce = os.urandom(12)
        out = nonce + cipher.encrypt(nonce, data, context)
    else:
        if len(data) < 28:
            return None
        try:
            out = cipher.decrypt(data[:12], data[12:], context)
        except InvalidTag:
            return None
    return base64.b64encode(out).decode("ascii")


def main():
    json.dump([answer(request) for request in json.load(sys.stdin)], sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
