#!/usr/bin/env python3
"""Takes two screenshots of the context menu in the real file manager, a file
of the Space selected: the "Larkspire" entry open (OUT.png), then its "More"
submenu (OUT-more.png). For the documentation, not a test. Usage (root):
    python3 tests/e2e/screenshot_menu.py build/liblarkspire-nautilus.so OUT.png"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MORE = 5


def main():
    module = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2])
    harness.reexec_in_private_namespace()
    files = {"a-offline.txt": "download", "b-report.txt": "locked",
             "c-notes.txt": "conflict"}
    with harness.Scene(module, files) as scene:
        scene.wait_emblems({name: harness.STATE_EMBLEMS[state] for name, state in files.items()})
        given = time.time()
        scene.select("b-report.txt")
        scene.wait_items_request([scene.paths["b-report.txt"]], given)
        session = scene.session
        for key in ["shift+F10", "Up", "Up", "Return"]:
            session.press(key)
        time.sleep(0.5)
        session.screenshot(out)
        for key in ["Down"] * MORE + ["Return"]:
            session.press(key)
        time.sleep(0.5)
        more = os.path.splitext(out)[0] + "-more.png"
        session.screenshot(more)
        print("screenshots:", out, more)


if __name__ == "__main__":
    harness.run_test(main)
