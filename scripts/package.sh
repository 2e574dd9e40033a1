#!/bin/sh
# Builds the Debian packages from the source tree (debian/, with
# dpkg-buildpackage and debhelper) into build-deb/ and checks them with
# lintian. Installs what is missing first.
#   larkspire-nautilus_VERSION_ARCH.deb   the module for Nautilus
#   larkspire-nemo_VERSION_ARCH.deb       the module for Nemo
#   larkspire-caja_VERSION_ARCH.deb       the module for Caja
#   larkspire-dolphin_VERSION_ARCH.deb    the two plugins for Dolphin (KF5 or KF6)
#   larkspire-emblems_VERSION_all.deb     the emblems, shared by the modules
# Exit status: 1 when the build fails or lintian reports an error.
# Usage: scripts/package.sh
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

sh scripts/install-deps.sh --packaging

# The package's version comes from debian/changelog, the project's from
# CMakeLists.txt: a release changes both.
project=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(dpkg-parsechangelog -S Version)
if [ "${package%%-*}" != "$project" ]; then
    echo "package: debian/changelog says $package, CMakeLists.txt says $project" >&2
    exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# dpkg-buildpackage writes into the tree it builds and puts the packages
# into its parent directory: build a copy in build-deb/src, so the packages
# land in build-deb/ and the checkout stays as it is.
out="$top/build-deb"
rm -rf "$out"
mkdir -p "$out/src"
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$out/src" -xf -
(cd "$out/src" && dpkg-buildpackage -b -us -uc -j"$jobs")

changes=$(ls "$out"/larkspire-nautilus_*.changes)
echo "package: lintian $(basename "$changes")"
lintian --fail-on error "$changes"
echo "package: built"
ls -1 "$out"/*.deb
