#!/usr/bin/env python3
"""The client's life while the file manager shows a Space, without the user
doing anything. The file manager opens the folder with no client running:
the files show no emblem. The client starts: the module subscribes, the
client announces the Space, and the emblems appear. The client goes away:
every emblem goes away with it. It comes back: the module subscribes
again and the emblems come back."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The module tries to subscribe again 10 s after a failed attempt or the
# end of its stream.
RESUBSCRIBE_S = 10


def wait_subscription(scene, since, what):
    stream = scene.sim.wait_request("/sse", since=since, timeout=RESUBSCRIBE_S + 5)
    assert stream is not None, "the module did not subscribe %s; its log ends:\n%s" % (
        what, scene.session.module_log()[-3000:])
    return stream


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a.txt": "conflict", "b.txt": "green_check", "c.txt": "published", "d.txt": "none"}
    shown = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
    with harness.Scene(module, files, client=False) as scene:
        # Located, so on screen: with no client, no emblem.
        scene.wait_emblems({name: None for name in files}, timeout=2)

        started = time.time()
        scene.sim.start()
        stream = wait_subscription(scene, started, "to the client started late")
        scene.wait_emblems(shown, timeout=5)
        print("client started late: subscribed %.1f s and emblems shown %.1f s after its start"
              % (stream["time"] - started, time.time() - started))
        scene.wait_overlay_targets({name: scene.overlay_target("/" + name) for name in files},
                                   since=started, timeout=0)

        stopped = time.time()
        scene.sim.stop()
        took = scene.wait_emblems({name: None for name in files}, timeout=5)
        print("client stopped: emblems gone after %.2f s" % took)

        # Back within the module's wait: it must not have given up.
        restarted = time.time()
        scene.sim.start()
        stream = wait_subscription(scene, restarted, "again")
        print("subscribed again %.1f s after the stream ended" % (stream["time"] - stopped))
        scene.wait_emblems(shown, timeout=5)
        print("client back: emblems shown %.2f s after the subscription was logged"
              % (time.time() - stream["time"]))
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
