#!/usr/bin/env python3
"""The instruction check: what Nautilus's main thread executes while it
opens a Space folder of 2,000 files in the grid view, counted under
valgrind's callgrind (folder_callgrind.py), with the module against the
provider that does nothing (the floor of any emblem extension). Counts of
instructions do not depend on the machine's load. What the module's own
entry points execute (its code and the host calls it makes) is nearly the
same from run to run, so it is bounded close to what it is now, per file:

- with the client silent (the emblem answer from memory, the miss handed
  to the fetcher), at most MAX_SILENT_ENTERED;
- with the fast stand-in client until settled (both calls of every file,
  the redraw hand-off and the host's invalidations it calls), at most
  MAX_FAST_ENTERED, of which the module's own code at most MAX_FAST_OWN.

The main thread's whole count also holds the host's own work, whose floor
moves by up to 5 % between runs (how many layout passes fall before the
show), so it gets a wider bound: until shown with the silent client at most
MAX_SILENT_SHOWN of the floor's count, until settled with the fast client
MAX_SETTLED of it. How much of the fast client's work falls before the
show is printed, not bounded: under valgrind the main thread runs some
fifty times slower while the client does not, so the redraws that reach
the host during the load depend on the timing.

  test_instructions.py MODULE FAST_CLIENT EMPTY_PROVIDER"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_folder  # noqa: E402
import folder_callgrind  # noqa: E402
import harness  # noqa: E402

FILES = 2000
# Per file; in brackets what runs have counted. The silent client's count
# moved by a third between runs of one build, the fast client's by a few
# per cent.
MAX_SILENT_ENTERED = 8000  # (4,000-5,400)
MAX_FAST_ENTERED = 60000  # (41,500; 93,700-95,000 while a first state invalidated the file)
MAX_FAST_OWN = 16000  # (10,500-12,300)
MAX_SILENT_SHOWN = 1.06  # 1.00-1.02 now
MAX_SETTLED = 1.40  # 1.31 now (1.35-1.52 while a first state invalidated the file)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    module, client, empty = (os.path.abspath(a) for a in sys.argv[1:4])
    for tool in ("valgrind", "callgrind_control"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode:
            raise harness.Skip("%s is missing" % tool)
    harness.reexec_in_private_namespace()

    class Args:
        pass
    args = Args()
    args.module, args.client, args.empty_provider, args.lang = module, client, empty, None
    workdir = tempfile.mkdtemp(prefix="lk-instructions-")
    try:
        folder = bench_folder.make_folder(workdir, FILES)
        pixels = folder_callgrind.shown_pixels(bench_folder, args, folder, "grid")
        floor, silent, fast = (
            folder_callgrind.count_run(bench_folder, args, folder, FILES, "grid", mode, pixels)
            for mode in ("empty", "silent", "fast"))
    finally:
        subprocess.run(["rm", "-rf", workdir])
    base = floor.shown_ir()
    entered, own = fast.provider_ir()
    silent_entered, silent_own = silent.provider_ir()
    print("floor: until shown %s, until settled %s" % (
        folder_callgrind.giga(base), folder_callgrind.giga(floor.settled_ir())))
    print("module + silent client: until shown %s (%.3f); the module entered %s, its own "
          "code %s" % (folder_callgrind.giga(silent.shown_ir()), silent.shown_ir() / base,
                       folder_callgrind.mega(silent_entered), folder_callgrind.mega(silent_own)))
    print("module + fast client: until shown %s (%.3f), until settled %s (%.3f); "
          "the module entered %s, its own code %s; answered %d" % (
              folder_callgrind.giga(fast.shown_ir()), fast.shown_ir() / base,
              folder_callgrind.giga(fast.settled_ir()), fast.settled_ir() / base,
              folder_callgrind.mega(entered), folder_callgrind.mega(own), fast.answered))
    assert floor.provider_ir()[0] > 0, "the provider that does nothing was never called"
    assert own > 0, "the module was never called"
    assert fast.answered >= FILES, "the client answered %d of %d files" % (fast.answered, FILES)
    for label, value, bound in (
            ("with the client silent, the module's entry points", silent_entered,
             MAX_SILENT_ENTERED),
            ("with the fast client, the module's entry points", entered, MAX_FAST_ENTERED),
            ("with the fast client, the module's own code", own, MAX_FAST_OWN)):
        assert value / FILES <= bound, "%s ran %.0f instructions per file (at most %d)" % (
            label, value / FILES, bound)
    assert silent.shown_ir() / base <= MAX_SILENT_SHOWN, (
        "with the client silent, until shown the main thread ran %.3f times the floor's "
        "instructions (at most %.2f)" % (silent.shown_ir() / base, MAX_SILENT_SHOWN))
    assert fast.settled_ir() / base <= MAX_SETTLED, (
        "until settled the main thread ran %.3f times the floor's instructions until shown "
        "(at most %.2f)" % (fast.settled_ir() / base, MAX_SETTLED))


if __name__ == "__main__":
    harness.run_test(main)
