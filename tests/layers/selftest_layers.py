#!/usr/bin/env python3
"""Proves check_layers.py catches what it is there for, on small fixture
trees: a folder cycle with an upward include, a folder outside the order,
a widget include in the core and a core file reaching into a window. A sound
tree (windows in a ui/ folder included by nobody in the core) passes."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_layers  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")

# fixture -> the faults it must produce (each a substring of one fault line),
# and nothing else.
CASES = {
    "cycle": [
        'data/Table.h:3: data/ includes "run/Job.h" from run/, above it',
        "folder cycle: data -> run -> data",
        "extra/Stray.h: folder 'extra' has no place in the layer order",
    ],
    "widgets": [
        "data/Table.h:3: Qt Widgets include <QWidget> outside a ui/ folder",
        'app/Core.h:3: core file includes the window file "app/ui/MainWindow.h"',
    ],
    "clean": [],
}


def main():
    failed = []
    for name, expected in CASES.items():
        src = os.path.join(FIXTURES, name, "src")
        faults = check_layers.check(src)
        for want in expected:
            if not any(want in fault for fault in faults):
                failed.append(f"{name}: missing fault '{want}' (got {faults})")
        for fault in faults:
            if not any(want in fault for want in expected):
                failed.append(f"{name}: unexpected fault '{fault}'")
        # The command's exit status is what ctest sees.
        rc = subprocess.run([sys.executable, os.path.join(HERE, "check_layers.py"), src],
                            stdout=subprocess.DEVNULL).returncode
        if rc != (1 if expected else 0):
            failed.append(f"{name}: exit status {rc}")
    # A cycle is caught on its own, whatever order is given.
    if check_layers.find_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) != ["a", "b", "c", "a"]:
        failed.append("three-folder cycle not found")
    if check_layers.find_cycle({"a": {"b", "c"}, "b": {"c"}}) is not None:
        failed.append("a diamond taken for a cycle")
    for line in failed:
        print(line)
    print("self-test " + ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
