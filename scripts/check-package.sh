#!/bin/sh
# Checks the built packages on a machine where they are not installed (as
# root, meant for a fresh Debian machine). For each file manager named (all
# four by default), in turn: installs its module's package, the emblems and
# larkspire-ext with apt-get (only their Depends, no Recommends, so the
# packages must name all they need), runs the end-to-end emblem and menu
# tests in that file manager against the installed module, and has
# `larkspire-ext doctor` find that module and the emblems in working order.
# Then it removes every package it
# installed (apt-get remove) and checks that none of their files is left and
# that dpkg keeps nothing of them (no configuration files to purge).
# The first file manager's packages meet a machine without the others; the
# later ones find what the earlier ones and the test tools pulled in. To
# check each package's Depends on its own, name one file manager per fresh
# machine.
# Usage: scripts/check-package.sh DIR [nautilus|nemo|caja|dolphin ...]
#   DIR holds the .deb files (scripts/package.sh writes them to build-deb/)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/check-package.sh DIR [nautilus|nemo|caja|dolphin ...]"
debs=$(cd "${1:?$usage}" && pwd)
shift
hosts=${*:-nautilus nemo caja dolphin}
[ "$(id -u)" -eq 0 ] || { echo "check-package: run as root" >&2; exit 1; }
for host in $hosts; do
    case "$host" in
        nautilus | nemo | caja | dolphin) ;;
        *) echo "check-package: '$host' is not a file manager of the packages; $usage" >&2; exit 2 ;;
    esac
    ls "$debs"/larkspire-"$host"_*.deb >/dev/null 2>&1 ||
        { echo "check-package: no larkspire-${host}_*.deb in $debs" >&2; exit 1; }
done
for pkg in larkspire-emblems larkspire-ext; do
    ls "$debs"/"$pkg"_*.deb >/dev/null 2>&1 ||
        { echo "check-package: no ${pkg}_*.deb in $debs" >&2; exit 1; }
done
work=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive

# Every file and directory outside the volatile trees, before and after.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /var/tmp -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \
        -o -path "$top" -o -path "$debs" -o -path /root/.cache \) -prune -o -print | sort
}

apt-get update -qq
rc=0
installed="larkspire-emblems larkspire-ext"
tools=0
for host in $hosts; do
    echo "check-package: installing $(cd "$debs" && echo larkspire-"$host"_*.deb larkspire-emblems_*.deb larkspire-ext_*.deb)"
    dpkg-query -W -f='${Package}\n' | sort > "$work/packages-before"
    apt-get install -y -q --no-install-recommends \
        "$debs"/larkspire-"$host"_*.deb "$debs"/larkspire-emblems_*.deb "$debs"/larkspire-ext_*.deb
    dpkg-query -W -f='${Package}\n' | sort > "$work/packages-after"
    echo "check-package: apt-get pulled in $(comm -13 "$work/packages-before" "$work/packages-after" | wc -l) packages:"
    comm -13 "$work/packages-before" "$work/packages-after" | tr '\n' ' '
    echo
    installed="$installed larkspire-$host"
    for pkg in librsvg2-common "$host" larkspire-emblems larkspire-ext "larkspire-$host"; do
        dpkg-query -W -f='check-package: ${Package} ${Version} ${db:Status-Status}\n' "$pkg"
    done

    # What the end-to-end harness needs to drive the file manager (test
    # tools, not the package's dependencies), after the first packages'
    # own dependencies were installed without them.
    if [ "$tools" -eq 0 ]; then
        apt-get install -y -qq --no-install-recommends \
            python3 xvfb xauth x11-apps imagemagick xdotool dbus-x11 procps util-linux
        tools=1
    fi
    # Dolphin draws no file icon, and so no emblem, without an icon theme:
    # a desktop brings one (Plasma: Breeze), Dolphin's own packages only
    # recommend it.
    if [ "$host" = dolphin ]; then
        apt-get install -y -qq --no-install-recommends breeze-icon-theme
    fi
    # The doctor of the installed package finds the installed module loadable
    # and the emblems drawable (no client runs here, so its own verdict is a
    # broken link: only these links are looked at).
    echo "check-package: larkspire-ext doctor against the installed $host module"
    larkspire-ext --version
    larkspire-ext doctor --json > "$work/doctor-$host.json" || true
    python3 - "$work/doctor-$host.json" "$host" <<'EOF_PY' || rc=1
import json, sys
findings = json.load(open(sys.argv[1]))["findings"]
verdicts = {f["link"]: f["verdict"] for f in findings}
host = sys.argv[2]
modules = [link for link in verdicts
           if link.startswith(host + ".") and link.endswith((".module", ".api", ".load"))]
links = modules + ["emblems.theme", "emblems.installed", "emblems.svg-loader",
                   "emblems.render"]
for link in links:
    print("check-package:   %-20s %s" % (link, verdicts.get(link)))
sys.exit(0 if len(modules) >= 3 and all(verdicts.get(link) == "ok" for link in links) else 1)
EOF_PY
    for test in test_emblems test_context_menu; do
        echo "check-package: $test in $host against the installed module"
        LK_E2E_HOST=$host LK_E2E_INSTALLED=1 python3 "$top/tests/e2e/$test.py" installed || rc=1
    done
done

# shellcheck disable=SC2086
dpkg-query -L $installed | sort -u > "$work/package-paths"
snapshot > "$work/files-installed"
# shellcheck disable=SC2086
apt-get remove -y -q $installed
snapshot > "$work/files-removed"
for pkg in $installed; do
    if status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null); then
        echo "check-package: after apt-get remove, dpkg still records $pkg as '$status'"
        [ "$status" = "not-installed" ] || rc=1
    else
        echo "check-package: after apt-get remove, dpkg no longer knows $pkg"
    fi
done
left=0
while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -e "$path" ] && [ ! -d "$path" ]; then
        echo "check-package: left behind: $path"
        left=1
    fi
done < "$work/package-paths"
echo "check-package: files and directories gone with the removal:"
comm -23 "$work/files-installed" "$work/files-removed"
echo "check-package: new after the removal:"
comm -13 "$work/files-installed" "$work/files-removed"
if [ "$left" -eq 0 ]; then
    echo "check-package: no file of the packages is left"
else
    rc=1
fi
rm -rf "$work"
echo "check-package: $( [ "$rc" -eq 0 ] && echo passed || echo FAILED)"
exit "$rc"
