#!/usr/bin/env python3
"""Measures what a selection change costs the file manager's main thread
with a healthy client: the module's menu query, from its connect() to the
client's socket to the close() of that socket, as strace sees them on the
main thread, for a series of selection changes in the real file manager.

  measure_menu_query.py MODULE [COUNT]

Run as root (private mount namespace); needs strace. strace stops the
traced thread at every system call, which adds some microseconds to each
of the query's dozen calls: the figures are an upper bound."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CALL = re.compile(r"^(\d+\.\d+) (\w+)\((\d+)?(.*?)\) += (-?\d+)")


def main():
    module = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    if shutil.which("strace") is None:
        raise harness.Skip("strace is missing")
    harness.reexec_in_private_namespace()
    files = {"a.txt": "green_check", "b.txt": "conflict", "c.txt": "published"}
    with harness.Scene(module, files, log_level=0) as scene:
        trace = os.path.join(scene.session.root, "strace.txt")
        tracer = subprocess.Popen(
            ["strace", "-p", str(scene.session.nautilus.pid), "-ttt", "-o", trace,
             "-e", "trace=socket,connect,close"], stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)  # strace attaches
            start = since = time.time()
            names = ["a.txt", "b.txt"]
            for i in range(count):
                name = names[i % 2]
                scene.select(name)
                scene.wait_items_request([scene.paths[name]], since)
                since = time.time()
        finally:
            tracer.terminate()
            tracer.wait()
        socket_path = os.path.join(scene.session.home, ".larkspire", ".shell-extension")
        queries = len([e for e in scene.sim.requests("/api/contextMenuItems")
                       if e["time"] > start])
        with open(trace) as f:
            lines = f.read().splitlines()
    opened, spans = {}, []
    for line in lines:
        m = CALL.match(line)
        if not m:
            continue
        stamp, call, fd, rest, result = float(m[1]), m[2], m[3], m[4], m[5]
        if call == "connect" and socket_path in rest:
            opened[fd] = stamp
        elif call == "close" and fd in opened:
            spans.append(stamp - opened.pop(fd))
    assert spans, "strace saw no connection to %s on the main thread" % socket_path
    ms = sorted(s * 1000 for s in spans)
    print("menu queries on the main thread: %d (the client logged %d)" % (len(ms), queries))
    print("connect to close: min %.2f ms, median %.2f ms, 90th %.2f ms, max %.2f ms" % (
        ms[0], statistics.median(ms), ms[int(len(ms) * 0.9) - 1], ms[-1]))


if __name__ == "__main__":
    harness.run_test(main)
