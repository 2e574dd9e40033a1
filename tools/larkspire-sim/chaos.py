"""The chaos mode of larkspire-sim: for a given time, and driven by a seed
alone, the server turns into every faulty client at once, mixed, and then
goes quiet, keeping the truth it last told (each path's last state, each
Space's last root) in the server's own tables.

One thread draws the steps from the seed and acts on the server's state
under its lock; the steps (what is done, to which path, for how long) depend
on the seed only, never on the time they take, so a seed replays the same
storm. Each step is logged as one JSON line.
"""

import json
import os
import random
import threading
import time

# Values of the states pushed: every known state, and values the module
# must take for "no emblem".
STATES = (0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 4, 11, 4294967295)
COMMON_STATES = (1, 2, 3, 5, 6, 7, 8, 9)
FETCH_GARBAGE = ("not-http", "bad-json", "long-length", "short-length", "cut-body",
                 "no-length", "empty-body", "chunked", "close")
MENU_GARBAGE = ("not-http", "bad-json", "cut-body", "close")
ENDPOINTS = ("overlay", "items", "action", "sse")
# A file's name: "f" and a number, so that byte order and the file managers'
# name order agree, and short enough never to wrap under its icon.
NAME = "f%04d.txt"

# Steps and their weights.
STEPS = (
    ("burst", 22),
    ("pushes", 16),
    ("quiet", 8),
    ("space", 10),
    ("cut", 4),
    ("restart", 4),
    ("fetch-fault", 10),
    ("menu", 8),
    ("hang", 4),
    ("files", 14),
)


