#!/usr/bin/env python3
"""Files whose names hold spaces, quotes, "%", a newline, a leading "-", "é"
or "#" get their emblem, asked for with the target that percent-encodes
their name byte for byte; their menu query carries the exact path, and
choosing "Lock" from their menu posts that path and shows the locked
emblem."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Each name: its state, and the filePath that its getFileOverlay target
# must carry.
FILES = {
    "with  two spaces.txt": ("conflict", "/with%20%20two%20spaces.txt"),
    "it's \"quoted\".txt": ("published", "/it's%20%22quoted%22.txt"),
    "100% done %41.txt": ("download", "/100%25%20done%20%2541.txt"),
    "new\nline.txt": ("readconf", "/new%0Aline.txt"),
    "-leading-dash.txt": ("synchronizing", "/-leading-dash.txt"),
    "résumé.txt": ("grey_check", "/r%C3%A9sum%C3%A9.txt"),
    "#1 issue#2.txt": ("green_check", "/%231%20issue%232.txt"),
}
LOCK = 3  # "Larkspire": Sync now, Share link, Lock, ...


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    states = {name: state for name, (state, _) in FILES.items()}
    with harness.Scene(module, states) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in states.items()}
        scene.wait_emblems(shown)
        scene.wait_overlay_targets(
            {name: "/api/getFileOverlay?spaceId=7&filePath=" + encoded
             for name, (_, encoded) in FILES.items()}, timeout=0)
        for name in sorted(FILES):
            path = scene.paths[name]
            on_select = scene.session.host.menu_query_on_select
            since = time.time()
            scene.select(name)
            if on_select:
                scene.wait_items_request([path], since)
            since = time.time()
            scene.choose_from_menu(LOCK)
            if not on_select:
                scene.wait_items_request([path], since)
            scene.wait_action_request("lock", [path], since)
            shown[name] = "lk_locked"
            scene.wait_emblems(shown, timeout=5)
            print("%r: emblem, menu query, Lock and its emblem" % name)
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
