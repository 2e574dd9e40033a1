#!/usr/bin/env python3
"""A state that the client pushes while the file manager shows the file
(larkspire-sim ctl set-state) changes the file's emblem within a few
seconds, without touching the other files: an emblem appears, changes to
another, and goes away. The file manager, quitting right after the last
redraw (while the module still holds the file objects of its redraws),
exits with status 0 and warns of nothing."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Each step: the file, the state pushed, and the emblem it must then show.
STEPS = [
    ("a-plain.txt", "conflict", "lk_conflict"),
    ("b-checked.txt", "synchronizing", "lk_synchronizing"),
    ("c-shared.txt", "none", None),
    ("b-checked.txt", "green_check", "lk_green_check"),
    ("a-plain.txt", "unknown", None),
]
DEADLINE_S = 3.0


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"a-plain.txt": "none", "b-checked.txt": "green_check", "c-shared.txt": "published"}
    with harness.Scene(module, files) as scene:
        shown = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
        scene.wait_emblems(shown)
        # Locating left the last file selected: the steps push to it as
        # well as to files that are not selected.
        for name, state, emblem in STEPS:
            pushed = time.monotonic()
            scene.sim.ctl("set-state", scene.paths[name], state)
            shown[name] = emblem
            scene.wait_emblems(shown, timeout=DEADLINE_S)
            print("%s -> %s: shown %.2f s after the push command started"
                  % (name, state, time.monotonic() - pushed))
        seen = time.monotonic()
        process = scene.session.nautilus
        scene.assert_quiet()
        scene.session.quit_nautilus()
        print("quit %.2f s after the last redraw was seen: exit status %s"
              % (time.monotonic() - seen, process.returncode))
        assert process.returncode == 0, "the file manager exited with %s" % process.returncode
        scene.assert_quiet(quit=True)


if __name__ == "__main__":
    harness.run_test(main)
