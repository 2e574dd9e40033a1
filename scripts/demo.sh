#!/bin/sh
# The demo. Installs what is missing, builds the module, installs it and its
# emblems (cmake --install), and opens the file manager on a sample Space
# with a file in every state, served by larkspire-sim, under a demo HOME.
#
# With a usable X display ($DISPLAY) the window opens there; close it or
# press Ctrl-C to end. Without one the file manager runs under Xvfb, a
# screenshot is taken once every emblem is drawn, and its path is printed.
# Either way the demo stops everything it started.
#
# Usage: scripts/demo.sh [--file-manager nautilus|nemo|caja|dolphin] [--private] [--headless]
#                        [--screenshot FILE.png] [--theme light|dark]
#   --file-manager  the file manager to run the demo in (default nautilus);
#                   its extension development package must be installed
#                   (for dolphin: KIO's, which the set-up installs)
#   --private     do not install system-wide: bind the built module over the
#                 file manager's extension directory in a private mount
#                 namespace, as the end-to-end tests do (needs root or sudo;
#                 Dolphin's plugins come from a private QT_PLUGIN_PATH)
#   --headless    use Xvfb and take the screenshot even when a display is set
#   --screenshot  where the screenshot goes (default build-release/larkspire-demo.png);
#                 a missing directory is created
#   --theme       the light (default) or the dark variant of the file manager's theme
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

private=0
driver_args=""
fm=nautilus
screenshot=""
usage="usage: scripts/demo.sh [--file-manager nautilus|nemo|caja|dolphin] [--private] [--headless] [--screenshot FILE.png] [--theme light|dark]"
while [ $# -gt 0 ]; do
    case "$1" in
        --file-manager)
            shift
            case "${1:-}" in
                nautilus|nemo|caja|dolphin) fm="$1" ;;
                *) echo "$usage" >&2; exit 2 ;;
            esac ;;
        --private) private=1 ;;
        --headless) driver_args="$driver_args --headless" ;;
        --theme)
            shift
            case "${1:-}" in
                light|dark) driver_args="$driver_args --theme $1" ;;
                *) echo "$usage" >&2; exit 2 ;;
            esac ;;
        --screenshot)
            [ $# -ge 2 ] || { echo "demo: --screenshot needs a file name" >&2; exit 2; }
            shift
            mkdir -p "$(dirname "$1")"
            screenshot=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") ;;
        *) echo "$usage" >&2
           exit 2 ;;
    esac
    shift
done
if [ -z "$screenshot" ]; then
    if [ "$fm" = nautilus ]; then
        screenshot="$top/build-release/larkspire-demo.png"
    else
        screenshot="$top/build-release/larkspire-demo-$fm.png"
    fi
fi
driver_args="$driver_args --file-manager $fm"
cd "$top"

sh scripts/install-deps.sh

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    SUDO="none"
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
build="$top/build-release"
fm_option=""
case "$fm" in
    nemo) fm_option="-DLK_NEMO=ON" ;;
    caja) fm_option="-DLK_CAJA=ON" ;;
    dolphin) fm_option="-DLK_DOLPHIN=ON" ;;
esac
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $fm_option
cmake --build "$build" -j "$jobs"
module="$build/liblarkspire-$fm.so"
# Dolphin's two plugins: the demo is given the overlay plugin and finds the
# menu plugin beside it.
[ "$fm" = dolphin ] && module="$build/larkspire-dolphin-overlay.so"

if [ "$private" -eq 0 ]; then
    if [ "$SUDO" != "none" ] && $SUDO cmake --install "$build"; then
        echo "demo: module and emblems installed system-wide"
    else
        echo "demo: cannot install system-wide; binding the module privately instead"
        private=1
    fi
fi

driver="$top/tests/e2e/demo.py"
# shellcheck disable=SC2086
if [ "$private" -eq 0 ]; then
    exec python3 "$driver" --screenshot "$screenshot" $driver_args
elif [ -z "$SUDO" ]; then
    exec python3 "$driver" --module "$module" --screenshot "$screenshot" $driver_args
elif [ "$SUDO" = "sudo" ]; then
    exec sudo env DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
        python3 "$driver" --module "$module" --screenshot "$screenshot" $driver_args
else
    echo "demo: binding the module privately needs root or sudo" >&2
    exit 1
fi
