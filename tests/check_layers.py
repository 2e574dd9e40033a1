#!/usr/bin/env python3
"""Checks the units' layering from their includes.

src/ holds one folder per floor, lowest first in FLOORS. A unit (X.h and
X.cpp in one folder) may include the units of its own floor and of the floors
below; the units, by include, form no circle. No unit outside adapters/
includes a file manager's or GTK's header. Fails with the offending include
or circle; prints the graph otherwise.

Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

FLOORS = ["base", "platform", "transport", "state", "workers", "services", "provider",
          "adapters"]
HOST_HEADERS = re.compile(r"#\s*include\s*[<\"](nautilus-extension|libnemo-extension|"
                          r"libcaja-extension|gtk/|gdk/|K[A-Z]\w*[>\"]|Q[A-Z]\w*[>\"])")
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([A-Za-z_]+)\.h"')


def units(src, problems):
    """unit -> (floor index, [file paths])."""
    found = {}
    for entry in sorted(os.listdir(src)):
        path = os.path.join(src, entry)
        if os.path.isfile(path):
            if os.path.splitext(entry)[1] in (".h", ".cpp"):
                problems.append("src/%s: a unit outside the floors' folders" % entry)
            continue
        if entry not in FLOORS:
            problems.append("src/%s/: a folder that is no floor of check_layers.py" % entry)
            continue
        for name in sorted(os.listdir(path)):
            unit, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            if unit in found and found[unit][0] != FLOORS.index(entry):
                problems.append("unit %s is in two floors" % unit)
                continue
            found.setdefault(unit, (FLOORS.index(entry), []))[1].append(os.path.join(path, name))
    return found


def circles(edges):
    """The circles of the graph, each as a list of units (one per strongly
    connected component of more than one unit, or a unit using itself)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    result = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return result


def main():
    src = os.path.join(sys.argv[1], "src")
    problems = []
    found = units(src, problems)
    adapters = FLOORS.index("adapters")
    edges = {}
    for unit, (floor, files) in sorted(found.items()):
        for path in files:
            name = os.path.relpath(path, src)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if floor != adapters and HOST_HEADERS.search(text):
                problems.append("%s: a core unit includes a file manager's or GTK's header" % name)
            for used in LOCAL_INCLUDE.findall(text):
                if used == unit:
                    continue
                if used not in found:
                    problems.append("%s includes %s.h, which is no unit" % (name, used))
                    continue
                edges.setdefault(unit, set()).add(used)
                if found[used][0] > floor:
                    problems.append("%s (floor %s) includes %s.h (floor %s): a use upwards"
                                    % (name, FLOORS[floor], used, FLOORS[found[used][0]]))
    for circle in circles(edges):
        problems.append("the includes of %s make a circle" % ", ".join(circle))
    for unit in sorted(edges):
        print("%-9s %-18s -> %s" % (FLOORS[found[unit][0]], unit, ", ".join(sorted(edges[unit]))))
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("check_layers: every include goes down or along a floor, and none closes a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
