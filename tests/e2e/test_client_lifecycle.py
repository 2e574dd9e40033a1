#!/usr/bin/env python3
"""The client goes away while the file manager shows a Space: every emblem
goes away with it. The client comes back: the module subscribes again, the
client announces the Space, and the emblems come back without the user
doing anything."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The module subscribes again 10 s after its stream ended.
RESUBSCRIBE_S = 10


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a.txt": "conflict", "b.txt": "green_check", "c.txt": "published", "d.txt": "none"}
    with harness.Scene(module, files) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
        scene.wait_emblems(shown)

        stopped = time.time()
        scene.sim.stop()
        took = scene.wait_emblems({name: None for name in files}, timeout=5)
        print("client stopped: emblems gone after %.2f s" % took)

        # Back within the module's wait: it must not have given up.
        restarted = time.time()
        scene.sim.start()
        stream = scene.sim.wait_request("/sse", since=restarted, timeout=RESUBSCRIBE_S + 5)
        assert stream is not None, "the module did not subscribe again; its log ends:\n" + \
            scene.session.module_log()[-3000:]
        print("subscribed again %.1f s after the stream ended" % (stream["time"] - stopped))
        scene.wait_emblems(shown, timeout=5)
        print("client back: emblems shown %.2f s after the subscription was logged"
              % (time.time() - stream["time"]))
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
