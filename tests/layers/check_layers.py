#!/usr/bin/env python3
"""Checks the include graph between the core's folders.

Every folder of src/ is a layer; a file may include its own folder and the
folders below it, never one above. The order, lowest first:

    util < platform < data < net < schedule < catalog < service < run < app

  util      error type, clock, text helpers; needs nothing of the program
  platform  the OS behind one interface
  data      records, tables, data-packet files, stores
  net       the HTTP transport (libcurl session)
  schedule  plan strings, cron engine, scheduled events
  catalog   catalog tree, script documents, input dataset
  service   the script service: client, registration, synchronisation
  run       report parameters, database connection, execution, export, upload
  app       program core and command line

Windows live in ui/ folders (src/<folder>/ui/): they may include the core,
the core never includes them, and they are the only files that may include
Qt Widgets. The program entry (app/main.cpp, built into the executable, not
the core) may include both. Besides the order the folder graph must be free of cycles (a
cycle is reported even when the order itself was edited to allow it).

Usage: check_layers.py [SRC_DIR]     (default: the src/ next to tests/)
Exits 1 and lists every fault found; 0 when the tree keeps the layers.
"""

import os
import re
import sys

ORDER = ["util", "platform", "data", "net", "schedule", "catalog", "service", "run", "app"]

PROGRAM_ENTRY = "app/main.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Qt Widgets headers the core might reach for; the installed module's own
# list is added when it can be found.
WIDGET_HEADERS = {
    "QtWidgets", "QApplication", "QWidget", "QMainWindow", "QDialog", "QMessageBox",
    "QPushButton", "QLabel", "QLineEdit", "QTreeView", "QTableView", "QFileDialog",
    "QAction", "QMenu", "QMenuBar", "QStatusBar", "QSystemTrayIcon",
}


def installed_widget_headers():
    for base in ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"):
        folder = os.path.join(base, "QtWidgets")
        if os.path.isdir(folder):
            return {name for name in os.listdir(folder) if not name.endswith(".h")}
    return set()


def is_widget_include(header, widget_headers):
    if header.startswith("QtWidgets/") or header == "QtWidgets":
        return True
    return header in widget_headers


def source_files(src):
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                yield os.path.join(root, name)


def find_cycle(graph):
    """Returns one cycle of the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(src, order=ORDER, widget_headers=None):
    """Returns the list of faults found under src (empty when it is sound)."""
    if widget_headers is None:
        widget_headers = WIDGET_HEADERS | installed_widget_headers()
    rank = {folder: i for i, folder in enumerate(order)}
    faults = []
    graph = {}
    for path in source_files(src):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        parts = rel.split("/")
        folder = parts[0] if len(parts) > 1 else ""
        # The program entry is the executable, not the core: it links both
        # libraries and opens the windows when no command is given.
        in_ui = "ui" in parts[1:-1] or rel == PROGRAM_ENTRY
        if folder not in rank:
            faults.append(f"{rel}: folder '{folder or '.'}' has no place in the layer order")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, header = m.groups()
                where = f"{rel}:{lineno}"
                if kind == "<":
                    if not in_ui and is_widget_include(header, widget_headers):
                        faults.append(f"{where}: Qt Widgets include <{header}> outside a ui/ folder")
                    continue
                target = header.split("/")
                if len(target) < 2:
                    continue  # a file next to this one
                to = target[0]
                if to not in rank:
                    continue  # not a folder of src/ (a generated or third-party path)
                if not in_ui and "ui" in target[1:-1]:
                    faults.append(f'{where}: core file includes the window file "{header}"')
                    continue
                if to == folder:
                    continue
                if not in_ui:
                    graph.setdefault(folder, set()).add(to)
                    if rank[to] > rank[folder]:
                        faults.append(f'{where}: {folder}/ includes "{header}" from {to}/, above it')
    cycle = find_cycle(graph)
    if cycle:
        faults.append("folder cycle: " + " -> ".join(cycle))
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    faults = check(os.path.normpath(src))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s); allowed order, lowest first: {' < '.join(ORDER)}")
        return 1
    print(f"layers kept: {' < '.join(ORDER)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
