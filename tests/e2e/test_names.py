#!/usr/bin/env python3
"""Files whose names hold spaces, quotes, "%", a newline or a leading "-"
get their emblem, their menu query carries the exact path, and choosing
"Lock" from their menu posts that path and shows the locked emblem."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILES = {
    "with  two spaces.txt": "conflict",
    "it's \"quoted\".txt": "published",
    "100% done %41.txt": "download",
    "new\nline.txt": "readconf",
    "-leading-dash.txt": "synchronizing",
}
LOCK = 3  # "Larkspire": Sync now, Share link, Lock, ...


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    with harness.Scene(module, FILES) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in FILES.items()}
        scene.wait_emblems(shown)
        for name in sorted(FILES):
            path = scene.paths[name]
            since = time.time()
            scene.select(name)
            scene.wait_items_request([path], since)
            since = time.time()
            scene.choose_from_menu(LOCK)
            scene.wait_action_request("lock", [path], since)
            shown[name] = "lk_locked"
            scene.wait_emblems(shown, timeout=5)
            print("%r: emblem, menu query, Lock and its emblem" % name)
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
