#!/usr/bin/env python3
"""A client that accepts the menu query and never answers freezes the file
manager, when its context menu opens, no longer than the menu query's
bound: two attempts of the full time-out the first time, two of the
degraded time-out the next. The menu then opens without the "Larkspire"
entry. Once the client answers again, the entry is back and its items post
their action. The freeze is the longest round trip of a D-Bus call that the
file manager answers on its main thread, made every 20 ms."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Besides the query: the file manager's own work for the menu, and the
# probe's resolution.
SLACK_S = 0.5
LOCK = 3  # "Larkspire": Sync now, Share link, Lock, ...


def menu_timeouts_s():
    """(full, degraded) time-out per attempt of the menu query, in seconds,
    as the module's menu client states them."""
    with open(os.path.join(harness.SOURCE_DIR, "src", "services", "ShellExtAPI.h")) as f:
        text = f.read()
    full = re.search(r"kMenuTimeoutMs = (\d+);", text).group(1)
    degraded = re.search(r"kDegradedMenuTimeoutMs = (\d+);", text).group(1)
    return int(full) / 1000, int(degraded) / 1000


def open_menu(scene, prober, name, bound):
    """Opens `name`'s context menu with the client hung, closes it, and
    returns the longest main-thread round trip meanwhile."""
    session = scene.session
    scene.select(name)
    since = time.monotonic()
    session.press(session.host.menu_key, timeout=bound + 5)
    session.press("Escape")
    longest = max(prober.round_trips(since, time.monotonic()), default=0.0)
    assert longest <= bound, "opening the menu froze the file manager %.2f s (bound %.2f s)" % (
        longest, bound)
    return longest


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    full, degraded = menu_timeouts_s()
    files = {"a.txt": "green_check", "b.txt": "conflict"}
    with harness.Scene(module, files) as scene:
        scene.wait_emblems({name: harness.STATE_EMBLEMS[state] for name, state in files.items()})
        scene.sim.ctl("misbehave", "hang.items", "true")
        prober = harness.MainThreadProber(scene.session)
        prober.start()
        try:
            first = open_menu(scene, prober, "a.txt", 2 * full + SLACK_S)
            print("first menu with the client hung: main thread frozen %.2f s (bound %.1f s)"
                  % (first, 2 * full + SLACK_S))
            again = open_menu(scene, prober, "b.txt", 2 * degraded + SLACK_S)
            print("next menu, degraded: main thread frozen %.2f s (bound %.1f s)"
                  % (again, 2 * degraded + SLACK_S))
        finally:
            prober.stop()
        queries = scene.sim.requests("/api/contextMenuItems")
        assert len(queries) >= 2, "the menu was not asked for: %r" % queries
        # The client answers again: the entry is back, and a choice posts.
        scene.sim.ctl("misbehave", "reset")
        path = scene.paths["a.txt"]
        since = time.time()
        scene.select("a.txt")
        scene.choose_from_menu(LOCK)
        scene.wait_action_request("lock", [path], since)
        scene.wait_emblems({"a.txt": "lk_locked"}, timeout=5)
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
