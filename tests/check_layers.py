#!/usr/bin/env python3
"""Checks the units' layering from their includes and, given a build, their
calls.

src/ holds one folder per floor, lowest first in FLOORS. A unit (X.h and
X.cpp in one folder) may include and call the units of its own floor and of
the floors below; the units, by include and by call together, form no
circle. No unit outside adapters/ includes a file manager's or GTK's header, and no
file of a unit is longer than MAX_LINES: a longer one holds more than one
idea.
The calls are read from the object files of a build: a unit calls another
when its object needs a symbol that the other's object defines (nm); a call
through a pointer or a virtual function, the listener a lower unit is given,
is no such need. A program built on the core (TOOLS) may include its own
units and the core's up to a floor, never an adapter, by the same rules
(circles, length, headers); no core unit includes one of its units. Fails
with the offending include, call or circle; prints the graph otherwise.

Usage: check_layers.py SOURCE_DIR [--objects BUILD_DIR]
"""
import os
import re
import subprocess
import sys

FLOORS = ["base", "platform", "transport", "state", "workers", "services", "provider",
          "adapters"]
HOST_HEADERS = re.compile(r"#\s*include\s*[<\"](nautilus-extension|libnemo-extension|"
                          r"libcaja-extension|gtk/|gdk/|K[A-Z]\w*[>\"]|Q[A-Z]\w*[>\"])")
# A program's folder, the highest floor of the core it may use, and the
# headers its build writes.
TOOLS = {"tools/larkspire-ext": ("services", {"HostFacts"})}
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([A-Za-z_]+)\.h"')
MAX_LINES = 600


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


def symbols(path):
    """(strongly defined, undefined) symbols of an object file, mangled."""
    out = subprocess.run(["nm", "-P", path], check=True, capture_output=True,
                         text=True).stdout
    defined, needed = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            needed.add(name)
        elif kind in "TDBR":  # weak (W, V) and unique (u) copies belong to no unit
            defined.add(name)
    return defined, needed


def call_edges(build, found, problems):
    """unit -> units whose symbols its object needs."""
    objects = {}
    for top, _, files in os.walk(build):
        for name in files:
            path = os.path.join(top, name)
            match = re.search(r"/src/([a-z]+)/([A-Za-z_]+)\.cpp\.o$", path)
            if match and match.group(2) in found and \
                    FLOORS.index(match.group(1)) == found[match.group(2)][0]:
                objects.setdefault(match.group(2), []).append(path)
    if not objects:
        problems.append("no object file of a unit below %s: build first" % build)
        return {}
    owner = {}
    needs = {}
    for unit, paths in objects.items():
        for path in paths:
            defined, needed = symbols(path)
            for name in defined:
                owner[name] = unit
            needs.setdefault(unit, set()).update(needed)
    edges = {}
    for unit, needed in needs.items():
        for name in needed:
            other = owner.get(name)
            if other is not None and other != unit:
                edges.setdefault(unit, set()).add(other)
    return edges


def check_tool(top_dir, folder, top, generated, core, problems):
    """A program's units: includes of its own units and of the core's up to
    floor `top`, no circle, no file too long, no file manager's header."""
    path = os.path.join(top_dir, folder)
    own = {}
    for name in sorted(os.listdir(path)):
        unit, ext = os.path.splitext(name)
        if ext in (".h", ".cpp"):
            own.setdefault(unit, []).append(os.path.join(path, name))
    edges = {}
    for unit, files in sorted(own.items()):
        if unit in core:
            problems.append("%s/%s: a unit of the program named like a unit of the core"
                            % (folder, unit))
        for file_path in files:
            name = os.path.join(folder, os.path.basename(file_path))
            with open(file_path, encoding="utf-8") as f:
                text = f.read()
            if text.count("\n") > MAX_LINES:
                problems.append("%s: %d lines, more than %d: split it by its ideas"
                                % (name, text.count("\n"), MAX_LINES))
            if HOST_HEADERS.search(text):
                problems.append("%s: a program includes a file manager's or GTK's header" % name)
            for used in LOCAL_INCLUDE.findall(text):
                if used == unit or used in generated:
                    continue
                if used in own:
                    edges.setdefault(unit, set()).add(used)
                elif used in core:
                    if core[used][0] > top:
                        problems.append("%s includes %s.h (floor %s): above the floors it may use"
                                        % (name, used, FLOORS[core[used][0]]))
                else:
                    problems.append("%s includes %s.h, which is no unit" % (name, used))
    for circle in circles(edges):
        problems.append("the includes of %s make a circle" % ", ".join(circle))
    print("%s: %d units on the core up to the floor %s" % (folder, len(own), FLOORS[top]))


def main():
    src = os.path.join(sys.argv[1], "src")
    build = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--objects" else None
    problems = []
    found = units(src, problems)
    adapters = FLOORS.index("adapters")
    edges = {}
    for unit, (floor, files) in sorted(found.items()):
        for path in files:
            name = os.path.relpath(path, src)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if text.count("\n") > MAX_LINES:
                problems.append("%s: %d lines, more than %d: split it by its ideas"
                                % (name, text.count("\n"), MAX_LINES))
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
    kind = "includes"
    if build is not None:
        kind = "includes and calls"
        calls = call_edges(build, found, problems)
        for unit, used in sorted(calls.items()):
            for other in sorted(used):
                if found[other][0] > found[unit][0]:
                    problems.append("%s (floor %s) calls %s (floor %s): a call upwards"
                                    % (unit, FLOORS[found[unit][0]], other,
                                       FLOORS[found[other][0]]))
                edges.setdefault(unit, set()).add(other)
    for circle in circles(edges):
        problems.append("the %s of %s make a circle" % (kind, ", ".join(circle)))
    for unit in sorted(edges):
        print("%-9s %-18s -> %s" % (FLOORS[found[unit][0]], unit, ", ".join(sorted(edges[unit]))))
    for folder, (top, generated) in sorted(TOOLS.items()):
        check_tool(sys.argv[1], folder, FLOORS.index(top), generated, found, problems)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print("check_layers: the %s go down or along a floor, and none closes a circle" % kind)
    return 0


if __name__ == "__main__":
    sys.exit(main())
