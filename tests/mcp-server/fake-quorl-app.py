#!/usr/bin/env python3
"""A stand-in for the running application on the agent socket.

Listens on the socket path given, prints "ready" once it accepts connections, and answers each
connection by its mode. Every command it reads is appended, as received, to the log file when one
is given, so a test can check the bytes on the wire.
"""

import argparse
import json
import os
import socket
import sys
import time


def bind(server, path):
    # A path too long for sockaddr_un is reached through a descriptor of its folder.
    if len(os.fsencode(path)) < 108:
        server.bind(path)
        return
    folder = os.open(os.path.dirname(path) or ".", os.O_PATH | os.O_DIRECTORY)
    server.bind("/proc/self/fd/%d/%s" % (folder, os.path.basename(path)))
    os.close(folder)


def read_line(connection):
    data = b""
    while b"\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return None
        data += piece
    return data.split(b"\n", 1)[0]


def answer(command):
    if "send" in command or "listTools" not in command and "tagChats" not in command:
        ask = command.get("send", command)
        if not isinstance(ask, dict) or "prompt" not in ask or "source" not in ask:
            return {"error": "The command is not a send this application can read."}
        if ask["prompt"] == "refuse":
            return {"error": "Ask the user to turn on “Allow agents to send prompts through Quorl” in Quorl’s Connections settings."}
        replies = ["reply-%d" % i for i, _ in enumerate(ask.get("models") or ["default"])]
        return {"exchange": {"chat": "chat-1", "prompt": "prompt-1", "replies": replies}}
    if "listTools" in command:
        return {"toolList": "tools for " + command["listTools"]}
    edit = command["tagChats"]
    return {"changedChats": len(edit["chats"]) if edit["present"] else 0}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket")
    parser.add_argument("--mode", default="answer",
                        choices=["answer", "silent", "partial", "two-lines", "sized", "old-app"])
    parser.add_argument("--size", type=int, default=0, help="bytes of the sized response")
    parser.add_argument("--uid", type=int, help="listen as this user")
    parser.add_argument("--log")
    args = parser.parse_args()

    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bind(server, args.socket)
    if args.uid is not None:
        # The listening socket carries the credentials it had at listen(); connecting clients see
        # this user as their peer.
        os.setuid(args.uid)
    server.listen(8)
    print("ready", flush=True)

    while True:
        connection, _ = server.accept()
        with connection:
            if args.mode == "silent":
                time.sleep(30)
                continue
            line = read_line(connection)
            if line is None:
                continue
            if args.log:
                with open(args.log, "ab") as log:
                    log.write(line + b"\n")
            if args.mode == "partial":
                connection.sendall(b'{"error": "cut sh')
                continue
            if args.mode == "sized":
                # {"error":"xxx…"}: exactly `size` bytes before the newline.
                filler = "x" * (args.size - len('{"error":""}'))
                connection.sendall(('{"error":"%s"}\n' % filler).encode())
                continue
            if args.mode == "old-app":
                connection.sendall(b"{}\n")
                continue
            try:
                response = answer(json.loads(line))
            except (ValueError, KeyError, TypeError) as error:
                response = {"error": "The command could not be read: %s." % error}
            text = json.dumps(response, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"
            if args.mode == "two-lines":
                text += b'{"error":"second message"}\n'
            connection.sendall(text)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
