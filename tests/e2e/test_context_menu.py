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
    selection command was given, or (None, None) for a file manager that
    asks for the menu only when it opens."""
    given = time.time()
    scene.select(*names, extend_right=extend_right)
    if not scene.session.host.menu_query_on_select:
        return None, None
    entry = scene.wait_items_request([scene.paths[n] for n in names], given)
    return entry, entry["time"] - given


def choose(scene, names, entry, ids, item, *moves):
    """Chooses the item `item` through `moves` in the menu of `names` and
    checks the menu query (`entry`, or the one the menu's opening made)
    offered `ids`, and that `item` was posted with that selection."""
    since = time.time()
    scene.choose_from_menu(*moves)
    selection = [scene.paths[n] for n in names]
    if entry is None:
        entry = scene.wait_items_request(selection, since)
        print("menu query logged %.0f ms after the menu was asked for"
              % ((entry["time"] - since) * 1000))
    got = [e.get("id") for e in entry["reply"]]
    assert got == ids, got
    scene.wait_action_request(item, selection, since)


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a-offline.txt": "download", "b-report.txt": "green_check",
             "c-notes.txt": "conflict"}
    with harness.Scene(module, files) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
        scene.wait_emblems(shown)

        # One file: More > Show versions (index 5 of the client's list).
        entry, delay = select_and_query(scene, ["b-report.txt"])
        if entry is not None:
            print("one file: menu query logged %.0f ms after the selection command"
                  % (delay * 1000))
        choose(scene, ["b-report.txt"], entry,
               ["sync", "share", "lock", "free-up", "open-web", "versions"],
               "versions", MORE, SECOND)
        # "Show versions" fails on the client's side and changes nothing.
        scene.wait_emblems(shown, timeout=2)

        # Two files, one of them offline-only: Offline > Keep offline.
        both = ["a-offline.txt", "b-report.txt"]
        entry, delay = select_and_query(scene, both, extend_right=1)
        if entry is not None:
            print("two files: menu query logged %.0f ms after the selection command"
                  % (delay * 1000))
        choose(scene, both, entry,
               ["sync", "share", "lock", "free-up", "keep-offline", "open-web", "versions"],
               "keep-offline", OFFLINE, SECOND)
        shown["a-offline.txt"] = "lk_green_check"
        took = scene.wait_emblems(shown, timeout=5)
        print("the pushed state showed %.2f s after the action" % took)
        print("menu queries in this run: %d" % len(scene.sim.requests("/api/contextMenuItems")))
        scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
