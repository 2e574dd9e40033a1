#!/usr/bin/env python3
"""The folder benchmark in the real file manager: how long a Space folder of
N files takes to show, with and without the module, and what the module
costs while it does.

  bench_folder.py MODULE FAST_CLIENT [--files 10000,50000] [--views grid,list]
                  [--rounds 5] [--modes none,fast,silent,empty,emblem]
                  [--empty-provider EMPTY] [--names plain|mixed] [--lang LANG]

MODULE is a build with -DLK_CALLBACK_TIMING=ON (it writes the time spent in
update_file_info at exit); FAST_CLIENT is lk_fast_client. scripts/bench-folder.sh
builds both and runs this. Run as root (private mount namespace).

Modes: "none" binds an empty extension directory; "fast" loads the module
with lk_fast_client answering every file with state 2 (green check);
"silent" loads the module with a client that announces the Space and never
answers a getFileOverlay; "empty" loads EMPTY (lk_empty_provider, by default
beside FAST_CLIENT), an emblem provider that does nothing: what any emblem
extension costs the file manager before its own work; "emblem" loads EMPTY
told to attach the green check to every file, in the one call the file
manager makes: what the emblems themselves cost it. Every round runs each
mode once, in an order that rotates from round to round, each in a fresh
session (HOME, Xvfb, bus).

--names mixed names half the files with a capital (file-00000.txt,
File-00000.txt, file-00001.txt, ...), whose order in a view sorted by name
is the locale's; --lang sets the file manager's LANG (C.UTF-8 otherwise; a
locale such as en_US.UTF-8 must have been generated, from Debian's
"locales").

Figures of one run, from the launch of the file manager:
- shown: the first screen grab of the window whose file area holds at least
  half the non-white pixels that it holds at the end (the view stays blank while the
  folder loads, then shows the files at once);
- emblems: the first grab that shows as many pixels of the green check's
  colour as the final screen ("fast" only);
- callback: update_file_info's total time and call count, from the module
  (or from EMPTY);
- main-thread CPU until shown: the CPU time of the file manager's main
  thread (schedstat) at the grab that is "shown": less noisy than the wall
  time on a shared machine, and what the module adds to it is its own work
  and what it makes the file manager do;
- peak RSS: VmHWM of the file manager once the screen has settled.
Ratios are taken within a round (same minute of the shared machine) and the
medians of the rounds printed against the goals. With LK_BENCH_PERF=DIR, perf
records the file manager's main thread in every run with the module, into
one file per run in DIR."""

