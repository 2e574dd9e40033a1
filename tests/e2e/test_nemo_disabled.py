#!/usr/bin/env python3
"""Nemo with the module's type listed in its disabled extensions: Nemo
initialises the module, lists its type, shuts it down at once and unloads
it. The module must have started nothing that outlives that (a thread left
running in unloaded code ends Nemo with SIGSEGV): Nemo keeps running and
showing the folder, the module's code is no longer mapped, it never asked
the client anything, and Nemo printed no warning about it."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    module = os.path.abspath(sys.argv[1])
    harness.reexec_in_private_namespace()
    if harness.hosts.current().family != "nemo":
        raise harness.Skip("the disabled-extension case is Nemo's")
    files = {"a.txt": "green_check", "b.txt": "conflict"}
    scene = harness.Scene(module, files, locate=False, wait_fetch=False)
    with open(os.path.join(scene.session.home, ".config", "glib-2.0", "settings", "keyfile"),
              "a") as f:
        f.write("[org/nemo/plugins]\ndisabled-extensions=['LKExtension']\n")
    with scene:
        session = scene.session
        nemo = session.nautilus
        loaded = [line.split()[-1] for line in session.maps_of(nemo.pid).splitlines()
                  if "larkspire" in line]
        # Nemo has shown its window; the unload happened before that.
        unloaded = harness.wait_for(
            lambda: "liblarkspire-nemo" not in session.maps_of(nemo.pid), 10)
        assert unloaded, "Nemo still maps the disabled module: %r" % loaded
        # The client pushes a change and the folder is reloaded: a thread of
        # the module left blocked on the client's stream would wake up in
        # unloaded code now. Nemo must still be running 3 s later.
        scene.sim.ctl("set-state", scene.paths["a.txt"], "conflict")
        session.park_pointer()
        session.xdotool("key", "F5")
        harness.wait_for(lambda: nemo.poll() is not None, 3)
        assert nemo.poll() is None, "Nemo ended (status %s):\n%s" % (
            nemo.returncode, session.nautilus_output())
        asked = [e.get("target") for e in scene.sim.requests()]
        assert not asked, "the disabled module talked to the client: %r" % asked
        log = session.module_log()
        assert "nemo_module_shutdown()" in log, "no shutdown logged:\n" + log[-2000:]
        ours = [line for line in session.nautilus_output().splitlines()
                if re.search(r"larkspire|LKExtension|lk_", line, re.IGNORECASE)]
        assert not ours, "warnings about the module:\n" + "\n".join(ours)
        scene.assert_quiet()
        print("disabled: initialised, shut down and unloaded; Nemo kept running")


if __name__ == "__main__":
    harness.run_test(main)
