#!/usr/bin/env python3
"""Checks the units' layering from their includes.

Each unit of src/ (X.h + X.cpp) may include only the units of lower layers,
listed below; the one pair that needs each other is the log and the platform
layer (the log's path and level come from the platform layer, which logs).
No unit but the file-manager adapters includes a file manager's or GTK's
header. Fails with the offending include; prints the graph otherwise.

Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Layers, lowest first. A unit may include units of its own layer only where
# ALLOWED_PAIRS says so, and any unit of a lower layer.
LAYERS = [
    ["ShellExtUtils", "CallbackTiming", "ViewTop"],
    ["ShellExtLog", "linuxUtils"],
    ["SysComms_unix"],
    ["HttpCon"],
    ["ShellExtCache"],
    ["ShellExtAPI"],
    ["ShellExtProvider"],
    ["nautilus_plugin", "nemo_plugin", "caja_plugin"],
]
ALLOWED_PAIRS = {("ShellExtLog", "linuxUtils"), ("linuxUtils", "ShellExtLog")}
ADAPTERS = set(LAYERS[-1])
HOST_HEADERS = re.compile(r"#\s*include\s*[<\"](nautilus-extension|libnemo-extension|"
                          r"libcaja-extension|gtk/|gdk/)")
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([A-Za-z_]+)\.h"')


def main():
    src = os.path.join(sys.argv[1], "src")
    layer_of = {unit: i for i, layer in enumerate(LAYERS) for unit in layer}
    problems = []
    edges = {}
    for name in sorted(os.listdir(src)):
        unit, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp"):
            continue
        if unit not in layer_of:
            problems.append("%s: unit %s has no layer in check_layers.py" % (name, unit))
            continue
        with open(os.path.join(src, name), encoding="utf-8") as f:
            text = f.read()
        if unit not in ADAPTERS and HOST_HEADERS.search(text):
            problems.append("%s: a core unit includes a file manager's or GTK's header" % name)
        for used in LOCAL_INCLUDE.findall(text):
            if used == unit:
                continue
            if used not in layer_of:
                problems.append("%s includes %s.h, which is no unit" % (name, used))
                continue
            edges.setdefault(unit, set()).add(used)
            ok = layer_of[used] < layer_of[unit] or (unit, used) in ALLOWED_PAIRS
            if not ok:
                problems.append("%s (layer %d) includes %s.h (layer %d): a call upwards"
                                % (name, layer_of[unit], used, layer_of[used]))
    for unit in sorted(edges):
        print("%-18s -> %s" % (unit, ", ".join(sorted(edges[unit]))))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("check_layers: every include goes down a layer (or is the log/platform pair)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
