#!/usr/bin/env python3
"""`quorl --live-check` against live-check-service.py: a clean run and one run per fault.

Usage: live-check-run.py QUORL [CASE...]. Each run has a home, XDG folders and a temporary folder
of its own, the offscreen platform and five minutes; a case passes when the exit status, the
lines and the failure sentence are the expected ones and no "quorl-check-" item is left behind.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "live-check-service.py")

PASSING = [
    r"Live reply · anthropic/claude-haiku-5\.5 · 13 tokens · \$0\.000012",
    r"Live reply · anthropic/claude-haiku-5\.5 · 13 tokens · \$0\.000012",
    r"Live retry · active instruction applied",
    r"Live reply · anthropic/claude-haiku-5\.5 · 13 tokens · \$0\.000012",
    r"Live reply · anthropic/claude-haiku-5\.5 · \d+ tokens · \$0\.000012",
    r"Live web · 1 searched · sources: python\.org",
    r"Live transcription · assemblyai/universal-3-6-pro · The tide turns at noon\.",
    r"Live reply · anthropic/claude-haiku-5\.5 · 14 tokens · \$0\.002012",
    r"Live files · anthropic/claude-haiku-5\.5 \$0\.002012 · mistralai/mistral-nemo \$0\.002012",
    r"Live reply · mistralai/mistral-nemo · 13 tokens · \$0\.000012",
    r"Live reply · google/gemini-2\.5-flash-lite · 17 tokens · \$0\.000012",
    r"Live reply · recraft/recraft-v4\.1-flash-v2 · 0 tokens · \$0\.040000",
    r"Live reply · tencent/hy-image-v3\.5-preview · 0 tokens · \$0\.040000",
    r"Live pictures · \$0\.0400 · \$0\.0400",
    r"Passed · packaged text, continuation, instruction retry, screenshot, web search, "
    r"transcription, files, a recording, and pictures",
]

# Fault of the service (or a change of the environment) → the failure's sentence.
FAULTS = {
    "wrong-sum": "Missing answer or reported usage",
    "no-usage": "Missing answer or reported usage",
    "retry-ignores": "Retry with the active instruction failed: ",
    "wrong-colour": "Unexpected screenshot answer",
    "no-search": "A reply with the web switched on made no search",
    "transcription-wrong":
        "Unexpected transcription from assemblyai/universal-3-6-pro:   The bells ring at dawn.\n",
    "no-parse": "PDF or text file not read: anthropic/claude-haiku-5.5 · 7421 3308 | "
                "mistralai/mistral-nemo · 7421 3308",
    "costly-follow-up": "A PDF already read was read again, or forgotten: 7421",
    "no-picture": "No picture came back",
    "same-picture": "A second picture wasn't made from the first",
    "missing-model": "Missing model recraft/recraft-v4.1-flash-v2",
    "no-key": "Add an OpenRouter key in Settings or set OPENROUTER_API_KEY",
    "no-vision": "Missing vision model mistralai/mistral-nemo",
}


def run(quorl, fault):
    with tempfile.TemporaryDirectory(prefix="live-check-") as root:
        folders = {}
        for name in ("home", "config", "data", "cache", "runtime", "tmp"):
            folders[name] = os.path.join(root, name)
            os.mkdir(folders[name], 0o700)
        service_fault = fault if fault not in ("no-key", "no-vision", None) else None
        service = subprocess.Popen(
            [sys.executable, SERVICE] + (["--fault", service_fault] if service_fault else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = service.stdout.readline().strip()
            environment = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": folders["home"], "XDG_CONFIG_HOME": folders["config"],
                "XDG_DATA_HOME": folders["data"], "XDG_CACHE_HOME": folders["cache"],
                "XDG_RUNTIME_DIR": folders["runtime"], "TMPDIR": folders["tmp"],
                "QT_QPA_PLATFORM": "offscreen",
                "QUORL_CHECK_SERVICE": f"http://127.0.0.1:{port}/api/v1",
            }
            if fault != "no-key":
                environment["OPENROUTER_API_KEY"] = "sk-or-v1-live-check-peer"
            if fault == "no-vision":
                environment["QUORL_CHECK_MODEL"] = "mistralai/mistral-nemo"
            done = subprocess.run(["timeout", "300", quorl, "--live-check"], env=environment,
                                  capture_output=True, text=True)
        finally:
            service.stdin.close()
            service.wait(timeout=10)
        left = [n for n in os.listdir(folders["tmp"]) if n.startswith("quorl-check-")]
        return done, left


def check(quorl, case):
    done, left = run(quorl, None if case == "pass" else case)
    problems = []
    if left:
        problems.append(f"left behind in the temporary folder: {left}")
    lines = done.stdout.splitlines()
    if case == "pass":
        if done.returncode != 0:
            problems.append(f"exit {done.returncode}: {done.stderr.strip()}")
        if len(lines) != len(PASSING) or not all(
                re.fullmatch(p, l) for p, l in zip(PASSING, lines)):
            problems.append("lines differ:\n  " + "\n  ".join(lines))
    else:
        expected = "Live check failed · " + FAULTS[case]
        if done.returncode != 1:
            problems.append(f"exit {done.returncode}, not 1")
        # Libraries may warn before it (a picture decoder about bad bytes); the failure ends it.
        failure = done.stderr[done.stderr.rfind("Live check failed · "):]
        if "Live check failed · " not in done.stderr or not failure.startswith(expected):
            problems.append(f"stderr {done.stderr!r}, wanted a line beginning {expected!r}")
        if any(l.startswith("Passed") for l in lines):
            problems.append("a failed run printed the summary")
    return problems


def main():
    quorl = sys.argv[1]
    cases = sys.argv[2:] or ["pass"] + list(FAULTS)
    failed = 0
    for case in cases:
        problems = check(quorl, case)
        print(("FAIL " if problems else "ok   ") + case)
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
