#!/usr/bin/env python3
"""Runs scripts/check-layers on small fixture trees and checks its verdict and its report."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers")
LAYERS = "set(QUORL_CORE_LAYERS Platform Model Store)\n"


def run(files):
    """Lays out files (relative path -> text) in a temporary root and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class CheckLayersTest(unittest.TestCase):
    def test_own_and_lower_includes_pass(self):
        code, out = run({
            # A commented list is no second copy, and the list may span lines.
            "QuorlCore/CMakeLists.txt": "# set(QUORL_CORE_LAYERS Store Model)\n"
                                        "set(QUORL_CORE_LAYERS\n  Platform Model  # middle\n  Store)\n",
            "QuorlCore/Platform/Paths.hpp": "#include <string>\n",
            "QuorlCore/Model/Draft.hpp": '#include "QuorlCore/Platform/Paths.hpp"\n'
                                         '#include "QuorlCore/Model/Draft.hpp"\n',
            "QuorlCore/Store/Deep/Rows.cpp": '#  include "QuorlCore/Model/Draft.hpp"\n'
                                             '// #include "QuorlCore/Unknown/Gone.hpp"\n',
            "tests/Model/DraftTests.cpp": '#include "QuorlCore/Store/Deep/Rows.hpp"\n',
            "Quorl/Workspace/Workspace.hpp": '#include "QuorlCore/Store/Deep/Rows.hpp"\n'
                                             '#include <queue>\n',
            "Quorl/Views/Window.cpp": "#include <QtWidgets/QWidget>\n",
        })
        self.assertEqual((code, out), (0, []))

    def test_violations_are_reported_one_per_line(self):
        cases = {
            "upward include": (
                {"QuorlCore/Model/Draft.hpp": "#pragma once\n\n"
                                              '#include "QuorlCore/Store/DraftHistory.hpp"\n'},
                ["QuorlCore/Model/Draft.hpp:3: Model includes Store "
                 "(QuorlCore/Store/DraftHistory.hpp), a higher layer"]),
            "upward include from a nested folder": (
                {"QuorlCore/Platform/Sub/Clock.cpp": '#include <QuorlCore/Model/Draft.hpp>\n'},
                ["QuorlCore/Platform/Sub/Clock.cpp:1: Platform includes Model "
                 "(QuorlCore/Model/Draft.hpp), a higher layer"]),
            "include of an unlisted folder": (
                {"QuorlCore/Store/Library.cpp": '#include "QuorlCore/Widgets/Button.hpp"\n'},
                ["QuorlCore/Store/Library.cpp:1: Store includes Widgets "
                 "(QuorlCore/Widgets/Button.hpp), a folder missing from QUORL_CORE_LAYERS"]),
            "toolkit in the workspace models": (
                {"Quorl/Workspace/Store.hpp": "#include <string>\n#include <QString>\n",
                 "Quorl/Workspace/Deep/Port.cpp": '#include "QtCore/QObject"\n'},
                ["Quorl/Workspace/Store.hpp:2: Quorl/Workspace is toolkit-free but includes "
                 "QString",
                 "Quorl/Workspace/Deep/Port.cpp:1: Quorl/Workspace is toolkit-free but includes "
                 "QtCore/QObject"]),
            "toolkit in the shell's models but not its widgets": (
                {"Quorl/Shell/TabModel.hpp": "#include <QObject>\n",
                 "Quorl/Shell/Widgets/TabView.cpp": "#include <QWidget>\n"},
                ["Quorl/Shell/TabModel.hpp:1: Quorl/Shell is toolkit-free but includes QObject"]),
            "unlisted folder": (
                {"QuorlCore/Extra/Note.hpp": "#pragma once\n"},
                ["QuorlCore/Extra: a folder missing from QUORL_CORE_LAYERS "
                 "in QuorlCore/CMakeLists.txt"]),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                code, out = run({"QuorlCore/CMakeLists.txt": LAYERS,
                                 "QuorlCore/Platform/Paths.hpp": "#pragma once\n", **files})
                self.assertEqual((code, out), (1, expected))

    def test_a_missing_or_repeated_list_fails(self):
        for cmake in ["add_library(quorl-core STATIC)\n", LAYERS + LAYERS,
                      "set(QUORL_CORE_LAYERS Model Platform Model)\n"]:
            with self.subTest(cmake):
                code, out = run({"QuorlCore/CMakeLists.txt": cmake,
                                 "QuorlCore/Model/Draft.hpp": "#pragma once\n"})
                self.assertEqual(code, 1)
                self.assertEqual(len(out), 1)
                self.assertTrue(out[0].startswith("QuorlCore/CMakeLists.txt: "), out[0])


if __name__ == "__main__":
    unittest.main()
