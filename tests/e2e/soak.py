#!/usr/bin/env python3
"""The chaos soak: the real file manager shows a Space folder of about a
hundred files while larkspire-sim, in chaos mode, storms it for a given time
(pushed states in bursts and quiet spells, Spaces removed, re-added, renamed
and nested, streams cut mid-event, restarts, slow, failing and garbage
replies, odd menus, hangs of every endpoint, files created, renamed and
deleted) and a user moves the selection, scrolls and opens the context menu
now and then. Once the storm is over and the client has been quiet for
QUIET_S plus the repeat allowance's delay, it asserts:

- every file in the rows at the top of the view shows the emblem of the
  state the client last told (read from the screen), and the module's last
  answer for every file of the folder attached that emblem and no other
  (read by a preloaded library that records the module's answers,
  tests/e2e/answers_shim.c);
- the file manager is alive, and its main thread answered a D-Bus call
  within P99_MS at the 99th percentile over the whole run (one call every
  20 ms: harness.MainThreadProber);
- its RSS, descriptors and threads end within the margins below of their
  values after the first minute (half the run when it is shorter);
- the module's log stayed within its bound (8 MiB a file, two files) and
  holds an error record of each kind of fault the storm caused;
- no sanitizer report (with a module built with AddressSanitizer, the file
  manager gets its run-time preloaded).

  soak.py MODULE --shim ANSWERS_SHIM [--asan-early ASAN_EARLY] [--seconds S]
          [--seed N] [--files N] [--report FILE] [--timeline FILE] [--calm]

Run as root (private mount namespace), LK_E2E_HOST naming the file manager.
The seed is drawn at random unless given (or LK_SOAK_SEED); every failure
names it and the storm's step, and the same command with --seed replays the
storm.
"""

import argparse
import json
import os
import pathlib
import random
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import overlay_states  # noqa: E402  (harness put tests/ on the path)

WINDOW = (1260, 780)
SPACE_ID = 7
# After the storm: the module subscribes again at most 10 s after a stream
# ended; then the client is quiet for QUIET_S plus the repeat allowance's
# delay (a repeated redraw waits its turn at 1,000 paths a second, and a
# pause while the file manager is busy lasts up to 2 s) before anything is
# checked.
RESUBSCRIBE_S = 15.0
QUIET_S = 5.0
REPEAT_PAUSE_S = 2.0
REPEATS_PER_S = 1000.0
P99_MS = 100.0
NICE = -10
# Margins over the values after the first minute. RSS: the module's bounded
# queues and caches are freed when the storm ends, but malloc keeps some of
# what it had; the file manager's own caches grow with the files it showed.
RSS_MARGIN_MIB = 20
FD_MARGIN = 8
THREAD_MARGIN = 4
LOG_FILE_LIMIT = 8 * 1024 * 1024 + 8 * 1024  # the rotation bound and one record
# What the user does now and then (every USER_PAUSE_S), with weights: keys
# that move the selection or the view (never one that opens, renames or
# deletes a file), a notch of the mouse wheel, the context menu opened and
# closed. Each costs the file manager itself up to a few hundred ms of its
# main thread (Nautilus 43 drawing without a GPU: a notch of the wheel
# scrolls in several frames of about 150 ms), which the 99th percentile
# counts.
USER_PAUSE_S = (8.0, 25.0)
USER_ACTIONS = (("Right", 4), ("Left", 2), ("Down", 3), ("Up", 2), ("Page_Down", 2),
                ("Page_Up", 2), ("Home", 1), ("End", 1), ("wheel-down", 2), ("wheel-up", 2),
                ("menu", 3), ("ctrl+a", 1))
# For each endpoint of which the client broke a reply (larkspire-sim counts
# them), the log's words for the failure it caused: a failed fetch, a failed
# menu query, the observer's stream that ended.
LOG_MARKS = {
    "overlay": re.compile(r"LoadRequest Failed"),
    "items": re.compile(r"Error\):setMenuItems\(\)"),
    "sse": re.compile(r"Error\):LKObserver"),
}
RECORD_TIME = re.compile(r"^\d+\((\d\d-\d\d-\d\d \d\d:\d\d:\d\d) \w+\):", re.M)


