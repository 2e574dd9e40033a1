#!/bin/sh
# A module must export exactly its file manager's three entry points; a Qt
# plugin (PREFIX qt5 or qt6) exactly Qt's two plugin entry points.
# Usage: check_exports.sh MODULE [PREFIX] (PREFIX: nautilus, nemo, caja, qt5
# or qt6; nautilus when left out).
set -eu
module="$1"
prefix="${2:-nautilus}"
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
case "$prefix" in
    qt5) expected="qt_plugin_instance qt_plugin_query_metadata " ;;
    qt6) expected="qt_plugin_instance qt_plugin_query_metadata_v2 " ;;
    *) expected="${prefix}_module_initialize ${prefix}_module_list_types ${prefix}_module_shutdown " ;;
esac
if [ "$exported" != "$expected" ]; then
    echo "exported: $exported"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $exported"
