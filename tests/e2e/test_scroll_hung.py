#!/usr/bin/env python3
"""Scrolling a Space folder of 10,000 files while the client accepts every
state query and never answers: the file manager's main thread stays
responsive (a D-Bus call it answers on that thread, made every 20 ms,
comes back within 100 ms for 99 % of the calls), because the emblem answer
reads memory only and the misses wait on the fetcher. The files scrolled
into view are asked for (the fetcher's requests reach the client)."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILES = 10000
P99_BOUND_S = 0.100
PAGES = 30


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    with harness.Session(view="icon-view", zoom="medium", window=(1260, 780)) as session:
        session.load_module(module)
        session.install_emblems()
        space, paths = session.make_files("Team", ["f%05d.txt" % i for i in range(FILES)])
        sim = harness.Sim(session, {"spaces": [{"id": 7, "path": space, "default": "green_check",
                                                "files": {}}],
                                    "misbehave": {"hang.overlay": True, "hang.items": True}})
        sim.start()
        session.start_nautilus(space)
        session.wait_window()
        asked = harness.wait_for(lambda: sim.requests("/api/getFileOverlay"), 20)
        assert asked, "no state was asked for; the file manager said:\n" + session.nautilus_output()
        session.park_pointer()
        before = session.settle(quiet=0.5)
        prober = harness.MainThreadProber(session)
        prober.start()
        try:
            time.sleep(0.5)
            started = time.monotonic()
            for key in ["Next"] * PAGES + ["End"] + ["Prior"] * PAGES + ["Home", "End"]:
                session.xdotool("key", key)
                time.sleep(0.05)
            ended = time.monotonic()
            time.sleep(0.3)
        finally:
            prober.stop()
        trips = prober.round_trips(started, ended + 0.3)
        assert len(trips) >= 20, "too few probe calls: %d" % len(trips)
        p99 = harness.percentile(trips, 0.99)
        print("%d probe calls while scrolling %d files with the client hung: median %.1f ms, "
              "p99 %.1f ms, longest %.1f ms" % (len(trips), FILES, 1000 * harness.percentile(
                  trips, 0.5), 1000 * p99, 1000 * trips[-1]))
        assert session.grab() != before, "the view did not scroll"
        assert p99 <= P99_BOUND_S, "p99 of the main thread's answers %.0f ms > %.0f ms" % (
            1000 * p99, 1000 * P99_BOUND_S)
        assert session.nautilus.poll() is None, "the file manager ended"


if __name__ == "__main__":
    harness.run_test(main)