def asan_runtime(module):
    """The AddressSanitizer run-time the module links, or None."""
    out = subprocess.run(["ldd", module], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        if "libasan" in line and "=>" in line:
            return line.split("=>")[1].split()[0]
    return None


class Soak:
    def __init__(self, args):
        self.args = args
        self.module = os.path.abspath(args.module)
        self.seed = args.seed
        self.failures = []
        self.samples = []  # (monotonic, rss KiB, descriptors, threads)
        self.user_log = []  # (monotonic, action)
        self.asan = asan_runtime(self.module)
        self.session = harness.Session(view="icon-view", zoom="medium", window=WINDOW,
                                       keep=os.environ.get("LK_E2E_KEEP") == "1")
        self.host = self.session.host
        home = self.session.home
        self.spaces = os.path.join(home, "Spaces")
        self.team = os.path.join(self.spaces, "Team")
        self.hidden = os.path.join(self.team, "archive")
        self.outside = os.path.join(home, "Outside")
        self.chaos_log = os.path.join(self.session.root, "chaos.log")
        self.answers = os.path.join(self.session.root, "answers.tsv")
        self.stop_flag = threading.Event()

    # -- set-up --------------------------------------------------------------

    def make_tree(self):
        rng = random.Random(self.seed)
        for folder in (self.team, self.hidden, self.outside):
            os.makedirs(folder)
        files = {}
        for i in range(1, self.args.files + 1):
            name = "f%04d.txt" % i
            with open(os.path.join(self.team, name), "w") as f:
                f.write("soak\n")
            if rng.random() < 0.3:
                files[name] = rng.choice(("synchronizing", "conflict", "published", "locked",
                                          "grey_check", "download"))
        for i in range(100):
            with open(os.path.join(self.hidden, "h%03d.txt" % i), "w") as f:
                f.write("soak\n")
        return {"spaces": [{"id": SPACE_ID, "path": self.team, "default": "green_check",
                            "files": files}]}

    def start(self):
        session = self.session
        session.start()
        session.load_module(self.module)
        session.install_emblems()
        session.enable_module_log(3)
        preload = [os.path.abspath(self.args.shim)]
        session.fm_env["LK_ANSWERS_FILE"] = self.answers
        if self.asan:
            if not self.args.asan_early:
                raise AssertionError("the module is built with AddressSanitizer: give "
                                     "--asan-early (tests/e2e/asan_early.c)")
            preload[:0] = [self.asan, os.path.abspath(self.args.asan_early)]
            session.fm_env["ASAN_OPTIONS"] = (
                "detect_leaks=0:halt_on_error=1:exitcode=23:log_path=%s/asan" % session.root)
            session.fm_env["UBSAN_OPTIONS"] = (
                "halt_on_error=1:print_stacktrace=1:log_path=%s/ubsan" % session.root)
        session.fm_env["LD_PRELOAD"] = " ".join(preload)
        config = self.make_tree()
        self.sim = harness.Sim(session, config, logged=False, options=[
            "--chaos", str(self.seed), "--chaos-seconds", str(self.args.seconds),
            "--chaos-shown", self.team, "--chaos-hidden", self.hidden,
            "--chaos-outside", self.outside, "--chaos-log", self.chaos_log,
            "--chaos-max-hang", str(min(60.0, self.args.seconds / 4))]
            + (["--chaos-calm"] if self.args.calm else []))
        self.sim.start()
        self.fm = session.start_nautilus(self.team)
        session.wait_window(timeout=30)
        session.park_pointer()
        self.prober = harness.MainThreadProber(session)
        self.prober.start()
        if not harness.wait_for(lambda: self.chaos()["running"] or self.chaos()["finished"], 30):
            raise AssertionError("the module never subscribed to the event stream; its log:\n"
                                 + session.module_log()[-3000:])
        self.storm_start = time.monotonic()
        self.threads = [threading.Thread(target=self.sample, daemon=True),
                        threading.Thread(target=self.user, daemon=True)]
        for thread in self.threads:
            thread.start()

    def chaos(self):
        return self.sim.ctl("chaos")

    # -- during the storm ----------------------------------------------------

    def sample(self):
        pid = self.fm.pid
        while not self.stop_flag.is_set():
            try:
                fds = len(os.listdir("/proc/%d/fd" % pid))
                threads = len(os.listdir("/proc/%d/task" % pid))
                rss = harness.status_kib(pid, "VmRSS")
            except OSError:
                return
            self.samples.append((time.monotonic(), rss, fds, threads))
            self.stop_flag.wait(1.0)

    def user(self):
        """Moves the selection, scrolls and opens the menu now and then."""
        rng = random.Random(self.seed + 1)
        names = [name for name, _ in USER_ACTIONS]
        weights = [weight for _, weight in USER_ACTIONS]
        session = self.session
        while not self.stop_flag.wait(rng.uniform(*USER_PAUSE_S)):
            action = rng.choices(names, weights)[0]
            self.user_log.append((time.monotonic(), action))
            try:
                if action.startswith("wheel-"):
                    session.xdotool("mousemove", "700", "420")
                    session.xdotool("click", "5" if action == "wheel-down" else "4")
                    session.park_pointer()
                elif action == "menu":
                    session.xdotool("key", "shift+F10")
                    time.sleep(rng.uniform(0.3, 1.0))
                    session.xdotool("key", "Escape")
                else:
                    session.xdotool("key", action)
            except (subprocess.SubprocessError, OSError):
                pass  # the file manager's liveness is checked apart

    def wait_storm(self):
        """Waits for the storm's end, watching the file manager live."""
        deadline = time.monotonic() + self.args.seconds + 120
        while time.monotonic() < deadline:
            if self.fm.poll() is not None:
                return False
            status = self.chaos()
            if status["finished"]:
                self.storm_status = status
                return True
            time.sleep(1.0)
        raise AssertionError("the storm did not end in time: %r" % self.chaos())

    # -- the checks ----------------------------------------------------------

    def steps(self):
        try:
            with open(self.chaos_log, encoding="utf-8", errors="surrogateescape") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def user_before(self, when):
        """The user's last action before the monotonic time `when`."""
        done = [(t, action) for t, action in self.user_log if t <= when]
        if not done:
            return "no user action before"
        t, action = done[-1]
        return "the user's %s %.2f s before" % (action, when - t)

    def step_at(self, when):
        """The storm's step running at the monotonic time `when`."""
        steps = self.steps()
        start = next((s.get("at") for s in steps if s["action"] == "start"), None)
        if start is None:
            return "before the storm"
        current = None
        for step in steps:
            if start + step["t"] <= when:
                current = step
        return "step %d (%s, %.1f s into the storm)" % (
            current["step"], current["action"], current["t"]) if current else "its start"

    def last_told(self, path):
        """The last step that named `path`, for a mismatch's report."""
        found = None
        for step in self.steps():
            if path in json.dumps(step, ensure_ascii=False):
                found = step
        if found is None:
            return "never named by the storm"
        return "last named at step %d (%s, %.1f s)" % (found["step"], found["action"], found["t"])

    def fail(self, text):
        self.failures.append(text)

    def items(self):
        """The folder's entries in the view's order: the folder "archive"
        first (it sorts first whether folders go first or not), then the
        files by name (their names sort alike in every order used)."""
        files = sorted(n for n in os.listdir(self.team) if n != "archive")
        return ["archive"] + files

    def settle_and_snapshot(self):
        """After the storm: waits for the module to subscribe again, brings
        the view to its top, waits the quiet bound, then takes the screen,
        the module's answers and the client's truth at that moment."""
        session = self.session
        subscribed = harness.wait_for(lambda: self.sim.ctl("status")["subscribers"] > 0,
                                      RESUBSCRIBE_S, interval=0.2)
        if not subscribed:
            self.fail("the module did not subscribe again within %.0f s of the storm's end"
                      % RESUBSCRIBE_S)
        quiet_from = time.monotonic()
        self.stop_flag.set()
        for thread in self.threads:
            thread.join(10)
        for key in ("Escape", "Escape", "Home"):
            session.xdotool("key", key)
        session.park_pointer()
        items = self.items()
        self.bound_s = QUIET_S + REPEAT_PAUSE_S + len(items) / REPEATS_PER_S
        time.sleep(max(0.0, quiet_from + self.bound_s - time.monotonic()))
        self.checked_at = time.monotonic()
        image = session.grab()
        answers = self.read_answers()
        paths = [os.path.join(self.team, name) for name in items]
        truth = self.sim.ctl("truth", *paths)
        self.sim_status = self.sim.ctl("status")
        self.end_sample = self.samples[-1] if self.samples else None
        return items, image, answers, truth

    def read_answers(self):
        table = {}
        try:
            with open(self.answers, encoding="utf-8", errors="surrogateescape") as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    if len(fields) == 4:
                        table[fields[0]] = (fields[1], int(fields[2]), int(fields[3]))
        except OSError:
            pass
        return table

    @staticmethod
    def expected(state):
        return overlay_states.emblem_of(state) if state is not None else None

    def check_answers(self, items, answers, truth):
        if not answers:
            self.fail("no answer of the module was recorded: is %s preloaded?" % self.args.shim)
            self.answer_mismatches = len(items)
            return
        wrong = []
        for name in items:
            path = os.path.join(self.team, name)
            want = self.expected(truth[path])
            got = answers.get(pathlib.Path(path).as_uri())
            if got is None:
                if self.host.asks_every_file:
                    wrong.append("%s: never asked about (%s)" % (name, self.last_told(path)))
                continue
            emblems, answered, invalidated = got
            if invalidated > answered:
                # A redraw was asked for and the file manager has not asked
                # again: one that asks only about the files in view may wait.
                if self.host.asks_every_file:
                    wrong.append("%s: redraw asked, not answered (%s)"
                                 % (name, self.last_told(path)))
                continue
            if emblems != (want or "-"):
                wrong.append("%s: answered %s, last told %s (%s)" % (
                    name, emblems, want or "no emblem", self.last_told(path)))
        self.answer_mismatches = len(wrong)
        if wrong:
            self.fail("the module's last answers differ from what the client last told:\n  "
                      + "\n  ".join(wrong))

    def locate_rows(self, items):
        """{item index: cell box} for the rows at the top of the view that
        are wholly shown: a few files located by their selection highlight,
        the rest of each row and the rows below following the same pitch;
        the last one predicted is located too, to prove the grid."""
        session = self.session
        first = items[1:min(len(items), 17)]
        boxes = session.locate([os.path.join(self.team, n) for n in first])
        located = {i + 1: boxes[os.path.join(self.team, n)] for i, n in enumerate(first)}
        y0 = located[1][1]
        row = [i for i, box in located.items() if abs(box[1] - y0) <= 4]
        columns = len(row) + 1  # "archive" is the first of the top row
        if columns >= len(first) or len(row) < 2:
            raise AssertionError("cannot tell the grid from %r" % located)
        dx = (located[row[-1]][0] - located[row[0]][0]) / (len(row) - 1)
        dy = located[columns][1] - y0
        width, height = located[1][2] - located[1][0], located[1][3] - located[1][1]
        x_first = located[1][0] - dx

        def box_of(i):
            x = int(round(x_first + (i % columns) * dx))
            y = int(round(y0 + (i // columns) * dy))
            return (x, y, x + width, y + height)
        for i, box in located.items():
            if max(abs(a - b) for a, b in zip(box, box_of(i))) > 6:
                raise AssertionError("the files are not on a regular grid: %d at %r, not %r "
                                     "(located: %r)" % (i, box, box_of(i), located))
        rows = max(1, (WINDOW[1] - 24 - y0) // dy)
        while rows > 1:
            last = min(len(items), rows * columns) - 1
            found = session.locate([os.path.join(self.team, items[1]),
                                    os.path.join(self.team, items[last])])
            box = found[os.path.join(self.team, items[last])]
            if max(abs(a - b) for a, b in zip(box, box_of(last))) <= 6:
                break
            rows -= 1  # that row is cut by the window's edge: the view scrolled
            session.xdotool("key", "Home")
            session.settle(quiet=0.5)
        return {i: box_of(i) for i in range(min(len(items), rows * columns))}

    def check_screen(self, items, image, truth):
        try:
            cells = self.locate_rows(items)
        except AssertionError as first:
            # Once more from the top: a selection's highlight can be caught
            # half drawn.
            print("soak: locating again (%s)" % str(first)[:300], flush=True)
            self.session.xdotool("key", "Home")
            self.session.settle(quiet=0.5)
            cells = self.locate_rows(items)
        wrong = {}
        for i, box in cells.items():
            if items[i] == "archive":
                continue  # a folder's blue icon has the colour of lk_synchronizing
            want = self.expected(truth[os.path.join(self.team, items[i])])
            found = sorted(harness.emblems_in(image, box, self.host))
            shown = found[0] if len(found) == 1 else (found or None)
            if shown != want:
                wrong[items[i]] = (want, shown)
        self.screen_checked = len(cells)
        self.screen_mismatches = len(wrong)
        if wrong:
            kept = harness.keep_image(image, "soak-%s-failure.png" % self.host.family)
            later = self.session.grab()
            still = [name for name in wrong
                     if (lambda f: (f[0] if len(f) == 1 else (f or None)))(
                         sorted(harness.emblems_in(later, cells[items.index(name)], self.host)))
                     != wrong[name][0]]
            self.fail("%d of %d files on screen show the wrong emblem %.1f s after the client "
                      "went quiet (name: (last told, shown)); still wrong %.0f s later: %r\n  %s"
                      "\n  the screen: %s" % (
                          len(wrong), len(cells), self.bound_s, time.monotonic() - self.checked_at,
                          still, "\n  ".join("%s: %r (%s)" % (
                              n, w, self.last_told(os.path.join(self.team, n)))
                              for n, w in sorted(wrong.items())), kept))

    def check_liveness(self, timed=True):
        # (answered at, round trip in ms) of the calls made before the check
        times = [(start + rtt, rtt * 1000) for start, rtt in self.prober.samples
                 if start + rtt <= self.checked_at]
        pings = [ms for _, ms in times]
        self.pings = pings
        p99 = harness.percentile(sorted(pings), 0.99) if pings else float("nan")
        slow = [(t, ms) for t, ms in times if ms > P99_MS]
        self.slow = slow
        if not pings or (timed and p99 > P99_MS):
            worst = sorted(slow, key=lambda item: -item[1])[:5]
            self.fail("the main thread answered within %.0f ms at the 99th percentile, not "
                      "within %.0f ms (%d calls); the longest: %s" % (
                          p99, P99_MS, len(pings), "; ".join(
                              "%.0f ms at %s, %s" % (ms, self.step_at(t - ms / 1000),
                                                     self.user_before(t - ms / 1000))
                              for t, ms in worst)))
        if self.prober.errors:
            self.fail("%d D-Bus calls to the file manager were answered with an error"
                      % self.prober.errors)

    def check_resources(self):
        at = self.storm_start + min(60.0, self.args.seconds / 2)
        first = [s for s in self.samples if s[0] <= at]
        if not first or self.end_sample is None:
            self.fail("no resource samples (%d)" % len(self.samples))
            return
        self.first_sample = first[-1]
        _, rss0, fds0, threads0 = self.first_sample
        _, rss1, fds1, threads1 = self.end_sample
        if rss1 - rss0 > RSS_MARGIN_MIB * 1024:
            self.fail("RSS grew from %.1f MiB after the first minute to %.1f MiB" % (
                rss0 / 1024, rss1 / 1024))
        if fds1 - fds0 > FD_MARGIN:
            self.fail("open descriptors grew from %d to %d" % (fds0, fds1))
        if threads1 - threads0 > THREAD_MARGIN:
            self.fail("threads grew from %d to %d" % (threads0, threads1))

    def check_log(self):
        logs = os.path.join(self.session.home, ".larkspire", "logs")
        names = sorted(os.listdir(logs))
        extra = [n for n in names if n not in ("shellExt.log", "shellExt.log.1",
                                               "shellExt.logShellExtDebugMode")]
        if extra:
            self.fail("the log directory holds more than the log and its previous file: %r"
                      % names)
        text = ""
        self.log_sizes = {}
        for name in ("shellExt.log.1", "shellExt.log"):
            path = os.path.join(logs, name)
            if not os.path.exists(path):
                continue
            size = os.path.getsize(path)
            self.log_sizes[name] = size
            if size > LOG_FILE_LIMIT:
                self.fail("%s holds %d bytes, over its bound of %d" % (name, size, LOG_FILE_LIMIT))
            with open(path, "rb") as f:
                text += f.read().decode("utf-8", "replace")
        # The failures of the replies the client broke, those after the
        # oldest record kept: a window that overflowed may have dropped them,
        # and says so.
        first = RECORD_TIME.search(text)
        since = time.mktime(time.strptime(first.group(1), "%y-%m-%d %H:%M:%S")) if first else 0
        overflowed = "Log overflow" in text
        for endpoint, broken in sorted(self.sim_status.get("broken", {}).items()):
            mark = LOG_MARKS.get(endpoint)
            if mark is None or broken["last"] < since or mark.search(text):
                continue
            if not overflowed:
                self.fail("the client broke %d %s replies (the last at %s) but the log holds no "
                          "record of a failure (%s)" % (
                              broken["count"], endpoint, time.strftime(
                                  "%H:%M:%S", time.localtime(broken["last"])), mark.pattern))

    def check_sanitizer(self):
        reports = [n for n in os.listdir(self.session.root) if n.startswith(("asan.", "ubsan."))]
        output = self.session.nautilus_output()
        for marker in ("ERROR: AddressSanitizer", "runtime error:"):
            if marker in output:
                self.fail("a sanitizer report in the file manager's output:\n"
                          + output[output.index(marker) - 200:][:4000])
        for name in reports:
            with open(os.path.join(self.session.root, name), errors="replace") as f:
                self.fail("sanitizer report %s:\n%s" % (name, f.read()[:4000]))

    # -- the run -------------------------------------------------------------

    def run(self):
        print("soak: %s, seed %d, %g s of storm, %d files; load average %s" % (
            self.host.family, self.seed, self.args.seconds, self.args.files,
            open("/proc/loadavg").read().strip()), flush=True)
        if self.asan:
            print("soak: the module is built with AddressSanitizer; preloading", self.asan)
        try:
            self.start()
            alive = self.wait_storm()
            if not alive:
                when = self.samples[-1][0] if self.samples else time.monotonic()
                raise AssertionError("the file manager ended (status %s) at about %s:\n%s" % (
                    self.fm.returncode, self.step_at(when),
                    self.session.nautilus_output()[-4000:]))
            items, image, answers, truth = self.settle_and_snapshot()
            if self.fm.poll() is not None:
                raise AssertionError("the file manager ended after the storm (status %s)"
                                     % self.fm.returncode)
            self.prober.stop()
            # With the ASan run-time every allocation of the file manager
            # costs many times more: its speed and its memory say nothing of
            # the module's, and the run looks for sanitizer reports.
            self.check_liveness(timed=not self.asan)
            if not self.asan:
                self.check_resources()
            self.check_answers(items, answers, truth)
            self.check_screen(items, image, truth)
            self.check_log()
            if not self.failures:
                self.report(items)
        except AssertionError as failure:
            self.fail(str(failure))
        finally:
            self.stop_flag.set()
            if hasattr(self, "prober"):
                self.prober.stop()
            if self.args.timeline:
                with open(self.args.timeline, "w") as f:
                    json.dump({"pings": [(start + rtt, rtt * 1000) for start, rtt in
                                         getattr(self, "prober", None) and self.prober.samples
                                         or []],
                               "samples": self.samples, "user": self.user_log,
                               "steps": self.steps()}, f)
            try:
                self.session.quit_nautilus()  # a sanitizer may report at exit
                self.check_sanitizer()
            finally:
                self.session.stop()
        if self.failures:
            replay = "LK_E2E_HOST=%s %s %s --shim %s%s --seconds %g --files %d --seed %d" % (
                self.host.family, sys.argv[0], self.module, self.args.shim,
                " --asan-early " + self.args.asan_early if self.args.asan_early else "",
                self.args.seconds, self.args.files, self.seed)
            raise AssertionError("seed %d (%s, %g s; replay: %s):\n%s" % (
                self.seed, self.host.family, self.args.seconds, replay,
                "\n".join(self.failures)))

    def report(self, items):
        status = self.storm_status
        pings = self.pings
        figures = {
            "host": "%s %d" % (self.host.family, self.host.major), "seed": self.seed,
            "seconds": self.args.seconds, "steps": status["step"], "events": status["events"],
            "restarts": status["restarts"], "hangs": status["hangs"], "cuts": status["cuts"],
            "fetchFaults": status["fetchFaults"], "menuFaults": status["menuFaults"],
            "spaceChanges": status["spaceChanges"], "fileChanges": status["fileChanges"],
            "files": len(items), "screenChecked": self.screen_checked,
            "screenMismatches": self.screen_mismatches,
            "answerMismatches": self.answer_mismatches,
            "pings": len(pings), "medianMs": round(statistics.median(pings), 1),
            "p99Ms": round(harness.percentile(sorted(pings), 0.99), 1),
            "maxMs": round(max(pings), 1),
            "over100": len(self.slow),
            "asan": bool(self.asan),
            "log": self.log_sizes if hasattr(self, "log_sizes") else {},
            "broken": {e: b["count"] for e, b in self.sim_status.get("broken", {}).items()},
            "boundS": round(self.bound_s, 2),
        }
        if hasattr(self, "first_sample"):
            figures["rssMiB"] = [round(self.first_sample[1] / 1024, 1),
                                 round(self.end_sample[1] / 1024, 1)]
            figures["fds"] = [self.first_sample[2], self.end_sample[2]]
            figures["threads"] = [self.first_sample[3], self.end_sample[3]]
        print("soak: " + json.dumps(figures), flush=True)
        if self.args.report:
            with open(self.args.report, "w") as f:
                json.dump(figures, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module")
    parser.add_argument("--shim", required=True, help="the answer recorder (answers_shim.c)")
    parser.add_argument("--asan-early", help="preloaded with the ASan run-time (asan_early.c)")
    parser.add_argument("--seconds", type=float, default=120.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--report", help="write the figures as JSON here")
    parser.add_argument("--calm", action="store_true",
                        help="the same run with a storm of nothing (its steps are all quiet "
                        "spells): what the user's actions alone cost")
    parser.add_argument("--timeline", help="write every ping, sample, user action and step "
                        "as JSON here")
    args = parser.parse_args()
    harness.reexec_in_private_namespace()
    # Every process of the session inherits this: on a machine shared with
    # other jobs, the file manager's answers then wait for its own work, not
    # for theirs.
    os.nice(NICE)
    if args.seed is None:
        args.seed = int(os.environ.get("LK_SOAK_SEED") or random.SystemRandom().randrange(1 << 31))
    Soak(args).run()


if __name__ == "__main__":
    harness.run_test(main)