import argparse
import ctypes
import ctypes.util
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINDOW = (1260, 780)
# Where the window draws the files (below the list view's header row, right
# of the sidebar), in screen pixels.
FILE_AREA = (260, 110, 1240, 770)
# The green check emblem's fill (the fast client's state 2), as Nautilus 43
# draws it: at full opacity.
GREEN_CHECK = harness.emblem_colours()["lk_green_check"]
WHITE = (0xFF, 0xFF, 0xFF)
QUIET_S = 1.0  # the screen is settled once it has not changed for this long
RUN_LIMIT_S = 90.0
EMBLEM_COST_S = 34e-6  # what one emblem costs the file manager itself, per file
REDRAW_COST_S = 40e-6  # what a redraw costs the file manager, the second call included
GOAL_SHOWN = 1.05
GOAL_CALLBACK_NS = 3000
GOAL_EMBLEMS = 0.8
GOAL_RSS_MIB = 12


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Grabber:
    """Reads a box of the display with XGetImage (a few milliseconds, where
    ImageMagick's import takes about 100)."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def grab(self, box):
        x0, y0, x1, y1 = box
        image = self.x.XGetImage(self.dpy, self.root, x0, y0, x1 - x0, y1 - y0, 0xFFFFFFFF, 2)
        if not image:
            return b""
        data = ctypes.string_at(image.contents.data,
                                image.contents.bytes_per_line * image.contents.height)
        self.x.XDestroyImage(image)
        return data

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def count_colour(data, colour):
    """Pixels of `colour` (r, g, b) in X's 32-bit pixels (blue, green, red,
    and a fourth byte that may hold anything)."""
    mask = -1
    for offset, value in ((2, colour[0]), (1, colour[1]), (0, colour[2])):
        table = bytes(0xFF if i == value else 0 for i in range(256))
        mask &= int.from_bytes(data[offset::4].translate(table), "big")
    return mask.to_bytes(len(data) // 4, "big").count(0xFF)


def make_folder(base, count, names="plain"):
    """A Space folder of `count` empty files: file-00000.txt on ("plain"),
    or file-00000.txt, File-00000.txt, file-00001.txt on ("mixed": names
    equal but for case, which a view sorted by name orders by the locale)."""
    folder = os.path.join(base, "Space-%d" % count)
    os.makedirs(folder)
    for i in range(count):
        if names == "mixed":
            name = ("File-%05d.txt" if i % 2 else "file-%05d.txt") % (i // 2)
        else:
            name = "file-%05d.txt" % i
        open(os.path.join(folder, name), "w").close()
    return folder


class Client:
    """lk_fast_client for one session."""

    def __init__(self, program, session, folder, silent):
        argv = [program, "--home", session.home, "--space-id", "7", "--root", folder]
        if silent:
            argv.append("--silent")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        session.procs.append(self.proc)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening"):
            raise RuntimeError("lk_fast_client did not start: %r" % line)

    def ask(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().split()

    def answered(self):
        return int(self.ask("count")[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)


class Run:
    """One session of the file manager for a mode: its HOME, Xvfb and bus,
    the extension directory bound to hold the mode's provider (or none),
    the stand-in client when the mode has one, and the environment for the
    file manager. Stops all of it on exit."""

    def __init__(self, args, folder, view, mode, animations=True):
        self.session = harness.Session(view={"grid": "icon-view", "list": "list-view"}[view],
                                       zoom="medium", window=WINDOW)
        self.target = harness.extension_dir()
        self.mounted = False
        self.client = None
        session = self.session
        try:
            session.start()
            session.install_emblems()
            extensions = os.path.join(session.root, "extensions")
            os.makedirs(extensions)
            if mode in ("empty", "emblem"):
                subprocess.run(["cp", args.empty_provider, extensions], check=True)
            elif mode != "none":
                subprocess.run(["cp", args.module, extensions], check=True)
            subprocess.run(["mount", "--bind", extensions, self.target], check=True)
            self.mounted = True
            if mode in ("fast", "silent"):
                self.client = Client(args.client, session, folder, silent=(mode == "silent"))
            self.timing = os.path.join(session.root, "timing.txt")
            self.env = dict(session.env(), LK_CALLBACK_TIMING_FILE=self.timing)
            if getattr(args, "lang", None):
                self.env["LANG"] = args.lang
            if mode == "emblem":
                self.env["LK_EMPTY_PROVIDER_EMBLEM"] = "lk_green_check"
            if not animations:
                # GTK's own animations (the loading spinner) off: under
                # valgrind each frame of one takes the main loop's turn.
                for toolkit in ("gtk-3.0", "gtk-4.0"):
                    config = os.path.join(self.env["XDG_CONFIG_HOME"], toolkit)
                    os.makedirs(config, exist_ok=True)
                    with open(os.path.join(config, "settings.ini"), "w") as f:
                        f.write("[Settings]\ngtk-enable-animations=false\n")
        except BaseException:
            self.stop()
            raise

    def spawn(self, argv):
        """Starts the file manager (or a command that runs it) as `argv`."""
        log = open(self.session.nautilus_log, "ab")
        self.session.nautilus = self.session._spawn(argv, env=self.env, stdout=log,
                                                    stderr=subprocess.STDOUT)
        log.close()
        return self.session.nautilus

    def callback_totals(self):
        """(calls, total ns) that the provider wrote at exit, (0, 0) if none."""
        if not os.path.exists(self.timing):
            return 0, 0
        with open(self.timing) as f:
            fields = dict(word.split("=") for word in f.read().split()[1:4])
        return int(fields["calls"]), int(fields["total_ns"])

    def stop(self):
        if self.client is not None:
            self.client.stop()
        self.session.stop()
        if self.mounted:
            subprocess.run(["umount", self.target], check=False)
            self.mounted = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def one_run(args, folder, count, view, mode, workdir):
    run = Run(args, folder, view, mode)
    session, client = run.session, run.client
    try:
        grabber = Grabber(session.display)
        start = time.monotonic()
        run.spawn(["nautilus", "--new-window", folder])
        profiler = None
        if os.environ.get("LK_BENCH_PERF") and mode != "none":
            # A profile of the main thread (its thread id is the process id)
            # from the launch until the screen has settled.
            out = os.path.join(os.environ["LK_BENCH_PERF"], "%d-%s-%s-%d.data" % (
                count, view, mode, time.monotonic_ns()))
            profiler = subprocess.Popen(["perf", "record", "-F", "1999", "--call-graph", "dwarf,16384", "-t",
                                         str(session.nautilus.pid), "-o", out],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frames = []  # (seconds, non-white pixels, green-check pixels, main-thread CPU s)
        last, changed = None, start
        next_count, answered = 0.0, 0
        while True:
            data = grabber.grab(FILE_AREA)
            now = time.monotonic()
            cpu = harness.thread_cpu_s(session.nautilus.pid)
            # Until the window is mapped the area is the root window's black:
            # frames count once most of the area is the view's white.
            if data != last and count_colour(data, WHITE) > len(data) / 8:
                frames.append((now - start, len(data) // 4 - count_colour(data, WHITE),
                               count_colour(data, GREEN_CHECK), cpu))
                last, changed = data, now
            shown = frames and frames[-1][1] > 0.02 * len(data) / 4
            if client is not None and mode == "fast" and now >= next_count:
                answered = client.answered()
                next_count = now + 0.5
            done = shown and now - changed >= QUIET_S and (
                mode != "fast" or answered >= count)
            if done or now - start > RUN_LIMIT_S:
                break
            time.sleep(0.005)
        grabber.close()
        if mode == "fast":
            # Once the files on screen have their emblems the screen is
            # settled, but the redraws of the files off screen may still be
            # running; their second calls belong in the callback's figure.
            time.sleep(count * REDRAW_COST_S)
        if profiler is not None:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(timeout=60)
        rss = harness.status_kib(session.nautilus.pid, "VmHWM")
        session.quit_nautilus()
        final_pixels, final_green = frames[-1][1], frames[-1][2]
        shown_frame = next((f for f in frames if f[1] >= final_pixels / 2), None)
        shown_s, shown_cpu = (shown_frame[0], shown_frame[3]) if shown_frame else (None, None)
        emblems_s = None
        if mode == "fast" and final_green > 0:
            emblems_s = next(t for t, _, green, _ in frames if green >= final_green)
        calls, total_ns = run.callback_totals()
        if mode != "none" and calls == 0:
            # A provider the file manager did not load measures nothing.
            raise RuntimeError("%s: update_file_info was never called (module not loaded?)" % mode)
        return {"shown": shown_s, "shown_cpu": shown_cpu, "emblems": emblems_s, "calls": calls, "total_ns": total_ns,
                "rss_kib": rss, "answered": answered, "timed_out": now - start > RUN_LIMIT_S}
    finally:
        run.stop()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, pattern="%.2f"):
    return "—" if value is None else pattern % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("client")
    parser.add_argument("--files", default="10000,50000")
    parser.add_argument("--views", default="grid,list")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--modes")
    parser.add_argument("--empty-provider")
    parser.add_argument("--names", choices=("plain", "mixed"), default="plain")
    parser.add_argument("--lang", help="the file manager's LANG (default C.UTF-8)")
    parser.add_argument("--callgrind", action="store_true",
                        help="count the main thread's instructions under valgrind's callgrind "
                        "(folder_callgrind.py) instead of timing; --rounds defaults to 2 and "
                        "--modes to none,empty,silent,fast")
    args = parser.parse_args()
    if args.callgrind:
        return main_callgrind(args)
    args.rounds = args.rounds or 5
    args.modes = args.modes or "none,fast,silent,empty,emblem"
    absolute_paths(args)
    harness.reexec_in_private_namespace()
    modes = args.modes.split(",")
    if "none" not in modes:
        sys.exit("the ratios need the mode none")

    def one(folder, count, view, mode, r, _):
        result = one_run(args, folder, count, view, mode, None)
        print("%d %s round %d %-6s shown %s s (main thread %s s), emblems %s s, "
              "callback %d calls %.1f ms, peak RSS %.1f MiB, answered %d%s" % (
                  count, view, r + 1, mode, fmt(result["shown"]), fmt(result["shown_cpu"]),
                  fmt(result["emblems"]), result["calls"], result["total_ns"] / 1e6,
                  result["rss_kib"] / 1024, result["answered"],
                  " (time limit)" if result["timed_out"] else ""), flush=True)
        return result
    report(series(args, modes, one), modes)


def absolute_paths(args):
    args.module = os.path.abspath(args.module)
    args.client = os.path.abspath(args.client)
    args.empty_provider = os.path.abspath(args.empty_provider or os.path.join(
        os.path.dirname(args.client), "liblk_empty_provider.so"))


def series(args, modes, one, per_view=lambda folder, view: None):
    """Runs every mode args.rounds times for each folder size and view, in
    an order that rotates from round to round: one(folder, count, view,
    mode, round, prepared), `prepared` what per_view(folder, view) gave.
    Returns [(count, view, {mode: [results]})]."""
    workdir = tempfile.mkdtemp(prefix="lk-bench-folder-")
    print("load average at start: %s" % open("/proc/loadavg").read().strip())
    columns = []
    try:
        for count in [int(n) for n in args.files.split(",")]:
            folder = make_folder(workdir, count, args.names)
            for view in args.views.split(","):
                runs = {mode: [] for mode in modes}
                prepared = per_view(folder, view)
                for r in range(args.rounds):
                    for mode in modes[r % len(modes):] + modes[:r % len(modes)]:
                        runs[mode].append(one(folder, count, view, mode, r, prepared))
                columns.append((count, view, runs))
            subprocess.run(["rm", "-rf", folder])
    finally:
        subprocess.run(["rm", "-rf", workdir])
    print("load average at end: %s" % open("/proc/loadavg").read().strip())
    return columns


def main_callgrind(args):
    """The instruction counts (folder_callgrind.py): each mode twice by
    default, in an order that rotates from round to round."""
    import folder_callgrind
    args.rounds = args.rounds or 2
    modes = (args.modes or "none,empty,silent,fast").split(",")
    absolute_paths(args)
    harness.reexec_in_private_namespace()
    bench = sys.modules[__name__]

    def one(folder, count, view, mode, r, pixels):
        counted = folder_callgrind.count_run(bench, args, folder, count, view, mode, pixels)
        entered, own = counted.provider_ir()
        print("%d %s round %d %-6s until shown %s, until settled %s, provider %s (own %s), "
              "answered %d" % (count, view, r + 1, mode, folder_callgrind.giga(counted.shown_ir()),
                               folder_callgrind.giga(counted.settled_ir()),
                               folder_callgrind.mega(entered), folder_callgrind.mega(own),
                               counted.answered), flush=True)
        return counted
    columns = series(args, modes, one,
                     lambda folder, view: folder_callgrind.shown_pixels(bench, args, folder, view))
    folder_callgrind.report(columns, modes)


def spread(values):
    """The median of the rounds' `values` with their range, "1.03
    (0.94-1.30)"; rounds without a value are left out."""
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    return "%.2f (%.2f-%.2f)" % (median(values), min(values), max(values))


