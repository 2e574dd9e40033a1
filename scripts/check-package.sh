#!/bin/sh
# Checks the built packages on a machine where they are not installed (as
# root, meant for a fresh Debian machine): installs them with apt-get
# (only their Depends, no Recommends, so the packages must name all they
# need), runs the end-to-end emblem and menu tests against the installed
# module, removes the packages (apt-get remove) and checks that none of
# their files is left and that dpkg keeps nothing of them (no
# configuration files to purge).
# Usage: scripts/check-package.sh DIR   (DIR holds the .deb files)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
debs=$(cd "${1:?usage: scripts/check-package.sh DIR}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-package: run as root" >&2; exit 1; }
work=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive

# Every file and directory outside the volatile trees, before and after.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /var/tmp -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \
        -o -path "$top" -o -path "$debs" -o -path /root/.cache \) -prune -o -print | sort
}

echo "check-package: installing" $(cd "$debs" && ls larkspire-nautilus_*.deb larkspire-emblems_*.deb)
apt-get update -qq
dpkg-query -W -f='${Package}\n' | sort > "$work/packages-before"
apt-get install -y -q --no-install-recommends \
    "$debs"/larkspire-nautilus_*.deb "$debs"/larkspire-emblems_*.deb
dpkg-query -W -f='${Package}\n' | sort > "$work/packages-after"
echo "check-package: apt-get pulled in $(comm -13 "$work/packages-before" "$work/packages-after" | wc -l) packages:"
comm -13 "$work/packages-before" "$work/packages-after" | tr '\n' ' '
echo
for pkg in librsvg2-common nautilus larkspire-emblems larkspire-nautilus; do
    dpkg-query -W -f='check-package: ${Package} ${Version} ${db:Status-Status}\n' "$pkg"
done

# What the end-to-end harness needs to drive the file manager (test tools,
# not the package's dependencies).
apt-get install -y -qq --no-install-recommends \
    python3 xvfb xauth x11-apps imagemagick xdotool dbus-x11 procps util-linux
rc=0
for test in test_emblems test_context_menu; do
    echo "check-package: $test against the installed module"
    LK_E2E_INSTALLED=1 python3 "$top/tests/e2e/$test.py" installed || rc=1
done

dpkg-query -L larkspire-nautilus larkspire-emblems | sort -u > "$work/package-paths"
snapshot > "$work/files-installed"
apt-get remove -y -q larkspire-nautilus larkspire-emblems
snapshot > "$work/files-removed"
for pkg in larkspire-nautilus larkspire-emblems; do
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
