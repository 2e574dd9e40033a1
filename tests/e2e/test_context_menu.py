#!/usr/bin/env python3
"""The context menu in the real file manager, driven with the keyboard:
selecting a file posts the menu query with that selection; the "Larkspire"
entry holds the client's items and submenus; choosing the second item of a
submenu posts that item's id with the selection, and the state the client
then pushes shows as the new emblem. Once for one file, once for two."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The client's menu for these files (larkspire-sim), as pages of the menu:
# "Larkspire": Sync now, Share link, Lock, Offline >, More >
# "Offline":   Free up space, Keep offline (when some file is offline-only)
# "More":      Open in browser, Show versions
OFFLINE, MORE = 4, 5
SECOND = 2


def select_and_query(scene, names, extend_right=0):
    """Selects `names`; returns the menu query and its delay after the
    selection command was given."""
    given = time.time()
    scene.select(*names, extend_right=extend_right)
    entry = scene.wait_items_request([scene.paths[n] for n in names], given)
    return entry, entry["time"] - given


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a-offline.txt": "download", "b-report.txt": "green_check",
             "c-notes.txt": "conflict"}
    with harness.Scene(module, files) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
        scene.wait_emblems(shown)

        # One file: More > Show versions (index 5 of the client's list).
        report = scene.paths["b-report.txt"]
        entry, delay = select_and_query(scene, ["b-report.txt"])
        print("one file: menu query logged %.0f ms after the selection command" % (delay * 1000))
        ids = [item.get("id") for item in entry["reply"]]
        assert ids == ["sync", "share", "lock", "free-up", "open-web", "versions"], ids
        since = time.time()
        scene.choose_from_menu(MORE, SECOND)
        scene.wait_action_request("versions", [report], since)
        # "Show versions" fails on the client's side and changes nothing.
        scene.wait_emblems(shown, timeout=2)

        # Two files, one of them offline-only: Offline > Keep offline.
        both = ["a-offline.txt", "b-report.txt"]
        entry, delay = select_and_query(scene, both, extend_right=1)
        print("two files: menu query logged %.0f ms after the selection command" % (delay * 1000))
        ids = [item.get("id") for item in entry["reply"]]
        assert ids == ["sync", "share", "lock", "free-up", "keep-offline", "open-web",
                       "versions"], ids
        since = time.time()
        scene.choose_from_menu(OFFLINE, SECOND)
        scene.wait_action_request("keep-offline", [scene.paths[n] for n in both], since)
        shown["a-offline.txt"] = "lk_green_check"
        took = scene.wait_emblems(shown, timeout=5)
        print("the pushed state showed %.2f s after the action" % took)
        print("menu queries in this run: %d" % len(scene.sim.requests("/api/contextMenuItems")))
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