def ratio_rows(columns, modes):
    rows = []

    def per_round(runs, mode, fn, summary=median):
        return summary([fn(runs["none"][i], runs[mode][i]) for i in range(len(runs["none"]))])

    def safe(fn):
        def wrapped(none, other):
            try:
                return fn(none, other)
            except (TypeError, ZeroDivisionError):
                return None
        return wrapped
    names = [("%dk %s" % (count // 1000, view)) for count, view, _ in columns]
    rows.append(("", names, None))
    rows.append(("shown, none (s)", [median([r["shown"] for r in runs["none"]])
                                     for _, _, runs in columns], None))
    rows.append(("main-thread CPU until shown, none (s)",
                 [median([r["shown_cpu"] for r in runs["none"]]) for _, _, runs in columns], None))
    for mode in [m for m in modes if m != "none"]:
        rows.append(("shown, %s / none" % mode,
                     [per_round(runs, mode, safe(lambda n, o: o["shown"] / n["shown"]), spread)
                      for _, _, runs in columns], "≤ %.2f" % GOAL_SHOWN if mode == "fast" else None))
    for mode in [m for m in modes if m != "none"]:
        rows.append(("main-thread CPU until shown, %s / none" % mode,
                     [per_round(runs, mode, safe(lambda n, o: o["shown_cpu"] / n["shown_cpu"]))
                      for _, _, runs in columns], None))
    def against(floor, fn, summary=median):
        # "fast" against a floor mode, round by round.
        return [summary([safe(fn)(runs[floor][i], runs["fast"][i])
                         for i in range(len(runs[floor]))]) for _, _, runs in columns]
    if "fast" in modes and "empty" in modes:
        # Against an emblem provider that does nothing.
        rows.append(("shown, fast / empty",
                     against("empty", lambda e, f: f["shown"] / e["shown"], spread), None))
        rows.append(("main-thread CPU until shown, fast / empty",
                     against("empty", lambda e, f: f["shown_cpu"] / e["shown_cpu"]), None))
    if "fast" in modes and "emblem" in modes:
        # Against what the emblems alone cost the file manager.
        rows.append(("shown, fast / emblem",
                     against("emblem", lambda e, f: f["shown"] / e["shown"]), None))
        rows.append(("peak RSS, fast − emblem (MiB)",
                     against("emblem", lambda e, f: (f["rss_kib"] - e["rss_kib"]) / 1024), None))
    for mode in [m for m in modes if m in ("fast", "silent", "emblem")]:
        rows.append(("update_file_info, %s: ns per file (calls per file)" % mode,
                     ["%s (%s)" % (fmt(median([r["total_ns"] / count for r in runs[mode]]),
                                       "%.0f"),
                                   fmt(median([r["calls"] / count for r in runs[mode]])))
                      for count, _, runs in columns],
                     "≤ %d ns at 50k" % GOAL_CALLBACK_NS if mode == "fast" else None))
    if "fast" in modes:
        rows.append(("all emblems, fast / (shown none + N × 34 µs)",
                     [per_round(runs, "fast", safe(
                         lambda n, o, c=count: o["emblems"] / (n["shown"] + c * EMBLEM_COST_S)))
                      for count, _, runs in columns], "≤ %.1f" % GOAL_EMBLEMS))
    for mode in [m for m in modes if m != "none"]:
        rows.append(("peak RSS, %s − none (MiB)" % mode,
                     [per_round(runs, mode, lambda n, o: (o["rss_kib"] - n["rss_kib"]) / 1024)
                      for _, _, runs in columns],
                     "≤ +%d at 50k" % GOAL_RSS_MIB if mode == "fast" else None))
    return rows


def report(columns, modes):
    print()
    print("Medians of %d rounds, ratios within a round; the shown ratios with their "
          "range over the rounds." % len(columns[0][2]["none"]))
    for label, cells, goal in ratio_rows(columns, modes):
        cells = [c if isinstance(c, str) else fmt(c) for c in cells]
        if goal is None and label == "":
            print("| Figure | " + " | ".join(cells) + " | Goal |")
            print("|---" * (len(cells) + 2) + "|")
        else:
            print("| %s | %s | %s |" % (label, " | ".join(cells), goal or ""))


if __name__ == "__main__":
    main()
