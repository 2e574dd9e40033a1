#!/usr/bin/env python3
"""How long each file manager takes to show a Space folder of many files,
with the module and without it, measured in one interleaved run: every
round starts each file manager once per case, in turn, with a fresh HOME,
on the same folder under the same client (larkspire-sim, answering every
file "green_check"), so that drift of the machine's load hits all cases
alike.

The time is from starting the file manager to the first screen grab whose
view area shows file icons on its white background (more than VIEW_BYTES
colour bytes that are not white). Nautilus 43 and Caja draw the folder only after
the module has answered for its last file; Nemo asks for about the first
150 files only. The grabs take about 0.1 s each: that is the resolution.

Run as root (it binds the module in a private mount namespace, like the
end-to-end tests):

  measure_folder.py [--files N] [--rounds R] [--hosts nautilus,nemo,caja]
                    [--shots DIR] BUILD_DIR

BUILD_DIR holds liblarkspire-<host>.so for each host (for dolphin, its two
plugins). Prints one line per
run and, per host and case, the median and the range.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import hosts  # noqa: E402

VIEW = (300, 150, 1200, 700)  # inside the file view of a 1260x780 window, right of every sidebar
VIEW_BYTES = 60000
SHOW_TIMEOUT_S = 60


def view_filled(image):
    """The view area is mostly the white background (the window is up) and
    more than VIEW_BYTES of its colour bytes differ from it (bytes, not
    pixels: counting is fast that way)."""
    x0, y0, x1, y1 = VIEW
    white = 0
    total = 0
    for y in range(y0, y1):
        row = image.row(y, x0, x1)
        white += row.count(b"\xff")
        total += len(row)
    return white > total // 3 and total - white > VIEW_BYTES


def one_run(host, module, files, shot=None):
    session = harness.Session(view="icon-view", zoom="medium", window=(1260, 780), host=host)
    try:
        session.start()
        if module is None and host.qt_plugins:
            pass  # Qt's plugin folders, which hold none of ours
        elif module is None:
            # An extension directory holding no module.
            placeholder = os.path.join(session.root, "no-module.txt")
            with open(placeholder, "w") as f:
                f.write("no module\n")
            session.load_module(placeholder)
        else:
            session.load_module(module)
            session.install_emblems()
        space, _ = session.make_files("Team", ["f%05d.txt" % i for i in range(files)])
        sim = harness.Sim(session, {"spaces": [{"id": 7, "path": space,
                                                "default": "green_check", "files": {}}]})
        sim.start()
        started = time.monotonic()
        session.start_nautilus(space)
        grabs = []

        def filled():
            grabs[:] = [session.grab()]
            return view_filled(grabs[0])
        shown = harness.wait_for(filled, SHOW_TIMEOUT_S, interval=0.02)
        took = time.monotonic() - started
        cpu = harness.thread_cpu_s(session.nautilus.pid)
        if shot:
            harness.keep_image(grabs[0], shot)
        if not shown:
            raise AssertionError("%s did not show the folder within %d s" % (
                host.family, SHOW_TIMEOUT_S))
        asked = len(sim.requests("/api/getFileOverlay"))
        return took, asked, cpu
    finally:
        session.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--hosts", default="nautilus,nemo,caja,dolphin")
    parser.add_argument("--shots", help="directory for the grab that counted as shown, per run")
    args = parser.parse_args()
    harness.reexec_in_private_namespace()
    families = args.hosts.split(",")
    results = {}
    for round_no in range(args.rounds):
        for family in families:
            host = hosts.current(family)
            name = ("liblarkspire-%s.so" % family if not host.qt_plugins
                    else next(iter(host.qt_plugins.values())))
            module = os.path.abspath(os.path.join(args.build, name))
            for case, path in (("no module", None), ("module", module)):
                shot = None
                if args.shots:
                    shot = os.path.join(os.path.abspath(args.shots), "%d-%s-%s.png" % (
                        round_no + 1, family, "module" if path else "none"))
                took, asked, cpu = one_run(host, path, args.files, shot)
                results.setdefault((family, case), []).append(took)
                print("round %d %-8s %-9s shown after %.2f s (overlay requests by then: %d; "
                      "main thread's CPU %.2f s)" % (round_no + 1, family, case, took, asked, cpu),
                      flush=True)
    print("\n%d files, %d interleaved rounds; median (min-max) seconds to show the folder:"
          % (args.files, args.rounds))
    for family in families:
        line = []
        for case in ("no module", "module"):
            values = results[(family, case)]
            line.append("%s %.2f (%.2f-%.2f)" % (case, statistics.median(values), min(values),
                                                  max(values)))
        ratio = (statistics.median(results[(family, "module")])
                 / statistics.median(results[(family, "no module")]))
        print("%-8s %s; ratio %.2f" % (family, ", ".join(line), ratio))


if __name__ == "__main__":
    try:
        main()
    except harness.Skip as reason:
        print("SKIP:", reason)
        sys.exit(77)
