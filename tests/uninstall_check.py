#!/usr/bin/env python3
"""The way back from `cmake --install`: the module and the emblems are
installed into a staging root (DESTDIR, component by component, so that the
build's own install_manifest.txt is left alone), the manifests are handed to
cmake/uninstall_manifest.cmake (what the `uninstall` target runs), and
afterwards no installed file is left, the directories and the theme's own
files stay, and the icon cache that installing wrote no longer names an
emblem. Running
it again finds everything gone and succeeds; without a manifest it fails.

Usage: uninstall_check.py SOURCE_DIR BUILD_DIR ICON_DIR --cmake CMAKE"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

COMPONENTS = ("Unspecified", "emblems")


def files_under(root):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(root) for f in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source_dir")
    parser.add_argument("build_dir")
    parser.add_argument("icon_dir")
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    if not os.path.isabs(args.icon_dir):
        print("SKIP: LK_ICON_DIR %r is relative to the install prefix" % args.icon_dir)
        return 77
    script = os.path.join(args.source_dir, "cmake", "uninstall_manifest.cmake")
    failures = []
    with tempfile.TemporaryDirectory(prefix="lk-uninstall-") as work:
        stage = os.path.join(work, "stage")
        theme = stage + args.icon_dir
        os.makedirs(theme)
        with open(os.path.join(theme, "index.theme"), "w") as f:
            f.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/emblems,24x24/emblems\n\n"
                    "[scalable/emblems]\nSize=16\nMinSize=8\nMaxSize=512\n"
                    "Type=Scalable\nContext=Emblems\n\n"
                    "[24x24/emblems]\nSize=24\nType=Threshold\nContext=Emblems\n")
        before = set(files_under(stage))
        installed = []
        for component in COMPONENTS:
            subprocess.run([args.cmake, "--install", args.build_dir, "--component", component],
                           env=dict(os.environ, DESTDIR=stage), check=True,
                           capture_output=True, timeout=120)
            with open(os.path.join(args.build_dir, "install_manifest_%s.txt" % component)) as f:
                installed += [line for line in f.read().splitlines() if line]
        if shutil.which("gtk-update-icon-cache") or shutil.which("gtk4-update-icon-cache"):
            if not os.path.exists(os.path.join(theme, "icon-theme.cache")):
                failures.append("installing wrote no icon cache to refresh")
        module = [p for p in installed if p.endswith("liblarkspire-nautilus.so")]
        emblems = [p for p in installed if p.endswith(".svg")]
        if len(module) != 1 or len(emblems) != 16:
            failures.append("expected the module and 8 emblems in two sizes installed, got %r"
                            % installed)
        manifest = os.path.join(work, "install_manifest.txt")
        with open(manifest, "w") as f:
            f.write("\n".join(installed))

        def uninstall(manifest_path):
            return subprocess.run(
                [args.cmake, "-DLK_MANIFEST=" + manifest_path, "-DLK_ICON_DIR=" + args.icon_dir,
                 "-DLK_PREFIX=/usr", "-P", script],
                env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True, timeout=60)

        done = uninstall(manifest)
        if done.returncode != 0:
            failures.append("uninstall failed: %s" % done.stderr.strip())
        installed = [stage + p for p in installed]  # the manifests leave DESTDIR out
        left = [p for p in installed if os.path.lexists(p)]
        if left:
            failures.append("left behind: %r" % left)
        for path in installed:
            if not os.path.isdir(os.path.dirname(path)):
                failures.append("a directory was removed: %s" % os.path.dirname(path))
        extra = set(files_under(stage)) - before - {os.path.join(theme, "icon-theme.cache")}
        if extra:
            failures.append("files left in the staging root: %r" % sorted(extra))
        # A theme left without icons loses its cache; one with others keeps
        # a cache of those. A stale one would still name the emblems.
        cache = os.path.join(theme, "icon-theme.cache")
        if os.path.exists(cache):
            with open(cache, "rb") as f:
                if b"lk_" in f.read():
                    failures.append("the icon cache still names an emblem")

        again = uninstall(manifest)
        if again.returncode != 0 or "Already gone" not in again.stdout:
            failures.append("a second uninstall did not find everything gone: %d %s"
                            % (again.returncode, again.stdout + again.stderr))
        if uninstall(os.path.join(work, "missing.txt")).returncode == 0:
            failures.append("uninstall without a manifest succeeded")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("PASS: %d files installed and removed" % len(installed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
