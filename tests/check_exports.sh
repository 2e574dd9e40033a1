#!/bin/sh
# A module must export exactly its file manager's three entry points.
# Usage: check_exports.sh MODULE [PREFIX] (PREFIX: nautilus, nemo or caja;
# nautilus when left out).
set -eu
module="$1"
prefix="${2:-nautilus}"
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="${prefix}_module_initialize ${prefix}_module_list_types ${prefix}_module_shutdown "
if [ "$exported" != "$expected" ]; then
    echo "exported: $exported"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $exported"
