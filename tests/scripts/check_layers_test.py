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
            "QuorlCore/Store/Deep/Rows.hpp": "#pragma once\n",
            # Tests are no source tree: no header needed, any include allowed.
            "tests/Model/DraftTests.cpp": '#include "QuorlCore/Store/Deep/Rows.hpp"\n'
                                          "#include <QtTest/QTest>\n",
            "Quorl/Workspace/Workspace.hpp": '#include "QuorlCore/Store/Deep/Rows.hpp"\n'
                                             '#include "Quorl/Workspace/WorkspaceStore.hpp"\n'
                                             '#include <queue>\n',
            "Quorl/Workspace/Workspace.cpp": '#include "Quorl/Workspace/Workspace.hpp"\n',
            "Quorl/Workspace/WorkspaceStore.hpp": '#include "Quorl/Workspace/Ports.hpp"\n',
            # Qt in widgets and in the application; an area's own widgets and another area's
            # models; a module's C entry point declared in a header of its name.
            "Quorl/Views/Widgets/WindowView.cpp": "#include <QtWidgets/QWidget>\n"
                                                  '#include "Quorl/Views/Widgets/PaneView.hpp"\n'
                                                  '#include "Quorl/Workspace/Workspace.hpp"\n',
            "Quorl/Views/Widgets/WindowView.hpp": "#include <QWidget>\n",
            # The chat pane's widgets host the transcript's.
            "Quorl/Canvas/Widgets/PaneView.hpp": '#include "Quorl/Transcript/Widgets/List.hpp"\n',
            "Quorl/App/main.cpp": "#include <QApplication>\n",
            "Quorl/App/Deep/QtScheduler.cpp": "#include <QTimer>\n",
            "Quorl/App/Deep/QtScheduler.hpp": "#pragma once\n",
            "QuorlCore/Platform/Module/Module.cpp": '#include "QuorlCore/Platform/Module/Module.h"\n',
            "QuorlCore/Platform/Module/Module.h": "#pragma once\n",
            "mcp-server/main.cpp": '#include "mcp-server/Server.hpp"\n',
            "mcp-server/Server.cpp": '#include "mcp-server/Server.hpp"\n',
            "mcp-server/Server.hpp": '#include "QuorlCore/Store/Deep/Rows.hpp"\n',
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
                {"QuorlCore/Platform/Sub/Clock.cpp": '#include <QuorlCore/Model/Draft.hpp>\n',
                 "QuorlCore/Platform/Sub/Clock.hpp": "#pragma once\n"},
                ["QuorlCore/Platform/Sub/Clock.cpp:1: Platform includes Model "
                 "(QuorlCore/Model/Draft.hpp), a higher layer"]),
            "include of an unlisted folder": (
                {"QuorlCore/Store/Library.cpp": '#include "QuorlCore/Widgets/Button.hpp"\n',
                 "QuorlCore/Store/Library.hpp": "#pragma once\n"},
                ["QuorlCore/Store/Library.cpp:1: Store includes Widgets "
                 "(QuorlCore/Widgets/Button.hpp), a folder missing from QUORL_CORE_LAYERS"]),
            "toolkit in the workspace models": (
                {"Quorl/Workspace/Store.hpp": "#include <string>\n#include <QString>\n",
                 "Quorl/Workspace/Deep/Port.cpp": '#include "QtCore/QObject"\n',
                 "Quorl/Workspace/Deep/Port.hpp": "#pragma once\n",
                 # Widgets/ allows Qt elsewhere, not in the toolkit-free models.
                 "Quorl/Workspace/Widgets/PortView.hpp": "#include <QWidget>\n"},
                ["Quorl/Workspace/Store.hpp:2: Quorl/Workspace is toolkit-free but includes "
                 "QString",
                 "Quorl/Workspace/Deep/Port.cpp:1: Quorl/Workspace is toolkit-free but includes "
                 "QtCore/QObject",
                 "Quorl/Workspace/Widgets/PortView.hpp:1: Quorl/Workspace is toolkit-free but "
                 "includes QWidget"]),
            "unlisted folder": (
                {"QuorlCore/Extra/Note.hpp": "#pragma once\n"},
                ["QuorlCore/Extra: a folder missing from QUORL_CORE_LAYERS "
                 "in QuorlCore/CMakeLists.txt"]),
            "Qt outside the widgets and the application": (
                {"QuorlCore/Model/Draft.hpp": "#include <QtCore/QString>\n",
                 "Quorl/Canvas/Banner.hpp": "#pragma once\n#include <QWidget>\n",
                 "Quorl/Canvas/Widgets/BannerView.hpp": "#include <QWidget>\n",
                 "mcp-server/Server.hpp": '#include "qglobal.h"\n'},
                ["QuorlCore/Model/Draft.hpp:1: includes QtCore/QString, a Qt header outside a "
                 "Widgets/ folder and Quorl/App/",
                 "Quorl/Canvas/Banner.hpp:2: includes QWidget, a Qt header outside a Widgets/ "
                 "folder and Quorl/App/",
                 "mcp-server/Server.hpp:1: includes qglobal.h, a Qt header outside a Widgets/ "
                 "folder and Quorl/App/"]),
            "a source without a header of its name": (
                {"QuorlCore/Model/Draft.cpp": "",
                 "QuorlCore/Model/DraftText.hpp": "#pragma once\n",
                 "Quorl/Canvas/Widgets/BannerView.cpp": "",
                 "Quorl/Canvas/Widgets/Banner.hpp": "#pragma once\n",
                 "mcp-server/Server.cpp": "",
                 "mcp-server/main.cpp": ""},
                ["QuorlCore/Model/Draft.cpp: has no header of its own name (Draft.hpp) beside it",
                 "Quorl/Canvas/Widgets/BannerView.cpp: has no header of its own name "
                 "(BannerView.hpp) beside it",
                 "mcp-server/Server.cpp: has no header of its own name (Server.hpp) beside it"]),
            "another area's widgets": (
                {"Quorl/Canvas/Banner.hpp": '#include "Quorl/Composer/Widgets/EditorView.hpp"\n'
                                            '#include "Quorl/Look/Widgets/ApplicationLook.hpp"\n',
                 "Quorl/Canvas/Pane.hpp": '#include "Quorl/Transcript/Widgets/List.hpp"\n',
                 # The look's widgets are every area's widgets' to draw with, and the passages'
                 # widgets show messages wherever they are read.
                 "Quorl/Canvas/Widgets/BannerView.hpp": "#pragma once\n"
                                                        '#include "Quorl/Canvas/Widgets/Bar.hpp"\n'
                                                        '#include <Quorl/Picker/Widgets/Row.hpp>\n'
                                                        '#include "Quorl/Look/Widgets/ApplicationLook.hpp"\n'
                                                        '#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"\n'},
                ["Quorl/Canvas/Banner.hpp:1: the area Canvas includes "
                 "Quorl/Composer/Widgets/EditorView.hpp, a header of the widgets of Composer",
                 "Quorl/Canvas/Banner.hpp:2: the area Canvas includes "
                 "Quorl/Look/Widgets/ApplicationLook.hpp, a header of the widgets of Look",
                 # The transcript's widgets are the pane's only, not its models'.
                 "Quorl/Canvas/Pane.hpp:1: the area Canvas includes "
                 "Quorl/Transcript/Widgets/List.hpp, a header of the widgets of Transcript",
                 "Quorl/Canvas/Widgets/BannerView.hpp:3: the area Canvas includes "
                 "Quorl/Picker/Widgets/Row.hpp, a header of the widgets of Picker"]),
            "a window header in the store or the core": (
                {"QuorlCore/Model/Draft.hpp": '#include "Quorl/Workspace/Workspace.hpp"\n',
                 "QuorlCore/Store/Rows.hpp": '#include "Quorl/Canvas/Widgets/BannerView.hpp"\n',
                 "Quorl/Workspace/WorkspaceStore.cpp": '#include "Quorl/Workspace/WorkspaceStore.hpp"\n'
                                                       '#include "Quorl/Workspace/Workspace.hpp"\n',
                 "Quorl/Workspace/WorkspaceStore.hpp": "#pragma once\n"},
                ["QuorlCore/Model/Draft.hpp:1: includes Quorl/Workspace/Workspace.hpp, a window "
                 "header that the store and the core must not know",
                 "QuorlCore/Store/Rows.hpp:1: includes Quorl/Canvas/Widgets/BannerView.hpp, a "
                 "window header that the store and the core must not know",
                 "Quorl/Workspace/WorkspaceStore.cpp:2: includes Quorl/Workspace/Workspace.hpp, a "
                 "window header that the store and the core must not know"]),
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

    def test_areas_include_only_the_areas_below_them(self):
        areas = ("# quorl_area(Look AFTER Shell)\n"
                 "quorl_area(Look)\nquorl_area(Commands AFTER Look)\n"
                 "quorl_area(Shell AFTER\n  Look Commands)\n")
        code, out = run({
            "QuorlCore/CMakeLists.txt": LAYERS,
            "Quorl/CMakeLists.txt": areas,
            "Quorl/Look/Palette.hpp": '#include "Quorl/Workspace/Preferences.hpp"\n'
                                      '#include "Quorl/Commands/Command.hpp"\n',
            "Quorl/Commands/Command.hpp": '#include "Quorl/Look/Palette.hpp"\n'
                                          '#include "Quorl/Shell/TabModel.hpp"\n',
            # The composition roots may reach every area's widgets; App every area.
            "Quorl/Shell/Widgets/ChatWindow.hpp": '#include "Quorl/Commands/Widgets/Grid.hpp"\n',
            "Quorl/App/AppDelegate.hpp": '#include "Quorl/Shell/Widgets/ChatWindow.hpp"\n'
                                         '#include "Quorl/Picker/Widgets/Drawer.hpp"\n',
            "Quorl/Workspace/Workspace.hpp": '#include "Quorl/Look/Palette.hpp"\n',
            "Quorl/Picker/Drawer.hpp": '#include "Quorl/Look/Palette.hpp"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(out, [
            "Quorl/Commands/Command.hpp:2: the area Commands includes Quorl/Shell/TabModel.hpp, "
            "of Shell, which its quorl_area line does not name",
            "Quorl/Look/Palette.hpp:2: the area Look includes Quorl/Commands/Command.hpp, "
            "of Commands, which its quorl_area line does not name",
            "Quorl/Picker/Drawer.hpp:1: the area Picker is missing from Quorl/CMakeLists.txt",
            "Quorl/Workspace/Workspace.hpp:1: Workspace includes Quorl/Look/Palette.hpp, "
            "an area above it",
        ])


if __name__ == "__main__":
    unittest.main()
