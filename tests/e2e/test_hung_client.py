#!/usr/bin/env python3
"""Whatever the client does with the menu query, no selection change or
menu opening holds the file manager's main thread more than 250 ms: the
module waits that long at most and the query goes on on its own worker.
With the client hung, the menu opens without the "Larkspire" entry, for
one file and then another. With a client slower than the module's wait,
the first menu lacks it too; once the answer has come (and the file manager
has asked again, which Nautilus does when the module tells it), the next
menu has the whole entry and its items post their action. The freeze is
the longest round trip of a D-Bus call that the file manager answers on its
main thread, made every 20 ms."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BOUND_S = 0.250
SLOW_MS = 1000  # far above the module's wait, well within the client's budget
SHARE = 2  # "Larkspire": Sync now, Share link, Lock, ...
LATE = "Menu query: the items came after the ask gave up"
SERVED = "Menu query: the late items served"


def held(prober, since, what):
    """The longest main-thread round trip since `since`, checked against
    the bound."""
    longest = max(prober.round_trips(since, time.monotonic()), default=0.0)
    assert longest <= BOUND_S, "%s froze the file manager %.0f ms (bound %.0f ms)" % (
        what, longest * 1000, BOUND_S * 1000)
    print("%s: main thread held at most %.0f ms" % (what, longest * 1000))
    return longest


def select_and_open(scene, prober, name, what):
    """Selects `name`, opens its context menu and closes it again; checks
    the main thread's longest hold meanwhile."""
    session = scene.session
    since = time.monotonic()
    scene.select(name)
    session.open_menu()
    session.close_menu()
    held(prober, since, what)


def wait_log(scene, needle, count, timeout=10):
    """Waits until the module's log holds `needle` `count` times."""
    if not harness.wait_for(lambda: scene.session.module_log().count(needle) >= count, timeout):
        raise AssertionError("the module's log has no %r (%d wanted); it ends:\n%s" % (
            needle, count, scene.session.module_log()[-2000:]))


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a.txt": "green_check", "b.txt": "conflict"}
    with harness.Scene(module, files) as scene:
        scene.wait_emblems({name: harness.STATE_EMBLEMS[state] for name, state in files.items()})
        host = scene.session.host
        prober = harness.MainThreadProber(scene.session)
        prober.start()
        try:
            select_and_open(scene, prober, "b.txt", "healthy client, first menu")
            scene.sim.ctl("misbehave", "hang.items", "true")
            for name in ("a.txt", "b.txt"):
                select_and_open(scene, prober, name, "hung client, menu of %s" % name)
            assert len(scene.sim.requests("/api/contextMenuItems")) >= 2, \
                "the menu was not asked for"

            # A slow client: no entry at first, the whole menu once its
            # answer has come.
            scene.sim.ctl("misbehave", "reset")
            scene.sim.ctl("misbehave", "delay.items", str(SLOW_MS))
            path = scene.paths["a.txt"]
            late = scene.session.module_log().count(LATE)
            served = scene.session.module_log().count(SERVED)
            since = time.time()
            select_and_open(scene, prober, "a.txt", "%d ms client, first menu" % SLOW_MS)
            scene.wait_items_request([path], since)
            wait_log(scene, LATE, late + 1)
            if not host.menu_query_on_open:
                # The file manager asks again once told, before the menu opens.
                wait_log(scene, SERVED, served + 1)
            mark = time.monotonic()
            chosen = time.time()
            scene.choose_from_menu(SHARE)
            scene.wait_action_request("share", [path], chosen)
            held(prober, mark, "%d ms client, the menu after its answer" % SLOW_MS)
        finally:
            prober.stop()
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
