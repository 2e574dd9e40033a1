#!/usr/bin/env python3
"""The real file manager, started headless with a fresh HOME, maps the built
module and prints no warning about it."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    with harness.Session() as session:
        loaded = session.load_module(module)
        nautilus = session.start_nautilus(session.home)
        mapped = harness.wait_for(lambda: session.maps_module(nautilus.pid), 20)
        named = [line for line in session.maps_of(nautilus.pid).splitlines()
                 if os.path.basename(loaded) in line]
        assert mapped, "the file manager did not map %s; its mappings so named:\n%s\n" \
            "its output:\n%s" % (loaded, "\n".join(named), session.nautilus_output())
        # Give the window time to show the folder (the providers run then).
        harness.wait_for(lambda: False, 1.5)
        assert nautilus.poll() is None, "the file manager ended:\n" + session.nautilus_output()
        output = session.nautilus_output()
        ours = [line for line in output.splitlines()
                if re.search(r"larkspire|LKExtension|lk_", line, re.IGNORECASE)]
        assert not ours, "warnings about the module:\n" + "\n".join(ours)
        print("mapped:", loaded)


if __name__ == "__main__":
    harness.run_test(main)
