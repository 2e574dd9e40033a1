"""The folder benchmark counted in instructions: the file manager runs under
valgrind's callgrind, and what its main thread executes while it opens a
Space folder of N files is counted, per mode, as executed instructions
(Ir), which do not depend on the machine's load the way wall time does.

One run: the file manager starts under callgrind with instrumentation off
and GTK's animations off, on the session's (empty) HOME. Once it is idle
(the screen unchanged and its main thread nearly idle), the counters are
zeroed and instrumentation starts, and the folder is asked for through the
running instance (a second `nautilus --new-window FOLDER`). The counts are
dumped twice: when the view first shows the folder's files ("shown"), and
once the screen has not changed for a while, the main thread is idle and,
with the fast client, every file has been answered ("settled"). Each dump
of the main thread is read with callgrind.py. The instructions of GTK's
render step (`gsk_renderer_render`) are kept apart: they come in whole
frames, and how many frames fall before a dump is a matter of timing.

Used by bench_folder.py --callgrind and by the instruction check of the
test command (test_instructions.py)."""

import collections
import os
import subprocess
import time

import callgrind
import harness

RENDER = "gsk_renderer_render [libgtk-4.so.1.800.3]"
IDLE_S = 2.0  # quiet this long (screen unchanged, main thread idle): idle
IDLE_CPU = 0.05  # main thread below this share of one CPU: idle
START_LIMIT_S = 240.0
MODULE_OBJECTS = {"fast": "liblarkspire-nautilus.so", "silent": "liblarkspire-nautilus.so",
                  "empty": "liblk_empty_provider.so", "emblem": "liblk_empty_provider.so"}


def _render_name(profile):
    for name in profile.self_ir:
        if name.startswith("gsk_renderer_render "):
            return name
    return RENDER


class Counts:
    """The main thread's counts of one run: `shown` (from asking for the
    folder until it was shown) and `after` (from then until settled), each a
    callgrind.Profile, and the mode's provider object."""

    def __init__(self, mode, shown, after, answered):
        self.mode = mode
        self.shown = shown
        self.after = after
        self.answered = answered
        self.whole = callgrind.Profile().add(shown).add(after)

    @staticmethod
    def render(profile):
        name = _render_name(profile)
        return profile.entered(lambda n: n == name)

    def shown_ir(self):
        """Ir until shown, the render step left out."""
        return self.shown.total - self.render(self.shown)

    def settled_ir(self):
        """Ir until settled, the render step left out."""
        return self.whole.total - self.render(self.whole)

    def provider_ir(self, profile=None):
        """Ir inside the mode's provider, entered from the host (its own
        code and what it calls), and its own code alone."""
        profile = profile or self.whole
        obj = MODULE_OBJECTS.get(self.mode)
        if obj is None:
            return 0, 0
        inside = profile.in_object(obj)
        own = sum(ir for name, ir in profile.self_ir.items() if inside(name))
        return profile.entered(inside), own


def _wait_idle(session, grab, limit_s, extra=lambda: True):
    """Waits until the screen has not changed for IDLE_S, the main thread
    used less than IDLE_CPU of a CPU meanwhile and `extra()` holds. False
    at `limit_s`."""
    deadline = time.monotonic() + limit_s
    last, since = grab(), time.monotonic()
    cpu_then = harness.thread_cpu_s(session.nautilus.pid)
    while time.monotonic() < deadline:
        time.sleep(0.25)
        now_image = grab()
        now = time.monotonic()
        if now_image != last:
            last, since = now_image, now
            cpu_then = harness.thread_cpu_s(session.nautilus.pid)
            continue
        if now - since >= IDLE_S:
            cpu = harness.thread_cpu_s(session.nautilus.pid)
            if (cpu - cpu_then) / (now - since) < IDLE_CPU and extra():
                return True
            if (cpu - cpu_then) / (now - since) >= IDLE_CPU:
                since, cpu_then = now, cpu
    return False