class Chaos:
    """The storm. `shown` is the folder the file manager shows (a Space's
    root or inside one), `hidden` a folder of the same Space it does not
    show, `outside` a folder in no Space; the Spaces are those configured
    (the lowest identifier holding `shown` is the main one)."""

    def __init__(self, server, seed, seconds, shown, hidden, outside, log_path=None,
                 max_hang=60.0, calm=False):
        self.server = server
        self.calm = calm  # every step a quiet spell: a run without the storm
        self.seed = seed
        self.seconds = seconds
        self.shown = shown.rstrip("/")
        self.hidden = hidden.rstrip("/")
        self.outside = outside.rstrip("/")
        self.max_hang = max_hang
        self.random = random.Random(seed)
        self.log_file = open(log_path, "a", encoding="utf-8", errors="surrogateescape") \
            if log_path else None
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run, name="chaos", daemon=True)
        self.lock = threading.Lock()
        self.step = 0
        self.action = None
        self.counts = {"events": 0, "restarts": 0, "hangs": 0, "cuts": 0, "fetchFaults": 0,
                       "menuFaults": 0, "spaceChanges": 0, "fileChanges": 0}
        self.started_at = None
        self.finished_at = None
        self.spells = {}  # misbehaviour -> monotonic time it ends
        with server.lock:
            main = server.space_of(self.shown)
            if main is None:
                raise ValueError("the shown folder %s is in no Space" % self.shown)
            self.main_id, self.main_root = main.id, main.root
            self.default = main.default
            if main.patterns or self.main_id < 5:
                # The Spaces it adds have the main one's default and no
                # patterns, so that no path's state changes untold; their
                # identifiers lie around the main one's.
                raise ValueError("the main Space of a storm has an identifier of at least 5 "
                                 "and no patterns")
        # The Spaces the storm adds and removes besides the main one: another
        # identifier for the same root, a parent root and a nested root, each
        # with a lower identifier (so that it owns the files among nested
        # Spaces), and the main Space's root renamed away and back.
        parent = os.path.dirname(self.main_root)
        self.extra = {"alias": (self.main_id + 2, self.main_root),
                      "parent": (max(1, self.main_id - 2), parent),
                      "nested": (max(1, self.main_id - 4), self.hidden)}
        self.away_root = self.main_root + "-renamed"
        self.files = sorted(os.path.join(self.shown, n) for n in os.listdir(self.shown)
                            if os.path.isfile(os.path.join(self.shown, n)))
        self.hidden_files = sorted(os.path.join(self.hidden, n) for n in os.listdir(self.hidden)
                                   if os.path.isfile(os.path.join(self.hidden, n)))
        self.min_files = max(4, len(self.files) * 2 // 3)
        self.max_files = max(8, len(self.files) * 4 // 3)
        self.next_name = 1 + max([int(n[1:5]) for n in os.listdir(self.shown)
                                  if len(n) == len(NAME % 0) and n[1:5].isdigit()] + [0])

    # -- life -------------------------------------------------------------

    def start(self):
        """Starts the storm, once; later calls do nothing."""
        with self.lock:
            if self.started_at is not None or self.stop_flag.is_set():
                return
            self.started_at = time.monotonic()
        self.thread.start()

    def stop(self):
        self.stop_flag.set()
        if self.thread.is_alive() and threading.current_thread() is not self.thread:
            self.thread.join(5)

    def status(self):
        with self.lock:
            now = time.monotonic()
            return {"seed": self.seed, "seconds": self.seconds, "step": self.step,
                    "action": self.action,
                    "running": self.started_at is not None and self.finished_at is None,
                    "finished": self.finished_at is not None,
                    "elapsed": round(now - self.started_at, 3) if self.started_at else 0,
                    "quietFor": round(now - self.finished_at, 3) if self.finished_at else 0,
                    **self.counts}

    def log(self, **entry):
        if self.log_file is None:
            return
        entry = dict(step=self.step, t=round(time.monotonic() - self.started_at, 3), **entry)
        self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.log_file.flush()

    def sleep(self, seconds):
        """Sleeps in slices, ending the spells that are due; True on stop."""
        deadline = time.monotonic() + seconds
        while not self.stop_flag.is_set():
            self.end_spells()
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.stop_flag.wait(min(left, 0.05))
        return True

    def run(self):
        self.log(action="start", at=round(self.started_at, 3), seed=self.seed, seconds=self.seconds,
                 files=len(self.files), hiddenFiles=len(self.hidden_files))
        names = [name for name, _ in STEPS]
        weights = [weight for _, weight in STEPS]
        try:
            while not self.stop_flag.is_set():
                if time.monotonic() - self.started_at >= self.seconds:
                    break
                action = self.random.choices(names, weights)[0] if not self.calm else "quiet"
                with self.lock:
                    self.step += 1
                    self.action = action
                pause = getattr(self, "step_" + action.replace("-", "_"))()
                if self.sleep(pause):
                    return
            self.finale()
        except Exception as exc:  # a fault of the storm itself, not of the module
            self.log(action="error", error=repr(exc))
            raise

    def finale(self):
        """Ends every fault, serves again if down, puts the main Space back
        at its root, and stays quiet from then on."""
        with self.lock:
            self.step += 1
            self.action = "finale"
        server = self.server
        for name in list(self.spells):
            server.misbehaviour.set(name, "off")
        self.spells.clear()
        server.misbehaviour.reset()
        with server.lock:
            main = server.spaces.get(self.main_id)
            if main is None:
                self.add_space(self.main_id, self.main_root)
            elif main.root != self.main_root:
                self.rename_space(self.main_id, self.main_root)
        while server.down_until is not None and not self.stop_flag.is_set():
            self.stop_flag.wait(0.05)
        self.log(action="finale", spaces={str(s.id): s.root for s in server.spaces.values()})
        with self.lock:
            self.finished_at = time.monotonic()
            self.action = None

    # -- what the storm is made of ----------------------------------------

    def spell(self, name, value, seconds):
        """Sets a misbehaviour for a time (a later spell of the same name
        replaces it)."""
        self.server.misbehaviour.set(name, value)
        self.spells[name] = time.monotonic() + seconds

    def end_spells(self):
        now = time.monotonic()
        for name, until in list(self.spells.items()):
            if now >= until:
                self.server.misbehaviour.set(name, "off")
                del self.spells[name]

    def pick_path(self):
        """A path for a pushed state: mostly a shown file, else a hidden
        one, a path that does not exist, or one in no Space."""
        r = self.random.random()
        if r < 0.7 and self.files:
            return self.random.choice(self.files)
        if r < 0.85 and self.hidden_files:
            return self.random.choice(self.hidden_files)
        if r < 0.9:
            return os.path.join(self.shown, "ghost-%d" % self.random.randrange(1000))
        return os.path.join(self.outside, "o%d.txt" % self.random.randrange(5000))

    def pick_state(self):
        return self.random.choice(STATES if self.random.random() < 0.2 else COMMON_STATES)

    def step_burst(self):
        """Pushed states at up to 100,000 a second, paced in slices of 10 ms."""
        rate = self.random.choice((1000, 10000, 100000))
        count = min(self.random.choice((100, 1000, 10000, 50000, 200000)), rate * 3)
        pairs = [(self.pick_path(), self.pick_state()) for _ in range(count)]
        self.log(action="burst", count=count, rate=rate,
                 last={p: s for p, s in pairs if p.startswith(self.shown + "/")})
        slice_count = max(1, rate // 100)
        start = time.monotonic()
        for first in range(0, count, slice_count):
            if self.stop_flag.is_set():
                break
            self.server.push_many(pairs[first:first + slice_count])
            due = start + (first + slice_count) / rate
            if self.sleep(max(0.0, due - time.monotonic())):
                break
        with self.lock:
            self.counts["events"] += count
        return self.random.uniform(0.0, 1.0)

    def step_pushes(self):
        """A few states pushed one by one, some of them for files on screen."""
        count = self.random.randint(1, 20)
        pushed = []
        for _ in range(count):
            path, state = self.pick_path(), self.pick_state()
            pushed.append((path, state, round(self.random.uniform(0.01, 0.3), 3)))
        self.log(action="pushes", pushed=pushed)
        for path, state, gap in pushed:
            self.server.push_many([(path, state)])
            if self.sleep(gap):
                break
        with self.lock:
            self.counts["events"] += count
        return self.random.uniform(0.0, 1.0)

    def step_quiet(self):
        seconds = round(self.random.uniform(0.5, 8.0), 3)
        self.log(action="quiet", seconds=seconds)
        return seconds

    def add_space(self, space_id, root):
        with self.server.lock:
            self.server.spaces[space_id] = self.server.new_space(space_id, root, self.default)
            self.server.broadcast({"event": "SpaceAdded", "spaceId": space_id, "path": root})

    def rename_space(self, space_id, root):
        """A new root without moving any state: what the client told about
        each path stays as it was."""
        with self.server.lock:
            self.server.spaces[space_id].root = root
            self.server.broadcast({"event": "SpaceRenamed", "spaceId": space_id, "path": root})

    def delete_space(self, space_id):
        with self.server.lock:
            self.server.spaces.pop(space_id, None)
            self.server.broadcast({"event": "SpaceDeleted", "spaceId": space_id})

    def step_space(self):
        """One change of the Spaces: the main one removed or re-added with
        the same root, renamed away or back; another identifier for the same
        root, a parent or a nested root added or removed."""
        server = self.server
        with server.lock:
            main = server.spaces.get(self.main_id)
            choices = ["main"] + sorted(self.extra)
            which = self.random.choice(choices)
            rename = self.random.random() < 0.3
            if which == "main":
                if main is None:
                    self.add_space(self.main_id, self.main_root)
                    change = "re-added"
                elif main.root != self.main_root:
                    self.rename_space(self.main_id, self.main_root)
                    change = "renamed back"
                elif rename:
                    self.rename_space(self.main_id, self.away_root)
                    change = "renamed away"
                else:
                    self.delete_space(self.main_id)
                    change = "removed"
                space_id, root = self.main_id, self.main_root
            else:
                space_id, root = self.extra[which]
                if space_id in server.spaces:
                    self.delete_space(space_id)
                    change = "removed"
                else:
                    self.add_space(space_id, root)
                    change = "added"
        self.log(action="space", which=which, spaceId=space_id, root=root, change=change)
        with self.lock:
            self.counts["spaceChanges"] += 1
        return self.random.uniform(0.1, 3.0)

    def step_cut(self):
        """The stream closed in the middle of an event (whose state counts
        as told: the module learns it from a fetch)."""
        path, state = self.pick_path(), self.pick_state()
        with self.server.lock:
            self.server.overrides[path] = state
            self.server.cut_streams({"event": "OverlayUpdate", "path": path, "overlay": state})
        self.log(action="cut", path=path, state=state)
        with self.lock:
            self.counts["cuts"] += 1
        return self.random.uniform(0.2, 2.0)

    def step_restart(self):
        """The client quits and starts again, changing some states while
        it is down."""
        down = round(self.random.uniform(0.2, 5.0), 3)
        changed = [(self.pick_path(), self.pick_state()) for _ in range(self.random.randint(0, 5))]
        self.log(action="restart", down=down, changed=changed)
        self.server.request_restart(down)
        with self.server.lock:
            for path, state in changed:
                self.server.overrides[path] = state
        with self.lock:
            self.counts["restarts"] += 1
        return down + self.random.uniform(0.0, 2.0)

    def step_fetch_fault(self):
        """State requests answered slowly (past the module's time-out or
        not), with an error status or with garbage, for a while."""
        kind = self.random.choice(("slow", "late", "status", "garbage"))
        seconds = round(self.random.uniform(1.0, min(30.0, self.seconds / 4)), 3)
        if kind == "slow":
            name, value = "delay.overlay", self.random.randint(50, 400)
        elif kind == "late":
            name, value = "delay.overlay", self.random.randint(600, 3000)
        elif kind == "status":
            name, value = "status.overlay", self.random.choice((404, 500, 503))
        else:
            name, value = "garbage.overlay", self.random.choice(FETCH_GARBAGE)
        self.log(action="fetch-fault", kind=kind, misbehave=name, value=value, seconds=seconds)
        self.spell(name, value, seconds)
        with self.lock:
            self.counts["fetchFaults"] += 1
        return self.random.uniform(0.0, 2.0)

    def step_menu(self):
        """Menu replies of normal and odd kinds for a while: oversized,
        long or Latin-1 labels, garbage, an error status, too late."""
        kind = self.random.choice(("normal", "huge", "long", "latin1", "garbage", "status",
                                   "late"))
        seconds = round(self.random.uniform(2.0, min(30.0, self.seconds / 4)), 3)
        spells = {"normal": [],
                  "huge": [("menu-size", self.random.choice((300, 10000)))],
                  "long": [("menu-label", self.random.choice((300, 5000)))],
                  "latin1": [("menu-latin1", "1")],
                  "garbage": [("garbage.items", self.random.choice(MENU_GARBAGE))],
                  "status": [("status.items", 500)],
                  "late": [("delay.items", self.random.randint(2100, 4000))]}[kind]
        self.log(action="menu", kind=kind, spells=spells, seconds=seconds)
        for name, value in spells:
            self.spell(name, value, seconds)
        with self.lock:
            self.counts["menuFaults"] += 1 if spells else 0
        return self.random.uniform(0.0, 2.0)

    def step_hang(self):
        """One endpoint, or all of them, accepts and does not answer for up
        to a minute; then it answers what it held."""
        endpoint = self.random.choice(ENDPOINTS + ("all",))
        seconds = round(self.random.uniform(1.0, self.max_hang), 3)
        name = "hang" if endpoint == "all" else "hang." + endpoint
        self.log(action="hang", endpoint=endpoint, seconds=seconds)
        self.spell(name, "1", seconds)
        with self.lock:
            self.counts["hangs"] += 1
        return self.random.uniform(0.0, 3.0)

    def new_name(self):
        name = os.path.join(self.shown, NAME % self.next_name)
        self.next_name += 1
        return name

    def step_files(self):
        """A file created, renamed or deleted in the shown folder (the
        client telling a state for the new name, or not), or a hidden
        file's state told."""
        r = self.random.random()
        told = None
        if (r < 0.35 or len(self.files) <= self.min_files) and len(self.files) < self.max_files:
            path = self.new_name()
            with open(path, "w") as f:
                f.write("new\n")
            self.files = sorted(self.files + [path])
            change, old = "created", None
        elif r < 0.7 and self.files:
            old = self.random.choice(self.files)
            path = self.new_name()
            os.rename(old, path)
            self.files = sorted([p for p in self.files if p != old] + [path])
            change = "renamed"
        elif self.files:
            old = path = self.random.choice(self.files)
            os.unlink(path)
            self.files = [p for p in self.files if p != path]
            change = "deleted"
        else:
            return 0.1
        if change != "deleted" and self.random.random() < 0.5:
            told = self.pick_state()
            self.server.push_many([(path, told)])
        self.log(action="files", change=change, path=path, old=old, told=told)
        with self.lock:
            self.counts["fileChanges"] += 1
        return self.random.uniform(0.05, 1.0)
