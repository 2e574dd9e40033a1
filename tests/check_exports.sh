#!/bin/sh
# The module must export exactly the file manager's three entry points.
set -eu
module="$1"
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="nautilus_module_initialize nautilus_module_list_types nautilus_module_shutdown "
if [ "$exported" != "$expected" ]; then
    echo "exported: $exported"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $exported"