def _control(run, pid, *args):
    # In the file manager's environment: valgrind names its control pipes
    # after the user and host names it finds there.
    done = subprocess.run(["callgrind_control"] + list(args) + [str(pid)], env=run.env,
                          capture_output=True, text=True, timeout=120)
    if os.environ.get("LK_BENCH_DEBUG"):
        print("callgrind_control", args, done.stdout, done.stderr, flush=True)
    if done.returncode != 0 or "Error" in done.stdout + done.stderr:
        raise RuntimeError("callgrind_control %s: %s%s" % (" ".join(args), done.stdout,
                                                            done.stderr))


def _wait_dump(out_dir, pid, number, limit_s=300):
    """Waits until dump `number` of the main thread is complete."""
    path = os.path.join(out_dir, "callgrind.out.%d.%d-01" % (pid, number))
    deadline = time.monotonic() + limit_s
    size = -1
    while time.monotonic() < deadline:
        if os.path.exists(path):
            now = os.path.getsize(path)
            if now == size and now > 0:
                return path
            size = now
        time.sleep(0.5)
    raise RuntimeError("callgrind wrote no dump %d for %d; %s holds %r" % (
        number, pid, out_dir, sorted(os.listdir(out_dir))))


def run_limit_s(count):
    """How long a phase of a counted run may take: under valgrind a file
    costs the main thread some 25 ms at worst."""
    return 300.0 + 0.03 * count


def shown_pixels(bench, args, folder, view):
    """The non-white pixels of the file area once the folder is shown and
    the screen has settled, without the module and without valgrind: the
    counted runs take the folder as shown when half of these are drawn, as
    the timed runs do."""
    with bench.Run(args, folder, view, "none", animations=False) as run:
        run.spawn(["nautilus", "--new-window", folder])
        grabber = bench.Grabber(run.session.display)
        try:
            grab = lambda: grabber.grab(bench.FILE_AREA)  # noqa: E731
            run.session.wait_window(timeout=60)
            _wait_idle(run.session, grab, 120)
            data = grab()
            return len(data) // 4 - bench.count_colour(data, bench.WHITE)
        finally:
            grabber.close()


