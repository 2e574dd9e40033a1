#!/usr/bin/env python3
"""The demo's driver (scripts/demo.sh runs it): a demo HOME with a Space
holding a file in every state, larkspire-sim serving it, and the file
manager open on the Space.

With a usable X display the window opens there and the demo runs until the
file manager is closed or Ctrl-C; without one the file manager runs under
Xvfb, and once every emblem is drawn a screenshot of its window is written
to a PNG. Either way everything started here is stopped at the end.

  demo.py [--file-manager nautilus|nemo|caja] [--module PATH] [--screenshot PATH]
          [--headless] [--theme light|dark]

--module binds the given module over the extension directory in a private
mount namespace (root only) and puts the emblems into the demo HOME's icon
theme, instead of using the installed module and emblems. --theme dark runs
the file manager with the dark variant of its theme."""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# A file in every state the client reports; "none" and "unknown" show no emblem.
FILES = {
    "Budget 2027.ods": "green_check",
    "Design review.odp": "synchronizing",
    "Contract draft.odt": "conflict",
    "Press release.odt": "published",
    "Roadmap.odt": "locked",
    "Meeting notes.txt": "grey_check",
    "Archive 2025.zip": "download",
    "Handbook.pdf": "readconf",
    "Scratch.txt": "none",
    "Incoming.dat": "unknown",
}


def usable_display():
    display = os.environ.get("DISPLAY")
    if not display:
        return None
    try:
        out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return display if out.returncode == 0 else None


def window_id(session):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                          session.host.window_class],
                         env=session.env(), capture_output=True, text=True, timeout=10)
    ids = out.stdout.split()
    return ids[-1] if ids else None


def all_emblems_drawn(session, wanted):
    image = session.grab()
    box = (0, 0, image.width, image.height)
    # The view's own colour is the screen's most common one.
    return set(harness.emblems_in(image, box, background=image.most_common())) >= wanted


def tell(scene):
    sim = harness.SIM
    control = os.path.join(scene.session.home, ".larkspire", ".shell-extension.ctl")
    some = scene.paths["Scratch.txt"]
    print("demo: HOME %s, Space %s" % (scene.session.home, scene.space))
    print("demo: the module's log: %s" % os.path.join(
        scene.session.home, ".larkspire", "logs", "shellExt.log"))
    print("demo: change a state while it runs, for instance:")
    print("demo:   %s ctl --control '%s' set-state '%s' conflict" % (sim, control, some))


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    # Ctrl-C, a closed terminal and kill all end the demo the same way, also
    # when it was started with SIGINT ignored (in the background).
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--file-manager", choices=[h.family for h in harness.hosts.HOSTS],
                        help="the file manager to run (default: nautilus, or $LK_E2E_HOST)")
    parser.add_argument("--module", help="bind this module privately instead of the installed one")
    parser.add_argument("--screenshot", default=os.path.abspath("larkspire-demo.png"),
                        help="PNG to write without a display (default ./larkspire-demo.png)")
    parser.add_argument("--headless", action="store_true", help="use Xvfb even with a display")
    parser.add_argument("--theme", choices=("light", "dark"), default="light",
                        help="the light (default) or dark variant of the file manager's theme")
    args = parser.parse_args()
    if args.file_manager:
        harness.hosts.FAMILY = args.file_manager
    if args.module:
        args.module = os.path.abspath(args.module)
        try:
            harness.reexec_in_private_namespace()
        except harness.Skip as reason:
            print("demo: cannot bind the module privately: %s" % reason, file=sys.stderr)
            return 1
    display = None if args.headless else usable_display()
    wanted = {harness.STATE_EMBLEMS[state] for state in FILES.values()} - {None}

    with harness.Scene(args.module, FILES, display=display, locate=False, log_level=2,
                       theme=args.theme) as scene:
        session = scene.session
        if display is not None:
            tell(scene)
            print("demo: the file manager is open on %s; close it or press Ctrl-C to end"
                  % display)
            try:
                session.nautilus.wait()
            except KeyboardInterrupt:
                pass
            print("demo: stopping what it started")
            return 0
        drawn = harness.wait_for(lambda: all_emblems_drawn(session, wanted), 20, interval=0.2)
        window = window_id(session)
        target = ["-window", window] if window else ["-window", "root"]
        subprocess.run(["import"] + target + [args.screenshot], env=session.env(),
                       check=True, timeout=20)
        if not drawn:
            print("demo: the emblems were not all drawn within 20 s; the screen: %s"
                  % args.screenshot, file=sys.stderr)
            return 1
        print("demo: every emblem is drawn; screenshot: %s" % args.screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
