#!/usr/bin/env python3
"""In the real file manager, each file of a Space shows the emblem of its
state, found by its colour in a screenshot within that file's cell of the
grid view (and in each other view the file manager draws emblems in at
another size); the states without an emblem (none, unknown, values the
module has no emblem for) show none. Each file, and the Space's folder itself, was
asked for with the target that names its Space-relative path ("/" for the
folder)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    files = {"%02d-%s.txt" % (i, state): state
             for i, state in enumerate(harness.STATE_EMBLEMS)}
    for view in harness.hosts.current().emblem_views:
        with harness.Scene(module, files, view=view) as scene:
            expected = {name: harness.STATE_EMBLEMS[state] for name, state in files.items()}
            took = scene.wait_emblems(expected)
            print("%s: all %d files showed their emblem (or none) %.2f s after being located"
                  % (view, len(files), took))
            targets = {name: scene.overlay_target("/" + name) for name in files}
            targets["the Space's folder"] = "/api/getFileOverlay?spaceId=7&filePath=/"
            scene.wait_overlay_targets(targets, timeout=0)
            scene.assert_quiet()


if __name__ == "__main__":
    harness.run_test(main)