def count_run(bench, args, folder, count, view, mode, pixels):
    """One counted run (see the module's text); returns its Counts.
    `bench` is bench_folder (its Run, Grabber and screen figures), `pixels`
    what shown_pixels found for this folder and view."""
    run = bench.Run(args, folder, view, mode, animations=False)
    session, client = run.session, run.client
    try:
        out_dir = os.path.join(session.root, "callgrind")
        os.makedirs(out_dir)
        valgrind = ["valgrind", "--tool=callgrind", "--separate-threads=yes", "--fair-sched=yes",
                    "--instr-atstart=no", "--compress-pos=no", "--dump-line=no",
                    "--callgrind-out-file=%s/callgrind.out.%%p" % out_dir]
        proc = run.spawn(valgrind + ["nautilus", "--new-window", session.home])
        grabber = bench.Grabber(session.display)
        grab = lambda: grabber.grab(bench.FILE_AREA)  # noqa: E731
        try:
            session.wait_window(timeout=START_LIMIT_S)
            if not _wait_idle(session, grab, START_LIMIT_S):
                raise RuntimeError("the file manager did not come to rest after its start")
            _control(run, proc.pid, "--instr=on")
            _control(run, proc.pid, "--zero")
            reference = grab()
            subprocess.run(["nautilus", "--new-window", folder], env=run.env, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The new window opens over the first one, black until it is
            # drawn; the folder is shown once the view's white shows and half
            # the pixels of a shown folder are drawn.
            limit_s = run_limit_s(count)
            deadline = time.monotonic() + limit_s
            while time.monotonic() < deadline:
                data = grab()
                white = bench.count_colour(data, bench.WHITE)
                if (data != reference and white > len(data) / 32
                        and len(data) // 4 - white >= pixels / 2):
                    break
                time.sleep(0.005)
            else:
                raise RuntimeError("%s: the folder was never shown" % mode)
            _control(run, proc.pid, "--dump=shown")
            shown = callgrind.read(_wait_dump(out_dir, proc.pid, 1))
            answered = [0]

            def all_answered():
                if client is None or mode != "fast":
                    return True
                answered[0] = client.answered()
                return answered[0] >= count
            if not _wait_idle(session, grab, limit_s, all_answered):
                raise RuntimeError("%s: the file manager did not settle" % mode)
            _control(run, proc.pid, "--dump=settled")
            after = callgrind.read(_wait_dump(out_dir, proc.pid, 2))
            keep = os.environ.get("LK_BENCH_CALLGRIND_KEEP")
            if keep:
                os.makedirs(keep, exist_ok=True)
                for number, name in ((1, "shown"), (2, "settled")):
                    subprocess.run(["cp", os.path.join(out_dir, "callgrind.out.%d.%d-01" % (
                        proc.pid, number)), os.path.join(keep, "%d-%s-%s-%d.%s" % (
                            count, view, mode, proc.pid, name))], check=True)
        finally:
            grabber.close()
        return Counts(mode, shown, after, answered[0])
    finally:
        run.stop()


def host_work(runs, mode, floor, top=15):
    """[(function, Ir per run)] of the largest differences of own Ir per
    function between `mode` and `floor` until settled (means over their
    runs): the work that the mode makes the host do, and its own."""
    def mean(counter_list):
        total = collections.Counter()
        for c in counter_list:
            total.update(c)
        return {k: v / len(counter_list) for k, v in total.items()}
    a = mean([r.whole.self_ir for r in runs[mode]])
    b = mean([r.whole.self_ir for r in runs[floor]])
    diff = {k: a.get(k, 0) - b.get(k, 0) for k in set(a) | set(b)}
    return sorted(diff.items(), key=lambda item: -item[1])[:top]


def module_calls(runs, mode, top=10):
    """[(host function, Ir per run)] that the mode's provider calls into,
    until settled, largest first."""
    total = collections.Counter()
    for r in runs[mode]:
        obj = MODULE_OBJECTS[mode]
        total.update(r.whole.left(r.whole.in_object(obj)))
    return [(k, v / len(runs[mode])) for k, v in total.most_common(top)]


def giga(ir):
    return "%.3f G" % (ir / 1e9)


def mega(ir):
    return "%.1f M" % (ir / 1e6)


def report(columns, modes, floor="empty"):
    """Prints, for each (count, view), each mode's counts and the ratios
    against the floor, then what the module adds by function."""
    for count, view, runs in columns:
        print()
        print("## %d files, %s view: main-thread instructions (render step left out)"
              % (count, view))
        print()
        print("| Mode | until shown | until settled | render until settled | provider "
              "(entered) | provider's own |")
        print("|---|---|---|---|---|---|")
        for mode in modes:
            for r in runs[mode]:
                entered, own = r.provider_ir()
                print("| %s | %s | %s | %s | %s | %s |" % (
                    mode, giga(r.shown_ir()), giga(r.settled_ir()),
                    giga(Counts.render(r.whole)), mega(entered), mega(own)))
        if floor in modes:
            base = sum(r.shown_ir() for r in runs[floor]) / len(runs[floor])
            print()
            print("| Ratio to the floor (%s, until shown: %s) | until shown | until settled |"
                  % (floor, giga(base)))
            print("|---|---|---|")
            for mode in modes:
                shown = [r.shown_ir() / base for r in runs[mode]]
                settled = [r.settled_ir() / base for r in runs[mode]]
                print("| %s | %s | %s |" % (mode, " / ".join("%.3f" % v for v in shown),
                                            " / ".join("%.3f" % v for v in settled)))
        for mode in modes:
            if mode in ("fast", "silent") and floor in modes:
                print()
                print("What %s adds to the floor, own Ir per function until settled "
                      "(mean of the runs):" % mode)
                for name, ir in host_work(runs, mode, floor):
                    print("  %+14.0f  %s" % (ir, name))
                print("What the module calls in the host, inclusive Ir (mean of the runs):")
                for name, ir in module_calls(runs, mode):
                    print("  %14.0f  %s" % (ir, name))
