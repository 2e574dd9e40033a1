#!/usr/bin/env python3
"""Measures what a flood of state changes costs the real file manager: a
Space folder of FILES files open in the grid view, every file fetched (state
2), then the client pushes COUNT "OverlayUpdate" events for those files, the
state changing on every pass over the folder.

  measure_flood.py MODULE FAST_CLIENT [COUNT] [FILES]

FAST_CLIENT is lk_fast_client (built with -DLK_BUILD_BENCHMARKS=ON). Run as
root (private mount namespace). Defaults: 1,000,000 events, 10,000 files.

Responsiveness is read as the round trip of a D-Bus call that the file
manager answers on its main thread (org.gtk.Actions.List on its application
object), sent every 20 ms from the start of the flood until the main thread
is idle again: through one kept connection with PyGObject when the system
Python has it, else by running gdbus for each call (which adds the start of
a process to every figure; the idle baseline shows how much). RSS is read
before the flood, every 100 ms during it, and 5 s after the main thread has
become idle. LK_FLOOD_BASELINE_S sets how long the idle round trips are
measured before the flood (2 s); with LK_FLOOD_PERF=FILE, perf records the
main thread during the flood into FILE."""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import bench_folder  # noqa: E402

PING_EVERY_S = 0.02
IDLE_CPU_S = 0.05  # main-thread CPU per second below which it counts as idle
AFTER_S = 5.0
BASELINE_S = float(os.environ.get("LK_FLOOD_BASELINE_S", "2"))

# A pinger with one kept D-Bus connection: prints one round trip in ms per
# line, every 20 ms, until its standard input closes.
GIO_PINGER = r"""
import sys, threading, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
while not stop.is_set():
    start = time.monotonic()
    try:
        bus.call_sync("org.gnome.Nautilus", "/org/gnome/Nautilus", "org.gtk.Actions", "List",
                      None, None, Gio.DBusCallFlags.NONE, 10000, None)
        print("%.3f" % ((time.monotonic() - start) * 1000), flush=True)
    except GLib.Error as e:
        print("error %s" % e.message, flush=True)
    time.sleep(max(0.0, 0.02 - (time.monotonic() - start)))
"""


