#!/bin/sh
# Installs the Debian 12 packages that building, testing and the demo need,
# skipping those already present. Runs apt-get through sudo when not root.
set -eu

PACKAGES="
cmake g++ make pkg-config git
libnautilus-extension-dev libglib2.0-dev libjsoncpp-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
clang libclang-rt-dev clang-format
python3
nautilus xvfb xauth x11-apps imagemagick xdotool dbus-x11 libgtk-4-bin
nemo caja libnemo-extension-dev libcaja-extension-dev
librsvg2-bin librsvg2-common util-linux procps
"

missing=""
for pkg in $PACKAGES; do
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
export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
