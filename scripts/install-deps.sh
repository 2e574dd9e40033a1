#!/bin/sh
# Installs the Debian packages that building, testing and the demo need,
# skipping those already present. Runs apt-get through sudo when not root.
# Usage: scripts/install-deps.sh [--packaging]
#   --packaging   also what building and checking the .deb packages needs
#                 (scripts/package.sh passes it)
# Package names are picked by the release (VERSION_CODENAME of
# /etc/os-release): Debian 12 (bookworm) and Debian 13 (trixie).
set -eu

packaging=0
for arg in "$@"; do
    case "$arg" in
        --packaging) packaging=1 ;;
        *) echo "usage: scripts/install-deps.sh [--packaging]" >&2; exit 2 ;;
    esac
done

# The same names on every release; the per-release table below adds the
# names that differ. --no-install-recommends is used, so whatever is only
# recommended by the GTK stack and needed here is named (librsvg2-common is
# GTK's SVG loader, without which every emblem is a broken-image glyph).
# clang-format-19 is the one version the format check accepts: 19.1.7 on both
# releases, where the unversioned clang-format is 14 on Debian 12.
PACKAGES="
cmake g++ make pkg-config git
libnautilus-extension-dev libglib2.0-dev libjsoncpp-dev libgdk-pixbuf-2.0-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
clang libclang-rt-dev clang-format-19
python3
nautilus xvfb xauth x11-apps imagemagick xdotool dbus-x11 libgtk-4-bin
nemo caja libnemo-extension-dev libcaja-extension-dev
librsvg2-bin librsvg2-common util-linux procps valgrind
"
PACKAGING="build-essential dpkg-dev debhelper lintian"

codename=""
if [ -r /etc/os-release ]; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fi
# Dolphin and the KIO development files of its KDE Frameworks: 5 (Qt 5) on
# Debian 12, 6 (Qt 6) on Debian 13; Breeze, the icon theme it draws with, and
# Qt's SVG plugins, without which it draws no SVG icon (Breeze's, the
# emblems): Dolphin's packages only recommend them.
case "$codename" in
    bookworm) RELEASE_PACKAGES="dolphin libkf5kio-dev qtbase5-dev breeze-icon-theme libqt5svg5" ;;
    trixie) RELEASE_PACKAGES="dolphin libkf6kio-dev qt6-base-dev breeze-icon-theme qt6-svg-plugins" ;;
    *)
        echo "install-deps: release '${codename:-unknown}' is not one of bookworm, trixie;" \
             "trying the bookworm names" >&2
        RELEASE_PACKAGES="dolphin libkf5kio-dev qtbase5-dev breeze-icon-theme libqt5svg5"
        ;;
esac

wanted="$PACKAGES $RELEASE_PACKAGES"
[ "$packaging" -eq 1 ] && wanted="$wanted $PACKAGING"

missing=""
for pkg in $wanted; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $pkg"
done

if [ -z "$missing" ]; then
    echo "install-deps: everything is installed"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: missing packages:$missing; run as root or install sudo" >&2
    exit 1
fi

echo "install-deps: installing$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