def system_python_has_gio():
    try:
        out = subprocess.run(["/usr/bin/python3", "-c", "from gi.repository import Gio"],
                             capture_output=True, timeout=20)
        return out.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Pinger:
    def __init__(self, session):
        self.times = []
        self.errors = 0
        self.session = session
        self.gio = system_python_has_gio()
        self.stop_flag = threading.Event()
        if self.gio:
            self.proc = subprocess.Popen(["/usr/bin/python3", "-c", GIO_PINGER],
                                         env=session.env(), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.thread = threading.Thread(target=self._read, daemon=True)
        else:
            self.proc = None
            self.thread = threading.Thread(target=self._spawn_loop, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            words = line.decode().split()
            if words and words[0] == "error":
                self.errors += 1
            elif words:
                self.times.append((time.monotonic(), float(words[0])))

    def _spawn_loop(self):
        argv = ["gdbus", "call", "--session", "--dest", "org.gnome.Nautilus", "--object-path",
                "/org/gnome/Nautilus", "--method", "org.gtk.Actions.List"]
        while not self.stop_flag.is_set():
            start = time.monotonic()
            out = subprocess.run(argv, env=self.session.env(), capture_output=True, timeout=30)
            took = (time.monotonic() - start) * 1000
            if out.returncode == 0:
                self.times.append((time.monotonic(), took))
            else:
                self.errors += 1
            time.sleep(max(0.0, PING_EVERY_S - (time.monotonic() - start)))

    def stop(self):
        self.stop_flag.set()
        if self.proc is not None:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        self.thread.join(timeout=30)

    def between(self, start, end):
        return [ms for t, ms in self.times if start <= t <= end]


def main_thread_cpu_s(pid):
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def summary(values):
    if not values:
        return "no answers"
    return "%d calls, median %.1f ms, 99th %.1f ms, max %.1f ms" % (
        len(values), statistics.median(values), percentile(values, 0.99), max(values))


def main():
    module = os.path.abspath(sys.argv[1])
    client_program = os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    files = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
    harness.reexec_in_private_namespace()
    print("load average at start: %s" % open("/proc/loadavg").read().strip())
    workdir = tempfile.mkdtemp(prefix="lk-flood-")
    session = harness.Session(view="icon-view", zoom="medium", window=bench_folder.WINDOW)
    target = harness.extension_dir()
    client = None
    mounted = False
    try:
        folder = bench_folder.make_folder(workdir, files)
        session.start()
        session.install_emblems()
        extensions = os.path.join(session.root, "extensions")
        os.makedirs(extensions)
        subprocess.run(["cp", module, extensions], check=True)
        subprocess.run(["mount", "--bind", extensions, target], check=True)
        mounted = True
        client = bench_folder.Client(client_program, session, folder, silent=False)
        nautilus = session.start_nautilus(folder)
        session.wait_window(timeout=60)
        if not harness.wait_for(lambda: client.answered() >= files, 120, interval=0.5):
            raise AssertionError("only %d of %d files were fetched" % (client.answered(), files))
        pid = nautilus.pid

        def wait_idle(limit):
            """Waits until the main thread used less than IDLE_CPU_S of CPU
            in a second; returns when it did."""
            deadline = time.monotonic() + limit
            last = main_thread_cpu_s(pid)
            while time.monotonic() < deadline:
                time.sleep(1.0)
                now = main_thread_cpu_s(pid)
                if now - last < IDLE_CPU_S:
                    return time.monotonic()
                last = now
            return None
        wait_idle(60)
        pinger = Pinger(session)
        time.sleep(BASELINE_S)  # an idle baseline of round trips
        rss_before = harness.status_kib(pid, "VmRSS")
        cpu_before = main_thread_cpu_s(pid)
        flood_start = time.monotonic()
        rss_samples = []
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                rss_samples.append(harness.status_kib(pid, "VmRSS"))
                time.sleep(0.1)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        profiler = None
        if os.environ.get("LK_FLOOD_PERF"):
            # A profile of the main thread (its thread id is the process id)
            # for as long as the flood keeps it busy.
            profiler = subprocess.Popen(["perf", "record", "-F", "999", "-g", "-t", str(pid),
                                         "-o", os.environ["LK_FLOOD_PERF"]],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        words = client.ask("flood %d" % count)
        written = time.monotonic()
        idle_at = wait_idle(600)
        if profiler is not None:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(timeout=60)
        cpu_flood = main_thread_cpu_s(pid) - cpu_before
        sampling.set()
        sampler.join()
        time.sleep(AFTER_S)
        rss_after = harness.status_kib(pid, "VmRSS")
        pinger.stop()
        if idle_at is None:
            idle_at = time.monotonic()
        print("Nautilus pid %d, %d files, %d events written in %.1f s (%s)" % (
            pid, files, count, written - flood_start, " ".join(words)))
        print("main thread busy until %.1f s after the flood began; its CPU time meanwhile "
              "%.1f s" % (idle_at - flood_start, cpu_flood))
        print("pinger: %s; %d failed calls" % (
            "one kept D-Bus connection (PyGObject)" if pinger.gio else "gdbus per call",
            pinger.errors))
        print("round trip, idle before the flood: %s" % summary(
            pinger.between(flood_start - BASELINE_S, flood_start)))
        slow = [(t - flood_start, ms) for t, ms in pinger.times
                if t < flood_start and ms > 50]
        print("idle round trips above 50 ms (s before the flood: ms): %s" % (
            ", ".join("%.2f: %.0f" % item for item in slow) or "none"))
        print("round trip, during the flood:      %s" % summary(
            pinger.between(flood_start, idle_at)))
        slow = [(t - flood_start, ms) for t, ms in pinger.times
                if t >= flood_start and ms > 50]
        print("round trips above 50 ms (answered at s after the flood began: ms): %s" % (
            ", ".join("%.2f: %.0f" % item for item in slow) or "none"))
        print("RSS: before %.1f MiB, peak during %.1f MiB, %.0f s after the main thread went "
              "idle %.1f MiB (%+.1f MiB)" % (
                  rss_before / 1024, max(rss_samples or [0]) / 1024, AFTER_S,
                  rss_after / 1024, (rss_after - rss_before) / 1024))
    finally:
        if client is not None:
            client.stop()
        session.stop()
        if mounted:
            subprocess.run(["umount", target], check=False)
        subprocess.run(["rm", "-rf", workdir])
    print("load average at end: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
